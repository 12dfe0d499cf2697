#include "corvel/cvlIFace.h"

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"

namespace corvel {

TcvlIFace::TcvlIFace() : Db(std::make_unique<TcvlDBEng>()) {}
TcvlIFace::~TcvlIFace() = default;

int32_t TcvlIFace::Open(const std::string& TableName, int32_t Mode, int32_t RetryCount) {
  if (Db->IsOpen()) return 0;
  return Db->Open(TableName, Mode, RetryCount);
}
void TcvlIFace::Close() {
  if (Db->IsOpen()) Db->Close();
}
bool TcvlIFace::IsOpen() const { return Db->IsOpen(); }

void TcvlIFace::GetRecord(uint8_t* Dest) { Db->MoveRecord(Db->WorkBuffer(0), Dest); }
void TcvlIFace::SetRecord(const uint8_t* Src) { Db->MoveRecord(Src, Db->WorkBuffer(0)); }
void TcvlIFace::ClearRecord(uint8_t* Buffer) {
  Db->FillRecord(Buffer, 0);
  Db->ForgetBlobs();
}
int32_t TcvlIFace::RecordSize() const { return Db->GetRecordSize(); }
int32_t TcvlIFace::FieldCount() const { return Db->FieldCount; }
int32_t TcvlIFace::IndexCount() const { return Db->IndexCount; }

std::string TcvlIFace::FieldName(int32_t FieldNo) {
  TFieldDef d;
  Db->GetFieldDef(FieldNo, d);
  return d.Name;
}

char TcvlIFace::FieldInfo(int32_t FieldNo, int32_t& Offset, char& TypeChar, int32_t& Size) {
  TFieldDef d;
  Db->GetFieldDef(FieldNo, d);
  Offset = d.Offset;
  TypeChar = d.FieldType;
  Size = d.Size;
  return TypeChar;
}

void TcvlIFace::GetFieldAttribute(int32_t FieldNo, int32_t Which, std::string& Text, bool& Present) {
  TFieldDef d;
  Db->GetFieldDef(FieldNo, d);
  switch (Which) {
    case 0: Present = d.Required != 0; Text = "True"; break;
    case 1: Present = d.HasDefault != 0; Text = d.DefaultText; break;
    case 2: Present = d.HasMin != 0; Text = d.MinText; break;
    case 3: Present = d.HasMax != 0; Text = d.MaxText; break;
    default: Present = false; break;
  }
}

void TcvlIFace::First() { Db->First(); }
void TcvlIFace::Last() { Db->Last(); }
void TcvlIFace::Next() { Db->Next(); }
void TcvlIFace::Prior() { Db->Prior(); }
bool TcvlIFace::Bof() const { return Db->AtBof; }
bool TcvlIFace::Eof() const { return Db->AtEof; }
bool TcvlIFace::IsEmpty() const { return Db->IsEmpty(); }
bool TcvlIFace::LastStatus() const { return Db->LastStatus; }
int32_t TcvlIFace::MoveTo(int32_t Position) { return Db->MoveTo(Position); }
int32_t TcvlIFace::RangePosition() { return Db->RangePosition(); }
int32_t TcvlIFace::RecordCount() { return Db->RangeRecordCount(); }
void TcvlIFace::Insert() { Db->Insert(); }
void TcvlIFace::Update() { Db->Update(); }
void TcvlIFace::DeleteCurrent() {
  Db->Delete();
  Db->Settle();
}
bool TcvlIFace::Settle() { return Db->Settle(); }
void TcvlIFace::SaveCurrent() { Db->MoveRecord(Db->WorkBuffer(0), Db->WorkBuffer(5)); }
int32_t TcvlIFace::CurrentRecNo() const { return Db->Current; }
bool TcvlIFace::GotoRecord(int32_t RecNo) { return Db->GotoRecord(RecNo); }

int32_t TcvlIFace::ReadRecordNo(int32_t RecNo) {
  try {
    Db->ReadRecord(Db->WorkBuffer(6), RecNo);
    return RecNo;
  } catch (const Exception&) {
    return -1;
  }
}

int32_t TcvlIFace::IndexNoOf(const std::string& Name) const { return Db->IndexNoOf(Name); }
void TcvlIFace::SetIndex(int32_t IndexNo) {
  if (IndexNo < 0 || IndexNo >= Db->IndexCount) throw Exception(SInvalidIndexNo);
  Db->SetIndex(IndexNo);
}
std::string TcvlIFace::CurrentIndexName() const { return Db->IndexDefs[Db->CurrentIndexNo()].Name; }
int32_t TcvlIFace::IndexKeyFieldCount() const { return Db->IndexDefs[Db->CurrentIndexNo()].KeyFieldCount; }

std::string TcvlIFace::IndexFieldName(int32_t I) {
  const TIndexDef& d = Db->IndexDefs[Db->CurrentIndexNo()];
  if (I < 0 || I >= d.KeyFieldCount) throw Exception(SInvalidFieldNo);
  return FieldName(d.KeyFields[I]);
}

void TcvlIFace::GetIndexDef(int32_t I, std::string& Name, std::string& Fields, int32_t& Options) {
  if (I < 0 || I >= Db->IndexCount) throw Exception(SInvalidIndexNo);
  const TIndexDef& d = Db->IndexDefs[I];
  Name = d.Name;
  Fields.clear();
  for (int k = 0; k < d.KeyFieldCount; ++k) {
    if (k) Fields += ";";
    Fields += FieldName(d.KeyFields[k]);
  }
  Options = d.Options;
}

void TcvlIFace::SetRange(const std::vector<std::string>& LowValues, int32_t LowLast, int32_t HighLast,
                         const std::vector<std::string>& HighValues) {
  Db->SetRangeValues(LowValues, LowLast, 1);
  Db->SetRangeValues(HighValues, HighLast, 2);
  Db->ApplyRange();
  Db->First();
}

void TcvlIFace::CancelRange() { Db->SetIndex(Db->CurrentIndexNo()); }

int32_t TcvlIFace::FindIndexForFields(const std::vector<int32_t>& Fields, bool CaseSensitive, int32_t PartialField) {
  return Db->FindIndexForFields(Fields, CaseSensitive, PartialField);
}
bool TcvlIFace::Locate(const std::vector<int32_t>& Fields, uint8_t* Values, bool GotoFound, bool CaseInsensitive,
                       int32_t PartialLength, int32_t IndexNo) {
  return Db->Locate(Fields, Values, GotoFound, CaseInsensitive, PartialLength, IndexNo);
}
void TcvlIFace::SetFilterProcs(TRecordFilter Cached, TRecordFilter Live) {
  Db->SetFilterProcs(std::move(Cached), std::move(Live));
}
void TcvlIFace::SetFilterFlags(bool LiveOn, bool CachedOn) { Db->SetFilterFlags(LiveOn, CachedOn); }
void TcvlIFace::SetFilterActive(bool Active) { Db->SetFilterActive(Active); }
int32_t TcvlIFace::BlobOp(int32_t Op, int32_t FieldNo, uint8_t* Buffer, TBlob*& Holder, int32_t Count,
                          int32_t PositionOrRecNo) {
  return Db->BlobOp(Op, FieldNo, Buffer, Holder, Count, PositionOrRecNo);
}

}  // namespace corvel
