// TCorvel: opening and closing, field definitions, record buffers, field data with the code
// page conversion, bookmarks and the edit cycle.
#include "corvel/cvlCorvel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "corvel/cvlCodePage.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlReal48.h"
#include "corvel/wzCorvComm.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/NumberText.h"

namespace corvel {

using plat::data::EDatabaseError;
using plat::data::TBookmark;
using plat::data::TBookmarkFlag;
using plat::data::TDataSetState;
using plat::data::TField;
using plat::data::TFieldType;
using plat::data::TGetMode;
using plat::data::TGetResult;
using plat::data::TRecordBuffer;
using plat::data::Variant;
namespace texts = plat::data::texts;

namespace {

constexpr int32_t kInfoSize = 8;
constexpr int32_t kBookmarkSize = 8;

[[noreturn]] void Raise(const std::string& Text) { throw EDatabaseError(Text); }

TFieldType MapType(char T) {
  switch (T) {
    case 'A': return TFieldType::ftAutoInc;
    case 'B': return TFieldType::ftBoolean;
    case 'C': return TFieldType::ftCurrency;
    case 'D': return TFieldType::ftDateTime;
    case 'E': return TFieldType::ftFmtMemo;
    case 'F':
    case 'R': return TFieldType::ftFloat;
    case 'G': return TFieldType::ftGraphic;
    case 'I': return TFieldType::ftInteger;
    case 'L': return TFieldType::ftBlob;
    case 'M': return TFieldType::ftMemo;
    case 'S': return TFieldType::ftString;
    default: return TFieldType::ftUnknown;
  }
}

bool IsBlobChar(char T) { return T == 'E' || T == 'G' || T == 'L' || T == 'M'; }

std::string Trim(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st{};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int32_t GetInt(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void PutInt(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }

std::string RangeText(double V) { return plat::data::FloatToText(V); }

}  // namespace

// ---- Construction and properties -----------------------------------------------------------

TCorvel::TCorvel() : ExprFilter(this), MasterLink(this) {
  MasterLink.OnMasterChange = [this] { MasterChanged(); };
  MasterLink.OnMasterDisable = [this] { MasterDisabled(); };
  FieldDefs().SetUpdater([this] { InternalInitFieldDefs(); });
  IndexDefs().SetUpdater([this] { UpdateIndexDefs(); });
}

TCorvel::~TCorvel() {
  try {
    Close();
  } catch (...) {
  }
  try {
    IFace.Close();
  } catch (...) {
  }
}

void TCorvel::SetTableName(const std::string& Value) {
  CheckInactive();
  if (Value != TableName_) IndexName_.clear();
  TableName_ = Value;
}

void TCorvel::SetReadOnly(bool Value) {
  CheckInactive();
  ReadOnly_ = Value;
}

std::string TCorvel::IndexName() const {
  if (CursorOpen && IFace.IsOpen()) return StoredToUtf8(IFace.CurrentIndexName());
  return IndexName_;
}

void TCorvel::SelectIndex(const std::string& Name) {
  int32_t no = 0;
  if (!Name.empty()) {
    std::string stored;
    no = Utf8ToStored(Name, stored) ? IFace.IndexNoOf(stored) : -1;
    if (no < 0) Raise(Name + SNotValidIndexName);
  }
  IFace.SetIndex(no);
}

void TCorvel::SetIndexName(const std::string& Value) {
  if (Active()) {
    CheckBrowseMode();
    SelectIndex(Value);
    IndexName_ = Value;
    First();
    return;
  }
  IndexName_ = Value;
}

void TCorvel::SetMasterSource(plat::data::TDataSource* Value) { MasterLink.SetDataSource(Value); }
void TCorvel::SetMasterFields(const std::string& Value) { MasterLink.SetFieldNames(Value); }

std::optional<double> TCorvel::MinValue(const TField* Field) const {
  const TFieldInfo* i = InfoOf(Field);
  return i ? i->Min : std::nullopt;
}
std::optional<double> TCorvel::MaxValue(const TField* Field) const {
  const TFieldInfo* i = InfoOf(Field);
  return i ? i->Max : std::nullopt;
}

// ---- Buffers --------------------------------------------------------------------------------

const TCorvel::TFieldInfo* TCorvel::InfoOf(const TField* Field) const {
  if (!Field || Field->IsCalculated()) return nullptr;
  const int n = Field->FieldNo();
  if (n < 1 || n > static_cast<int>(FieldInfos.size())) return nullptr;
  return &FieldInfos[size_t(n - 1)];
}

int32_t TCorvel::RecNoOf(const uint8_t* Buffer) const { return GetInt(Buffer + InfoOffset); }
void TCorvel::SetRecNoOf(uint8_t* Buffer, int32_t Value) const { PutInt(Buffer + InfoOffset, Value); }

int32_t TCorvel::BookmarkRecNo(const uint8_t* Buffer) const { return GetInt(Buffer + BookmarkOffset + 4); }

TRecordBuffer TCorvel::AllocRecordBuffer() { return new uint8_t[size_t(BufferSize)]{}; }

void TCorvel::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TCorvel::ClearCalcFields(TRecordBuffer Buffer) {
  if (InfoOffset > CalcOffset) std::memset(Buffer + CalcOffset, 0, size_t(InfoOffset - CalcOffset));
}

bool TCorvel::GetCurrentRecord(TRecordBuffer Buffer) {
  if (IsEmpty()) return false;
  std::memcpy(Buffer, ActiveBuffer(), size_t(BufferSize));
  return true;
}

uint8_t* TCorvel::ActiveRecBuf() {
  switch (State()) {
    case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: return ActiveBuffer();
    case TDataSetState::dsSetKey: return KeyBuffers[KeyIndex].empty() ? nullptr : KeyBuffers[KeyIndex].data();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return CalcOverride ? CalcOverride : CalcBuffer();
    case TDataSetState::dsFilter: return FilterBuffer.empty() ? nullptr : FilterBuffer.data();
    case TDataSetState::dsOldValue: return OldBuffer.empty() ? nullptr : OldBuffer.data();
    default: return nullptr;
  }
}

// ---- Opening and closing --------------------------------------------------------------------

void TCorvel::InternalInitFieldDefs() {
  const bool openHere = !IFace.IsOpen();
  if (openHere && (TableName_.empty() || IFace.Open(TableName_, 0, 0) < 0)) return;
  try {
    FieldDefs().Clear();
    const bool utf8 = CorvelCodePageIsUtf8();
    for (int32_t i = 0; i < IFace.FieldCount(); ++i) {
      int32_t offset = 0, size = 0;
      char type = 0;
      IFace.FieldInfo(i, offset, type, size);
      const int32_t chars = size - 1;
      FieldDefs().Add(Trim(StoredToUtf8(IFace.FieldName(i))), MapType(type),
                      type == 'S' ? (utf8 ? chars : 3 * chars) : 0, false);
    }
  } catch (...) {
    if (openHere) IFace.Close();
    throw;
  }
  if (openHere) IFace.Close();
}

void TCorvel::InternalOpen() {
  Writable = true;
  if (!IsRegularFile(TableName_)) Raise(SFileNotFound + TableName_);
  Mode = ReadOnly_ ? (fmOpenRead | fmShareDenyWrite) : (fmOpenReadWrite | fmShareDenyWrite);
  Writable = (Mode & 3) != 0;
  const int32_t r = IFace.Open(TableName_, Mode, OpenRetryCount);
  if (r == -1) Raise(TableName_ + SNotExclusive);
  if (r < 0) Raise(TableName_ + SNotExclusive + " " + SSuggestRebuild);
  try {
    CursorOpen = true;
    ReadingFirst = 1;
    FieldDefs().Update();
    if (Fields().Count() == 0) {
      CreateFields();
      SetDefaultFields(true);
    } else {
      CheckFieldNames();
    }
    BindFields(true);
    RecordSize = IFace.RecordSize();
    CalcOffset = RecordSize + 1;
    InfoOffset = CalcOffset + CalcFieldsSize();
    BookmarkOffset = InfoOffset + kInfoSize;
    BufferSize = BookmarkOffset + kBookmarkSize;
    SetBookmarkSize(kBookmarkSize);
    CheckFields();
    FilterBuffer.assign(size_t(BufferSize), 0);
    KeyBuffers[0].assign(size_t(BufferSize), 0);
    KeyBuffers[1].assign(size_t(BufferSize), 0);
    OldBuffer.assign(size_t(BufferSize), 0);
    LookupBuffer.assign(size_t(BufferSize), 0);
    IFace.SetFilterProcs([this](const uint8_t* R) { return CachedFilter(R); },
                         [this](const uint8_t* R) { return LiveFilter(R); });
    EventFilterOn = static_cast<bool>(OnFilterRecord());
    FilterPending = true;
    UpdateIndexDefs();
    SavedPosition = -1;
    SelectIndex(IndexName_);
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
    }
    throw;
  }
}

// Persistent fields keep the number of the table field they were made for; a table whose
// field at that number has another name stops the open.
void TCorvel::CheckFieldNames() {
  const int32_t count = IFace.FieldCount();
  for (const auto& fp : Fields()) {
    TField* f = fp.get();
    if (f->FieldNo() < 1 || f->IsCalculated()) continue;
    const std::string tableName =
        f->FieldNo() <= count ? Trim(StoredToUtf8(IFace.FieldName(f->FieldNo() - 1))) : std::string();
    if (!plat::data::SameName(f->FieldName(), tableName))
      Raise(std::string(SFieldNameMismatch) + texts::FormatText(SPersistentField, {f->FieldName(), tableName}));
  }
}

void TCorvel::CheckFields() {
  const int32_t count = IFace.FieldCount();
  FieldInfos.assign(size_t(count), TFieldInfo{});
  for (int32_t i = 0; i < count; ++i) {
    TFieldInfo& fi = FieldInfos[size_t(i)];
    IFace.FieldInfo(i, fi.Offset, fi.Type, fi.Size);
  }
  for (const auto& fp : Fields()) {
    TField* f = fp.get();
    TFieldInfo* fi = const_cast<TFieldInfo*>(InfoOf(f));
    if (!fi) continue;
    const int32_t no = f->FieldNo() - 1;
    // A persistent field of another type would read the stored value into a buffer of the
    // wrong size.
    if (f->DataType() != MapType(fi->Type))
      Raise(texts::FormatText(SFieldTypeMismatch, {f->DisplayName(), plat::data::FieldTypeName(MapType(fi->Type)),
                                                   plat::data::FieldTypeName(f->DataType())}));
    if (fi->Type == 'A') f->SetReadOnly(true);
    std::string text;
    bool present = false;
    IFace.GetFieldAttribute(no, 0, text, present);
    if (present) f->SetRequired(true);
    IFace.GetFieldAttribute(no, 1, text, present);
    if (present) f->SetDefaultExpression(StoredToUtf8(text));
    const bool isInt = fi->Type == 'I' || fi->Type == 'A';
    const bool isFloat = fi->Type == 'F' || fi->Type == 'R' || fi->Type == 'C';
    if (!isInt && !isFloat) continue;
    for (int which = 2; which <= 3; ++which) {
      IFace.GetFieldAttribute(no, which, text, present);
      if (!present) continue;
      double v = 0;
      int64_t iv = 0;
      const std::string t = Trim(text);
      if (isInt ? !plat::data::TryTextToInt64(t, iv) : !plat::data::TryTextToFloat(fi->Type == 'C' ? StripDollar(t) : t, v))
        Raise(texts::FormatText(texts::SFieldValueError, {f->DisplayName(), t}));
      if (isInt) v = double(iv);
      (which == 2 ? fi->Min : fi->Max) = v;
    }
  }
}

void TCorvel::InternalClose() {
  BindFields(false);
  if (DefaultFields()) {
    DestroyFields();
    SetDefaultFields(false);
  }
  ExprFilter.Clear();
  ExprFilter.SetActive(false);
  ExpressionFilterOn = false;
  CursorOpen = false;
  FilterBuffer.clear();
  KeyBuffers[0].clear();
  KeyBuffers[1].clear();
  OldBuffer.clear();
  LookupBuffer.clear();
  FieldInfos.clear();
  SavedPosition = -1;
  IFace.Close();
}

void TCorvel::UpdateIndexDefs() {
  if (!IFace.IsOpen()) return;
  IndexDefs().Clear();
  for (int32_t i = 0; i < IFace.IndexCount(); ++i) {
    std::string name, fields;
    int32_t options = 0;
    IFace.GetIndexDef(i, name, fields, options);
    plat::data::TIndexOptions o;
    if (options & kIndexPrimary) o.Include(plat::data::TIndexOption::ixPrimary);
    if (options & kIndexDescending) o.Include(plat::data::TIndexOption::ixDescending);
    if (options & kIndexCaseInsensitive) o.Include(plat::data::TIndexOption::ixCaseInsensitive);
    IndexDefs().Add(StoredToUtf8(name), StoredToUtf8(fields), o);
  }
}

// ---- Reading records ------------------------------------------------------------------------

TGetResult TCorvel::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  if (FilterPending) {
    FilterPending = false;
    if (Filtered()) {
      ExprFilter.SetActive(true);
      ExpressionFilterOn = ExprFilter.Active;
      ApplyFilterFlags();
      IFace.SetFilterActive(true);
      IFace.First();
    }
  }
  switch (GetMode) {
    case TGetMode::gmCurrent:
      if (IFace.IsEmpty()) return TGetResult::grError;
      break;
    case TGetMode::gmNext:
      if (ReadingFirst != 1) IFace.Next();
      if (IFace.IsEmpty() || (ReadingFirst != 1 && IFace.Eof())) {
        ReadingFirst = 0;
        return TGetResult::grEOF;
      }
      break;
    case TGetMode::gmPrior:
      if (ReadingFirst != 2) IFace.Prior();
      if (IFace.IsEmpty() || (ReadingFirst != 2 && IFace.Bof())) {
        ReadingFirst = 0;
        return TGetResult::grBOF;
      }
      break;
  }
  IFace.GetRecord(Buffer);
  ReadingFirst = 0;
  SetRecNoOf(Buffer, IFace.RangePosition());
  UpdateStatusOf(Buffer) = 0;
  Buffer[InfoOffset + 5] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  PutInt(Buffer + BookmarkOffset, IFace.CurrentRecNo());
  PutInt(Buffer + BookmarkOffset + 4, IFace.CurrentRecNo());
  ClearCalcFields(Buffer);
  GetCalcFields(Buffer);
  return TGetResult::grOK;
}

void TCorvel::InternalFirst() {
  if (State() == TDataSetState::dsInsert) return;
  IFace.First();
  ReadingFirst = 1;
}

void TCorvel::InternalLast() {
  if (State() == TDataSetState::dsInsert) return;
  IFace.Last();
  ReadingFirst = 2;
}

void TCorvel::InternalSetToRecord(TRecordBuffer Buffer) {
  IFace.MoveTo(RecNoOf(Buffer));
  SavedPosition = RecNoOf(Buffer);
}

int TCorvel::GetRecordCount() {
  CheckActive();
  return IFace.RecordCount();
}

int TCorvel::GetRecNo() {
  CheckActive();
  if (Bof() && Eof()) return -1;
  return RecNoOf(ActiveBuffer());
}

void TCorvel::SetRecNo(int Value) { MoveBy(Value - RecNo()); }

// ---- Bookmarks ------------------------------------------------------------------------------

void TCorvel::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(Buffer + BookmarkOffset, Buffer + BookmarkOffset + kBookmarkSize);
}

