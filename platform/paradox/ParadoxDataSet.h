// A Paradox table as a read-only dataset of the dataset framework, for the editor's import:
// field definitions, the primary key as an index definition, and the records in file order.
// The table is read whole when the dataset opens (records by number through TParadoxTable);
// closing it forgets nothing, so a second open shows the same rows.
#pragma once

#include <memory>
#include <string>

#include "platform/data/VectorDataSet.h"

namespace plat::paradox {

class TParadoxTable;

class TParadoxDataSet : public plat::data::TVectorDataSet {
public:
  // Path: the table's .DB file. Nothing is read before the dataset opens.
  explicit TParadoxDataSet(std::string Path);
  ~TParadoxDataSet() override;

  const std::string& TableName() const { return path_; }

protected:
  // Reads the table (EParadoxError "Cannot open Paradox table ..." on a bad file).
  void InternalOpen() override;
  void InternalInitFieldDefs() override;
  void UpdateIndexDefs() override;

private:
  // Opens the table once; later calls reuse it.
  TParadoxTable& Table();

  std::string path_;
  std::unique_ptr<TParadoxTable> table_;
  bool loaded_ = false;
};

}  // namespace plat::paradox
