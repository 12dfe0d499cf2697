#include "fuzz/expr/FuzzExpr.h"

#include <cstdlib>
#include <string>

#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkBaseFilter.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkExprPrinter.h"
#include "engine/core/expr/vrkMiscParsers.h"
#include "engine/core/expr/vrkTableRowSource.h"
#include "platform/data/Variant.h"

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

// The fields of the fuzz table a record can hold, eight rows of them with nulls, and (when
// Indexed) an index of each kind over them: unique and not, descending, case-insensitive,
// two fields.
std::unique_ptr<TVrkMemoryTable> MakeEvalTable(bool Indexed, TSortOrder Order) {
  auto T = std::make_unique<TVrkMemoryTable>(Order);
  T->AddField("Auto", TFieldType::ftAutoInc);
  T->AddField("Str", TFieldType::ftString, 20);
  T->AddField("Small", TFieldType::ftSmallint);
  T->AddField("Qty", TFieldType::ftInteger);
  T->AddField("Word", TFieldType::ftWord);
  T->AddField("Bool", TFieldType::ftBoolean);
  T->AddField("Flt", TFieldType::ftFloat);
  T->AddField("Cur", TFieldType::ftCurrency);
  T->AddField("Dte", TFieldType::ftDate);
  T->AddField("Tme", TFieldType::ftTime);
  T->AddField("Dtm", TFieldType::ftDateTime);
  T->AddIndex("pk", {{"Auto"}}, true);
  if (Indexed) {
    T->AddIndex("byStr", {{"Str", false, true}}, false);
    T->AddIndex("byQty", {{"Qty", true}}, false);
    T->AddIndex("bySmall", {{"Small"}, {"Str", true}}, false);
    T->AddIndex("byFlt", {{"Flt"}}, false);
    T->AddIndex("byDte", {{"Dte", true}, {"Tme"}}, false);
    T->AddIndex("byCur", {{"Cur"}}, false);
    T->AddIndex("byDtm", {{"Dtm"}, {"Auto"}}, true);
  }
  T->Open();
  const Variant N = Variant::Null();
  const char* texts[] = {"", "ab", "AB", "abc", "ab cd", "Zz", "a%_b", "x"};
  for (int i = 0; i < 8; ++i) {
    const bool null = i == 3;
    T->Insert({Variant(i + 1), i == 6 ? N : Variant(texts[i]), null ? N : Variant(i - 3), Variant(i % 4 * 2),
               null ? N : Variant(i * 1000), Variant(i % 2 == 0), null ? N : Variant(i * 0.5 - 1),
               Variant(i * 1.25), i == 5 ? N : Variant::FromDateTime(45290 + i % 3),
               Variant::FromDateTime(0.125 * i), Variant::FromDateTime(45290 + i * 0.75)});
  }
  return T;
}

double FixedClock() { return 45292.5; }

// Runs Text as a filter over the table with and without indexes under both sort orders: the
// index answers must be those of evaluating every row. Aborts when they differ.
void CheckFilter(const std::string& Text, uint8_t Flags) {
  for (TSortOrder Order : {TSortOrder::soASCII, TSortOrder::soANSI}) {
    std::string answers[2];
    bool raised = false;
    for (int indexed = 0; indexed < 2; ++indexed) {
      auto T = MakeEvalTable(indexed == 1, Order);
      TTableList Tables;
      TTableNameItem* Item = Tables.Add();
      Item->TableName = "T";
      Item->SetFields(&T->Fields());
      TVrkTableDataProvider Source(*T, "pk");
      TVrkBaseFilterEvaluator F;
      if (indexed) T->AddIndexQueries(F.IndexQueries());
      F.SetDataProvider(&Source);
      F.SetTableList(&Tables);
      F.SetFilterText(Text);
      F.SetFilterOptions(Flags & 3);
      F.SetNullIsUnknown((Flags & 4) != 0);
      F.SetClock(FixedClock);
      try {
        if (!F.Execute()) {
          answers[indexed] = "invalid";
          continue;
        }
      } catch (const EVrkDatabaseError&) {
        raised = true;  // a row the other run need not evaluate may raise
        break;
      } catch (const plat::data::EVariantError&) {
        raised = true;
        break;
      }
      for (uint32_t A : F.ResultList) {
        Variant Id;
        Source.GotoRecord(A);
        Source.GetFieldValue(1, Id);
        answers[indexed] += std::to_string(Id.AsInteger()) + ",";
      }
    }
    if (!raised && answers[0] != answers[1]) std::abort();
  }
}

// Evaluates Text, an expression with arithmetic, on every row of the table.
void EvaluateExpression(const std::string& Text) {
  auto T = MakeEvalTable(false, TSortOrder::soANSI);
  TTableList Tables;
  TTableNameItem* Item = Tables.Add();
  Item->TableName = "T";
  Item->SetFields(&T->Fields());
  TVrkPreParser Pre;
  Pre.SetText(Text);
  Pre.SetSingleStack(true);
  Pre.Parse();
  TVrkExprParser Parser;
  Parser.SetTableList(&Tables);
  Parser.SetRequireFields(true);
  if (!Parser.Parse(eoArithmetic, Pre.GetStack(0)) || !Parser.Root()) return;
  TVrkTableDataProvider Source(*T);
  TExprEvaluator E;
  E.SetCompareProc(Source.CompareProc);
  E.SetClock(FixedClock);
  E.Prepare(&Source, Parser.Root());
  for (uint32_t A : T->Addresses()) {
    Source.GotoRecord(A);
    E.ClearValues();
    try {
      Variant V;
      E.Evaluate(V);
      (void)V.AsString();
    } catch (const EVrkDatabaseError&) {
    } catch (const plat::data::EVariantError&) {
    }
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
      if (Parser.Parse(Options, Stack)) {
        CheckCopy(Parser);
        if (Mode == 0) CheckFilter(Text, static_cast<uint8_t>(Data[0] / 6));
        else EvaluateExpression(Text);
      }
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
