// CRC-32C (Castagnoli polynomial 0x1EDC6F41, reflected, as iSCSI and ext4 use it), the
// journal's check from its version 2 on: the processor's CRC32 instruction (SSE4.2) computes
// it 8 bytes a step; without one a table-driven loop gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarnov {

// CRC-32C continued over more bytes; start with 0.
uint32_t Crc32cUpdate(uint32_t Crc, const void* Buffer, size_t Length);
// The same without the processor's instruction (the fallback, and to check the fast path).
uint32_t Crc32cUpdateTable(uint32_t Crc, const void* Buffer, size_t Length);
// The CRC-32C (from 0) of the 16 bytes of two words (each little-endian) followed by Length
// bytes: a journal record's salt, its address and length, and its page, without the words
// being stored as bytes first.
uint32_t Crc32cOfWordsAnd(uint64_t First, uint64_t Second, const void* Bytes, size_t Length);

}  // namespace sarnov