void TCorvel::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  if (Data.size() >= size_t(kBookmarkSize)) std::memcpy(Buffer + BookmarkOffset, Data.data(), kBookmarkSize);
}

TBookmarkFlag TCorvel::GetBookmarkFlag(TRecordBuffer Buffer) { return static_cast<TBookmarkFlag>(Buffer[InfoOffset + 5]); }

void TCorvel::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[InfoOffset + 5] = static_cast<uint8_t>(Value);
}

void TCorvel::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.size() < size_t(kBookmarkSize) || !IFace.GotoRecord(GetInt(Bookmark.data() + 4)))
    Raise(SBookmarkUnavailable);
}

bool TCorvel::BookmarkValid(const TBookmark& Bookmark) {
  if (!IFace.IsOpen() || Bookmark.size() < size_t(kBookmarkSize)) return false;
  const int32_t rec = GetInt(Bookmark.data() + 4);
  return rec >= 0 && IFace.ReadRecordNo(rec) == rec;
}

int TCorvel::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  const bool hasA = A.size() >= size_t(kBookmarkSize), hasB = B.size() >= size_t(kBookmarkSize);
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  const int32_t a = GetInt(A.data() + 4), b = GetInt(B.data() + 4);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- Field data -----------------------------------------------------------------------------

void TCorvel::ReadValue(const TField* Field, const TFieldInfo& Info, const uint8_t* Rec, void* Buffer) const {
  const uint8_t* src = Rec + Info.Offset;
  switch (Info.Type) {
    case 'S': {
      const size_t n = strnlen(reinterpret_cast<const char*>(src), size_t(Info.Size));
      std::string text = StoredToUtf8(std::string_view(reinterpret_cast<const char*>(src), n));
      plat::data::TStringField tmp(Field->Size());
      tmp.ValueToBuffer(Variant(std::move(text)), Buffer);  // cut to the field size on a character boundary
      break;
    }
    case 'R': {
      const double d = Real48ToDouble(src);
      std::memcpy(Buffer, &d, 8);
      break;
    }
    case 'A':
    case 'I': std::memcpy(Buffer, src, 4); break;
    case 'B': static_cast<uint8_t*>(Buffer)[0] = src[0] != 0 ? 1 : 0; break;
    case 'C':
    case 'D':
    case 'F': std::memcpy(Buffer, src, 8); break;
    default: break;
  }
}

