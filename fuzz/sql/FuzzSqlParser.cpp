#include "fuzz/sql/FuzzSqlParser.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/access/sql/support/SqlDriver.h"
#include "engine/core/expr/vrkExprEval.h"

namespace sarnov {

namespace {

// One row of the target table: every field holds a sample value of its type.
class TSampleRow : public TVrkExprDataProvider {
public:
  explicit TSampleRow(const TInternalFields* Source) {
    for (int32_t I = 0; Source && I < Source->Count(); ++I) {
      TInternalFieldItem* F = Fields->Add();
      F->Assign(*Source->GetItem(I));
      F->FieldNo = I;
    }
  }
  void GetFieldValue(int32_t FieldNo, Variant& Value) override {
    const TInternalFieldItem* F = Fields->GetItem(FieldNo);
    switch (F->DataType) {
      case TFieldType::ftString: case TFieldType::ftMemo: Value = Variant("s"); break;
      case TFieldType::ftFloat: Value = Variant(1.5); break;
      case TFieldType::ftDate: Value = Variant::FromDateTime(45000); break;
      default: Value = Variant(int32_t{3}); break;
    }
  }
};

// Resolves parameters, prepares the values over the row and evaluates each; value errors
// (conversion, engine errors) are the executor's to report, anything else escapes.
void EvaluateValues(TVrkRowConstructor& Values, const TInternalFields* TableFields) {
  Values.ResolveParams({{"p", Variant(int32_t{2}), TFieldType::ftInteger},
                        {"q", Variant("x"), TFieldType::ftString}});
  TSampleRow Row(TableFields);
  Values.Prepare(&Row, [] { return 45000.5; });
  for (int32_t I = 0; I < Values.Count(); ++I) {
    // A sub-select's result comes from the executor, which this driver does not have.
    bool Subselect = false;
    if (const TVrkExpr* X = Values.GetItem(I)->Expression())
      for (const TVrkExprNode* N = X->ChainHead(); N; N = N->Next)
        Subselect = Subselect || N->Operator == veoSUBQUERY;
    if (Subselect) continue;
    try {
      Variant V = Values.GetItem(I)->GetValue();
      (void)V;
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace

int FuzzSqlParser(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  sqltest::TSqlDriver Driver;
  sqltest::TSqlRun Run = Driver.Run(Text);
  // A failed statement always says why.
  if (!Run.Ok && Run.Error.empty()) std::abort();
  if (Run.Ok && Run.Kind == skInsert && !Driver.Engine->InsertParser().InsertSelect())
    EvaluateValues(Driver.Engine->InsertParser().Values(), nullptr);
  if (Run.Ok && Run.Kind == skUpdate)
    EvaluateValues(Driver.Engine->UpdateParser().SetList(),
                   sqltest::DefaultCatalog().Find(Driver.Engine->UpdateParser().TableName()));
  return 0;
}

}  // namespace sarnov
