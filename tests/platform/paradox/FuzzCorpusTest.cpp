// Replays the seed corpus of fuzz_paradox_open (and any crashers added to it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ParadoxFixture.h"
#include "fuzz/paradox/FuzzParadoxOpen.h"

extern "C" {
#include <paradox.h>
}

using namespace paradox_test;

namespace {

const std::string kCorpus = std::string(HALVREST_TEST_SOURCE_DIR) + "/tests/platform/paradox/corpus/fuzz_paradox_open";

TEST(ParadoxFuzzCorpus, Replays)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kCorpus))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::vector<uint8_t> input = ReadBytes(f.string());
        EXPECT_EQ(0, plat::paradox::FuzzParadoxOpen(input.data(), input.size()));
    }
}

// Writes the seed corpus: run with --gtest_also_run_disabled_tests after a format change.
TEST(ParadoxFuzzCorpus, DISABLED_WriteSeeds)
{
    TempDir dir;
    auto seed = [&](const std::string& name, const std::vector<WField>& fields,
                    const std::vector<std::vector<WValue>>& records, int keys, bool memo) {
        const std::string db = dir.File(name + ".db"), mb = memo ? dir.File(name + ".mb") : "";
        ASSERT_EQ("", WriteTable(db, mb, fields, records, keys));
        const std::vector<uint8_t> input =
            plat::paradox::MakeParadoxFuzzInput(ReadBytes(db), memo ? ReadBytes(mb) : std::vector<uint8_t>());
        WriteBytes(kCorpus + "/" + name, input);
    };
    seed("all-types", AllTypeFields(), AllTypeRecords(), 1, true);
    seed("plain", {{"A", pxfAlpha, 5}, {"B", pxfLong, 4}}, {{std::string("x"), 1L}, {std::string("y"), {}}}, 0, false);
    std::vector<std::vector<WValue>> many;
    for (long i = 0; i < 500; ++i) many.push_back({i, static_cast<double>(i) / 4});
    seed("blocks", {{"N", pxfLong, 4}, {"X", pxfNumber, 8}}, many, 1, false);
    seed("memo-only", {{"K", pxfShort, 2}, {"M", pxfMemoBLOb, 11}},
         {{1L, std::string("one")}, {2L, std::string(100, 'm')}, {3L, {}}}, 1, true);
}

}  // namespace