bool TCorvel::GetFieldData(TField* Field, void* Buffer) {
  uint8_t* rec = ActiveRecBuf();
  if (!rec || !Field) return false;
  if (Field->IsCalculated()) {
    const uint8_t* p = rec + CalcOffset + Field->Offset();
    if (p[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, p + 1, size_t(Field->DataSize()));
    return true;
  }
  const TFieldInfo* info = InfoOf(Field);
  if (!info) return false;
  if (rec[Field->FieldNo() - 1] == 0) return false;
  if (Buffer && !IsBlobChar(info->Type)) ReadValue(Field, *info, rec, Buffer);
  return true;
}

std::string TCorvel::ToStored(const TField* Field, const std::string& Text, size_t MaxBytes) const {
  std::string stored;
  if (!Utf8ToStored(Text, stored, MaxBytes))
    throw ECodePageError(texts::FormatText(SNotInCodePage, {Field ? Field->DisplayName() : std::string(), CorvelCodePage()}));
  return stored;
}

void TCorvel::WriteValue(TField* Field, const TFieldInfo& Info, uint8_t* Rec, const void* Buffer) {
  uint8_t* dst = Rec + Info.Offset;
  auto checkRange = [&](double V) {
    const bool low = Info.Min && V < *Info.Min, high = Info.Max && V > *Info.Max;
    if (low || high)
      Raise(texts::FormatText(SFieldRangeError, {RangeText(V), Field->DisplayName(), RangeText(Info.Min ? *Info.Min : V),
                                                RangeText(Info.Max ? *Info.Max : V)}));
  };
  switch (Info.Type) {
    case 'S': {
      const std::string text(static_cast<const char*>(Buffer));
      const std::string stored = ToStored(Field, text, size_t(Info.Size - 1));
      std::memset(dst, 0, size_t(Info.Size));
      std::memcpy(dst, stored.data(), stored.size());
      break;
    }
    case 'R': {
      double d;
      std::memcpy(&d, Buffer, 8);
      checkRange(d);
      if (!DoubleToReal48(d, dst))
        Raise(texts::FormatText(SFieldRangeError, {RangeText(d), Field->DisplayName(), "-1.7E38", "1.7E38"}));
      break;
    }
    case 'A':
    case 'I': {
      int32_t v;
      std::memcpy(&v, Buffer, 4);
      checkRange(v);
      std::memcpy(dst, &v, 4);
      break;
    }
    case 'B': dst[0] = static_cast<const uint8_t*>(Buffer)[0] != 0 ? 1 : 0; break;
    case 'C':
    case 'F': {
      double d;
      std::memcpy(&d, Buffer, 8);
      checkRange(d);
      std::memcpy(dst, &d, 8);
      break;
    }
    case 'D': std::memcpy(dst, Buffer, 8); break;
    default: break;
  }
}

void TCorvel::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState s = State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey &&
      s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue &&
      s != TDataSetState::dsInternalCalc)
    Raise(texts::SNotEditing);
  if (s == TDataSetState::dsSetKey && !IsIndexField(Field))
    Raise(texts::FormatText(SFieldNotIndexed, {Field->DisplayName()}));
  uint8_t* rec = ActiveRecBuf();
  if (!rec) Raise(texts::SNotEditing);
  const bool quiet = s == TDataSetState::dsCalcFields || s == TDataSetState::dsFilter || s == TDataSetState::dsNewValue;
  if (Field->IsCalculated()) {
    uint8_t* p = rec + CalcOffset + Field->Offset();
    p[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(p + 1, Buffer, size_t(Field->DataSize()));
    else std::memset(p + 1, 0, size_t(Field->DataSize()));
  } else {
    if (s == TDataSetState::dsCalcFields) Raise(texts::SNotEditing);
    const TFieldInfo* info = InfoOf(Field);
    if (!info) Raise(texts::FormatText(texts::SFieldNotFound, {Field->DisplayName()}));
    Field->Validate(Buffer);
    bool present = Buffer != nullptr;
    if (present && info->Type == 'S' && static_cast<const char*>(Buffer)[0] == 0) present = false;
    const int32_t no = Field->FieldNo() - 1;
    if (present) {
      WriteValue(Field, *info, rec, Buffer);
      rec[no] = 1;
    } else if (!IsBlobChar(info->Type)) {
      std::memset(rec + info->Offset, 0, size_t(info->Size));
      rec[no] = 0;
    }
  }
  if (!quiet) DataEvent(plat::data::TDataEvent::deFieldChange, Field);
}

