#include "engine/access/vrkTableDefBuild.h"

#include "engine/access/vrkDataSet.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {

std::string Res(uint16_t Id) { return std::string(ResText(Id)); }

// The largest stored size of one field whose size is not checked (255 of them stay far below
// the int range of a record size).
constexpr int64_t kMaxUncheckedFieldSize = 1 << 20;

bool Indexable(TFieldType T) {
  const int t = static_cast<int>(T);
  return !(t == 12 || t == 13 || (t >= 15 && t <= 22) || (t >= 26 && t <= 29));
}

void AddIndex(TTableDef& Def, const TIndexDefInfo& Info, int32_t Position, bool Hidden, const char* Caller) {
  // Indexes are found by name: a second index of a name (ignoring case) could never be used.
  if (!Info.Name.empty())
    for (int32_t i = 0; i < Def.InternalIndexDefs.Count(); ++i)
      if (SameText(Def.InternalIndexDefs[i]->IndexName, Info.Name))
        RaiseDatabaseErrorFmt(kErrIndexExists, Caller, Res(rs::IndexName), {Info.Name});
  TInternalIndexDef& index = *Def.InternalIndexDefs.Add();
  index.IndexName = Info.Name;
  index.Unique = (Info.Options & ixUnique) != 0;
  index.Primary = (Info.Options & ixPrimary) != 0;
  index.Maintained = true;
  index.Memory = Def.Memory;
  index.Hidden = Hidden;
  index.IndexSequence = Position;
  const bool allDescending = (Info.Options & ixDescending) != 0 && Info.DescFields.empty();
  const bool allCaseIns = (Info.Options & ixCaseInsensitive) != 0 && Info.CaseInsFields.empty();
  TKeyFields keys;
  std::vector<std::string> names;
  SemicolonListToStrings(Info.Fields, names);
  for (const std::string& raw : names) {
    std::string name = raw;
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;
    TInternalFieldItem* f = Def.InternalFields->FindField(name);
    if (!f) RaiseDatabaseError(10116, Caller, name);
    if (!Indexable(f->DataType)) RaiseDatabaseError(10117, Caller, FieldTypeName(f->DataType));
    TKeyFieldItem& k = *keys.Add();
    k.IndexName = Info.Name;
    k.Hidden = false;
    k.FieldName = f->FieldName;
    k.FieldSize = f->FieldSize;
    k.DataType = f->DataType;
    k.IsVariable = f->IsVariable;
    k.PhysicalFieldNo = f->FieldNo;
    // Whole names of the lists, ignoring case (a substring test would make ID descending
    // because of USERID).
    k.CaseInsensitive = allCaseIns || plat::data::NameInList(Info.CaseInsFields, name);
    k.Descending = allDescending || plat::data::NameInList(Info.DescFields, name);
    k.RecBufOffset = f->DataOffset;
    k.NullFlagOffset = f->NullFlagOffset;
    k.SizeMarkerOffset = f->SizeMarkerOffset;
    k.KeyIndex = keys.Count() - 1;
    if (f->DataType == TFieldType::ftString && f->SizeMarkerOffset == 0)
      RaiseDatabaseErrorFmt(err::InternalError, Caller, Res(rs::NotSetOrOutOfRange), {"KeyOffset"});
  }
  if (!index.Unique && !index.Primary) {
    // The record id keeps the keys of a non-unique index unique, equal values in id order.
    TKeyFieldItem& k = *keys.Add();
    k.IndexName = Info.Name;
    k.Hidden = true;
    k.FieldSize = 4;
    k.DataType = TFieldType::ftInteger;
    k.IsVariable = false;
    k.PhysicalFieldNo = -1;
    k.CaseInsensitive = false;
    k.Descending = (Info.Options & ixDescending) != 0;
    k.RecBufOffset = static_cast<int32_t>(kRecordIDOffset);
    k.NullFlagOffset = 0;
    k.KeyIndex = keys.Count() - 1;
  }
  index.KeyDataOffset = KeyDataOffsetFor(keys.Count());
  index.MaximumKeySize = CalcMaximumKeySize(keys) + index.KeyDataOffset;
  if (index.MaximumKeySize > kMaxKeySize)
    RaiseDatabaseErrorFmt(err::KeySizeTooLarge, Caller, Res(rs::NotSetOrOutOfRange), {Info.Name});
  index.IndexPageSize = kDefaultIndexPageSize;
  for (int32_t i = 0; i < keys.Count(); ++i) Def.KeyFields.Add()->Assign(*keys[i]);
}

}  // namespace

