// Turns field and index definitions into a table definition's internal fields, internal
// index definitions and key fields, with the engine's limits; and back.
#pragma once

#include "engine/core/base/vrkRestructure.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

namespace sarnov {

// Fills Def's fields, record size, index definitions and key fields (Def's name, Memory and
// the other properties are the caller's). Limits: names up to 40 characters ("" and "ALL"
// reserved), 1..255 fields, String/WideString stored size 2..256 (checked only with
// CheckStringSizes), up to 32 indexes, keys up to 500 bytes. A table without index
// definitions gets the hidden record-id index "_LogicalRecNo". Caller: the error label.
void BuildTableDef(TTableDef& Def, const TFieldDefInfos& Fields, const TIndexDefInfos& Indexes,
                   bool CheckStringSizes, const char* Caller);

// The definitions of the dataset framework as the engine's lists (index options by bits).
void FieldDefsToInfos(const plat::data::TFieldDefs& Source, TFieldDefInfos& Dest);
void IndexDefsToInfos(const plat::data::TIndexDefs& Source, TIndexDefInfos& Dest);
void RSDefsToInfos(const TRestructureFieldDefs& Fields, const TRestructureIndexDefs& Indexes, TFieldDefInfos& FieldDest,
                   TIndexDefInfos& IndexDest);

// The definitions a built table definition came from (visible indexes only).
void TableDefToInfos(const TTableDef& Def, TFieldDefInfos& Fields, TIndexDefInfos& Indexes);

}  // namespace sarnov
