// The tight passes over the entries of a leaf whose key is one or two integer fields, or led
// by a plain text: one verdict for the whole leaf, without a branch per entry. Sound: every
// entry of the slot size M, a record address other than 0, keys strictly ascending as
// CompareKeys orders them (each field's null below its values, the order turned for a
// descending field; a second value follows the first only when the first is not null). False
// is only a doubt: the general check then decides and names the damage. Where the CPU has
// AVX2, eight entries are gathered a step; that pass says sound only where the plain pass
// would (the integer passes take only leaves without nulls) and hands every other leaf to it,
// so the verdict is always the plain pass's.
#pragma once

#include <cstdint>

namespace sarnov {

// Entries [E, E + Used) of M bytes, their values at ValueAt (ValueAt + 4 * fields <= M).
// Simd false: the plain pass only.
bool IntegerLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending, bool Simd = true);
bool IntegerPairLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending0,
                          bool Descending1, bool Simd = true);

// A first pass over a leaf of a key led by a text field in the root collation, its entries
// followed by 16 readable bytes: every entry of the slot size with a record address other than
// 0 and a text of at most 16 plain bytes, the texts' keys (PlainKeyOf) strictly ascending
// (descending for a descending field). Texts that compare equal, or differ only in case, and
// longer texts fail it; the pass over pairs then decides.
bool ShortPlainTextLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending,
                             bool Simd = true);

// Whether the gathering passes run on this CPU.
bool LeafPassGathers();

}  // namespace sarnov
