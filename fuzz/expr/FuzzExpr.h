// Entry of the fuzz_expr target, also compiled into engine_expr_tests to replay the corpus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

// The first byte picks the parser (filter text, SQL condition in single-stack mode, ORDER BY,
// GROUP BY, data type, schema statement) by its value modulo 6; the rest is the text. A filter
// that parses also runs over a small table with and without its indexes (the first byte
// divided by 6: bit 0 case-insensitive, bit 1 no partial compare, bit 2 null is unknown), and
// a condition that parses is evaluated on each row. Aborts when a parsed tree and its copy
// print differently or when the index answers differ from evaluating every row; exceptions
// other than engine and value errors of a row are left to escape.
int FuzzExpr(const uint8_t* Data, size_t Size);

// Table T (alias A) with one field of each type the parser tells apart:
// Str (String 20), Small, Qty (Integer), Word, Bool, Flt, Cur, Bcd, Dte (Date), Tme (Time), Dtm (DateTime),
// Byt (Bytes), Auto, Blb, Mem, Gra, Fmt, Wide (WideString 10), Large, Stamp (SQLTimeStamp).
void MakeFuzzTableList(TTableList& List);

}  // namespace sarnov
