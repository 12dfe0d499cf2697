#include "platform/data/VectorDataSet.h"

#include <cstring>

#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"

namespace plat::data {

namespace {
int64_t BookmarkId(const TBookmark& b) {
  int64_t id = 0;
  if (b.size() == sizeof id) std::memcpy(&id, b.data(), sizeof id);
  return id;
}
bool IsMemoType(TFieldType t) { return t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo; }
}  // namespace

// A blob stream that writes its content back into the record when destroyed.
class TVectorDataSet::TBlobWriter : public TMemoryStream {
public:
  TBlobWriter(TVectorDataSet& Owner, TField& Field, TRecordBuffer Buffer)
      : owner_(Owner), field_(Field), buffer_(Buffer) {}
  ~TBlobWriter() override {
    std::string text = ToString();
    Variant v = IsMemoType(field_.DataType()) ? Variant(std::move(text))
                                              : Variant(TBytes(Bytes().begin(), Bytes().end()));
    Rec(buffer_).values[static_cast<size_t>(field_.FieldNo() - 1)] = std::move(v);
    try {
      owner_.DataEvent(TDataEvent::deFieldChange, &field_);
    } catch (...) {
      // A handler's failure must not escape a destructor; the value is stored.
    }
  }

private:
  TVectorDataSet& owner_;
  TField& field_;
  TRecordBuffer buffer_;
};

TVectorDataSet::~TVectorDataSet() {
  try {
    Close();
  } catch (...) {
  }
}

void TVectorDataSet::AddRow(TRowValues Values) {
  Values.resize(static_cast<size_t>(FieldDefs().Count()), Variant::Null());
  rows_.push_back({nextId_++, std::move(Values)});
  index_[rows_.back().id] = rows_.size() - 1;
}

int TVectorDataSet::IndexOfId(int64_t Id) const {
  const auto it = index_.find(Id);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

void TVectorDataSet::ReindexFrom(size_t Index) {
  for (size_t i = Index; i < rows_.size(); ++i) index_[rows_[i].id] = i;
}

// ---- Buffers -------------------------------------------------------------------------------

TRecordBuffer TVectorDataSet::AllocRecordBuffer() {
  auto* r = new TRecord;
  r->values.assign(static_cast<size_t>(FieldDefs().Count()), Variant::Null());
  r->calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
  return reinterpret_cast<TRecordBuffer>(r);
}

void TVectorDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete reinterpret_cast<TRecord*>(Buffer);
  Buffer = nullptr;
}

void TVectorDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  TRecord& r = Rec(Buffer);
  r.id = 0;
  r.values.assign(static_cast<size_t>(FieldDefs().Count()), Variant::Null());
  std::fill(r.calc.begin(), r.calc.end(), 0);
}

void TVectorDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::fill(Rec(Buffer).calc.begin(), Rec(Buffer).calc.end(), 0);
}

TRecordBuffer TVectorDataSet::GetActiveRecBuf() {
  switch (State()) {
    case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert: return ActiveBuffer();
    case TDataSetState::dsCalcFields: return CalcBuffer();
    case TDataSetState::dsFilter: return filterBuffer_;
    default: return nullptr;
  }
}

// ---- Filter --------------------------------------------------------------------------------

bool TVectorDataSet::Accepts(int Index) {
  if (!Filtered() || !OnFilterRecord()) return true;
  if (!filterBuffer_) return true;
  TRecord& r = Rec(filterBuffer_);
  r.flag = TBookmarkFlag::bfCurrent;
  r.id = rows_[static_cast<size_t>(Index)].id;
  r.values = rows_[static_cast<size_t>(Index)].values;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

void TVectorDataSet::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  if (Active()) {
    CheckBrowseMode();
    TDataSet::SetFiltered(Value);
    First();
  } else {
    TDataSet::SetFiltered(Value);
  }
}

void TVectorDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (Active() && Filtered()) First();
}

// ---- Cursor --------------------------------------------------------------------------------

