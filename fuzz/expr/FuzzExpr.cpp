#include "fuzz/expr/FuzzExpr.h"

#include <cstdlib>
#include <string>

#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkExprPrinter.h"
#include "engine/core/expr/vrkMiscParsers.h"

namespace sarnov {

void MakeFuzzTableList(TTableList& List) {
  struct F { const char* Name; TFieldType Type; int32_t Size; };
  static const F kFields[] = {
      {"Str", TFieldType::ftString, 21},     {"Small", TFieldType::ftSmallint, 2},
      {"Qty", TFieldType::ftInteger, 4},     {"Word", TFieldType::ftWord, 2},
      {"Bool", TFieldType::ftBoolean, 2},    {"Flt", TFieldType::ftFloat, 8},
      {"Cur", TFieldType::ftCurrency, 8},    {"Bcd", TFieldType::ftBCD, 8},
      {"Dte", TFieldType::ftDate, 4},        {"Tme", TFieldType::ftTime, 4},
      {"Dtm", TFieldType::ftDateTime, 8},    {"Byt", TFieldType::ftBytes, 16},
      {"Auto", TFieldType::ftAutoInc, 4},    {"Blb", TFieldType::ftBlob, 10},
      {"Mem", TFieldType::ftMemo, 10},       {"Gra", TFieldType::ftGraphic, 10},
      {"Fmt", TFieldType::ftFmtMemo, 10},    {"Wide", TFieldType::ftWideString, 24},
      {"Large", TFieldType::ftLargeint, 8},  {"Stamp", TFieldType::ftTimeStamp, 8}};
  TTableNameItem* T = List.Add();
  T->TableName = "T";
  T->Alias = "A";
  for (const F& Def : kFields) {
    TInternalFieldItem* I = T->Fields->Add();
    I->FieldName = Def.Name;
    I->DataType = Def.Type;
    I->FieldSize = Def.Size;
  }
}

namespace {
// Stands in for the SQL engine: skips a sub-select up to its closing parenthesis.
void SkipSubselect(uint8_t Kind, TBaseParser* Parser, TParserStack*, TVrkExprNode*, Variant&) {
  if (Kind != 1) return;
  int Depth = 0;
  Parser->NextToken();
  while (Parser->CurrentToken() && Parser->CurrentTokenKind() != stEnd) {
    TSQLTokenKind K = Parser->CurrentTokenKind();
    if (K == stRParen && Depth == 0) break;
    if (K == stLParen) ++Depth;
    if (K == stRParen) --Depth;
    Parser->NextToken();
  }
}

void CheckCopy(TVrkExprParser& Parser) {
  if (!Parser.Expr() || !Parser.Root()) return;
  std::string Before = PrintExprTree(Parser.Root());
  TVrkExpr Copy;
  Copy.CopyTree(Parser.Root());
  Parser.Expr()->Clear();
  if (PrintExprTree(Copy.Root()) != Before) std::abort();
}
}  // namespace

int FuzzExpr(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  uint8_t Mode = Data[0] % 6;
  std::string Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TTableList Tables;
  MakeFuzzTableList(Tables);
  TVrkPreParser Pre;
  Pre.SetText(Text);
  if (Mode == 0) Pre.SetFilterMode(true);
  else Pre.SetSingleStack(true);
  Pre.Parse();
  TParserStack* Stack = Pre.GetStack(0);
  switch (Mode) {
    case 0:
    case 1: {
      TVrkExprParser Parser;
      Parser.SetTableList(&Tables);
      uint8_t Options = eoArithmetic;
      if (Mode == 1) {
        Options |= eoParameters | eoAggregateText | eoSubqueries;
        Parser.SetParserEvent(SkipSubselect);
      }
      if (Parser.Parse(Options, Stack)) CheckCopy(Parser);
      (void)Parser.GetErrorText();
      break;
    }
    case 2: {
      TVrkOrderByParser Parser;
      TOrderByItems Items;
      Parser.ParseOrderBy(Items, Stack);
      break;
    }
    case 3: {
      TVrkGroupByParser Parser;
      TGroupByItems Items;
      Parser.ParseGroupBy(Items, Stack);
      break;
    }
    case 4: {
      TVrkDataTypeParser Parser;
      Parser.Parse(0, Stack);
      break;
    }
    default: {
      TVrkSchemaManipulationParser Parser;
      if (!Parser.Parse(0, Stack)) break;
      TFieldDefInfos Fields = {{"A", TFieldType::ftInteger, 0, 0, false},
                               {"b", TFieldType::ftString, 20, 0, false}};
      TIndexDefInfos Indexes = {{"", "A", "", "", ixPrimary}, {"ByB", "b", "", "", 0}};
      if (!Parser.ValidateTableChanges(Fields, &Indexes)) break;
      TRestructureFieldDefs FieldDefs;
      FieldDefs.Assign(Fields);
      TRestructureIndexDefs IndexDefs;
      IndexDefs.Assign(Indexes);
      Parser.ApplyFieldChanges(FieldDefs);
      Parser.ApplyIndexChanges(IndexDefs);
      break;
    }
  }
  return 0;
}

}  // namespace sarnov
