#include "fuzz/sql/FuzzSqlParser.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/access/sql/vrkQueryProvider.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Variant.h"

namespace sarnov {

namespace {

using plat::data::TFieldType;

struct TColumn {
  const char* Name;
  TFieldType Type;
  int32_t Size;
};

void AddTable(TVrkDataBase& Db, const std::string& Name, const std::vector<TColumn>& Columns,
              const std::vector<std::vector<Variant>>& Rows) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.SetMemory(true);
  for (const TColumn& c : Columns) t.FieldDefs().Add(c.Name, c.Type, c.Size);
  t.CreateTable();
  t.Open();
  for (const auto& row : Rows) {
    t.Append();
    for (size_t i = 0; i < row.size() && i < Columns.size(); ++i)
      if (!row[i].IsNullOrEmpty()) t.Fields()[static_cast<int>(i)].SetValue(row[i]);
    t.Post();
  }
  t.Close();
}

// T (ID AutoInc, A Integer, B String 20, C Float, M Memo, D Date), U (ID, B, X Integer),
// V (ID Integer, Y String 10), W (C1 .. C33 Integer).
void AddTables(TVrkDataBase& Db) {
  using FT = TFieldType;
  const Variant null = Variant::Null();
  AddTable(Db, "T",
           {{"ID", FT::ftAutoInc, 0}, {"A", FT::ftInteger, 0}, {"B", FT::ftString, 20}, {"C", FT::ftFloat, 0},
            {"M", FT::ftMemo, 0}, {"D", FT::ftDate, 0}},
           {{null, 1, "x", 1.5, "memo", Variant::FromDateTime(45000)},
            {null, 2, "y", null, null, null},
            {null, null, "x", -2.0, "m2", Variant::FromDateTime(45001)},
            {null, 4, null, 0.0, null, null}});
  AddTable(Db, "U", {{"ID", FT::ftInteger, 0}, {"B", FT::ftInteger, 0}, {"X", FT::ftInteger, 0}},
           {{1, 2, 3}, {2, null, 1}, {4, 1, null}});
  AddTable(Db, "V", {{"ID", FT::ftInteger, 0}, {"Y", FT::ftString, 10}}, {{1, "x"}, {3, "O'Neil"}});
  std::vector<TColumn> wide;
  static std::vector<std::string> names;
  if (names.empty())
    for (int i = 1; i <= 33; ++i) names.push_back("C" + std::to_string(i));
  std::vector<Variant> row;
  for (int i = 0; i < 33; ++i) {
    wide.push_back({names[static_cast<size_t>(i)].c_str(), FT::ftInteger, 0});
    row.emplace_back(i);
  }
  AddTable(Db, "W", wide, {row});
}

int32_t NamedTables(const TVrkQueryProvider& Provider) {
  int32_t n = 0;
  for (int32_t i = 0; i < Provider.Count(); ++i)
    if (const auto& e = Provider.GetItem(i)->Engine) n += e->TableList().Count();
  return n;
}

// The database of the inputs, built once and again only after an input that may have changed
// it (a statement other than SELECT, or one that failed half-way).
TVrkDataBase& SharedDataBase(bool Rebuild) {
  static std::unique_ptr<TVrkDataBase> db;
  if (Rebuild) db.reset();
  if (!db) {
    db = std::make_unique<TVrkDataBase>();
    db->SetDataBaseName("MEMORY");
    db->Connect();
    AddTables(*db);
  }
  return *db;
}

}  // namespace

int FuzzSqlParser(const uint8_t* Data, size_t Size) {
  static bool dirty = false;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  TVrkDataBase& db = SharedDataBase(dirty);
  dirty = true;
  plat::data::TParams params;
  bool select = false;
  {
    TVrkQueryProvider provider;
    provider.SetDataBase(&db);
    provider.SetParams(&params);
    provider.SetSQL({text});
    provider.SetMaxRecords(50);
    try {
      bool ok = provider.Prepare();
      // A failed statement always says why.
      if (!ok && provider.GetErrorText().empty()) std::abort();
      for (int i = 0; i < params.Count(); ++i) params.Items(i).SetValue(i % 2 ? Variant("x") : Variant(2));
      if (ok) ok = provider.PreparePlans();
      select = !ok || provider.StatementKind() == skSelect;
      if (ok && NamedTables(provider) <= 4) {
        if (provider.StatementKind() == skSelect) ok = provider.Execute();
        else ok = provider.ExecDML();
        if (!ok && provider.GetErrorText().empty()) std::abort();
      }
    } catch (const EVrkDatabaseError&) {
      select = false;
    } catch (const plat::data::EVariantError&) {
      select = false;
    } catch (const plat::data::EDatabaseError&) {
      select = false;
    }
  }
  dirty = !select;
  return 0;
}

}  // namespace sarnov
