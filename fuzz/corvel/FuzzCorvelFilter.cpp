// Filter texts: parsed, checked against a small dataset's fields and evaluated on each row.
#include <exception>

#include "corvel/cvlExpr.h"
#include "fuzz/corvel/FuzzCorvel.h"
#include "platform/data/VectorDataSet.h"

namespace corvel::fuzz {

namespace {
plat::data::TVectorDataSet& Rows() {
  using plat::data::TFieldType;
  using plat::data::Variant;
  static plat::data::TVectorDataSet* ds = [] {
    auto* d = new plat::data::TVectorDataSet;
    d->FieldDefs().Add("ID", TFieldType::ftInteger);
    d->FieldDefs().Add("Name", TFieldType::ftString, 20);
    d->FieldDefs().Add("Amount", TFieldType::ftFloat);
    d->FieldDefs().Add("Flag", TFieldType::ftBoolean);
    d->FieldDefs().Add("When", TFieldType::ftDateTime);
    d->FieldDefs().Add("Memo", TFieldType::ftMemo);
    d->AddRow({Variant(1), Variant("Lisa"), Variant(1.5), Variant(true), Variant::FromDateTime(45000.5)});
    d->AddRow({Variant(2), Variant("北京"), Variant::Null(), Variant(false), Variant::Null()});
    d->AddRow({Variant::Null(), Variant(""), Variant(-3.0), Variant::Null(), Variant::FromDateTime(1.0)});
    d->Open();
    return d;
  }();
  return *ds;
}
}  // namespace

int FuzzCorvelFilter(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  auto& ds = Rows();
  plat::data::TFilterOptions options;
  if (Data[0] & 1) options.Include(plat::data::TFilterOption::foCaseInsensitive);
  if (Data[0] & 2) options.Include(plat::data::TFilterOption::foNoPartialCompare);
  ds.SetFilterOptions(options);
  ds.SetFilter(std::string(reinterpret_cast<const char*>(Data + 1), Size - 1));
  TExprFilter f(&ds);
  try {
    ds.First();
    f.SetActive(true);
    for (ds.First(); !ds.Eof(); ds.Next()) f.Evaluate();
  } catch (const std::exception&) {
    // Every refusal is an error of the parser, the checks or a conversion.
  }
  return 0;
}

}  // namespace corvel::fuzz