TGetResult TVectorDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  const int n = static_cast<int>(rows_.size());
  switch (GetMode) {
    case TGetMode::gmNext:
      do {
        if (cursor_ < n) ++cursor_;
      } while (cursor_ < n && !Accepts(cursor_));
      if (cursor_ >= n) return TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      do {
        if (cursor_ >= 0) --cursor_;
      } while (cursor_ >= 0 && !Accepts(cursor_));
      if (cursor_ < 0) return TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      if (cursor_ < 0 || cursor_ >= n || !Accepts(cursor_)) return TGetResult::grError;
      break;
  }
  TRecord& r = Rec(Buffer);
  r.flag = TBookmarkFlag::bfCurrent;
  r.id = rows_[static_cast<size_t>(cursor_)].id;
  r.values = rows_[static_cast<size_t>(cursor_)].values;
  GetCalcFields(Buffer);
  return TGetResult::grOK;
}

void TVectorDataSet::InternalOpen() {
  FieldDefs().Update();
  for (TRow& row : rows_) row.values.resize(static_cast<size_t>(FieldDefs().Count()), Variant::Null());
  if (FieldCount() == 0) {
    SetDefaultFields(true);
    CreateFields();
  }
  BindFields(true);
  SetBookmarkSize(sizeof(int64_t));
  filterBuffer_ = reinterpret_cast<TRecordBuffer>(new TRecord);
  Rec(filterBuffer_).values.assign(static_cast<size_t>(FieldDefs().Count()), Variant::Null());
  cursor_ = -1;
  open_ = true;
}

void TVectorDataSet::InternalClose() {
  if (filterBuffer_) FreeRecordBuffer(filterBuffer_);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  SetDefaultFields(false);
  open_ = false;
}

void TVectorDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const int i = IndexOfId(Rec(Buffer).id);
  if (i >= 0) cursor_ = i;
}

void TVectorDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.resize(sizeof(int64_t));
  std::memcpy(Data.data(), &Rec(Buffer).id, sizeof(int64_t));
}

void TVectorDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  Rec(Buffer).id = BookmarkId(Data);
}

void TVectorDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  const int i = IndexOfId(BookmarkId(Bookmark));
  if (i < 0) DatabaseErrorText(texts::SBookmarkNotFound);
  cursor_ = i;
}

bool TVectorDataSet::BookmarkValid(const TBookmark& Bookmark) {
  return Active() && IndexOfId(BookmarkId(Bookmark)) >= 0;
}

int TVectorDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  const int a = IndexOfId(BookmarkId(A)), b = IndexOfId(BookmarkId(B));
  return a < b ? -1 : a > b ? 1 : 0;
}

int TVectorDataSet::GetRecordCount() {
  CheckActive();
  int count = 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
    if (Accepts(i)) ++count;
  return count;
}

int TVectorDataSet::GetRecNo() {
  TRecordBuffer b = GetActiveRecBuf();
  if (!b || State() == TDataSetState::dsInsert) return -1;
  const int at = IndexOfId(Rec(b).id);
  int n = 0;
  for (int i = 0; i <= at; ++i)
    if (Accepts(i)) ++n;
  return at < 0 ? -1 : n;
}

void TVectorDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  int n = 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (Accepts(i) && ++n == Value) {
      TBookmark bm(sizeof(int64_t));
      std::memcpy(bm.data(), &rows_[static_cast<size_t>(i)].id, sizeof(int64_t));
      GotoBookmark(bm);
      return;
    }
  }
}

// ---- Editing -------------------------------------------------------------------------------

void TVectorDataSet::InternalPost() {
  TRecord& r = Rec(ActiveBuffer());
  if (State() == TDataSetState::dsEdit) {
    const int i = IndexOfId(r.id);
    if (i < 0) DatabaseErrorText(texts::SRecordNotFound);
    rows_[static_cast<size_t>(i)].values = r.values;
    cursor_ = i;
    return;
  }
  InternalAddRecord(ActiveBuffer(), r.flag == TBookmarkFlag::bfEOF);
}

void TVectorDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  TRecord& r = Rec(Buffer);
  // Insert goes before the record the insert started on (its bookmark is in the buffer).
  int at = Append ? -1 : IndexOfId(r.id);
  if (at < 0) at = static_cast<int>(rows_.size());
  r.id = nextId_++;
  rows_.insert(rows_.begin() + at, TRow{r.id, r.values});
  ReindexFrom(static_cast<size_t>(at));
  cursor_ = at;
}

void TVectorDataSet::InternalDelete() {
  const int i = IndexOfId(Rec(ActiveBuffer()).id);
  if (i < 0) DatabaseErrorText(texts::SRecordNotFound);
  index_.erase(rows_[static_cast<size_t>(i)].id);
  rows_.erase(rows_.begin() + i);
  ReindexFrom(static_cast<size_t>(i));
  cursor_ = i;  // now the next row; Resync reads it, or the prior one at the end
}

// ---- Field data ----------------------------------------------------------------------------

bool TVectorDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer b = GetActiveRecBuf();
  if (!b) return false;
  TRecord& r = Rec(b);
  if (Field->IsCalculated()) {
    const auto off = static_cast<size_t>(Field->Offset());
    if (off + 1 + static_cast<size_t>(Field->DataSize()) > r.calc.size() || r.calc[off] == 0) return false;
    if (Buffer) std::memcpy(Buffer, r.calc.data() + off + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  const int no = Field->FieldNo();
  if (no < 1 || no > static_cast<int>(r.values.size())) return false;
  const Variant& v = r.values[static_cast<size_t>(no - 1)];
  if (v.IsNullOrEmpty()) return false;
  if (Buffer && !Field->IsBlob()) {
    try {
      Field->ValueToBuffer(v, Buffer);
    } catch (const EVariantError& e) {
      throw EDatabaseError(texts::FormatText(texts::SFieldValueError, {Field->DisplayName(), e.what()}));
    }
  }
  return true;
}

void TVectorDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState s = State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey &&
      s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue &&
      s != TDataSetState::dsInternalCalc)
    DatabaseErrorText(texts::SNotEditing);
  TRecordBuffer b = GetActiveRecBuf();
  if (!b) DatabaseErrorText(texts::SNotEditing);
  TRecord& r = Rec(b);
  if (Field->IsCalculated()) {
    const auto off = static_cast<size_t>(Field->Offset());
    const auto size = static_cast<size_t>(Field->DataSize());
    if (off + 1 + size > r.calc.size()) return;
    r.calc[off] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(r.calc.data() + off + 1, Buffer, size);
    else std::memset(r.calc.data() + off + 1, 0, size);
  } else {
    if (s == TDataSetState::dsCalcFields) DatabaseErrorText(texts::SNotEditing);
    Field->Validate(Buffer);
    const int no = Field->FieldNo();
    if (no < 1 || no > static_cast<int>(r.values.size())) return;
    r.values[static_cast<size_t>(no - 1)] = Buffer ? Field->BufferToValue(Buffer) : Variant::Null();
  }
  if (s != TDataSetState::dsCalcFields) DataEvent(TDataEvent::deFieldChange, Field);
}

std::unique_ptr<TStream> TVectorDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  TRecordBuffer b = GetActiveRecBuf();
  const int no = Field->FieldNo();
  if (Mode != TBlobStreamMode::bmRead) {
    const TDataSetState s = State();
    if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) DatabaseErrorText(texts::SNotEditing);
  }
  std::unique_ptr<TMemoryStream> stream;
  if (Mode == TBlobStreamMode::bmRead)
    stream = std::make_unique<TMemoryStream>();
  else
    stream = std::make_unique<TBlobWriter>(*this, *Field, b);
  if (b && Mode != TBlobStreamMode::bmWrite && no >= 1 && no <= static_cast<int>(Rec(b).values.size())) {
    const Variant& v = Rec(b).values[static_cast<size_t>(no - 1)];
    if (!v.IsNullOrEmpty()) {
      const TBytes bytes = v.AsBytes();
      stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      stream->SetPosition(0);
    }
  }
  return stream;
}

}  // namespace plat::data
