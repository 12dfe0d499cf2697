#include "editor/TableImport.h"

#include <QString>

#include <algorithm>
#include <functional>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableChange.h"
#include "engine/core/base/vrkRestructure.h"
#include "platform/data/DataSet.h"
#include "platform/data/FieldTypes.h"

namespace brenwick {

namespace {

bool SameName(const std::string& A, const std::string& B) {
  return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) == 0;
}

// Each field of Dest takes Source's field in the same place (new table) or of the same name.
void MapSourceFields(sarnov::TVrkTable& Dest, plat::data::TDataSet& Source, bool ByName) {
  sarnov::TRestructureFieldDefs& defs = Dest.GetRestructureFieldDefs();
  for (int32_t k = 0; k < defs.Count(); ++k) {
    if (!ByName) {
      if (k < Source.FieldCount()) defs.GetItem(k)->SetSourceName(Source.Fields()[k].FieldName());
      continue;
    }
    for (int i = 0; i < Source.FieldCount(); ++i)
      if (SameName(Source.Fields()[i].FieldName(), Dest.Fields()[k].FieldName()))
        defs.GetItem(k)->SetSourceName(Source.Fields()[i].FieldName());
  }
}

}  // namespace

int ImportTableAtomically(sarnov::TVrkDataBase& Db, sarnov::TVrkTable& Dest, plat::data::TDataSet& Source,
                          bool Append) {
  int posted = 0;
  auto userHook = Dest.OnImportRecord;
  Dest.OnImportRecord = [&](int RecordNo, bool Posted) {
    if (Posted) ++posted;
    if (userHook) userHook(RecordNo, Posted);
  };
  struct TRestoreHook {
    sarnov::TVrkTable& T;
    std::function<void(int, bool)> Hook;
    ~TRestoreHook() { T.OnImportRecord = Hook; }
  } restore{Dest, userHook};

  if (!Append) {
    // Created, filled and closed inside the one change: its closing writes belong to it.
    Db.AtomicChange("DataImport", [&] {
      Dest.CreateTable();
      Dest.Open();
      try {
        MapSourceFields(Dest, Source, false);
        // Held over all the rows: each record then takes no lock of its own. Given back inside
        // the change, so the header it writes belongs to it.
        Dest.SetTableLock(true);
        Dest.ImportData(Source);
        Dest.SetTableLock(false);
        Dest.Close();
      } catch (...) {
        try {
          Dest.Close();
        } catch (...) {
        }
        throw;
      }
    });
    return posted;
  }
  // An existing table: write-locked around the change, as the engine's own table changes are;
  // a failed change puts the open table back in step with the file.
  Dest.Open();
  try {
    MapSourceFields(Dest, Source, true);
    Dest.SetTableLock(true);
    try {
      sarnov::RunTableChange(Dest, "DataImport", [&] { Dest.ImportData(Source); });
    } catch (...) {
      try {
        Dest.SetTableLock(false);
      } catch (...) {
      }
      throw;
    }
    Dest.SetTableLock(false);
    Dest.Close();
  } catch (...) {
    try {
      Dest.Close();
    } catch (...) {
    }
    throw;
  }
  return posted;
}

bool SourceFieldsFit(sarnov::TVrkDataBase& Db, const std::string& Table, plat::data::TDataSet& Source,
                     std::string* Reason) {
  sarnov::TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Table);
  t.FieldDefs().Update();
  const plat::data::TFieldDefs& dest = t.FieldDefs();
  const plat::data::TFieldDefs& src = Source.FieldDefs();
  auto fail = [&](const std::string& Why) {
    if (Reason) *Reason = Why;
    return false;
  };
  if (dest.Count() != src.Count())
    return fail("it has " + std::to_string(dest.Count()) + " fields, the table imported " +
                std::to_string(src.Count()));
  for (int i = 0; i < src.Count(); ++i) {
    int found = -1;
    for (int k = 0; k < dest.Count(); ++k)
      if (SameName(dest.Items(k).Name, src.Items(i).Name)) found = k;
    if (found < 0) return fail("it has no field " + src.Items(i).Name);
    if (dest.Items(found).DataType != src.Items(i).DataType)
      return fail("its field " + dest.Items(found).Name + " is " +
                  std::string(plat::data::FieldTypeName(dest.Items(found).DataType)) + ", not " +
                  std::string(plat::data::FieldTypeName(src.Items(i).DataType)));
  }
  return true;
}

bool TableExists(sarnov::TVrkDataBase& Db, const std::string& Name) {
  std::vector<std::string> names;
  Db.GetTableNames(names, false);
  for (const std::string& n : names)
    if (SameName(n, Name)) return true;
  return false;
}

std::string FreeTableName(sarnov::TVrkDataBase& Db, const std::string& Base, const std::vector<std::string>& Taken) {
  std::vector<std::string> names;
  Db.GetTableNames(names, false);
  names.insert(names.end(), Taken.begin(), Taken.end());
  auto used = [&](const std::string& N) {
    for (const std::string& n : names)
      if (SameName(n, N)) return true;
    return false;
  };
  if (!used(Base)) return Base;
  for (int i = 2;; ++i) {
    const std::string suffix = "_" + std::to_string(i);
    std::string name = Base.substr(0, std::min<size_t>(Base.size(), sarnov::kMaxNameLength - suffix.size())) + suffix;
    if (!used(name)) return name;
  }
}

}  // namespace brenwick
