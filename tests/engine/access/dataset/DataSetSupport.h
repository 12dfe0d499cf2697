// Helpers of the dataset core tests: a temporary folder, a concrete dataset over the core
// (the framework slots it does not use do nothing), a record writer that goes through the
// record, blob and index managers, and error-code capture.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/access/dataset/TestDatabase.h"
#include "engine/access/vrkDataSet.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Stream.h"
#include "platform/data/Variant.h"
#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {

class TTempDir {
public:
  TTempDir() {
    char tmpl[] = "/tmp/sarnov-access-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& Name) const { return path_ + "/" + Name; }

private:
  std::string path_;
};

inline uint32_t ErrorCodeOf(const std::function<void()>& F, std::string* Custom = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Custom) *Custom = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

// The dataset core with the framework slots of a table component filled by no-ops.
class TCoreDataSet : public TVrkDataSet {
public:
  ~TCoreDataSet() override { CloseDataSet(); }
  bool GetFieldData(plat::data::TField*, void*) override { return false; }
  void SetFieldData(plat::data::TField*, const void*) override {}
  using TVrkDataSet::GetRecord;
  using TVrkDataSet::InternalClose;
  using TVrkDataSet::InternalHandleException;
  using TVrkDataSet::InternalInitFieldDefs;
  using TVrkDataSet::InternalOpen;
  using TVrkDataSet::IsCursorOpen;
  // The framework state without opening through it (blob cache checks dsBrowse).
  void SetStateForTest(plat::data::TDataSetState Value) { SetState(Value); }

protected:
  plat::data::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(plat::data::TRecordBuffer&) override {}
  void InternalInitRecord(plat::data::TRecordBuffer) override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(plat::data::TRecordBuffer) override {}
  void GetBookmarkData(plat::data::TRecordBuffer, plat::data::TBookmark&) override {}
  void SetBookmarkData(plat::data::TRecordBuffer, const plat::data::TBookmark&) override {}
  plat::data::TBookmarkFlag GetBookmarkFlag(plat::data::TRecordBuffer) override {
    return plat::data::TBookmarkFlag::bfCurrent;
  }
  void SetBookmarkFlag(plat::data::TRecordBuffer, plat::data::TBookmarkFlag) override {}
  void InternalGotoBookmark(const plat::data::TBookmark&) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(plat::data::TRecordBuffer, bool) override {}
};

// Writes Value into field Index of record buffer Buffer (Null/Empty: null). Strings are
// UTF-8 (String) or UTF-16 (WideString) with their length marker; BCD takes a Currency.
inline void PutField(TVrkDataSet& D, uint8_t* Buffer, int32_t Index, const plat::data::Variant& Value) {
  const TInternalFieldItem& f = *D.TableDef->InternalFields->GetField(Index);
  uint8_t* p = Buffer + f.DataOffset;
  if (Value.IsNullOrEmpty()) {
    Buffer[f.NullFlagOffset] = 0;
    return;
  }
  Buffer[f.NullFlagOffset] = 1;
  switch (f.DataType) {
    case TFieldType::ftString: {
      std::string s = Value.AsString();
      std::memcpy(p, s.data(), s.size());
      bytes::PutU16(Buffer + f.SizeMarkerOffset, static_cast<uint16_t>(s.size()));
      break;
    }
    case TFieldType::ftWideString: {
      std::u16string s = Value.AsWideString();
      std::memcpy(p, s.data(), s.size() * 2);
      bytes::PutU16(Buffer + f.SizeMarkerOffset, static_cast<uint16_t>(s.size() * 2));
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: {
      uint16_t v = static_cast<uint16_t>(Value.AsInteger());
      std::memcpy(p, &v, 2);
      break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      int32_t v = Value.AsInteger();
      std::memcpy(p, &v, 4);
      break;
    }
    case TFieldType::ftBoolean:
      p[0] = Value.AsBoolean() ? 1 : 0;
      break;
    case TFieldType::ftBCD: {
      int64_t v = Value.AsCurrency();
      std::memcpy(p, &v, 8);
      break;
    }
    case TFieldType::ftLargeint: {
      int64_t v = Value.AsInt64();
      std::memcpy(p, &v, 8);
      break;
    }
    default: {
      double v = Value.AsFloat();
      std::memcpy(p, &v, 8);
      break;
    }
  }
}

// Adds a record with Values (one per field; a blob field takes its bytes as a String)
// through the record, blob and index managers under the table's write lock. Returns its
// address.
inline uint32_t AddRecord(TVrkDataSet& D, const std::vector<plat::data::Variant>& Values) {
  D.LockTableWrite();
  std::vector<uint8_t> rec(D.RecBufSize, 0);
  TTableHeader& h = *D.TableDef->Header;
  const uint32_t id = h.GetLastRecordID() + 1;
  h.SetLastRecordID(id);
  rec[kRecordInUseOffset] = 1;
  bytes::PutU32(rec.data() + kRecordOwnerOffset, D.OwnerTag);
  bytes::PutU32(rec.data() + kRecordIDOffset, id);
  for (size_t i = 0; i < Values.size(); ++i) {
    const TInternalFieldItem& f = *D.TableDef->InternalFields->GetField(static_cast<int32_t>(i));
    if (IsBlobType(f.DataType)) {
      if (Values[i].IsNullOrEmpty()) continue;
      plat::data::TMemoryStream s;
      std::string data = Values[i].AsString();
      s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      s.SetPosition(0);
      rec[static_cast<size_t>(f.NullFlagOffset)] = 1;
      bytes::PutU32(rec.data() + f.DataOffset, D.BlobInterface->AddBlob(s));
      bytes::PutU32(rec.data() + f.DataOffset + 4, static_cast<uint32_t>(data.size()));
    } else {
      PutField(D, rec.data(), static_cast<int32_t>(i), Values[i]);
    }
  }
  const uint32_t address = D.RecordMgr->AddRecord(rec.data());
  for (int32_t x = 0; x < D.IndexMgr->Count(); ++x) {
    TIndexItem& index = *D.IndexMgr->GetItem(x);
    index.SetKeyFromRecBuf(rec.data(), nullptr);
    index.FindKey(2);
    index.AddKey(address);
  }
  D.UnlockTable();
  return address;
}

}  // namespace sarnov::accesstest
