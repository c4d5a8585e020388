#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as iSCSI, ext4 and btrfs use it: the
// check value of "123456789" is 0xE3069283. `crc` is the value of the bytes before (0 to start),
// so a long run can be checked in pieces. The SSE4.2 crc32 instruction does the work when the
// processor has it; a table of eight slices otherwise, which gives the same values.
uint32_t Crc32c(uint32_t crc, const void* data, size_t size);

// The two ways, for tests that hold them side by side; the hardware one only where
// Crc32cHardwareAvailable() is true.
uint32_t Crc32cTable(uint32_t crc, const void* data, size_t size);
uint32_t Crc32cHardware(uint32_t crc, const void* data, size_t size);
bool Crc32cHardwareAvailable();
