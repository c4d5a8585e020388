#include "crc32c.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define VELORIN_CRC32C_X86 1
#endif

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;

struct Tables {
    uint32_t slice[8][256];

    Tables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? (c >> 1) ^ POLYNOMIAL : c >> 1;
            slice[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (int s = 1; s < 8; ++s)
                slice[s][i] = (slice[s - 1][i] >> 8) ^ slice[0][slice[s - 1][i] & 0xFF];
        }
    }
};

const Tables& TheTables()
{
    static const Tables tables;
    return tables;
}

#ifdef VELORIN_CRC32C_X86
__attribute__((target("sse4.2"))) uint32_t HardwareCrc(uint32_t crc, const unsigned char* p, size_t size)
{
    uint32_t c = ~crc;
    while (size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = _mm_crc32_u8(c, *p++);
        --size;
    }
#ifdef __x86_64__
    uint64_t c64 = c;
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        c64 = _mm_crc32_u64(c64, word);
        p += 8;
        size -= 8;
    }
    c = static_cast<uint32_t>(c64);
#endif
    while (size >= 4) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        c = _mm_crc32_u32(c, word);
        p += 4;
        size -= 4;
    }
    while (size > 0) {
        c = _mm_crc32_u8(c, *p++);
        --size;
    }
    return ~c;
}
#endif

bool DetectHardware()
{
#ifdef VELORIN_CRC32C_X86
    return __builtin_cpu_supports("sse4.2") != 0;
#else
    return false;
#endif
}

const bool HAVE_HARDWARE = DetectHardware();

} // namespace

uint32_t Crc32cTable(uint32_t crc, const void* data, size_t size)
{
    const Tables& t = TheTables();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~crc;
    while (size >= 8) {
        // Little-endian: the low four bytes fold into the running value first.
        const uint32_t low = c
            ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
                | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        c = t.slice[7][low & 0xFF] ^ t.slice[6][(low >> 8) & 0xFF] ^ t.slice[5][(low >> 16) & 0xFF]
            ^ t.slice[4][low >> 24] ^ t.slice[3][p[4]] ^ t.slice[2][p[5]] ^ t.slice[1][p[6]]
            ^ t.slice[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size > 0) {
        c = (c >> 8) ^ t.slice[0][(c ^ *p++) & 0xFF];
        --size;
    }
    return ~c;
}

uint32_t Crc32cHardware(uint32_t crc, const void* data, size_t size)
{
#ifdef VELORIN_CRC32C_X86
    if (HAVE_HARDWARE)
        return HardwareCrc(crc, static_cast<const unsigned char*>(data), size);
#endif
    return Crc32cTable(crc, data, size);
}

bool Crc32cHardwareAvailable()
{
    return HAVE_HARDWARE;
}

uint32_t Crc32c(uint32_t crc, const void* data, size_t size)
{
    return HAVE_HARDWARE ? Crc32cHardware(crc, data, size) : Crc32cTable(crc, data, size);
}