Variant TCorvel::GetStateFieldValue(TDataSetState State, TField* Field) {
  if (State == TDataSetState::dsOldValue && Field && !Field->IsCalculated()) {
    // Nothing stood in the record before an insert.
    if (this->State() == TDataSetState::dsInsert || !IFace.IsOpen() || IFace.IsEmpty() || OldBuffer.empty())
      return Variant::Null();
    std::memset(OldBuffer.data(), 0, OldBuffer.size());
    IFace.GetRecord(OldBuffer.data());
  }
  return plat::data::TDataSet::GetStateFieldValue(State, Field);
}

// ---- Editing --------------------------------------------------------------------------------

void TCorvel::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, size_t(BufferSize));
  IFace.ClearRecord(Buffer);
  SetRecNoOf(Buffer, -1);
  PutInt(Buffer + BookmarkOffset, -1);
  PutInt(Buffer + BookmarkOffset + 4, -1);
  for (const auto& fp : Fields()) {
    TField* f = fp.get();
    const TFieldInfo* info = InfoOf(f);
    if (!info || f->DefaultExpression().empty()) continue;
    bool has = false;
    const std::string text = ToStored(f, f->DefaultExpression(), std::string::npos);
    if (info->Type == 'R') {
      double d = 0;
      if (!plat::data::TryTextToFloat(text, d) || !DoubleToReal48(d, Buffer + info->Offset))
        Raise(texts::FormatText(texts::SFieldValueError, {f->DisplayName(), f->DefaultExpression()}));
      has = true;
    } else if (info->Type == 'S') {
      const std::string cut = ToStored(f, f->DefaultExpression(), size_t(info->Size - 1));
      StrToFieldValue(has, Buffer + info->Offset, cut, info->Size - 1, info->Type);
    } else {
      StrToFieldValue(has, Buffer + info->Offset, text, info->Size - 1, info->Type);
    }
    Buffer[f->FieldNo() - 1] = has ? 1 : 0;
  }
}

