#include "engine/core/expr/vrkTableRowSource.h"

#include <cstring>

#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Utf8.h"

namespace sarnov {

namespace {
using FT = TFieldType;
template <class T>
T Load(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}
template <class T>
void Store(uint8_t* P, T V) {
  std::memcpy(P, &V, sizeof V);
}
}  // namespace

TVrkMemoryTable::TVrkMemoryTable(TSortOrder SortOrder)
    : sortOrder_(SortOrder), fields_(std::make_unique<TInternalFields>()) {}

TVrkMemoryTable::~TVrkMemoryTable() {
  try {
    if (open_) indexes_.Close();
  } catch (...) {
  }
}

void TVrkMemoryTable::AddField(const std::string& Name, TFieldType Type, int32_t Size) {
  TInternalFieldItem* F = fields_->Add();
  F->FieldName = Name;
  F->SetDataType(Type);
  if (Type == FT::ftString || Type == FT::ftWideString) F->FieldSize = Size;
  F->FieldIndex = fields_->Count() - 1;
  F->FieldNo = fields_->Count();
  fields_->SetDefaultOffsets();
  fields_->BuildFieldIndexes();
}

void TVrkMemoryTable::AddIndex(const std::string& Name,
                               const std::vector<TVrkMemoryIndexField>& Fields, bool Unique) {
  TInternalIndexDef* Def = indexDefs_.Add();
  Def->IndexName = Name;
  Def->Unique = Unique;
  Def->IndexSequence = indexDefs_.Count() - 1;
  TKeyFields Own;
  int32_t KeyIndex = 0;
  for (const TVrkMemoryIndexField& IF : Fields) {
    const TInternalFieldItem* F = fields_->FindField(IF.FieldName);
    if (!F) RaiseDatabaseError(err::ObjectNotFound, "TVrkMemoryTable.AddIndex", IF.FieldName);
    TKeyFieldItem* K = Own.Add();
    K->FieldName = F->FieldName;
    K->DataType = F->DataType;
    K->FieldSize = F->FieldSize;
    K->RecBufOffset = F->DataOffset;
    K->NullFlagOffset = F->NullFlagOffset;
    K->SizeMarkerOffset = F->SizeMarkerOffset;
    K->PhysicalFieldNo = F->FieldNo;
    K->Descending = IF.Descending;
    K->CaseInsensitive = IF.CaseInsensitive;
    K->IndexName = Name;
    K->KeyIndex = KeyIndex++;
  }
  if (!Unique) {
    TKeyFieldItem* H = Own.Add();
    H->DataType = FT::ftInteger;
    H->FieldSize = 4;
    H->Hidden = true;
    H->PhysicalFieldNo = -1;
    H->RecBufOffset = static_cast<int32_t>(kRecordIDOffset);
    H->Descending = !Fields.empty() && Fields.front().Descending;
    H->IndexName = Name;
    H->KeyIndex = KeyIndex;
  }
  Def->KeyDataOffset = KeyDataOffsetFor(Own.Count());
  Def->MaximumKeySize = CalcMaximumKeySize(Own) + Def->KeyDataOffset;
  for (int32_t i = 0; i < Own.Count(); ++i) keyFields_.Add()->Assign(*Own[i]);
}

void TVrkMemoryTable::Open() {
  recordStore_.SetBlockSize(static_cast<uint32_t>(fields_->RecordSize));
  recordStore_.SetTableID(1);
  recordStore_.Open();
  records_.Fields->Assign(*fields_);
  records_.SetRecordSize(static_cast<uint32_t>(fields_->RecordSize));
  records_.Open(&recordStore_);
  indexStore_.SetBlockSize(kDefaultIndexPageSize);
  indexStore_.SetUsage(puIndex);
  indexStore_.SetTableID(1);
  indexStore_.Open();
  indexes_.Assign(indexDefs_);
  if (indexDefs_.Count() > 0) indexes_.AssignKeyFields(keyFields_);
  indexes_.SetIOInterface(&indexStore_);
  indexes_.SetSortFunction(CompareTextFunc(sortOrder_));
  indexes_.EmptyIndexes();
  for (int32_t i = 0; i < indexes_.Count(); ++i) indexes_.GetItem(i)->Open();
  open_ = true;
}

uint32_t TVrkMemoryTable::Insert(const std::vector<Variant>& Values) {
  std::vector<uint8_t> R(static_cast<size_t>(fields_->RecordSize), 0);
  R[kRecordInUseOffset] = 1;
  PutU32(R.data() + kRecordIDOffset, nextId_++);
  for (int32_t i = 0; i < fields_->Count() && static_cast<size_t>(i) < Values.size(); ++i) {
    const TInternalFieldItem& F = *fields_->GetItem(i);
    const Variant& V = Values[static_cast<size_t>(i)];
    if (V.IsNullOrEmpty()) continue;
    uint8_t* P = R.data() + F.DataOffset;
    switch (F.DataType) {
      case FT::ftString: {
        // The text is kept in a local: the cut is a view into it.
        const std::string Text = V.AsString();
        const std::string_view S = plat::data::Utf8CutBytes(Text, static_cast<size_t>(F.FieldSize));
        PutU16(R.data() + F.SizeMarkerOffset, static_cast<uint16_t>(S.size()));
        std::memcpy(P, S.data(), S.size());
        break;
      }
      case FT::ftWideString: {
        std::u16string W = V.AsWideString();
        if (W.size() * 2 > static_cast<size_t>(F.FieldSize)) W.resize(static_cast<size_t>(F.FieldSize) / 2);
        PutU16(R.data() + F.SizeMarkerOffset, static_cast<uint16_t>(W.size() * 2));
        std::memcpy(P, W.data(), W.size() * 2);
        break;
      }
      case FT::ftSmallint: Store<int16_t>(P, V.AsSmallInt()); break;
      case FT::ftWord: Store<uint16_t>(P, static_cast<uint16_t>(V.AsInteger())); break;
      case FT::ftInteger: case FT::ftAutoInc: Store<int32_t>(P, V.AsInteger()); break;
      case FT::ftBoolean: P[0] = V.AsBoolean() ? 1 : 0; break;
      case FT::ftLargeint: Store<int64_t>(P, V.AsInt64()); break;
      case FT::ftBCD: Store<int64_t>(P, V.AsCurrency()); break;
      case FT::ftFloat: case FT::ftCurrency: Store<double>(P, V.AsFloat()); break;
      case FT::ftDate: case FT::ftTime: case FT::ftDateTime: Store<double>(P, V.AsDateTime()); break;
      default: continue;  // blobs are not kept here
    }
    R[static_cast<size_t>(F.NullFlagOffset)] = 1;
  }
  const uint32_t Address = records_.AddRecord(R.data());
  for (int32_t i = 0; i < indexes_.Count(); ++i) {
    TIndexItem& I = *indexes_.GetItem(i);
    I.SetKeyFromRecBuf(R.data(), nullptr);
    if (I.FindKey(2) == 0 && I.Unique)
      RaiseDatabaseError(err::KeyViolation, "TVrkMemoryTable.Insert", I.IndexName);
    I.SetKeyFromRecBuf(R.data(), nullptr);
    I.AddKey(Address);
  }
  addresses_.push_back(Address);
  records_by_insert_.push_back(recordStore_.ReadBlockByRef(Address, records_.RecordSize).Data());
  return Address;
}

const uint8_t* TVrkMemoryTable::RecordAt(uint32_t Address) {
  // The memory store hands out addresses at a fixed step, so the insert position follows
  // from the address; anything else is looked up in the store.
  if (addresses_.size() >= 2 && Address >= addresses_[0]) {
    const uint64_t Step = addresses_[1] - addresses_[0];
    const uint64_t I = (Address - addresses_[0]) / Step;
    if (I < addresses_.size() && addresses_[I] == Address) return records_by_insert_[I];
  }
  if (!recordStore_.CanReadByRef(Address, records_.RecordSize)) return nullptr;
  return recordStore_.ReadBlockByRef(Address, records_.RecordSize).Data();
}

void TVrkMemoryTable::ReadValue(const TInternalFieldItem& F, const uint8_t* R, Variant& Value) {
  Value = Variant::Null();
  if (R[F.NullFlagOffset] != 1) return;
  const uint8_t* P = R + F.DataOffset;
  switch (F.DataType) {
    case FT::ftString: {
      size_t N = std::min<size_t>(GetU16(R + F.SizeMarkerOffset), static_cast<size_t>(F.FieldSize));
      Value = Variant(std::string(reinterpret_cast<const char*>(P), N));
      break;
    }
    case FT::ftWideString: {
      size_t N = std::min<size_t>(GetU16(R + F.SizeMarkerOffset), static_cast<size_t>(F.FieldSize)) / 2;
      std::u16string W(N, u'\0');
      std::memcpy(W.data(), P, N * 2);
      Value = Variant(std::move(W));
      break;
    }
    case FT::ftSmallint: Value = Variant(Load<int16_t>(P)); break;
    case FT::ftWord: Value = Variant(static_cast<int32_t>(Load<uint16_t>(P))); break;
    case FT::ftInteger: case FT::ftAutoInc: Value = Variant(Load<int32_t>(P)); break;
    case FT::ftBoolean: Value = Variant(P[0] != 0); break;
    case FT::ftLargeint: Value = Variant(Load<int64_t>(P)); break;
    case FT::ftBCD: Value = Variant::FromCurrency(Load<int64_t>(P)); break;
    case FT::ftFloat: Value = Variant(Load<double>(P)); break;
    case FT::ftCurrency: Value = Variant::FromCurrencyDouble(Load<double>(P)); break;
    case FT::ftDate: case FT::ftTime: case FT::ftDateTime:
      Value = Variant::FromDateTime(Load<double>(P));
      break;
    default: Value = Variant(); break;
  }
}

void TVrkMemoryTable::AddIndexQueries(TIndexQueryMgr& Queries) const {
  for (int32_t i = 0; i < indexes_.Count(); ++i) {
    TIndexItem* I = indexes_.GetItem(i);
    Queries.Add(I->IndexName, &I->Tree(), sortOrder_);
  }
}

// ---- TVrkTableDataProvider -----------------------------------------------------------------
TVrkTableDataProvider::TVrkTableDataProvider(TVrkMemoryTable& Table, std::string MasterIndex)
    : table_(Table), masterIndex_(std::move(MasterIndex)) {
  Fields->Assign(Table.Fields());
  SetCompareProc(CompareTextFunc(Table.SortOrder()));
}

void TVrkTableDataProvider::GetFieldValue(int32_t FieldNo, Variant& Value) {
  const TInternalFields& F = table_.Fields();
  if (!current_ || FieldNo < 1 || FieldNo > F.Count()) {
    Value = Variant();
    return;
  }
  TVrkMemoryTable::ReadValue(*F.GetItem(FieldNo - 1), current_, Value);
}

void TVrkTableDataProvider::GetRecordAddresses(TCompoundList& List) {
  List.Clear();
  if (masterIndex_.empty()) {
    int64_t N = 0;
    for (uint32_t A : table_.Addresses())
      List.Add(AddressToItem(A), reinterpret_cast<void*>(static_cast<uintptr_t>(++N)));
    return;
  }
  TIndexItem* I = table_.Indexes().FindIndex(masterIndex_);
  if (!I) RaiseDatabaseError(err::ObjectNotFound, "TVrkTableDataProvider.GetRecordAddresses", masterIndex_);
  TBTree& T = I->Tree();
  T.SetKeyFromVariants(Variant(), nullptr);
  TModifierList Before(static_cast<size_t>(T.KeyFields.Count()), 0);
  T.SetKeyFromVariants(Variant(), &Before);
  if (T.FindKey(3, nullptr) != 0) return;
  T.GetRecordsInRange(nullptr, 1, List, false, 3, 0);
}

bool TVrkTableDataProvider::GotoRecord(uint32_t Address) {
  ++GotoCount;
  const uint8_t* R = table_.RecordAt(Address);
  current_ = R && R[kRecordInUseOffset] == 1 ? R : nullptr;
  return current_ != nullptr;
}

}  // namespace sarnov
