// Makes the demo database for the editor through the engine's own API: customers with notes and
// a small picture, products, and orders that refer to both, a few hundred rows in all.
// Usage: brenwick_demo FOLDER  (creates FOLDER/demo.vrk unless it exists; exit 0 when ready).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "platform/data/Stream.h"

using plat::data::TFieldType;
using plat::data::TIndexOption;
using sarnov::TVrkDataBase;
using sarnov::TVrkTable;

namespace {

// A tiny 2x2 BMP picture, so the Graphic column shows something in the field viewer.
std::vector<uint8_t> SmallBitmap(uint8_t Red, uint8_t Green, uint8_t Blue) {
  std::vector<uint8_t> b(70, 0);
  auto put32 = [&](size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) b[At + i] = static_cast<uint8_t>(V >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 70);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  put32(34, 16);
  for (int row = 0; row < 2; ++row)
    for (int px = 0; px < 2; ++px) {
      const size_t at = 54 + row * 8 + px * 3;
      b[at] = Blue;
      b[at + 1] = Green;
      b[at + 2] = Red;
    }
  return b;
}

void MakeTable(TVrkTable& T, TVrkDataBase& Db, const char* Name) {
  T.SetDataBase(&Db);
  T.SetTableName(Name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path file = folder / "demo.vrk";
  if (std::filesystem::exists(file)) return 0;
  try {
    std::filesystem::create_directories(folder);
    TVrkDataBase db;
    db.SetDirectory(folder.string() + "/");
    db.SetDataBaseName("demo.vrk");
    db.SetOwnerName("demo");
    db.CreateDatabase();
    db.SetExclusive(true);
    db.Connect();

    static const char* const cities[] = {"Aldmoor", "Brint", "Cassow", "Dunfell", "Elmsby"};
    static const char* const surnames[] = {"Archer", "Baird", "Cole", "Dunn", "Ellery", "Frost", "Gale", "Hart"};
    {
      TVrkTable t;
      MakeTable(t, db, "Customers");
      t.FieldDefs().Add("CustomerID", TFieldType::ftAutoInc);
      t.FieldDefs().Add("Name", TFieldType::ftString, 30, true);
      t.FieldDefs().Add("City", TFieldType::ftString, 20);
      t.FieldDefs().Add("Since", TFieldType::ftDate);
      t.FieldDefs().Add("Notes", TFieldType::ftMemo);
      t.FieldDefs().Add("Photo", TFieldType::ftGraphic);
      t.IndexDefs().Add("byID", "CustomerID", {TIndexOption::ixPrimary});
      t.IndexDefs().Add("byCity", "City;Name", {TIndexOption::ixCaseInsensitive}).CaseInsFields = "City;Name";
      t.CreateTable();
      t.Open();
      for (int i = 0; i < 40; ++i) {
        t.Append();
        t.FieldByName("Name").SetAsString(std::string(surnames[i % 8]) + " " + std::to_string(i + 1));
        t.FieldByName("City").SetAsString(cities[i % 5]);
        t.FieldByName("Since").SetAsDateTime(40000 + i * 37);
        if (i % 3 == 0)
          t.FieldByName("Notes").SetAsString("Customer since the early days.\nPrefers delivery on " +
                                             std::string(i % 2 ? "Mondays." : "Fridays."));
        if (i % 4 == 0) {
          const std::vector<uint8_t> bmp = SmallBitmap(static_cast<uint8_t>(i * 6), 120, 200);
          plat::data::TMemoryStream s;
          s.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
          s.SetPosition(0);
          t.FieldByName("Photo").LoadFromStream(s);
        }
        t.Post();
      }
      t.Close();
    }
    {
      TVrkTable t;
      MakeTable(t, db, "Products");
      t.FieldDefs().Add("ProductID", TFieldType::ftInteger, 0, true);
      t.FieldDefs().Add("Title", TFieldType::ftString, 30);
      t.FieldDefs().Add("Price", TFieldType::ftFloat);
      t.FieldDefs().Add("InStock", TFieldType::ftBoolean);
      t.IndexDefs().Add("byProduct", "ProductID", {TIndexOption::ixPrimary});
      t.IndexDefs().Add("byTitle", "Title");
      t.CreateTable();
      t.Open();
      static const char* const things[] = {"Lamp", "Chair", "Table", "Shelf", "Rug", "Clock", "Vase", "Bench"};
      for (int i = 0; i < 60; ++i) {
        t.Append();
        t.FieldByName("ProductID").SetAsInteger(1000 + i);
        t.FieldByName("Title").SetAsString(std::string(things[i % 8]) + " model " + std::to_string(i / 8 + 1));
        t.FieldByName("Price").SetAsFloat(9.5 + i * 3.25);
        t.FieldByName("InStock").SetAsBoolean(i % 5 != 0);
        t.Post();
      }
      t.Close();
    }
    {
      TVrkTable t;
      MakeTable(t, db, "Orders");
      t.FieldDefs().Add("OrderNo", TFieldType::ftAutoInc);
      t.FieldDefs().Add("CustomerID", TFieldType::ftInteger, 0, true);
      t.FieldDefs().Add("ProductID", TFieldType::ftInteger, 0, true);
      t.FieldDefs().Add("Quantity", TFieldType::ftSmallint);
      t.FieldDefs().Add("Ordered", TFieldType::ftDateTime);
      t.IndexDefs().Add("byOrder", "OrderNo", {TIndexOption::ixPrimary});
      t.IndexDefs().Add("byCustomer", "CustomerID;OrderNo");
      t.CreateTable();
      t.Open();
      for (int i = 0; i < 300; ++i) {
        t.Append();
        t.FieldByName("CustomerID").SetAsInteger(1 + (i * 7) % 40);
        t.FieldByName("ProductID").SetAsInteger(1000 + (i * 13) % 60);
        t.FieldByName("Quantity").SetAsInteger(1 + i % 9);
        t.FieldByName("Ordered").SetAsDateTime(44000 + i * 0.75);
        t.Post();
      }
      t.Close();
    }
    db.Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brenwick_demo: %s\n", e.what());
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 1;
  }
  std::printf("demo database created: %s\n", file.string().c_str());
  return 0;
}
