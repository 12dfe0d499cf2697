// One table's import as one atomic change of the destination file: a new table is created and
// filled, or an existing one takes the rows, and either the whole table with all its rows
// reaches the file or nothing of it does, also after a crash, a kill or a power cut (the
// engine's journal puts the file back on its next open). Used by the import window and the
// CSV import.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace plat::data {
class TDataSet;
}

namespace sarnov {
class TVrkDataBase;
class TVrkTable;
}  // namespace sarnov

namespace brenwick {

// Raised from a progress or record callback to stop an import: nothing of the table stays.
class EImportCancelled : public std::runtime_error {
public:
  EImportCancelled() : std::runtime_error("Import cancelled") {}
};

// Dest names the table on Db; for a new table its field and index definitions are set. Its
// progress and record callbacks may raise to stop the import. Source is open. New tables take
// Source's fields in order; Append matches them by name (SourceFieldsFit). Returns the records
// that went in; the caller logs the outcome.
int ImportTableAtomically(sarnov::TVrkDataBase& Db, sarnov::TVrkTable& Dest, plat::data::TDataSet& Source,
                          bool Append);

// Whether the rows of Source can go into the existing table Table of Db: the same field names
// (in any order, case aside) with the same types. Why not, in Reason, when they cannot.
bool SourceFieldsFit(sarnov::TVrkDataBase& Db, const std::string& Table, plat::data::TDataSet& Source,
                     std::string* Reason = nullptr);

// The names of Db's tables, and whether Name is one of them (names compare without case).
bool TableExists(sarnov::TVrkDataBase& Db, const std::string& Name);
// Base, or Base_2, Base_3, ... : the first that is no table of Db (and none of Taken).
std::string FreeTableName(sarnov::TVrkDataBase& Db, const std::string& Base, const std::vector<std::string>& Taken = {});

}  // namespace brenwick
