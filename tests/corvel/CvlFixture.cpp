#include "CvlFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlReal48.h"
#include "corvel/wzCorvComm.h"

namespace corvel::fixture {

namespace {
void PutInt(std::vector<uint8_t>& B, size_t At, int32_t V) { std::memcpy(&B[At], &V, 4); }
void PutShort(std::vector<uint8_t>& B, size_t At, const std::string& S) {
  B[At] = static_cast<uint8_t>(S.size());
  std::memcpy(&B[At + 1], S.data(), S.size());
}
int32_t TypeSize(char T, int32_t Size) {
  switch (T) {
    case 'B': return 1;
    case 'C': case 'D': case 'F': return 8;
    case 'R': return 6;
    case 'S': return Size;
    default: return 4;
  }
}
}  // namespace

FxTable TwoFieldTable(double Version) {
  FxTable t;
  t.Version = Version;
  t.Fields = {{"ID", 'I', 4, 2, ""}, {"NAME", 'S', 8, 6, ""}};
  t.RecordSize = 14;
  t.Indexes = {{"Primary", {0}, 0}, {"ByName", {1}, 0}};
  return t;
}

FxTable BlobTable(int32_t BlockSize) {
  FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""}, {"MEMO", 'M', 4, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}};
  t.HasBlobFile = true;
  t.BlobBlockSize = BlockSize;
  LayOut(t);
  return t;
}

void LayOut(FxTable& T) {
  int32_t at = int32_t(T.Fields.size());
  for (auto& f : T.Fields) {
    f.Size = TypeSize(f.Type, f.Size);
    if (f.Offset < 0) f.Offset = at;
    at = std::max(at, f.Offset + f.Size);
  }
  if (T.RecordSize < 0) T.RecordSize = std::max(at, 8);
}

std::vector<uint8_t> CviBytes(FxTable T) {
  LayOut(T);
  const size_t blocks = 1 + T.Fields.size() + T.Indexes.size();
  std::vector<uint8_t> b(blocks * 520, 0);
  PutInt(b, 0x140, int32_t(T.Fields.size()));
  PutInt(b, 0x144, int32_t(T.Indexes.size()));
  PutInt(b, 0x148, T.RecordSize);
  PutInt(b, 0x14C, T.HasBlobFile ? 1 : 0);
  DoubleToReal48(T.Version, &b[0x1A2]);
  for (size_t i = 0; i < T.Fields.size(); ++i) {
    size_t at = 520 * (1 + i);
    const FxField& f = T.Fields[i];
    PutShort(b, at, f.Name);
    b[at + 0x41] = static_cast<uint8_t>(f.Type);
    PutInt(b, at + 0x140, f.Size);
    PutInt(b, at + 0x144, f.Offset);
    if (T.Version >= 2.0 && !f.Default.empty()) {
      PutShort(b, at + 0x80, f.Default);
      PutInt(b, at + 0x150, 1);
    }
    if (T.Version >= 2.0 && !f.Min.empty()) {
      PutShort(b, at + 0xC0, f.Min);
      PutInt(b, at + 0x154, 1);
    }
    if (T.Version >= 2.0 && !f.Max.empty()) {
      PutShort(b, at + 0x100, f.Max);
      PutInt(b, at + 0x158, 1);
    }
    if (T.Version >= 2.0 && f.Required) PutInt(b, at + 0x14C, 1);
  }
  for (size_t j = 0; j < T.Indexes.size(); ++j) {
    size_t at = 520 * (1 + T.Fields.size() + j);
    const FxIndex& x = T.Indexes[j];
    PutShort(b, at, x.Name);
    PutInt(b, at + 0x140, int32_t(x.Fields.size()));
    for (size_t k = 0; k < x.Fields.size(); ++k) PutInt(b, at + 0x144 + 4 * k, x.Fields[k]);
    if (T.Version >= 4.0) DoubleToReal48(double(x.Options), &b[at + 0x190]);
  }
  return b;
}

