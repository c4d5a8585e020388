/*
 * Computes CRC-32C in two ways that give equal values. One is slicing by eight, with tables built
 * on first use. The other is the SSE4.2 crc32 instruction, which on x86-64 also runs three
 * stretches at once and joins them with shift tables. Whether the processor has the instruction is
 * checked once into HAVE_HARDWARE, and Crc32c picks the way from it. Both ways invert the value on
 * entry and on exit, so a value returned for one piece is the `crc` for the next.
 */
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
        // slice[0][i] is the register after the eight bit steps of byte i alone.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? (c >> 1) ^ POLYNOMIAL : c >> 1;
            slice[0][i] = c;
        }
        // Each further slice adds one zero byte: slice[s][i] is what byte i becomes with s bytes
        // after it, so eight bytes fold in with one lookup each.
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
#ifdef __x86_64__
// The crc32 instruction takes three cycles but can start one every cycle: three runs over three
// neighbouring stretches of STRETCH bytes go three times as fast, and are joined afterwards. The
// value after a stretch is linear in the value before it, so moving a run's value past the
// stretches that follow is a table lookup (Shift below).
constexpr size_t STRETCH = 1024;

__attribute__((target("sse4.2"))) uint32_t ZerosCrc(uint32_t c, size_t zeros)
{
    uint64_t c64 = c;
    // STRETCH and twice STRETCH are multiples of 8, so no zero bytes are left out.
    for (size_t i = 0; i < zeros / 8; ++i)
        c64 = _mm_crc32_u64(c64, 0);
    return static_cast<uint32_t>(c64);
}

// x -> the running value after `zeros` zero bytes more, as four tables of a byte each.
struct ShiftTable {
    uint32_t byteTables[4][256];

    void Build(size_t zeros)
    {
        uint32_t bit[32];
        // The step is linear, so the image of any value is the XOR of the images of its set bits.
        // Grouping those bits by byte leaves four lookups per Shift.
        for (int i = 0; i < 32; ++i)
            bit[i] = ZerosCrc(1u << i, zeros);
        for (int t = 0; t < 4; ++t) {
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t r = 0;
                for (int i = 0; i < 8; ++i) {
                    if ((v >> i) & 1)
                        r ^= bit[8 * t + i];
                }
                byteTables[t][v] = r;
            }
        }
    }

    uint32_t Shift(uint32_t x) const
    {
        return byteTables[0][x & 0xFF] ^ byteTables[1][(x >> 8) & 0xFF] ^ byteTables[2][(x >> 16) & 0xFF]
            ^ byteTables[3][x >> 24];
    }
};

struct ShiftTables {
    ShiftTable one;
    ShiftTable two;
    ShiftTables()
    {
        one.Build(STRETCH);
        two.Build(2 * STRETCH);
    }
};

const ShiftTables& TheShiftTables()
{
    static const ShiftTables tables;
    return tables;
}
#endif

__attribute__((target("sse4.2"))) uint32_t HardwareCrc(uint32_t crc, const unsigned char* p, size_t size)
{
    uint32_t c = ~crc;
    // Single bytes go first until p is 8-byte aligned, so the word loads below are aligned.
    while (size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = _mm_crc32_u8(c, *p++);
        --size;
    }
#ifdef __x86_64__
    if (size >= 3 * STRETCH) {
        const ShiftTables& shift = TheShiftTables();
        while (size >= 3 * STRETCH) {
            // b and d start at 0 because only a carries the value from before. The three parts add
            // up by XOR once a is moved past two stretches and b past one.
            uint64_t a = c;
            uint64_t b = 0;
            uint64_t d = 0;
            for (size_t i = 0; i < STRETCH; i += 8) {
                uint64_t wa;
                uint64_t wb;
                uint64_t wd;
                std::memcpy(&wa, p + i, 8);
                std::memcpy(&wb, p + STRETCH + i, 8);
                std::memcpy(&wd, p + 2 * STRETCH + i, 8);
                a = _mm_crc32_u64(a, wa);
                b = _mm_crc32_u64(b, wb);
                d = _mm_crc32_u64(d, wd);
            }
            c = shift.two.Shift(static_cast<uint32_t>(a)) ^ shift.one.Shift(static_cast<uint32_t>(b))
                ^ static_cast<uint32_t>(d);
            p += 3 * STRETCH;
            size -= 3 * STRETCH;
        }
    }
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
    // On 32-bit x86 the whole remainder runs here, four bytes at a time.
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

// Evaluated during static initialisation, before main runs.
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
    // A processor without SSE4.2 gets the table way, with the same result.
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