void BuildTableDef(TTableDef& Def, const TFieldDefInfos& Fields, const TIndexDefInfos& Indexes, bool CheckStringSizes,
                   const char* Caller) {
  const int32_t fieldCount = static_cast<int32_t>(Fields.size());
  if (fieldCount < 1 || fieldCount > kMaxFields)
    RaiseDatabaseErrorFmt(9492, Caller, Res(rs::IntOutOfRange), {fieldCount, 1, kMaxFields});
  if (!Def.InternalFields) Def.InternalFields = std::make_unique<TInternalFields>();
  TInternalFields& internal = *Def.InternalFields;
  internal.Clear();
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TFieldDefInfo& d = Fields[static_cast<size_t>(i)];
    TVrkDataSet::ValidateObjectName(d.Name, "Field");
    TInternalFieldItem& f = *internal.Add();
    // BCD and WideString are record types too (8 bytes; UTF-16 with a length marker).
    if (d.DataType == TFieldType::ftBCD || d.DataType == TFieldType::ftWideString) {
      f.DataType = d.DataType;
      f.FieldSize = static_cast<int32_t>(DefaultFieldSize(d.DataType));
    } else {
      f.SetDataType(d.DataType);
    }
    f.FieldNo = i;
    f.FieldIndex = i;
    f.Required = d.Required;
    if (f.FieldSize == 0) {
      // Computed wide: a size near the int range (CAST(s AS VARCHAR(2147483647))) must not
      // wrap. Unchecked definitions are still bounded so the record size stays in range.
      const int64_t stored = d.DataType == TFieldType::ftString       ? int64_t{d.Size} + 1
                             : d.DataType == TFieldType::ftWideString ? 2 * int64_t{d.Size} + 2
                                                                      : int64_t{d.Size};
      if (CheckStringSizes ? stored < 2 || stored > 256 : d.Size < 0 || stored > kMaxUncheckedFieldSize)
        RaiseDatabaseErrorFmt(9606, Caller, Res(rs::StrLengthOutOfRange), {d.Name, 1, 255});
      f.FieldSize = static_cast<int32_t>(stored);
      f.IsVariable = true;
    }
    if (d.DataType == TFieldType::ftBCD) f.NumDecimalPlaces = d.Size;
    if (static_cast<int32_t>(d.Name.size()) > kMaxNameLength)
      RaiseDatabaseErrorFmt(10038, Caller, Res(rs::StrLengthOutOfRange), {d.Name, 1, kMaxNameLength});
    f.FieldName = d.Name;
    f.SourceField = d.Name;
  }
  internal.SetDefaultOffsets();
  internal.BuildFieldIndexes();
  Def.RecordSize = internal.RecordSize;
  Def.UsesBlobs = internal.HasBlobs;
  plat::data::Assert(Def.RecordSize > 0, kDataSetUnit, "Record size = 0");
  const int32_t indexCount = static_cast<int32_t>(Indexes.size());
  if (indexCount > kMaxIndexDefs) RaiseDatabaseErrorFmt(9604, Caller, Res(rs::MaximumAllowed), {kMaxIndexDefs});
  Def.InternalIndexDefs.Clear();
  Def.KeyFields.Clear();
  for (int32_t i = 0; i < indexCount; ++i) AddIndex(Def, Indexes[static_cast<size_t>(i)], i, false, Caller);
  if (indexCount == 0) {
    TIndexDefInfo logical;
    logical.Name = kLogicalRecNoIndex;
    AddIndex(Def, logical, 0, true, Caller);
  }
}

