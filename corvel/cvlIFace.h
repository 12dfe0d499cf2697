// The engine interface the dataset component talks to: owns one table object and forwards
// its operations in the dataset's terms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvel/cvlDBEng.h"

namespace corvel {

class TcvlIFace {
 public:
  TcvlIFace();
  ~TcvlIFace();
  TcvlIFace(const TcvlIFace&) = delete;
  TcvlIFace& operator=(const TcvlIFace&) = delete;

  // 0 without action when already open, else the table's open result.
  int32_t Open(const std::string& TableName, int32_t Mode, int32_t RetryCount);
  void Close();
  bool IsOpen() const;

  void GetRecord(uint8_t* Dest);
  void SetRecord(const uint8_t* Src);
  void ClearRecord(uint8_t* Buffer);
  int32_t RecordSize() const;
  int32_t FieldCount() const;
  int32_t IndexCount() const;
  std::string FieldName(int32_t FieldNo);
  // Raises "Field number is out of range" for a field that does not exist.
  char FieldInfo(int32_t FieldNo, int32_t& Offset, char& TypeChar, int32_t& Size);
  // Which 0 required ("True"), 1 default, 2 minimum, 3 maximum; others: not present.
  void GetFieldAttribute(int32_t FieldNo, int32_t Which, std::string& Text, bool& Present);

  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const;
  bool Eof() const;
  bool IsEmpty() const;
  bool LastStatus() const;
  int32_t MoveTo(int32_t Position);
  int32_t RangePosition();
  int32_t RecordCount();
  void Insert();
  void Update();
  void DeleteCurrent();
  bool Settle();
  void SaveCurrent();
  int32_t CurrentRecNo() const;
  bool GotoRecord(int32_t RecNo);
  // RecNo after reading it into work buffer 6; -1 for a deleted or missing record.
  int32_t ReadRecordNo(int32_t RecNo);

  int32_t IndexNoOf(const std::string& Name) const;
  void SetIndex(int32_t IndexNo);
  std::string CurrentIndexName() const;
  int32_t IndexKeyFieldCount() const;
  std::string IndexFieldName(int32_t I);
  // Fields: the key field names joined with ";".
  void GetIndexDef(int32_t I, std::string& Name, std::string& Fields, int32_t& Options);
  void SetRange(const std::vector<std::string>& LowValues, int32_t LowLast, int32_t HighLast,
                const std::vector<std::string>& HighValues);
  void CancelRange();
  int32_t FindIndexForFields(const std::vector<int32_t>& Fields, bool CaseSensitive, int32_t PartialField = -1);
  bool Locate(const std::vector<int32_t>& Fields, uint8_t* Values, bool GotoFound, bool CaseInsensitive,
              int32_t PartialLength, int32_t IndexNo);
  void SetFilterProcs(TRecordFilter Cached, TRecordFilter Live);
  void SetFilterFlags(bool LiveOn, bool CachedOn);
  void SetFilterActive(bool Active);
  int32_t BlobOp(int32_t Op, int32_t FieldNo, uint8_t* Buffer, TBlob*& Holder, int32_t Count,
                 int32_t PositionOrRecNo);

  TcvlDBEng& Table() { return *Db; }

 private:
  std::unique_ptr<TcvlDBEng> Db;
};

}  // namespace corvel