bool TCorvel::GetCanModify() {
  if (Active() && State() != TDataSetState::dsInactive) {
    const int r = (Bof() && Eof()) ? -1 : RecNoOf(ActiveBuffer());
    if (r >= 1) SavedPosition = r;
  }
  return Writable && !ReadOnly_;
}

void TCorvel::InternalEdit() {
  uint8_t* b = ActiveBuffer();
  if (UpdateStatusOf(b) != 0) Raise(SRecordLocked);
  IFace.SaveCurrent();
  UpdateStatusOf(b) = 1;
}

void TCorvel::InternalPost() {
  uint8_t* b = ActiveBuffer();
  IFace.SetRecord(b);
  if (State() == TDataSetState::dsEdit)
    IFace.Update();
  else
    IFace.Insert();
  UpdateStatusOf(b) = 0;
}

void TCorvel::InternalCancel() {
  IFace.Table().ForgetBlobs();
  if (SavedPosition >= 1 && !IFace.IsEmpty()) IFace.MoveTo(SavedPosition);
  IFace.Settle();
  UpdateStatusOf(ActiveBuffer()) = 0;
}

void TCorvel::InternalDelete() {
  IFace.DeleteCurrent();
  UpdateStatusOf(ActiveBuffer()) = 2;
}

void TCorvel::InternalAddRecord(TRecordBuffer Buffer, bool) {
  IFace.SetRecord(Buffer);
  IFace.Insert();
}