std::vector<uint8_t> EmptyLevelOne(bool NewLayout, bool TableHeader) {
  const size_t node = NewLayout ? 4096 : 32;
  const int cap = NewLayout ? 250 : 7;
  std::vector<uint8_t> b(3 * node, 0);
  PutInt(b, 0, 0);
  PutInt(b, 4, -1);
  if (TableHeader) {
    PutInt(b, node + 0, 0);   // FreeCount
    PutInt(b, node + 4, -1);  // FirstFree
    PutInt(b, node + 8, 1);   // NextAutoInc
  }
  for (int j = 1; j <= cap; ++j) PutInt(b, 2 * node + 4 * size_t(j), -1);
  return b;
}

std::vector<uint8_t> EmptyLevelTwo(bool NewLayout) {
  if (!NewLayout) {
    std::vector<uint8_t> b(8, 0);
    PutInt(b, 0, 2);
    PutInt(b, 4, -1);
    return b;
  }
  std::vector<uint8_t> b(2 * 4096, 0);
  PutInt(b, 0, 1);
  PutInt(b, 4096, 2);
  PutInt(b, 4100, -1);
  return b;
}

std::vector<uint8_t> EmptyBlobFile(int32_t BlockSize) {
  std::vector<uint8_t> b(size_t(BlockSize), 0);
  PutInt(b, 0, BlockSize);
  PutInt(b, 4, -1);
  return b;
}

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + Path);
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteEmptyTable(const std::string& Base, const FxTable& T) {
  const bool newLayout = T.Version >= 3.0;
  WriteFile(Base + ".cvi", CviBytes(T));
  WriteFile(Base + ".CVD", {});
  for (size_t i = 0; i < T.Indexes.size(); ++i) {
    WriteFile(IndexFileName(Base + ".cvi", int32_t(i), 1), EmptyLevelOne(newLayout, i == 0));
    WriteFile(IndexFileName(Base + ".cvi", int32_t(i), 2), EmptyLevelTwo(newLayout));
  }
  if (T.HasBlobFile) WriteFile(Base + ".blb", EmptyBlobFile(T.BlobBlockSize));
}

std::vector<uint8_t> MakeRecord(const FxTable& Table, const std::vector<std::string>& Values) {
  FxTable t = Table;
  LayOut(t);
  std::vector<uint8_t> r(size_t(t.RecordSize), 0);
  for (size_t i = 0; i < t.Fields.size() && i < Values.size(); ++i) {
    const FxField& f = t.Fields[i];
    if (f.Type == 'E' || f.Type == 'G' || f.Type == 'L' || f.Type == 'M') continue;
    bool has = false;
    StrToFieldValue(has, &r[size_t(f.Offset)], Values[i], f.Size - 1, f.Type);
    r[i] = has ? 1 : 0;
  }
  return r;
}

int32_t Insert(TcvlDBEng& Db, std::vector<uint8_t> Record, const std::vector<std::string>& Blobs) {
  if (Db.GetFreeList().empty()) Db.AppendFreeRecords();
  const int32_t rec = Db.GetFreeList().front();
  for (int32_t i = 0; i < Db.IndexCount; ++i) {
    int32_t at = -1;
    if (Db.FindRecordEntry(at, Record.data(), i)) throw EDuplicateKeyError(SDuplicateKey);
    TKey key;
    Db.BuildKey(i, Record.data(), key);
    Db.Indexes.Items(i).Insert(key, rec);
  }
  size_t b = 0;
  for (auto& h : Db.BlobHolders) {
    if (b >= Blobs.size()) break;
    h.Data.assign(Blobs[b].begin(), Blobs[b].end());
    h.State = 2;
    h.RecNo = rec;
    ++b;
  }
  Db.SaveBlobs(rec, Record.data());
  Db.PutRecord(rec, Record.data());
  Db.UnlockRecord(rec);
  Db.FreeListForEdit().erase(Db.FreeListForEdit().begin());
  Db.ChangeCount += 1;
  Db.WriteTableHeader();
  return rec;
}

static std::string TempRoot() {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/corvel-" + std::to_string(::getpid());
}

void RemoveTempFolders() {
  std::error_code ec;
  std::filesystem::remove_all(TempRoot(), ec);
}

std::string TempFolder(const std::string& Tag) {
  std::string dir = TempRoot() + "/" + Tag;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace corvel::fixture
