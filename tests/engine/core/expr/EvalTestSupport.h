// Helpers of the evaluator and filter tests: a table of the test fields in memory stores,
// a filter parse over it, and values shown as tagged texts ("Float:3.5", "Str:'ab'").
#pragma once

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkTableRowSource.h"
#include "platform/data/DateTime.h"

namespace sarnov::evaltest {

using plat::data::VarType;

inline std::string Tagged(const Variant& V) {
  char Buf[64];
  switch (V.Type()) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Boolean: return V.AsBoolean() ? "Bool:True" : "Bool:False";
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: return "Int:" + std::to_string(V.AsInt64());
    case VarType::Float:
      std::snprintf(Buf, sizeof Buf, "Float:%.15g", V.AsFloat());
      return Buf;
    case VarType::DateTime: return "Date:" + plat::data::DateTimeToText(V.AsDateTime());
    case VarType::String:
    case VarType::WideString: return "Str:'" + V.AsString() + "'";
    default: return "Other:" + V.DebugText();
  }
}

// The table list the parser resolves names against, from a table's fields.
inline void MakeTableList(TVrkMemoryTable& Table, TTableList& List, const char* Name = "T") {
  TTableNameItem* Item = List.Add();
  Item->TableName = Name;
  Item->SetFields(&Table.Fields());
}

struct TParsedFilter {
  TVrkPreParser Pre;
  TVrkExprParser Parser;
  bool Ok = false;
};

// Parses Text as a filter condition with Options.
inline std::unique_ptr<TParsedFilter> ParseFilterText(const std::string& Text, const TTableList& Tables,
                                                      uint8_t Options, bool CaseInsensitive,
                                                      TParserEvent Event = {}) {
  auto P = std::make_unique<TParsedFilter>();
  P->Pre.SetFilterMode(true);
  P->Pre.SetText(Text);
  P->Pre.Parse();
  P->Parser.SetTableList(&Tables);
  P->Parser.SetCaseInsensitive(CaseInsensitive);
  P->Parser.SetRequireFields(true);
  if (Event) P->Parser.SetParserEvent(Event);
  P->Ok = P->Parser.Parse(Options, P->Pre.GetStack(0)) != 0;
  return P;
}

inline uint32_t ErrorCodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVrkDatabaseError& E) {
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace sarnov::evaltest