// ---- Blob streams ---------------------------------------------------------------------------

std::unique_ptr<plat::data::TStream> TCorvel::CreateBlobStream(TField* Field, plat::data::TBlobStreamMode Mode) {
  return std::make_unique<TBlobStream>(Field, Mode);
}

TBlobStream::TBlobStream(TField* Field, plat::data::TBlobStreamMode Mode) : Field(Field), Mode(Mode) {
  DataSet = Field ? dynamic_cast<TCorvel*>(Field->DataSet()) : nullptr;
  if (!DataSet) throw EDatabaseError(SBlobNoAccess);
  if (DataSet->State() == TDataSetState::dsFilter) throw EDatabaseError(SBlobFilterMode);
  FieldNo = Field->FieldNo() - 1;
  uint8_t* rec = DataSet->ActiveRecBuf();
  if (rec) {
    // The holder is read from the dataset's own record buffer: in insert state the engine's
    // current record belongs to another record.
    Record = DataSet->BookmarkRecNo(rec);
    TcvlDBEng& db = DataSet->IFace.Table();
    Holder = db.HasBlobFile ? db.GetBlob(FieldNo, Record, rec) : nullptr;
    if (!Holder) throw EDatabaseError(SBlobNoAccess);
  }
  if (Mode != plat::data::TBlobStreamMode::bmRead) {
    if (Field->ReadOnly()) throw EDatabaseError(texts::FormatText(texts::SFieldReadOnly, {Field->DisplayName()}));
    const TDataSetState s = DataSet->State();
    if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) throw EDatabaseError(texts::SNotEditing);
  }
  const TCorvel::TFieldInfo* info = DataSet->InfoOf(Field);
  Text = info && (info->Type == 'M' || info->Type == 'E');
  if (Mode == plat::data::TBlobStreamMode::bmWrite && Holder) {
    DataSet->IFace.BlobOp(3, FieldNo, nullptr, Holder, 0, 0);
    Modified_ = true;
  } else if (Text && Holder) {
    Local = StoredToUtf8(std::string_view(reinterpret_cast<const char*>(Holder->Data.data()), Holder->Data.size()));
  }
}

