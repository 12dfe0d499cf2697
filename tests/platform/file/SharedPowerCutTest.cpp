// The shared power-cut model (SharedPowerCut.h) against a reference: several seams, standing
// for several processes, change files in one folder; the cut, with given or seeded choices, must
// leave each file as a replay of its durable changes and of the kept ones, in order, would.
#include "platform/file/FaultFile.h"
#include "platform/file/SharedPowerCut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plat::file;

namespace {

// One change of a case: w write, t truncate, r reserve, s sync, d folder sync, c create.
struct TOp {
  int Proc;
  char Kind;
  std::string File;
  uint64_t Offset = 0;
  std::string Data;  // a write's bytes
  uint64_t Size = 0;  // a truncate's new size, a reserve's length
};

std::string ReadFile(const std::string& Path, bool& Exists) {
  Exists = fs::exists(Path);
  std::string out;
  if (!Exists) return out;
  int fd = ::open(Path.c_str(), O_RDONLY);
  out.resize(static_cast<size_t>(OsFileOps().Size(fd)));
  out.resize(OsFileOps().Read(fd, out.data(), out.size(), 0));
  ::close(fd);
  return out;
}

class SharedPowerCutTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sharedcut-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    fs::create_directory(root + "/data");
    fs::create_directory(root + "/log");
  }
  void TearDown() override { fs::remove_all(root); }

  std::string Path(const std::string& File) const { return root + "/data/" + File; }

  // Files as they are before the run (durable).
  void Start(const std::map<std::string, std::string>& Files) {
    for (const auto& [name, bytes] : Files) {
      int fd = ::open(Path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      OsFileOps().Write(fd, bytes.data(), bytes.size(), 0);
      ::close(fd);
    }
    initial = Files;
  }

  // Runs the changes through one seam per process.
  void Run(const std::vector<TOp>& Ops) {
    std::map<int, std::unique_ptr<TFaultFileOps>> procs;
    std::map<std::pair<int, std::string>, int> fds;
    for (const TOp& op : Ops) {
      auto& ops = procs[op.Proc];
      if (!ops) {
        TFaultPlan plan;
        plan.SyncOff = true;
        plan.SharedCutFolder = root + "/log";
        ops = std::make_unique<TFaultFileOps>(plan);
      }
      int& fd = fds[{op.Proc, op.File}];
      if (fd == 0) fd = ops->Open(Path(op.File).c_str(), O_RDWR | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      switch (op.Kind) {
        case 'w': ASSERT_EQ(ops->Write(fd, op.Data.data(), op.Data.size(), op.Offset), op.Data.size()); break;
        case 't': ASSERT_TRUE(ops->Truncate(fd, op.Size)); break;
        case 'r': ASSERT_EQ(ops->Reserve(fd, op.Offset, op.Size), 0); break;
        case 's': ASSERT_TRUE(ops->Sync(fd)); break;
        case 'd': ASSERT_TRUE(ops->SyncFolder(Path(op.File).c_str())); break;
        case 'c': break;
      }
    }
    for (auto& [key, fd] : fds) procs[key.first]->Close(fd);
  }

  // The reference: per file, the changes before its last sync all done, the later ones as Keep
  // says (one entry of Keep per change not durable, in order; a creation is not durable before a
  // folder sync).
  std::map<std::string, std::pair<bool, std::string>> Reference(const std::vector<TOp>& Ops,
                                                                const std::vector<uint64_t>& Keep) {
    std::map<std::string, size_t> lastSync;
    size_t lastFolderSync = 0;
    bool folderSynced = false;
    for (size_t i = 0; i < Ops.size(); ++i) {
      if (Ops[i].Kind == 's') lastSync[Ops[i].File] = i + 1;
      if (Ops[i].Kind == 'd') lastFolderSync = i, folderSynced = true;
    }
    std::map<std::string, std::pair<bool, std::string>> files;
    for (const auto& [name, bytes] : initial) files[name] = {true, bytes};
    size_t k = 0;
    for (size_t i = 0; i < Ops.size(); ++i) {
      const TOp& op = Ops[i];
      auto& [exists, image] = files[op.File];
      if (op.Kind == 's' || op.Kind == 'd') continue;
      if (op.Kind == 'c') {
        if (exists) continue;
        const bool durable = folderSynced && lastFolderSync > i;
        exists = durable || Keep.at(k++) != 0;
        image.clear();
        continue;
      }
      const bool durable = lastSync[op.File] > i;
      const uint64_t keep = durable ? UINT64_MAX : Keep.at(k++);
      if (keep == 0) continue;
      if (op.Kind == 'w') {
        const std::string bytes = op.Data.substr(0, std::min<uint64_t>(keep, op.Data.size()));
        if (image.size() < op.Offset + bytes.size()) image.resize(op.Offset + bytes.size(), '\0');
        image.replace(op.Offset, bytes.size(), bytes);
      } else if (op.Kind == 't') {
        image.resize(op.Size, '\0');
      } else if (op.Kind == 'r') {
        if (image.size() < op.Offset + op.Size) image.resize(op.Offset + op.Size, '\0');
      }
    }
    for (auto& [name, file] : files)
      if (!file.first) file.second.clear();
    EXPECT_EQ(k, Keep.size()) << "choices left over";
    return files;
  }

  // Applies the cut with Keep and compares every file with the reference.
  void CutAndCompare(const std::vector<TOp>& Ops, const std::vector<uint64_t>& Keep, const std::string& Name) {
    std::vector<TCutEntry> log;
    ASSERT_TRUE(TSharedCutLog::Read(root + "/log", log)) << Name;
    std::vector<TCutEntry> pending = PendingAtCut(log);
    ASSERT_EQ(pending.size(), Keep.size()) << Name;
    std::string error;
    ASSERT_TRUE(ApplyCut(pending, Keep, error)) << Name << ": " << error;
    for (const auto& [name, expected] : Reference(Ops, Keep)) {
      bool exists = false;
      std::string image = ReadFile(Path(name), exists);
      EXPECT_EQ(exists, expected.first) << Name << ": " << name;
      EXPECT_TRUE(image == expected.second) << Name << ": " << name << " holds " << image.size() << " bytes, "
                                            << expected.second.size() << " expected";
    }
  }

  std::string root;
  std::map<std::string, std::string> initial;
};

struct TCase {
  const char* Name;
  std::vector<TOp> Ops;
  std::vector<uint64_t> Keep;
  std::map<std::string, std::string> Expected;  // by hand, beside the reference
};

TEST_F(SharedPowerCutTest, CasesMatchTheReference) {
  const std::string big(1500, 'B');
  const std::vector<TCase> cases = {
      {"overlap, both kept", {{1, 'w', "f", 0, "AAAA"}, {2, 'w', "f", 2, "BB"}}, {4, 2}, {{"f", "AABB...."}}},
      {"overlap, first kept", {{1, 'w', "f", 0, "AAAA"}, {2, 'w', "f", 2, "BB"}}, {4, 0}, {{"f", "AAAA...."}}},
      {"overlap, second kept", {{1, 'w', "f", 0, "AAAA"}, {2, 'w', "f", 2, "BB"}}, {0, 2}, {{"f", "..BB...."}}},
      {"overlap, none kept", {{1, 'w', "f", 0, "AAAA"}, {2, 'w', "f", 2, "BB"}}, {0, 0}, {{"f", "........"}}},
      {"second over first, first kept", {{1, 'w', "f", 2, "BB"}, {2, 'w', "f", 0, "AAAA"}}, {2, 0}, {{"f", "..BB...."}}},
      {"sync by another process covers the earlier write",
       {{1, 'w', "f", 0, "AAAA"}, {2, 's', "f"}, {2, 'w', "f", 2, "BB"}}, {0}, {{"f", "AAAA...."}}},
      {"sync of another file covers nothing",
       {{1, 'w', "f", 0, "AAAA"}, {2, 's', "g"}}, {0}, {{"f", "........"}, {"g", "gg"}}},
      {"a write after the sync stays in doubt",
       {{1, 'w', "f", 0, "AA"}, {1, 's', "f"}, {2, 'w', "f", 0, "BB"}, {1, 'w', "f", 4, "CC"}}, {0, 2},
       {{"f", "AA..CC.."}}},
      {"truncate undone restores the bytes cut off",
       {{1, 'w', "f", 6, "XXXX"}, {2, 't', "f", 0, "", 3}}, {4, 0}, {{"f", "......XXXX"}}},
      {"truncate kept, write undone", {{1, 'w', "f", 6, "XXXX"}, {2, 't', "f", 0, "", 3}}, {0, 1}, {{"f", "..."}}},
      {"truncate undone, a write past it kept", {{1, 't', "f", 0, "", 2}, {2, 'w', "f", 4, "ZZ"}}, {0, 2},
       {{"f", "....ZZ.."}}},
      {"truncate and a write past it kept", {{1, 't', "f", 0, "", 2}, {2, 'w', "f", 4, "ZZ"}}, {1, 2},
       {{"f", std::string("..\0\0ZZ", 6)}}},
      {"reserve undone", {{1, 'r', "f", 0, "", 16}}, {0}, {{"f", "........"}}},
      {"torn write", {{1, 'w', "f", 100, big}}, {412}, {{"f", "........" + std::string(92, '\0') + big.substr(0, 412)}}},
      {"created file vanishes", {{1, 'c', "n"}, {1, 'w', "n", 0, "NN"}, {1, 's', "n"}}, {0}, {{"n", ""}}},
      {"created file stays after a folder sync by another process",
       {{1, 'c', "n"}, {1, 'w', "n", 0, "NN"}, {2, 'd', "n"}}, {0}, {{"n", ""}}},
  };
  for (const TCase& c : cases) {
    fs::remove_all(root + "/data");
    fs::remove_all(root + "/log");
    fs::create_directory(root + "/data");
    fs::create_directory(root + "/log");
    Start({{"f", "........"}, {"g", "gg"}});
    Run(c.Ops);
    CutAndCompare(c.Ops, c.Keep, c.Name);
    for (const auto& [name, bytes] : c.Expected) {
      bool exists = false;
      EXPECT_TRUE(ReadFile(Path(name), exists) == bytes) << c.Name << ": " << name;
    }
  }
}

// Random changes of three processes on two files, cut with the seeded choices: the files match
// the reference, and every write of more than one sector is torn in some cut.
TEST_F(SharedPowerCutTest, SeededCutsMatchTheReference) {
  std::mt19937_64 rng(7);
  int torn = 0;
  for (int round = 0; round < 200; ++round) {
    fs::remove_all(root + "/data");
    fs::remove_all(root + "/log");
    fs::create_directory(root + "/data");
    fs::create_directory(root + "/log");
    Start({{"f", std::string(3000, 'f')}, {"g", std::string(100, 'g')}});
    std::vector<TOp> ops;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      TOp op{static_cast<int>(rng() % 3), 'w', rng() & 1 ? "f" : "g"};
      switch (rng() % 8) {
        case 0: op.Kind = 's'; break;
        case 1: op.Kind = 't', op.Size = rng() % 4000; break;
        case 2: op.Kind = 'r', op.Offset = rng() % 3000, op.Size = 1 + rng() % 2000; break;
        default:
          op.Offset = rng() % 4000;
          op.Data.resize(1 + rng() % 2000);
          for (char& ch : op.Data) ch = static_cast<char>('a' + rng() % 26);
      }
      ops.push_back(op);
    }
    Run(ops);
    std::vector<TCutEntry> log;
    ASSERT_TRUE(TSharedCutLog::Read(root + "/log", log));
    std::vector<TCutEntry> pending = PendingAtCut(log);
    std::vector<uint64_t> keep = ChooseAtCut(pending, rng());
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i].Kind == TCutEntryKind::Write && keep[i] != 0 && keep[i] != pending[i].Size) {
        ++torn;
        EXPECT_EQ((pending[i].Offset + keep[i]) % 512, 0u);
      }
    CutAndCompare(ops, keep, "round " + std::to_string(round));
    if (HasFailure()) break;
  }
  EXPECT_GT(torn, 20);
}

}  // namespace
