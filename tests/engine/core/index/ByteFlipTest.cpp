// Byte flips in index node pages and in the header's root and depth: every case ends with a
// result or an engine error, never a crash, a hang or a huge allocation.
// CAMPAIGN_CYCLES sets the number of cases (300 by default); CAMPAIGN_FIRST the first seed,
// so several processes can share a long run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "IndexTestSupport.h"
#include "engine/core/storage/vrkReadAhead.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Assert.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;
using plat::data::VariantArray;

namespace {

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

// Fields ID Integer and Name String(40); index "pk" primary over ID, index "byname"
// non-unique over Name (with the hidden record id).
void FlipTableDef(TTableDef& D) {
  TInternalFieldItem* id = D.InternalFields->Add();
  id->FieldName = "ID";
  id->SetDataType(TFieldType::ftInteger);
  id->FieldIndex = 0;
  TInternalFieldItem* name = D.InternalFields->Add();
  name->FieldName = "Name";
  name->SetDataType(TFieldType::ftString);
  name->FieldSize = 40;
  name->FieldIndex = 1;
  D.InternalFields->SetDefaultOffsets();
  D.InternalFields->BuildFieldIndexes();
  D.RecordSize = D.InternalFields->RecordSize;
  D.SortOrder = TSortOrder::soASCII;
  auto key = [&](const TInternalFieldItem* F, const char* Index, int32_t KeyIndex) {
    TKeyFieldItem* k = D.KeyFields.Add();
    k->FieldName = F->FieldName;
    k->DataType = F->DataType;
    k->FieldSize = F->FieldSize;
    k->RecBufOffset = F->DataOffset;
    k->NullFlagOffset = F->NullFlagOffset;
    k->SizeMarkerOffset = F->SizeMarkerOffset;
    k->IndexName = Index;
    k->KeyIndex = KeyIndex;
  };
  key(id, "pk", 0);
  key(name, "byname", 0);
  TKeyFieldItem* hidden = D.KeyFields.Add();
  hidden->DataType = TFieldType::ftInteger;
  hidden->FieldSize = 4;
  hidden->Hidden = true;
  hidden->PhysicalFieldNo = -1;
  hidden->RecBufOffset = 6;
  hidden->IndexName = "byname";
  hidden->KeyIndex = 1;
  TInternalIndexDef* pk = D.InternalIndexDefs.Add();
  pk->IndexName = "pk";
  pk->Primary = pk->Unique = true;
  pk->KeyDataOffset = 1;
  pk->MaximumKeySize = 15;
  TInternalIndexDef* byname = D.InternalIndexDefs.Add();
  byname->IndexName = "byname";
  byname->IndexSequence = 1;
  byname->KeyDataOffset = 1;
  byname->MaximumKeySize = 57;
}

std::string NameOf(uint32_t N) { return "name" + std::to_string(N % 700); }

std::vector<uint8_t> ReadFile(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& Name, const std::vector<uint8_t>& B) {
  std::ofstream out(Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

class ByteFlip : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    base_ = dir_->File("base.vrk");
    plat::file::TSyncOffScope syncOff;
    TDatabaseFixture db(base_);
    TTableDef def;
    FlipTableDef(def);
    db.mgr.CreateTableDef("People", def);
    TTableDef conn;
    conn.Assign(def);
    db.mgr.OpenTableDefConnection("People", conn);
    TIndexManager m;
    OpenIndexes(m, conn);
    std::mt19937 rng(5);
    std::vector<uint32_t> ids(10000);
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    db.disk.StartTransaction();
    for (uint32_t id : ids) Insert(m, id);
    m.WriteIndexRoots();
    conn.Header->WriteHeader();
    db.disk.Commit();
    depths_ = {m.GetItem(0)->Depth, m.GetItem(1)->Depth};
    m.Close();
    db.mgr.CloseTableDefConnection(conn.TableID);
    std::vector<uint32_t> pages;
    db.disk.ListAllocatedFixedBlocks(4096, 1, pages, puIndex);
    pages_ = new std::vector<uint32_t>(pages);
    TTableHeader* h = db.mgr.HeaderMgr()->OpenTable(1);
    headerAddress_ = h->Address;
    db.mgr.HeaderMgr()->CloseTable(h);
  }
  static void TearDownTestSuite() {
    delete pages_;
    delete dir_;
  }

  static void Insert(TIndexManager& M, uint32_t ID) {
    TIndexItem& pk = *M.GetItem(0);
    pk.SetKeyFromVariants(Variant(static_cast<int32_t>(ID)), nullptr);
    if (pk.FindKey(2) == 0) return;
    pk.SetKeyFromVariants(Variant(static_cast<int32_t>(ID)), nullptr);
    pk.AddKey(ID * 64);
    TIndexItem& byname = *M.GetItem(1);
    byname.SetKeyFromVariants(Variant(VariantArray{NameOf(ID), static_cast<int32_t>(ID)}), nullptr);
    byname.FindKey(2);
    byname.AddKey(ID * 64);
  }

  // One case: flip bytes, reopen, scan, search, insert and delete. Errors other than the
  // engine's fail the test.
  static void RunCase(uint32_t Seed, int& EngineErrors, bool Flip = true) {
    std::mt19937 rng(Seed);
    std::vector<uint8_t> image = ReadFile(base_);
    int flips = Flip ? 1 + static_cast<int>(rng() % 8) : 0;
    if (rng() % 10 == 0) {
      size_t slot = headerAddress_ + thIndexSlots + 6 * (rng() % 2);
      for (int i = 0; i < flips; ++i) image[slot + rng() % 6] ^= static_cast<uint8_t>(1 + rng() % 255);
    } else {
      size_t page = (*pages_)[rng() % pages_->size()];
      for (int i = 0; i < flips; ++i) {
        size_t at = rng() % 3 == 0 ? rng() % 64 : rng() % 4096;  // headers and first entries often
        image[page + at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    std::string file = dir_->File("case.vrk");
    WriteFile(file, image);
    auto step = [&](const std::function<void()>& F) {
      try {
        F();
      } catch (const EVrkDatabaseError&) {
        ++EngineErrors;
      }
    };
    step([&] {
      TDatabaseFixture db(file, false);
      TTableDef conn;
      FlipTableDef(conn);
      conn.TableID = 1;
      conn.TableName = "People";
      db.mgr.OpenTableDefConnection("People", conn);
      TIndexManager m;
      OpenIndexes(m, conn);
      for (int32_t x = 0; x < 2; ++x) {
        TIndexItem& item = *m.GetItem(x);
        step([&] {
          int64_t count = std::min<int64_t>(item.GetRecordCount(true), 20000);
          if (item.GetAddrOfRecNo(1) == 0) return;
          for (int64_t i = 0; i < count + 10 && item.Next(); ++i) {
          }
          item.GetAddrOfRecNo(count);
          for (int64_t i = 0; i < count + 10 && item.Prior(); ++i) {
          }
        });
        // Read-ahead fills step across leaves from random records; walks go on from there.
        step([&] {
          const int64_t count = std::min<int64_t>(item.GetRecordCount(true), 20000);
          TReadAheadBuffer buf;
          buf.Initialize(8, static_cast<uint32_t>(item.MaximumKeySize), 1000);
          for (int i = 0; i < 10 && count > 0; ++i) {
            if (item.GetAddrOfRecNo(1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(count))) == 0) return;
            buf.Invalidate();
            item.FillReadAheadBuffer(1 + static_cast<int32_t>(rng() % 3), 2 + static_cast<int32_t>(rng() % 300), buf);
            for (int k = 0; k < 50 && item.Next(); ++k) {
            }
          }
        });
        for (int i = 0; i < 100; ++i) step([&] {
            uint32_t id = 1 + rng() % 12000;
            if (x == 0) item.SetKeyFromVariants(Variant(static_cast<int32_t>(id)), nullptr);
            else item.SetKeyFromVariants(Variant(NameOf(id)), nullptr);
            TSearchModifier sm;
            sm.UseKeyFieldCount = true;
            if (item.FindKeyEx(static_cast<int32_t>(rng() % 6), sm) == 0) {
              item.GetRecordAddress();
              item.GetRecNo();
            }
          });
      }
      for (int i = 0; i < 100; ++i) {
        step([&] { Insert(m, 10001 + rng() % 3000); });
        step([&] {
          uint32_t id = 1 + rng() % 10000;
          TIndexItem& pk = *m.GetItem(0);
          pk.SetKeyFromVariants(Variant(static_cast<int32_t>(id)), nullptr);
          if (pk.FindKey(2) == 0) pk.DeleteKey();
          TIndexItem& byname = *m.GetItem(1);
          byname.SetKeyFromVariants(Variant(VariantArray{NameOf(id), static_cast<int32_t>(id)}), nullptr);
          if (byname.FindKey(2) == 0) byname.DeleteKey();
        });
      }
      step([&] {
        m.WriteIndexRoots();
        conn.Header->WriteHeader();
      });
      m.Close();
      db.mgr.CloseTableDefConnection(1);
    });
  }

  static TTempDir* dir_;
  static std::string base_;
  static std::vector<uint32_t>* pages_;
  static uint32_t headerAddress_;
  static std::vector<uint32_t> depths_;
};

TTempDir* ByteFlip::dir_ = nullptr;
std::string ByteFlip::base_;
std::vector<uint32_t>* ByteFlip::pages_ = nullptr;
uint32_t ByteFlip::headerAddress_ = 0;
std::vector<uint32_t> ByteFlip::depths_;

TEST_F(ByteFlip, EveryCaseEndsWithAResultOrAnEngineError) {
  ASSERT_EQ(depths_.size(), 2u);
  EXPECT_EQ(depths_[1], 3u);  // the String(40) index
  ASSERT_GT(pages_->size(), 100u);
  plat::file::TSyncOffScope syncOff;
  int cases = EnvInt("CAMPAIGN_CYCLES", 300), first = EnvInt("CAMPAIGN_FIRST", 1);
  int errors = 0;
  RunCase(1, errors, false);
  ASSERT_EQ(errors, 0) << "an undamaged file gave engine errors";
  for (int c = 0; c < cases; ++c) {
    uint32_t seed = static_cast<uint32_t>(first + c);
    try {
      RunCase(seed, errors);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << seed << ": " << e.what();
    }
  }
  std::printf("byte flips: %d cases from seed %d, %d engine errors\n", cases, first, errors);
}

}  // namespace