TBlobStream::~TBlobStream() noexcept {
  if (!Modified_ || !DataSet) return;
  try {
    if (Pending) Close();
  } catch (...) {
    // The text stays as it was; Close reports the fault to callers that ask.
  }
  try {
    Field->SetModified(true);
    DataSet->DataEvent(plat::data::TDataEvent::deFieldChange, Field);
  } catch (...) {
  }
}

void TBlobStream::Close() {
  if (!Text || !Pending || !Holder) return;
  std::string stored;
  if (!Utf8ToStored(Local, stored))
    throw ECodePageError(texts::FormatText(SNotInCodePage, {Field->DisplayName(), CorvelCodePage()}));
  DataSet->IFace.BlobOp(3, FieldNo, nullptr, Holder, 0, 0);
  if (!stored.empty())
    DataSet->IFace.BlobOp(2, FieldNo, reinterpret_cast<uint8_t*>(stored.data()), Holder, int32_t(stored.size()), 0);
  Pending = false;
}

int64_t TBlobStream::Read(void* Buffer, int64_t Count) {
  if (!Holder || Count <= 0) return 0;
  if (Text) {
    if (Position >= int64_t(Local.size())) return 0;
    const int64_t n = std::min<int64_t>(Count, int64_t(Local.size()) - Position);
    std::memcpy(Buffer, Local.data() + Position, size_t(n));
    Position += n;
    return n;
  }
  const int32_t n = DataSet->IFace.BlobOp(1, FieldNo, static_cast<uint8_t*>(Buffer), Holder,
                                          int32_t(std::min<int64_t>(Count, INT32_MAX)), int32_t(Position));
  Position += n;
  return n;
}

