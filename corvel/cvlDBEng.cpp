#include "corvel/cvlDBEng.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlMoveJournal.h"
#include "corvel/cvlReal48.h"
#include "corvel/wzCorvComm.h"
#include "platform/file/FileOps.h"
#include "platform/file/OsFile.h"

namespace corvel {

namespace {
int32_t GetInt(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void PutInt(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }
double GetDouble(const uint8_t* P) {
  double v;
  std::memcpy(&v, P, 8);
  return v;
}
template <typename T>
int Sign(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}
// Size a value of each type takes in the record; 0 for a type without a fixed size.
int32_t TypeSize(char T) {
  switch (T) {
    case 'A': case 'I': case 'E': case 'G': case 'L': case 'M': return 4;
    case 'B': return 1;
    case 'C': case 'D': case 'F': return 8;
    case 'R': return 6;
    default: return 0;
  }
}
bool KnownType(char T) { return TypeSize(T) > 0 || T == 'S'; }
bool Comparable(char T) { return KnownType(T) && T != 'E' && T != 'G' && T != 'L' && T != 'M'; }
// ShortString at P with at most MaxLen characters; false when its length byte is larger.
bool ShortString(const uint8_t* P, size_t MaxLen, std::string& Out) {
  if (P[0] > MaxLen) return false;
  Out.assign(reinterpret_cast<const char*>(P + 1), P[0]);
  return true;
}
// A 6-byte real rounded to an int32; false when out of range.
bool RealToInt32(const uint8_t* P, double Scale, int32_t& Out) {
  double v = std::round(Real48ToDouble(P) * Scale);
  if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return false;
  Out = static_cast<int32_t>(v);
  return true;
}
}  // namespace

void RaiseCorvDBError(const std::string& Msg) { throw ECorvDBError(Msg); }

TcvlDBEng::TcvlDBEng() = default;

TcvlDBEng::~TcvlDBEng() {
  try {
    if (DefHandle >= 0) Close();
  } catch (...) {
  }
}

void TcvlDBEng::RaiseError(const std::string& Msg) {
  LastError = Msg;
  throw ECorvDBError(Msg);
}

void TcvlDBEng::GetFieldDef(int32_t FieldNo, TFieldDef& Def) {
  if (FieldNo < 0 || FieldNo >= FieldCount) RaiseError(std::string(SFieldOutOfRange) + " " + std::to_string(FieldNo));
  Def = FieldDefs[size_t(FieldNo)];
}

void TcvlDBEng::GetIndexDef(int32_t IndexNo, TIndexDef& Def) {
  if (IndexNo < 0 || IndexNo >= IndexCount) RaiseError(STableOpError);
  Def = IndexDefs[IndexNo];
}

int32_t TcvlDBEng::IndexNoOf(const std::string& Name) const {
  for (int32_t i = 0; i < IndexCount; ++i)
    if (IndexDefs[i].Name == Name) return i;
  return -1;
}

// ---- definitions ----

void TcvlDBEng::ReadDefinitions() {
  AutoIncField = -1;
  FieldDefs.clear();
  BlobHolders.clear();
  uint8_t block[kDefBlockBytes];
  int64_t fileSize = plat::file::FileSize(DefHandle);
  auto readBlock = [&](int32_t N) {
    if (fileSize < int64_t(N + 1) * kDefBlockBytes ||
        plat::file::ReadAt(DefHandle, block, kDefBlockBytes, uint64_t(N) * kDefBlockBytes) != size_t(kDefBlockBytes))
      RaiseError(SBadDefinition);
  };
  readBlock(0);
  int32_t fields = GetInt(block + 0x140), indexes = GetInt(block + 0x144);
  int32_t recSize = GetInt(block + 0x148);
  if (fields > kMaxFields) RaiseError(STooManyFields);
  if (indexes > kMaxIndexes) RaiseError(STooManyIndexes);
  if (fields < 1 || indexes < 1) RaiseError(SBadDefinition);
  if (recSize < 8 || recSize < fields || recSize > kMaxRecordSize) RaiseError(SBadDefinition);
  HasBlobFile = GetInt(block + 0x14C) != 0;
  if (!RealToInt32(block + 0x1A2, 10.0, VersionX10)) RaiseError(SBadDefinition);
  RecordSize = recSize;
  for (int32_t i = 0; i < fields; ++i) {
    readBlock(1 + i);
    TFieldDef d;
    if (!ShortString(block, 64, d.Name)) RaiseError(SBadDefinition);
    d.FieldType = static_cast<char>(block[0x41]);
    int32_t size = GetInt(block + 0x140), offset = GetInt(block + 0x144);
    if (!KnownType(d.FieldType)) RaiseError(SBadDefinition);
    int32_t need = TypeSize(d.FieldType);
    if (d.FieldType == 'S' ? size < 1 : size != need) RaiseError(SBadDefinition);
    if (offset < fields || int64_t(offset) + size > recSize) RaiseError(SBadDefinition);
    d.Size = size;
    d.Offset = offset;
    if (VersionX10 >= 20) {
      if (!ShortString(block + 0x80, 63, d.DefaultText) || !ShortString(block + 0xC0, 63, d.MinText) ||
          !ShortString(block + 0x100, 63, d.MaxText))
        RaiseError(SBadDefinition);
      d.Flag = GetInt(block + 0x148) == 1;
      d.Required = GetInt(block + 0x14C);
      d.HasDefault = GetInt(block + 0x150);
      d.HasMin = GetInt(block + 0x154);
      d.HasMax = GetInt(block + 0x158);
    }
    if (d.FieldType == 'A') AutoIncField = i;
    if (IsBlobType(d.FieldType)) {
      TBlob b;
      b.FieldNo = i;
      BlobHolders.push_back(b);
    }
    FieldDefs.push_back(d);
  }
  FieldCount = fields;
  for (int32_t j = 0; j < indexes; ++j) {
    readBlock(1 + fields + j);
    TIndexDef& d = IndexDefs[j];
    d = TIndexDef{};
    if (!ShortString(block, 64, d.Name)) RaiseError(SBadDefinition);
    int32_t keys = GetInt(block + 0x140);
    if (keys < 1 || keys > kMaxKeyFields) RaiseError(SBadDefinition);
    for (int32_t k = 0; k < keys; ++k) {
      int32_t f = GetInt(block + 0x144 + 4 * k);
      if (f < 0 || f >= fields || !Comparable(FieldDefs[size_t(f)].FieldType)) RaiseError(SBadDefinition);
      d.KeyFields[k] = static_cast<int16_t>(f);
    }
    d.KeyFieldCount = static_cast<int16_t>(keys);
    d.Spare = 0;
    d.Options = j == 0 ? kIndexPrimary : 0;
    if (VersionX10 >= 40) {
      int32_t opts = 0;
      if (!RealToInt32(block + 0x190, 1.0, opts)) RaiseError(SBadDefinition);
      d.Options |= opts;
    }
  }
  IndexCount = indexes;
  for (int32_t j = 0; j < indexes; ++j) BuildKeyLayout(j);
}

// ---- open and close ----

int32_t TcvlDBEng::Open(const std::string& Name, int32_t Mode, int32_t RetryCount) {
  if (DefHandle >= 0) {
    try {
      Close();
    } catch (...) {
    }
  }
  IsOpenFlag = false;
  TableName = Name;
  OpenMode = Mode;
  LastOpenAttempts = 0;
  LastError.clear();
  std::string defPath = FindSibling(Name);
  if (!FileExists(defPath)) defPath = FindSibling(ChangeFileExt(Name, ".cvi"));
  DefPath = defPath;
  for (;;) {
    ++LastOpenAttempts;
    int fd = plat::file::OpenFile(defPath, O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
      fd = plat::file::OpenFile(defPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ShareLock.Acquire(fd, Mode)) {
      DefHandle = fd;
      break;
    }
    plat::file::CloseFd(fd);
    if (LastOpenAttempts > RetryCount) return -1;
    if (Sleeper)
      Sleeper(RetryIntervalMs);
    else
      plat::file::SleepMs(RetryIntervalMs);
  }
  ReadOnly = (Mode & 3) == 0;
  int32_t result = 0;
  try {
    ReadDefinitions();
  } catch (const std::exception& e) {
    if (LastError.empty()) LastError = e.what();
    result = -2;
  }
  const int32_t recSize = RecordSize;
  if (result >= 0) {
    std::string cvd = FindSibling(ChangeFileExt(defPath, ".CVD"));
    if (!FileExists(cvd)) {
      result = -3;
    } else {
      try {
        TcvlRecMgr::Open(cvd, recSize, ReadOnly);
      } catch (const std::exception& e) {
        LastError = e.what();
        result = -3;
      }
    }
  }
  if (result >= 0 && Indexes.Open(defPath, IndexCount, VersionX10, ReadOnly) <= 0) {
    LastError = Indexes.LastError;
    result = -4;
  }
  if (result >= 0) {
    try {
      if (HasBlobFile)
        BlobFile = std::make_unique<TBlobFile>(FindSibling(ChangeFileExt(defPath, ".blb")), ReadOnly, this);
      JournalPartners.clear();
      if (!ReadOnly) {
        ReplayRecordJournal();
      } else {
        TMoveJournal j;
        if (ReadMoveJournal(RecordJournalPath(), j) > 0 && j.Kind == TMoveJournal::kRecord)
          for (auto [from, to] : j.Moves) {
            JournalPartners.emplace_back(from, to);
            JournalPartners.emplace_back(to, from);
          }
      }
      ReadTableHeader();
      NewIndexLayout = Indexes.Items(0).NewLayout;
    } catch (const std::exception& e) {
      LastError = e.what();
      result = -5;
    }
  }
  if (result >= 0 && !ReadOnly && int32_t(FreeList.size()) > kMaxFreeBeforeCompact) {
    try {
      Indexes.SetCurrent(0);
      if (Compact() < 0) result = -6;
    } catch (const std::exception& e) {
      LastError = e.what();
      result = -6;
    }
  }
  if (result >= 0) {
    try {
      SetIndex(0);
      FilterActive = false;
    } catch (const std::exception& e) {
      LastError = e.what();
      result = -6;
    }
  }
  if (result < 0) {
    std::string err = LastError;
    try {
      CloseFiles(false);
    } catch (...) {
    }
    LastError = err;
    return result;
  }
  IsOpenFlag = true;
  return result;
}

void TcvlDBEng::Close() { CloseFiles(true); }

void TcvlDBEng::CloseFiles(bool WriteBack) {
  std::exception_ptr first;
  auto guard = [&](auto Fn) {
    try {
      Fn();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  FieldCount = 0;
  IndexCount = 0;
  FilterActive = false;
  IsOpenFlag = false;
  if (DefHandle >= 0) {
    std::sort(FreeList.begin(), FreeList.end());
    if (Indexes.IsOpen()) {
      if (WriteBack && !ReadOnly && RecFileOpen()) {
        guard([&] {
          ChangeCount += 1;
          WriteTableHeader();
          WriteFreeChain();
        });
      }
      Indexes.Close();
    }
    if (BlobFile) {
      if (WriteBack) guard([&] { BlobFile->Close(); });
      BlobFile.reset();
    }
    BlobHolders.clear();
    FieldDefs.clear();
    TcvlRecMgr::Close();
    FreeList.clear();
    ShareLock.Release();
    plat::file::CloseFd(DefHandle);
    DefHandle = -1;
  }
  Current = FirstInRange = LastInRange = -1;
  AtBof = AtEof = true;
  if (first) std::rethrow_exception(first);
}

void TcvlDBEng::ReadTableHeader() {
  int32_t v[5];
  Indexes.Items(0).ReadHeader(v);
  NextAutoInc = v[2];
  ChangeCount = v[3];
  HeaderSpare = v[4];
  LoadFreeChain(v[0], v[1]);
}

void TcvlDBEng::WriteTableHeader() {
  int32_t v[5] = {int32_t(FreeList.size()), FreeList.empty() ? -1 : FreeList.front(), NextAutoInc, ChangeCount,
                  HeaderSpare};
  Indexes.Items(0).WriteHeader(v);
}

// ---- keys ----

void TcvlDBEng::BuildKeyLayout(int32_t IndexNo) {
  TIndexDef& def = IndexDefs[IndexNo];
  TKeyLayout layout;
  std::vector<std::pair<int32_t, bool>> fields;
  for (int k = 0; k < def.KeyFieldCount; ++k) fields.emplace_back(def.KeyFields[k], false);
  if (IndexNo != 0)
    for (int k = 0; k < IndexDefs[0].KeyFieldCount; ++k) fields.emplace_back(IndexDefs[0].KeyFields[k], true);
  int parts = 0, pos = 0;
  for (auto [f, fromPrimary] : fields) {
    if (parts >= 3 || pos >= kKeyBytes) break;
    const TFieldDef& fd = FieldDefs[size_t(f)];
    int32_t len = fd.Size;
    if (fd.FieldType == 'S' && pos + len >= kKeyBytes) len = kKeyBytes - pos;
    if (pos + len > kKeyBytes) break;
    layout.Parts[parts++] = {f, len, pos, fromPrimary};
    pos += len;
    if (pos >= kKeyBytes) break;
  }
  // Unique when every field of index 0 is carried in full.
  bool unique = true;
  for (int k = 0; k < IndexDefs[0].KeyFieldCount && unique; ++k) {
    int32_t f = IndexDefs[0].KeyFields[k];
    bool found = false;
    for (int p = 0; p < parts; ++p)
      if (layout.Parts[p].FieldNo == f && layout.Parts[p].Length == FieldDefs[size_t(f)].Size &&
          (IndexNo == 0 || layout.Parts[p].FromPrimary))
        found = true;
    unique = found;
  }
  layout.Unique = unique;
  def.KeyLayout = layout;
}

void TcvlDBEng::BuildKey(int32_t IndexNo, const uint8_t* Record, TKey& Key) {
  Key.fill(0);
  for (const TKeyPart& part : IndexDefs[IndexNo].KeyLayout.Parts) {
    if (part.FieldNo < 0) break;
    const TFieldDef& fd = FieldDefs[size_t(part.FieldNo)];
    if (Record[part.FieldNo] != 1) continue;
    const uint8_t* v = Record + fd.Offset;
    uint8_t* k = Key.data() + part.Offset;
    switch (fd.FieldType) {
      case 'A':
      case 'I':
        PutInt(k, int32_t(uint32_t(GetInt(v)) ^ 0x80000000u));
        break;
      case 'B':
        k[0] = v[0] == 255 ? 255 : uint8_t(v[0] + 1);
        break;
      case 'C':
      case 'D':
      case 'F':
        std::memcpy(k, v, size_t(part.Length));
        if (GetDouble(v) == 0.0) k[7] = 0x80;
        break;
      case 'R':
        std::memcpy(k, v, size_t(part.Length));
        if (v[0] == 0) k[part.Length - 1] = 0x80;
        break;
      case 'S':
        for (int32_t i = 0; i < part.Length && v[i] != 0; ++i) k[i] = v[i];
        break;
      default:
        break;
    }
  }
}

int32_t TcvlDBEng::CompareKeyToRecord(const uint8_t* Record, const uint8_t* Key, int32_t IndexNo) {
  for (const TKeyPart& part : IndexDefs[IndexNo].KeyLayout.Parts) {
    if (part.FieldNo < 0) break;
    const TFieldDef& fd = FieldDefs[size_t(part.FieldNo)];
    const uint8_t presence = Record[part.FieldNo];
    const bool recAbsent = presence != 1;
    const uint8_t* k = Key + part.Offset;
    const uint8_t* v = Record + fd.Offset;
    const TIndexDef& owner = part.FromPrimary ? IndexDefs[0] : IndexDefs[IndexNo];
    auto allZero = [&](int n) {
      for (int i = 0; i < n; ++i)
        if (k[i]) return false;
      return true;
    };
    int r = 0;
    if (presence == 2) {
      r = 1;
    } else {
      switch (fd.FieldType) {
        case 'A':
        case 'I': {
          // A zero part is either no value or -2147483648 (bit 31 flipped): the records decide.
          if (allZero(4)) return 0;
          r = recAbsent ? -1 : Sign(GetInt(v), int32_t(uint32_t(GetInt(k)) ^ 0x80000000u));
          break;
        }
        case 'B': {
          bool keyAbsent = k[0] == 0;
          if (keyAbsent || recAbsent)
            r = int(keyAbsent) - int(recAbsent);
          else if (k[0] == 255)
            r = v[0] >= 254 ? 0 : -1;
          else
            r = Sign(int(v[0]), int(k[0]) - 1);
          if (r == 0) return 0;
          break;
        }
        case 'C':
        case 'D':
        case 'F': {
          bool keyAbsent = allZero(8);
          if (keyAbsent || recAbsent)
            r = int(keyAbsent) - int(recAbsent);
          else
            r = Sign(GetDouble(v), GetDouble(k));
          break;
        }
        case 'R': {
          if (allZero(6)) return 0;  // absent or a zero: the records decide
          r = recAbsent ? -1 : Sign(Real48ToDouble(v), Real48ToDouble(k));
          break;
        }
        case 'S': {
          bool keyEmpty = k[0] == 0;
          bool recEmpty = recAbsent || v[0] == 0;
          if (keyEmpty && recEmpty) return 0;
          if (keyEmpty)
            r = 1;
          else if (recEmpty)
            r = -1;
          else
            r = CompareTextASCII(v, k, size_t(part.Length), (owner.Options & kIndexCaseInsensitive) != 0);
          break;
        }
        default:
          return 0;
      }
    }
    if (r != 0) return (owner.Options & kIndexDescending) ? -r : r;
  }
  return 0;
}

// ---- comparisons and positioning ----

void TcvlDBEng::InitKeyBuffer(uint8_t* Buffer, int32_t IndexNo, bool LowEnd) {
  FillRecord(Buffer, 0);
  FillKeyBuffer(Buffer, IndexNo, LowEnd);
}

void TcvlDBEng::FillKeyBuffer(uint8_t* Buffer, int32_t IndexNo, bool LowEnd) {
  auto mark = [&](int32_t idx) {
    const TIndexDef& d = IndexDefs[idx];
    bool desc = (d.Options & kIndexDescending) != 0;
    uint8_t p = (desc == LowEnd) ? 2 : 0;
    for (int k = 0; k < d.KeyFieldCount; ++k)
      if (Buffer[d.KeyFields[k]] != 1) Buffer[d.KeyFields[k]] = p;
  };
  mark(0);
  if (IndexNo != 0) mark(IndexNo);
}

int32_t TcvlDBEng::CompareFieldValues(const uint8_t* Rec1, const uint8_t* Rec2, bool CaseInsensitive, int32_t IndexNo,
                                      int32_t PartialLength, int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldCount) RaiseError(STableOpError);
  const TFieldDef& fd = FieldDefs[size_t(FieldNo)];
  int r;
  if (Rec1[FieldNo] != 1 || Rec2[FieldNo] != 1) {
    r = int(Rec1[FieldNo]) - int(Rec2[FieldNo]);
  } else {
    const uint8_t* a = Rec1 + fd.Offset;
    const uint8_t* b = Rec2 + fd.Offset;
    switch (fd.FieldType) {
      case 'A':
      case 'I': r = Sign(GetInt(a), GetInt(b)); break;
      case 'B': r = int(a[0]) - int(b[0]); break;
      case 'C':
      case 'D':
      case 'F': r = Sign(GetDouble(a), GetDouble(b)); break;
      case 'R': r = Sign(Real48ToDouble(a), Real48ToDouble(b)); break;
      case 'S': {
        size_t len = size_t(fd.Size - 1);
        if (PartialLength > 0) len = std::min(len, size_t(PartialLength));
        r = CompareTextASCII(a, b, len, CaseInsensitive);
        break;
      }
      default: RaiseError(STableOpError);
    }
  }
  if (IndexNo >= 0 && IndexNo < IndexCount && (IndexDefs[IndexNo].Options & kIndexDescending)) r = -r;
  return r;
}

int32_t TcvlDBEng::CompareRecords(const uint8_t* Rec1, const uint8_t* Rec2, bool AppendPrimary, int32_t IndexNo) {
  const TIndexDef& d = IndexDefs[IndexNo];
  bool ci = (d.Options & kIndexCaseInsensitive) != 0;
  for (int k = 0; k < d.KeyFieldCount; ++k) {
    int32_t r = CompareFieldValues(Rec1, Rec2, ci, IndexNo, 0, d.KeyFields[k]);
    if (r != 0) return r;
  }
  if (AppendPrimary && IndexNo != 0) return CompareRecords(Rec1, Rec2, false, 0);
  return 0;
}

bool TcvlDBEng::FindRecordEntry(int32_t& RecNo, const uint8_t* Record, int32_t IndexNo) {
  TIndex& ix = Indexes.Items(IndexNo);
  ix.BeginSearch();
  bool found = false;
  while (!ix.SearchDone()) {
    const uint8_t* key = nullptr;
    int32_t probe = ix.SearchProbe(key);
    int32_t cmp = key ? CompareKeyToRecord(Record, key, IndexNo) : 0;
    if (cmp == 0) {
      if (probe < 0) {
        cmp = 1;
      } else {
        const uint8_t* rec = LockRecord(probe);
        try {
          cmp = CompareRecords(Record, rec, true, IndexNo);
        } catch (...) {
          UnlockRecord(probe);
          throw;
        }
        UnlockRecord(probe);
      }
    }
    found = cmp == 0;
    ix.SearchStep(cmp);
  }
  RecNo = ix.SearchResult();
  return found && RecNo >= 0;
}

void TcvlDBEng::LoadCurrent() {
  if (Current != -1)
    ReadRecord(WorkBuffer(0), Current);
  else
    FillRecord(WorkBuffer(0), 0);
  ForgetBlobs();
}

void TcvlDBEng::ResetRange(int32_t IndexNo) {
  TIndex& ix = Indexes.Items(IndexNo);
  FirstInRange = ix.FirstRecNo();
  LastInRange = ix.LastRecNo();
  if (FirstInRange >= 0) {
    Current = FirstInRange;
    AtEof = false;
  } else {
    Current = -1;
    AtEof = true;
  }
  AtBof = true;
  InitKeyBuffer(WorkBuffer(1), IndexNo, true);
  InitKeyBuffer(WorkBuffer(2), IndexNo, false);
  if (FirstInRange >= 0)
    ReadRecord(WorkBuffer(3), FirstInRange);
  else
    InitKeyBuffer(WorkBuffer(3), IndexNo, true);
  if (LastInRange >= 0)
    ReadRecord(WorkBuffer(4), LastInRange);
  else
    InitKeyBuffer(WorkBuffer(4), IndexNo, false);
  LoadCurrent();
}

void TcvlDBEng::SetIndex(int32_t IndexNo) {
  Indexes.SetCurrent(IndexNo);
  ResetRange(IndexNo);
  RangeBasePos = 1;
  CurrentPos = 1;
  RangeCount = Indexes.Items(IndexNo).EntryCount();
  First();
}

void TcvlDBEng::PlainFirst() {
  const int32_t idx = CurrentIndexNo();
  AtBof = false;
  if (FirstInRange == -1 || LastInRange == -1 || CompareRecords(WorkBuffer(4), WorkBuffer(3), true, idx) < 0) {
    AtBof = AtEof = true;
    FillRecord(WorkBuffer(0), 0);
    Current = -1;
    RangeCount = 0;
    return;
  }
  // The index is positioned on the range's first entry even when Current is already there.
  int32_t rec = -1;
  FindRecordEntry(rec, WorkBuffer(3), idx);
  if (rec < 0) rec = Indexes.Items(idx).NearestForward();
  if (rec < 0) RaiseError(STableCorrupt);
  if (rec != Current) {
    Current = rec;
    LoadCurrent();
  }
  AtEof = false;
  AtBof = true;
  CurrentPos = Indexes.Items(idx).Position();
}

// ---- blobs ----

TBlob* TcvlDBEng::HolderOf(int32_t FieldNo) {
  for (auto& b : BlobHolders)
    if (b.FieldNo == FieldNo) return &b;
  return nullptr;
}

TBlob* TcvlDBEng::GetBlob(int32_t FieldNo, int32_t RecNo, const uint8_t* Record) {
  TBlob* b = HolderOf(FieldNo);
  if (!b) return nullptr;
  if (b->State != 0 && b->RecNo == RecNo) return b;
  if (Record[FieldNo] == 1) {
    if (!BlobFile) throw EBlobError(SBlobError);
    int32_t first = GetInt(Record + FieldDefs[size_t(FieldNo)].Offset);
    int32_t total = 0, fieldNo = 0;
    const int32_t owner = BlobFile->ReadHeader(first, total, fieldNo);
    if (owner != RecNo &&
        std::find(JournalPartners.begin(), JournalPartners.end(), std::make_pair(RecNo, owner)) == JournalPartners.end())
      throw EBlobError(SBlobError);
    BlobFile->ReadChain(first, b->Data);
  } else {
    b->Data.clear();
  }
  b->State = 1;
  b->RecNo = RecNo;
  return b;
}

int32_t TcvlDBEng::SaveBlobs(int32_t RecNo, uint8_t* Record) {
  int32_t changed = 0;
  for (auto& b : BlobHolders) {
    if (b.State != 2) continue;
    if (!BlobFile) throw EBlobError(SBlobError);
    const int32_t f = b.FieldNo;
    uint8_t* link = Record + FieldDefs[size_t(f)].Offset;
    const int32_t size = int32_t(b.Data.size());
    if (Record[f] != 1 && size > 0) {
      PutInt(link, BlobFile->WriteNewChain(size, size, RecNo, f, -1, b.Data.data()));
      Record[f] = 1;
      ++changed;
    } else if (Record[f] == 1 && size > 0) {
      int32_t first = GetInt(link);
      if (BlobFile->RewriteChain(first, size, b.Data.data()) != first) throw EBlobError(SBlobError);
    } else if (Record[f] == 1) {
      BlobFile->FreeChain(GetInt(link));
      PutInt(link, 0);
      Record[f] = 0;
      ++changed;
    }
    b.State = 1;
  }
  return changed;
}

void TcvlDBEng::DeleteBlobs(const uint8_t* Record) {
  if (!BlobFile) return;
  for (auto& b : BlobHolders)
    if (Record[b.FieldNo] == 1) BlobFile->FreeChain(GetInt(Record + FieldDefs[size_t(b.FieldNo)].Offset));
}

void TcvlDBEng::ForgetBlobs() {
  for (auto& b : BlobHolders) {
    b.State = 0;
    b.RecNo = -1;
  }
}

void TcvlDBEng::SetBlobLink(int32_t RecNo, int32_t FieldNo, int32_t Block, int32_t OldBlock) {
  if (FieldNo < 0 || FieldNo >= int32_t(FieldDefs.size()) || !IsBlobType(FieldDefs[size_t(FieldNo)].FieldType))
    return;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize));
  try {
    ReadRecord(rec.data(), RecNo);
  } catch (const ECorvRecMgrError&) {
    return;  // no such live record: nothing links to the block
  }
  uint8_t* link = rec.data() + FieldDefs[size_t(FieldNo)].Offset;
  if (OldBlock >= 0) {
    // Only the record whose link names the moved chain follows it (a replay finds it moved).
    if (rec[size_t(FieldNo)] != 1 || (GetInt(link) != OldBlock && GetInt(link) != Block)) return;
    PutInt(link, Block);
    rec[size_t(FieldNo)] = 1;
  } else {
    PutInt(link, 0);
    rec[size_t(FieldNo)] = 0;
  }
  PutRecord(RecNo, rec.data());
  UnlockRecord(RecNo);
}

bool TcvlDBEng::SyncRecords() { return RecFile().Sync(); }

int32_t TcvlDBEng::BlobOp(int32_t Op, int32_t FieldNo, uint8_t* Buffer, TBlob*& Holder, int32_t Count,
                          int32_t PositionOrRecNo) {
  if (!BlobFile) {
    if (Op == 0) Holder = nullptr;
    return 0;
  }
  if (Op == 0) {
    Holder = GetBlob(FieldNo, PositionOrRecNo, WorkBuffer(0));
    return Holder ? 1 : 0;
  }
  bool known = false;
  for (auto& b : BlobHolders) known = known || &b == Holder;
  if (!known) return 0;
  std::vector<uint8_t>& data = Holder->Data;
  const int64_t pos = PositionOrRecNo;
  switch (Op) {
    case 1: {
      if (pos < 0 || Count <= 0 || !Buffer || pos >= int64_t(data.size())) return 0;
      int32_t n = int32_t(std::min<int64_t>(Count, int64_t(data.size()) - pos));
      std::memcpy(Buffer, data.data() + pos, size_t(n));
      return n;
    }
    case 2: {
      if (pos < 0 || Count <= 0 || !Buffer || pos + Count > INT32_MAX) return 0;
      if (int64_t(data.size()) < pos + Count) data.resize(size_t(pos + Count), 0);
      std::memcpy(data.data() + pos, Buffer, size_t(Count));
      Holder->State = 2;
      return Count;
    }
    case 3: {
      if (pos < 0) return 0;
      if (pos < int64_t(data.size())) data.resize(size_t(pos));
      Holder->State = 2;
      return int32_t(data.size());
    }
    case 4:
      return int32_t(data.size());
    default:
      return 0;
  }
}

}  // namespace corvel