void FieldDefsToInfos(const plat::data::TFieldDefs& Source, TFieldDefInfos& Dest) {
  Dest.clear();
  for (int i = 0; i < Source.Count(); ++i) {
    const plat::data::TFieldDef& d = Source.Items(i);
    Dest.push_back(TFieldDefInfo{d.Name, d.DataType, d.Size, d.Precision, d.Required});
  }
}

void IndexDefsToInfos(const plat::data::TIndexDefs& Source, TIndexDefInfos& Dest) {
  Dest.clear();
  for (int i = 0; i < Source.Count(); ++i) {
    const plat::data::TIndexDef& d = Source.Items(i);
    Dest.push_back(TIndexDefInfo{d.Name, d.Fields, d.CaseInsFields, d.DescFields,
                                 static_cast<uint8_t>(d.Options.Bits() & 0x0F)});
  }
}

void RSDefsToInfos(const TRestructureFieldDefs& Fields, const TRestructureIndexDefs& Indexes, TFieldDefInfos& FieldDest,
                   TIndexDefInfos& IndexDest) {
  FieldDest.clear();
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TRestructureFieldDef& f = *Fields.GetItem(i);
    FieldDest.push_back(TFieldDefInfo{f.Name(), f.DataType(), f.Size(), f.Precision(), f.Required()});
  }
  IndexDest.clear();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    const TRestructureIndexDef& x = *Indexes.GetItem(i);
    IndexDest.push_back(TIndexDefInfo{x.Name(), x.Fields(), x.CaseInsFields(), x.DescFields(), x.Options()});
  }
}

void TableDefToInfos(const TTableDef& Def, TFieldDefInfos& Fields, TIndexDefInfos& Indexes) {
  Fields.clear();
  Indexes.clear();
  if (Def.InternalFields) {
    for (int32_t i = 0; i < Def.InternalFields->Count(); ++i) {
      const TInternalFieldItem& f = *Def.InternalFields->GetItem(i);
      const int32_t size = f.DataType == TFieldType::ftString       ? f.FieldSize - 1
                           : f.DataType == TFieldType::ftWideString ? (f.FieldSize - 2) / 2
                           : f.DataType == TFieldType::ftBCD        ? f.NumDecimalPlaces
                                                                    : 0;
      Fields.push_back(TFieldDefInfo{f.FieldName, f.DataType, size, 0, f.Required});
    }
  }
  for (int32_t i = 0; i < Def.InternalIndexDefs.Count(); ++i) {
    const TInternalIndexDef& x = *Def.InternalIndexDefs[i];
    if (x.Hidden) continue;
    TIndexDefInfo info;
    info.Name = x.IndexName;
    info.Options = static_cast<uint8_t>((x.Primary ? ixPrimary : 0) | (x.Unique ? ixUnique : 0));
    for (int32_t k = 0; k < Def.KeyFields.Count(); ++k) {
      const TKeyFieldItem& key = *Def.KeyFields[k];
      if (!SameText(key.IndexName, x.IndexName) || key.PhysicalFieldNo < 0) continue;
      info.Fields += (info.Fields.empty() ? "" : ";") + key.FieldName;
      if (key.CaseInsensitive) info.CaseInsFields += (info.CaseInsFields.empty() ? "" : ";") + key.FieldName;
      if (key.Descending) info.DescFields += (info.DescFields.empty() ? "" : ";") + key.FieldName;
    }
    if (!info.CaseInsFields.empty()) info.Options |= ixCaseInsensitive;
    if (!info.DescFields.empty()) info.Options |= ixDescending;
    Indexes.push_back(info);
  }
}

}  // namespace sarnov
