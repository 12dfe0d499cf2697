// Runs every tests/engine/access/sql/*.test file through TVrkQuery on a fresh database.
// A failing record is reported as file:line with its statement, expected and actual values;
// the run goes on with the next record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "SltFile.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::slt;
namespace fs = std::filesystem;
using plat::data::TField;
using plat::data::TFieldType;

namespace {

fs::path SltDir() { return fs::path(HALVREST_TEST_SOURCE_DIR) / "tests/engine/access/sql"; }

std::vector<std::string> SltFiles() {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(SltDir()))
    if (E.path().extension() == ".test") Names.push_back(E.path().stem().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// A gtest name holds only letters, digits and '_': every other character of a file's stem
// becomes '_', and a stem that maps like an earlier one gets its position appended.
std::string TestNameOf(const std::string& Stem) {
  auto Mapped = [](const std::string& S) {
    std::string Name;
    for (unsigned char C : S) Name += std::isalnum(C) ? static_cast<char>(C) : '_';
    return Name;
  };
  const std::vector<std::string> All = SltFiles();
  for (size_t I = 0; I < All.size() && All[I] != Stem; ++I)
    if (Mapped(All[I]) == Mapped(Stem)) return Mapped(Stem) + "_" + std::to_string(I);
  return Mapped(Stem);
}

double NumberOf(const TField& F) {
  switch (F.DataType()) {
    case TFieldType::ftBoolean:
      return F.AsBoolean() ? 1 : 0;
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: {
      std::string S = F.AsString();
      char* End = nullptr;
      double D = std::strtod(S.c_str(), &End);
      return End == S.c_str() ? 0 : D;
    }
    default:
      return F.AsFloat();
  }
}

std::string ValueText(const TField& F, char Type) {
  if (F.IsNull()) return "NULL";
  if (Type == 'I') return IntegerText(NumberOf(F));
  if (Type == 'R') return RealText(NumberOf(F));
  return TextValue(F.AsString());
}

std::string Lines(const std::vector<std::string>& V) {
  std::string S;
  for (const auto& X : V) S += "\n    " + X;
  return V.empty() ? "\n    (no rows)" : S;
}

class SqlLogicTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("slt-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_.SetDataBaseName((dir_ / "slt.vdb").string());
    db_.CreateDatabase();
    db_.SetExclusive(true);
    db_.Connect();
  }
  void TearDown() override {
    db_.Disconnect();
    std::error_code Ec;
    fs::remove_all(dir_, Ec);
  }

  // Runs one record; an empty result means it passed. A kept query record's statement stays
  // open in Kept (by its text); the next kept record of that text refreshes it.
  std::string Run(const TRecord& R, std::map<std::string, std::unique_ptr<TVrkQuery>>& Kept) {
    TVrkQuery Fresh;
    TVrkQuery* Q = &Fresh;
    if (R.Kind == TRecordKind::Query && R.Kept) {
      std::unique_ptr<TVrkQuery>& Slot = Kept[R.Sql];
      if (!Slot) Slot = std::make_unique<TVrkQuery>();
      Q = Slot.get();
    }
    if (Q->QueryDataBase() != &db_) Q->SetDataBase(&db_);
    std::vector<std::string> Actual;
    try {
      if (R.Kind != TRecordKind::Query) {
        Q->SetSQLText(R.Sql);
        if (IsSelect(R.Sql)) {
          Q->Open();
          Q->Close();
        } else {
          Q->ExecSQL();
        }
        if (R.Kind == TRecordKind::StatementError) return "statement succeeded, error expected: " + R.ErrorText;
        return {};
      }
      if (R.Kept && Q->Active()) {
        Q->Refresh();
      } else {
        Q->SetSQLText(R.Sql);
        Q->Open();
      }
      if (Q->FieldCount() != static_cast<int>(R.Types.size()))
        return "result has " + std::to_string(Q->FieldCount()) + " columns, record types " + R.Types;
      std::vector<std::vector<std::string>> Rows;
      for (Q->First(); !Q->Eof(); Q->Next()) {
        std::vector<std::string> Row;
        for (int I = 0; I < Q->FieldCount(); ++I) Row.push_back(ValueText(Q->Fields()[I], R.Types[I]));
        Rows.push_back(std::move(Row));
      }
      if (!R.Kept) Q->Close();
      Actual = Arrange(std::move(Rows), R.SortMode);
    } catch (const std::exception& E) {
      const std::string Msg = E.what();
      if (R.Kind == TRecordKind::StatementError) {
        if (Msg.find(R.ErrorText) != std::string::npos) return {};
        return "error text differs\n  expected: " + R.ErrorText + "\n  actual:   " + Msg;
      }
      return "failed: " + Msg;
    }
    if (Actual == R.Expected) return {};
    return "result differs\n  expected:" + Lines(R.Expected) + "\n  actual:" + Lines(Actual);
  }

  plat::file::TSyncOffScope syncOff_;  // not a durability test
  fs::path dir_;
  TVrkDataBase db_;
};

TEST_P(SqlLogicTest, File) {
  const fs::path Path = SltDir() / (GetParam() + ".test");
  std::ifstream In(Path, std::ios::binary);
  ASSERT_TRUE(In) << Path;
  std::stringstream Text;
  Text << In.rdbuf();
  std::vector<TRecord> Records;
  std::string Error;
  ASSERT_TRUE(ParseRecords(Text.str(), Records, Error)) << Path.string() << ": " << Error;
  int Ran = 0;
  std::map<std::string, std::unique_ptr<TVrkQuery>> Kept;
  for (const TRecord& R : Records) {
    if (!RunsOn(R, "sarnov")) continue;
    ++Ran;
    std::string Failure = Run(R, Kept);
    if (!Failure.empty())
      ADD_FAILURE() << Path.string() << ":" << R.Line << ": " << Failure << "\n  statement: " << R.Sql;
  }
  EXPECT_GT(Ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, SqlLogicTest, ::testing::ValuesIn(SltFiles()),
                         [](const ::testing::TestParamInfo<std::string>& I) { return TestNameOf(I.param); });

// The file conventions the runner and scripts/slt-expected.py share.
TEST(SltFileTest, RecordsConditionsAndValues) {
  std::vector<TRecord> Records;
  std::string Error;
  ASSERT_TRUE(ParseRecords("# c\nonlyif sarnov\nstatement error Table not found\nSELECT a\nFROM t\n\n"
                           "query IT rowsort\nSELECT a, b FROM t\n----\n1\nx\n\nskipif sqlite\nstatement ok\nX\n",
                           Records, Error))
      << Error;
  ASSERT_EQ(Records.size(), 3u);
  EXPECT_EQ(Records[0].Line, 3);
  EXPECT_EQ(Records[0].Kind, TRecordKind::StatementError);
  EXPECT_EQ(Records[0].ErrorText, "Table not found");
  EXPECT_EQ(Records[0].Sql, "SELECT a\nFROM t");
  EXPECT_TRUE(RunsOn(Records[0], "sarnov"));
  EXPECT_FALSE(RunsOn(Records[0], "sqlite"));
  EXPECT_EQ(Records[1].Types, "IT");
  EXPECT_FALSE(Records[1].Kept);
  EXPECT_EQ(Records[1].Expected, (std::vector<std::string>{"1", "x"}));
  EXPECT_TRUE(RunsOn(Records[2], "sarnov"));
  EXPECT_FALSE(ParseRecords("query X\nSELECT 1\n", Records, Error));
  EXPECT_FALSE(ParseRecords("onlyif sarnov\n", Records, Error));
  std::vector<TRecord> KeptRecords;
  ASSERT_TRUE(ParseRecords("query I nosort kept\nSELECT a FROM t\n----\n1\n", KeptRecords, Error)) << Error;
  ASSERT_EQ(KeptRecords.size(), 1u);
  EXPECT_TRUE(KeptRecords[0].Kept);
  EXPECT_FALSE(ParseRecords("query I nosort held\nSELECT a FROM t\n", KeptRecords, Error));

  EXPECT_EQ(IntegerText(-2.9), "-2");
  EXPECT_EQ(IntegerText(7.0), "7");
  EXPECT_EQ(RealText(2.0 / 3), "0.667");
  EXPECT_EQ(TextValue(""), "(empty)");
  EXPECT_EQ(Arrange({{"2", "b"}, {"10", "a"}}, "rowsort"), (std::vector<std::string>{"10", "a", "2", "b"}));
  EXPECT_EQ(Arrange({{"2", "b"}, {"10", "a"}}, "valuesort"), (std::vector<std::string>{"10", "2", "a", "b"}));
  EXPECT_TRUE(IsSelect("  select a"));
  EXPECT_FALSE(IsSelect("SELECTED"));
}

}  // namespace