int64_t TBlobStream::Write(const void* Buffer, int64_t Count) {
  if (!Holder || Count <= 0 || Position > INT32_MAX || Mode == plat::data::TBlobStreamMode::bmRead) return 0;
  if (Text) {
    if (Position + Count > INT32_MAX) return 0;
    if (int64_t(Local.size()) < Position + Count) Local.resize(size_t(Position + Count), '\0');
    std::memcpy(Local.data() + Position, Buffer, size_t(Count));
    Position += Count;
    Modified_ = Pending = true;
    return Count;
  }
  const int32_t n = DataSet->IFace.BlobOp(2, FieldNo, static_cast<uint8_t*>(const_cast<void*>(Buffer)), Holder,
                                          int32_t(std::min<int64_t>(Count, INT32_MAX)), int32_t(Position));
  Position += n;
  if (n > 0) Modified_ = true;
  return n;
}

int64_t TBlobStream::Size() {
  if (!Holder) return 0;
  if (Text) return int64_t(Local.size());
  return DataSet->IFace.BlobOp(4, FieldNo, nullptr, Holder, 0, 0);
}

int64_t TBlobStream::Seek(int64_t Offset, plat::data::TSeekOrigin Origin) {
  int64_t p = Offset;
  if (Origin == plat::data::TSeekOrigin::soCurrent) p += Position;
  if (Origin == plat::data::TSeekOrigin::soEnd) p += Size();
  if (p < 0) throw plat::data::EStreamError("Invalid stream position");
  Position = p;
  return Position;
}

void TBlobStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw plat::data::EStreamError("Invalid stream size");
  if (!Holder || Mode == plat::data::TBlobStreamMode::bmRead) return;
  if (Text) {
    if (NewSize > INT32_MAX) throw plat::data::EStreamError("Invalid stream size");
    Local.resize(size_t(NewSize), '\0');
    Pending = true;
  } else {
    const int64_t size = Size();
    if (NewSize < size) {
      DataSet->IFace.BlobOp(3, FieldNo, nullptr, Holder, 0, int32_t(NewSize));
    } else if (NewSize > size) {
      std::vector<uint8_t> zeros(size_t(NewSize - size), 0);
      DataSet->IFace.BlobOp(2, FieldNo, zeros.data(), Holder, int32_t(zeros.size()), int32_t(size));
    }
  }
  Modified_ = true;
  if (Position > NewSize) Position = NewSize;
}

}  // namespace corvel
