#include "fuzz/paradox/FuzzParadoxOpen.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/paradox/ParadoxTable.h"

namespace plat::paradox {
namespace {

// One scratch folder per process, removed at exit.
class TScratch {
public:
    TScratch()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/fuzz-paradox-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        dir_ = templ;
    }
    ~TScratch()
    {
        ::unlink(Db().c_str());
        ::unlink(Mb().c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Db() const { return dir_ + "/t.DB"; }
    std::string Mb() const { return dir_ + "/t.MB"; }

private:
    std::string dir_;
};

void WriteFile(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

std::vector<uint8_t> MakeParadoxFuzzInput(const std::vector<uint8_t>& Db, const std::vector<uint8_t>& Mb)
{
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(Db.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), Db.begin(), Db.end());
    out.insert(out.end(), Mb.begin(), Mb.end());
    return out;
}

int FuzzParadoxOpen(const uint8_t* Data, std::size_t Size)
{
    static TScratch scratch;
    if (Size < 4) return 0;
    const uint32_t lead = static_cast<uint32_t>(Data[0]) | (static_cast<uint32_t>(Data[1]) << 8) |
                          (static_cast<uint32_t>(Data[2]) << 16) | (static_cast<uint32_t>(Data[3]) << 24);
    const std::size_t rest = Size - 4;
    const std::size_t dbSize = lead % (rest + 1);
    WriteFile(scratch.Db(), Data + 4, dbSize);
    if (rest > dbSize)
        WriteFile(scratch.Mb(), Data + 4 + dbSize, rest - dbSize);
    else
        ::unlink(scratch.Mb().c_str());
    try {
        TParadoxTable table(scratch.Db());
        for (int r = 0; r < table.RecordCount(); ++r) {
            try {
                table.LoadRecord(r);
                for (int f = 0; f < static_cast<int>(table.FieldDefs().size()); ++f) {
                    try {
                        (void)table.FieldValue(f).DebugText();
                    } catch (const EParadoxError&) {
                    }
                }
            } catch (const EParadoxError&) {
            }
        }
    } catch (const EParadoxError&) {
    }
    return 0;
}

}  // namespace plat::paradox
