#include "platform/paradox/ParadoxDataSet.h"

#include "platform/paradox/ParadoxTable.h"

namespace plat::paradox {

using plat::data::TFieldType;

namespace {

bool IsBlobType(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
      return true;
    default:
      return false;
  }
}

}  // namespace

TParadoxDataSet::TParadoxDataSet(std::string Path) : path_(std::move(Path)) {
  ReadOnly = true;
  Name = path_;
}

TParadoxDataSet::~TParadoxDataSet() { Close(); }

TParadoxTable& TParadoxDataSet::Table() {
  if (!table_) table_ = std::make_unique<TParadoxTable>(path_);
  return *table_;
}

void TParadoxDataSet::InternalInitFieldDefs() {
  TParadoxTable& table = Table();
  FieldDefs().Clear();
  for (const TParadoxFieldDef& def : table.FieldDefs()) {
    // A blob's size in the file is the part kept in the record, not a size of the value.
    const int size = IsBlobType(def.DataType) ? 0 : def.Size;
    FieldDefs().Add(def.Name, def.DataType, size, def.Required);
  }
}

void TParadoxDataSet::UpdateIndexDefs() {
  TParadoxTable& table = Table();
  IndexDefs().Clear();
  for (const TParadoxIndexDef& def : table.IndexDefs()) {
    plat::data::TIndexOptions options;
    if (def.Primary) options.Include(plat::data::TIndexOption::ixPrimary);
    if (def.Unique) options.Include(plat::data::TIndexOption::ixUnique);
    IndexDefs().Add(def.Name, def.Fields, options);
  }
}

void TParadoxDataSet::InternalOpen() {
  TParadoxTable& table = Table();
  if (!loaded_) {
    // Rows take as many values as there are field definitions: define the fields first.
    FieldDefs().Update();
    for (int i = 0; i < table.RecordCount(); ++i) AddRow(table.ReadRecord(i));
    loaded_ = true;
  }
  TVectorDataSet::InternalOpen();
}

}  // namespace plat::paradox
