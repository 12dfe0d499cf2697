// Turns field and index definitions into a table definition's internal fields, internal
// index definitions and key fields, with the engine's limits; and back.
#pragma once

#include "engine/core/base/vrkRestructure.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

namespace sarnov {

// "Index already exists": a table's indexes are found by name, which no two may share
// (compared ignoring case).
constexpr uint32_t kErrIndexExists = 10027;

// Fills Def's fields, record size, index definitions and key fields (Def's name, Memory and
// the other properties are the caller's). Limits: names up to 40 characters ("" and "ALL"
// reserved), 1..255 fields, String/WideString stored size 2..256 (checked only with
// CheckStringSizes), up to 32 indexes of distinct names (10027), keys up to 500 bytes. A table without index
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
