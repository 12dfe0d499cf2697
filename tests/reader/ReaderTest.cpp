// The simulated reader through the library's C functions, over a temporary card deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/text/Encoding.h"
#include "platform/text/IniFile.h"
#include "reader/Deck.h"
#include "reader/DemoDeck.h"
#include "reader/Qov_Orvalis.h"

namespace fs = std::filesystem;

namespace {

std::string MakeTempDir(const char* prefix)
{
    std::string t = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    EXPECT_NE(::mkdtemp(t.data()), nullptr);
    return t;
}

void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

const std::vector<int> kSearchOrder = [] {
    std::vector<int> v;
    for (int p = 1001; p <= 1008; ++p) v.push_back(p);
    for (int p = 1; p <= 16; ++p) v.push_back(p);
    return v;
}();

// The photo folder is chosen once per process: give it a private runtime folder.
class RuntimeDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = MakeTempDir("reader-runtime-");
        ::chmod(dir_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

private:
    std::string dir_;
};
const auto* const kRuntimeEnv = ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deck_ = MakeTempDir("reader-deck-");
        ::setenv("HALVREST_READER_DECK", deck_.c_str(), 1);
        SetReader("1001");
        WriteText(deck_ + "/photos/face.bmp", qov::EncodeBmp24(Face()));
    }

    void TearDown() override
    {
        // The library keeps open ports per process: leave none open for the next test.
        for (int p : kSearchOrder) Qov_ClosePort(p);
        fs::remove_all(deck_);
        ::unsetenv("HALVREST_READER_DECK");
    }

    static qov::Bitmap Face() { return qov::DrawPortrait({0xFFFFFF, 0xF2C9A0, 0x2B1B12, 0xC0392B, true, true}); }

    void SetReader(const std::string& ports, int samStatus = 0, const std::string& extra = "")
    {
        WriteText(deck_ + "/reader.ini", "[Reader]\r\nPorts=" + ports + "\r\nSAMStatus=" + std::to_string(samStatus) +
                                             "\r\nSAMID=05.01-1234\r\nBaud=9600\r\n" + extra);
    }

    // A complete card; keys in `changes` replace or (with an empty value) remove the defaults.
    void WriteCard(const std::string& name, std::vector<std::pair<std::string, std::string>> changes = {})
    {
        std::vector<std::pair<std::string, std::string>> keys = {
            {"Name", "林晓梅"},          {"Sex", "2"},
            {"Nation", "01"},            {"Born", "19880312"},
            {"Address", "北京市东城区安定门东大街28号"},
            {"IdCardNo", "11010519491231002X"},
            {"GrantDept", "北京市公安局东城分局"},
            {"UsefulLifeBegin", "20150601"}, {"UsefulLifeEnd", "长期"},
            {"Photo", "photos/face.bmp"},
        };
        for (auto& [k, v] : changes) {
            bool found = false;
            for (auto& kv : keys)
                if (kv.first == k) kv.second = v, found = true;
            if (!found) keys.emplace_back(k, v);
        }
        std::string ini = "[Card]\r\n";
        for (auto& [k, v] : keys)
            if (!v.empty()) ini += k + "=" + v + "\r\n";
        WriteText(deck_ + "/cards/" + name + ".ini", ini);
    }

    void Lay(const std::string& name) { ASSERT_TRUE(qov::WriteSlot(deck_, name)); }

    std::vector<std::string> Log() { return Lines(ReadText(deck_ + "/calls.log")); }
    void ClearLog() { fs::remove(deck_ + "/calls.log"); }

    // A full strict read as the station does it; returns the first nonzero code.
    int StrictRead(int port, CardTextData& data)
    {
        unsigned char find[4], select[8];
        int r = Qov_OpenPort(port);
        if (r == 0) r = Qov_GetSAMStatus(port, 0);
        if (r == 0) r = Qov_StartFindIDCard(port, find, 0);
        if (r == 0) r = Qov_SelectIDCard(port, select, 0);
        if (r == 0) r = Qov_ReadMsg(port, 0, &data);
        Qov_ClosePort(port);
        return r;
    }

    // The reader search callers run: USB first, then serial; -1 when none answers.
    static int FindReader()
    {
        for (int port : kSearchOrder) {
            if (Qov_OpenPort(port) != 0) continue;
            int status = Qov_GetSAMStatus(port, 0);
            Qov_ClosePort(port);
            if (status == 0) return port;
        }
        return -1;
    }

    std::string deck_;
};

TEST_F(ReaderTest, SearchFindsFirstUsbThenSerialAndPairsOpenWithClose)
{
    struct Case {
        std::string ports;
        int samStatus;
        int found;
    } cases[] = {
        {"1001", 0, 1001}, {"3 1002", 0, 1002}, {"1008 16 1005", 0, 1005},
        {"7", 0, 7},       {"", 0, -1},         {"1001 3", -3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports);
        SetReader(c.ports, c.samStatus);
        ClearLog();
        EXPECT_EQ(FindReader(), c.found);
        // Every port before the found one is tried in order; only opened ports are closed.
        std::vector<std::string> expected;
        for (int p : kSearchOrder) {
            auto ports = *qov::ParsePorts(c.ports);
            bool answers = std::find(ports.begin(), ports.end(), p) != ports.end();
            expected.push_back("OpenPort " + std::to_string(p) + " = " + (answers ? "0" : "-1"));
            if (answers) {
                expected.push_back("GetSAMStatus " + std::to_string(p) + " = " + std::to_string(c.samStatus));
                expected.push_back("ClosePort " + std::to_string(p) + " = 0");
            }
            if (p == c.found) break;
        }
        EXPECT_EQ(Log(), expected);
    }
}

TEST_F(ReaderTest, MissingDeckMeansNoReader)
{
    ::setenv("HALVREST_READER_DECK", (deck_ + "/nowhere").c_str(), 1);
    EXPECT_EQ(FindReader(), -1);
    EXPECT_EQ(Qov_GetSAMStatus(1001, 0), -1);
    EXPECT_EQ(Qov_ClosePort(1001), -3);
    fs::remove(deck_ + "/reader.ini");
    ::setenv("HALVREST_READER_DECK", deck_.c_str(), 1);
    EXPECT_EQ(Qov_OpenPort(1001), -1);
    EXPECT_EQ(Qov_OpenPort(0), -1);
    EXPECT_EQ(Qov_OpenPort(1009), -1);
}

TEST_F(ReaderTest, OperationsNeedAnOpenPort)
{
    unsigned char buf[280];
    char id[128];
    unsigned int rate = 0;
    CardTextData data{};
    SetReader("1001 3");
    EXPECT_EQ(Qov_GetSAMStatus(1001, 0), -3);
    EXPECT_EQ(Qov_StartFindIDCard(1001, buf, 0), -3);
    EXPECT_EQ(Qov_ReadMsg(1001, 0, &data), -3);
    EXPECT_EQ(Qov_GetCOMBaud(3, &rate), -3);
    EXPECT_EQ(Qov_ClosePort(1001), -3);
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    EXPECT_EQ(Qov_GetSAMIDToStr(1001, id, 0), 0);
    EXPECT_STREQ(id, "05.01-1234");
    EXPECT_EQ(Qov_ClosePort(1001), 0);
    EXPECT_EQ(Qov_GetSAMIDToStr(1001, id, 0), -3);

    // Reader unplugged while its port is open: no reader answers, closing still works.
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    SetReader("3");
    EXPECT_EQ(Qov_GetSAMStatus(1001, 0), -1);
    EXPECT_EQ(Qov_ReadMsg(1001, 0, &data), -1);
    EXPECT_EQ(Qov_ClosePort(1001), 0);
}

TEST_F(ReaderTest, BaudRateChangesOnSerialReadersOnlyAndPersists)
{
    SetReader("3 1001", 0, "; kept\r\nOther=1\r\n");
    unsigned int rate = 0;
    ASSERT_EQ(Qov_OpenPort(3), 0);
    EXPECT_EQ(Qov_GetCOMBaud(3, &rate), 0);
    EXPECT_EQ(rate, 9600u);
    EXPECT_EQ(Qov_SetCOMBaud(3, 4800, 115200), -4);     // not the reader's present rate
    EXPECT_EQ(Qov_SetCOMBaud(3, 9600, 12345), -8);      // no such rate
    EXPECT_EQ(Qov_SetCOMBaud(3, 9600, 115200), 0);
    EXPECT_EQ(Qov_ClosePort(3), 0);

    ASSERT_EQ(Qov_OpenPort(3), 0);
    EXPECT_EQ(Qov_GetCOMBaud(3, &rate), 0);
    EXPECT_EQ(rate, 115200u);
    EXPECT_EQ(Qov_ClosePort(3), 0);
    plat::text::IniFile ini(deck_ + "/reader.ini");
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.ReadString("Reader", "Baud", ""), "115200");
    EXPECT_EQ(ini.ReadString("Reader", "Other", ""), "1");
    EXPECT_NE(ini.Text().find("; kept"), std::string::npos);

    ASSERT_EQ(Qov_OpenPort(1001), 0);
    rate = 7;
    EXPECT_EQ(Qov_GetCOMBaud(1001, &rate), -5);
    EXPECT_EQ(rate, 7u);
    EXPECT_EQ(Qov_SetCOMBaud(1001, 115200, 9600), -5);
    EXPECT_EQ(Qov_ClosePort(1001), 0);
    auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "SetCOMBaud 3 9600 115200 = 0"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "GetCOMBaud 3 = 0 115200"), log.end());
}

TEST_F(ReaderTest, CardLaidAndRemoved)
{
    WriteCard("holder");
    unsigned char find[4], select[8];
    CardTextData data{};
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    EXPECT_EQ(Qov_StartFindIDCard(1001, find, 0), -11);
    EXPECT_EQ(Qov_SelectIDCard(1001, select, 0), -12);
    EXPECT_EQ(Qov_ReadMsg(1001, 0, &data), -12);
    Lay("holder");
    EXPECT_EQ(Qov_StartFindIDCard(1001, find, 0), 0);
    EXPECT_EQ(Qov_SelectIDCard(1001, select, 0), 0);
    EXPECT_EQ(Qov_ReadMsg(1001, 0, &data), 0);
    EXPECT_EQ(plat::text::GbkToUtf8(plat::text::FieldText(data.Name, sizeof data.Name)), "林晓梅");
    Lay("");
    EXPECT_EQ(Qov_StartFindIDCard(1001, find, 0), -11);
    EXPECT_EQ(Qov_ClosePort(1001), 0);
}

TEST_F(ReaderTest, BlockIsGbkInTheFixedLayoutAndPhotoIsAPrivateBitmap)
{
    // GrantDept fills its 32 bytes exactly: no NUL follows.
    WriteCard("holder", {{"GrantDept", "北京市公安局东城分局北京市公安局"}});
    Lay("holder");
    CardTextData data;
    std::memset(&data, 0xAA, sizeof data);
    ASSERT_EQ(StrictRead(1001, data), 0);

    auto gbk = [](const std::string& utf8) { return plat::text::Utf8ToGbk(utf8); };
    unsigned char expected[276] = {};
    auto put = [&](std::size_t at, const std::string& bytes) { std::memcpy(expected + at, bytes.data(), bytes.size()); };
    put(0, "\xC1\xD6\xCF\xFE\xC3\xB7");  // 林晓梅
    put(32, "2");
    put(36, "01");
    put(42, "19880312");
    put(60, gbk("北京市东城区安定门东大街28号"));
    put(132, "11010519491231002X");
    put(170, gbk("北京市公安局东城分局北京市公安局"));
    put(202, "20150601");
    put(220, "\xB3\xA4\xC6\xDA");  // 长期
    EXPECT_EQ(gbk("北京市公安局东城分局北京市公安局").size(), 32u);
    EXPECT_EQ(std::memcmp(&data, expected, sizeof expected), 0);

    std::string photo = plat::text::FieldText(data.PhotoName, sizeof data.PhotoName);
    for (std::size_t i = photo.size(); i < sizeof data.PhotoName; ++i) ASSERT_EQ(data.PhotoName[i], 0);
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(photo).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(photo).parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")) / "qov-orvalis");
    std::string bytes = ReadText(photo);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[28], 24);  // bits per pixel
    auto bmp = qov::DecodeBmp(bytes);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 102);
    EXPECT_EQ(bmp->height, 126);
    EXPECT_EQ(bmp->bgr, Face().bgr);
}

TEST_F(ReaderTest, AppendedAddressesAreUcs2InFourSlots)
{
    const std::u16string full = u"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五";  // 35
    ASSERT_EQ(full.size(), 35u);
    WriteCard("holder", {{"AddAddress1", "12号楼3单元1201室"},
                         {"AddAddress2", plat::text::Utf16ToUtf8(full)},
                         {"AddAddress4", "A"}});
    Lay("holder");
    unsigned char buf[280];
    std::memset(buf, 0xAA, sizeof buf);
    int length = -1;
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    EXPECT_EQ(Qov_ReadNewAppMsg(1001, buf, &length, 0), 0);
    EXPECT_EQ(length, 280);

    unsigned char expected[280] = {};
    auto put = [&](std::size_t at, std::u16string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            expected[at + 2 * i] = static_cast<unsigned char>(s[i] & 0xFF);
            expected[at + 2 * i + 1] = static_cast<unsigned char>(s[i] >> 8);
        }
    };
    put(0, u"12号楼3单元1201室");
    put(70, full);
    put(210, u"A");
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
    EXPECT_EQ(buf[4], 0xF7);  // 号 U+53F7
    EXPECT_EQ(buf[5], 0x53);

    // A card without appended addresses: nothing to read, the buffer zeroed.
    WriteCard("plain");
    Lay("plain");
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(Qov_ReadNewAppMsg(1001, buf, &length, 0), -2);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::count(buf, buf + 280, 0), 280);
    EXPECT_EQ(Qov_ClosePort(1001), 0);
}

TEST_F(ReaderTest, RawBlockComesBackByteForByte)
{
    std::string raw(sizeof(CardTextData), '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(0x80 + i % 97);
    WriteText(deck_ + "/raw/odd.bin", raw);
    WriteText(deck_ + "/cards/odd.ini", "[Card]\r\nRaw=raw/odd.bin\r\nPhoto=photos/face.bmp\r\n");
    Lay("odd");
    CardTextData data{};
    ASSERT_EQ(StrictRead(1001, data), 0);
    EXPECT_EQ(std::memcmp(&data, raw.data(), offsetof(CardTextData, PhotoName)), 0);
    EXPECT_NE(data.PhotoName[0], '\0');
}

TEST_F(ReaderTest, BadCardsFailWithTheirCodeAndLeaveTheBlockUntouched)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes;
        int code;
    } cases[] = {
        {"missing name", {{"Name", ""}}, -2},
        {"missing validity end", {{"UsefulLifeEnd", ""}}, -2},
        {"name over 32 bytes", {{"Name", "一二三四五六七八九十一二三四五六七"}}, -4},
        {"address over 72 bytes", {{"Address", std::string(73, '1')}}, -4},
        {"ID over 38 bytes", {{"IdCardNo", std::string(39, '1')}}, -4},
        {"text not in GBK", {{"Name", "林\xF0\x9F\x98\x80"}}, -4},
        {"appended address over 35 characters", {{"AddAddress2", std::string(36, '1')}}, -4},
        {"no photo key", {{"Photo", ""}}, -14},
        {"photo file missing", {{"Photo", "photos/none.bmp"}}, -14},
        {"photo not a bitmap", {{"Photo", "cards/holder.ini"}}, -14},
        {"photo outside the deck", {{"Photo", "../face.bmp"}}, -14},
        {"raw block too short", {{"Raw", "photos/face.bmp"}}, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCard("holder", c.changes);
        Lay("holder");
        CardTextData data;
        std::memset(&data, 0xAA, sizeof data);
        EXPECT_EQ(StrictRead(1001, data), c.code);
        EXPECT_EQ(std::count(reinterpret_cast<unsigned char*>(&data),
                             reinterpret_cast<unsigned char*>(&data) + sizeof data, 0xAA),
                  static_cast<long>(sizeof data));
    }
    // A damaged bitmap: header promises more pixels than the file holds.
    std::string bmp = qov::EncodeBmp24(Face());
    WriteText(deck_ + "/photos/cut.bmp", bmp.substr(0, bmp.size() / 2));
    WriteCard("holder", {{"Photo", "photos/cut.bmp"}});
    Lay("holder");
    CardTextData data{};
    EXPECT_EQ(StrictRead(1001, data), -14);
    // Slot naming no card, or a name that would leave the deck.
    for (const char* slot : {"nobody", "../cards/holder", ".hidden"}) {
        SCOPED_TRACE(slot);
        Lay(slot);
        EXPECT_EQ(StrictRead(1001, data), -4);
    }
}

TEST_F(ReaderTest, InjectedFaults)
{
    WriteCard("holder");
    Lay("holder");
    struct Case {
        const char* faults;
        std::vector<int> results;  // of successive strict reads
        const char* left;          // faults file afterwards
    } cases[] = {
        {"OpenPort -1\n", {-1, -1}, "OpenPort -1\n"},
        {"ReadMsg -14\n", {-14}, "ReadMsg -14\n"},
        {"Qov_SelectIDCard -12 x2\n", {-12, -12, 0}, ""},
        {"# comment\nOpenPort@1001 -1 x1\nGetSAMStatus@3 -5\n", {-1, 0}, "# comment\nGetSAMStatus@3 -5\n"},
        {"photo=missing\n", {-14}, "photo=missing\n"},
        {"StartFindIDCard -11\n", {-11}, "StartFindIDCard -11\n"},
        {"ReadMsg banana\n", {0}, "ReadMsg banana\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        WriteText(deck_ + "/faults", c.faults);
        for (int expected : c.results) {
            Lay("holder");
            CardTextData data{};
            EXPECT_EQ(StrictRead(1001, data), expected);
        }
        EXPECT_EQ(ReadText(deck_ + "/faults"), c.left);
    }
}

TEST_F(ReaderTest, ACardLeftLyingIsFoundOnlyOnceButCanStillBeRead)
{
    WriteCard("holder");
    Lay("holder");
    CardTextData data{};
    EXPECT_EQ(StrictRead(1001, data), 0);
    EXPECT_EQ(StrictRead(1001, data), -11);
    // Read without finding it first, as a continuous read does.
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    EXPECT_EQ(Qov_ReadMsg(1001, 0, &data), 0);
    Qov_ClosePort(1001);
    Lay("holder");
    EXPECT_EQ(StrictRead(1001, data), 0);
}

TEST_F(ReaderTest, SecurityModuleFailureStopsCardOperations)
{
    SetReader("1001", -3);
    WriteCard("holder");
    Lay("holder");
    unsigned char find[4];
    char id[128];
    ASSERT_EQ(Qov_OpenPort(1001), 0);
    EXPECT_EQ(Qov_GetSAMStatus(1001, 0), -3);
    EXPECT_EQ(Qov_StartFindIDCard(1001, find, 0), -3);
    EXPECT_EQ(Qov_GetSAMIDToStr(1001, id, 0), -3);
    EXPECT_EQ(Qov_ClosePort(1001), 0);
}

TEST_F(ReaderTest, CardsimLaysTheCardTheNextReadReturns)
{
    const std::string demo = deck_ + "/demo";
    const std::string cmd = std::string(CARDSIM_PATH) + " ";
    ASSERT_EQ(std::system((cmd + "demo " + demo + " >/dev/null").c_str()), 0);
    ::setenv("HALVREST_READER_DECK", demo.c_str(), 1);
    CardTextData data{};
    EXPECT_EQ(StrictRead(1001, data), -11);
    EXPECT_EQ(std::system((cmd + "put sun-chen >/dev/null").c_str()), 0);
    ASSERT_EQ(StrictRead(1001, data), 0);
    EXPECT_EQ(plat::text::GbkToUtf8(plat::text::FieldText(data.Name, sizeof data.Name)), "孙晨");
    EXPECT_EQ(std::system((cmd + "--deck " + demo + " remove >/dev/null").c_str()), 0);
    EXPECT_EQ(StrictRead(1001, data), -11);
    EXPECT_NE(std::system((cmd + "put nobody 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((cmd + "put ../x 2>/dev/null").c_str()), 0);
    EXPECT_EQ(qov::ReadSlot(demo), "");
}

// A process that read a card leaves no photo file behind when it exits.
TEST_F(ReaderTest, PhotoFileIsRemovedAtExit)
{
    WriteCard("holder");
    Lay("holder");
    const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "qov-orvalis";
    const std::string own = "photo-" + std::to_string(::getpid()) + ".bmp";
    EXPECT_EXIT(
        {
            CardTextData data;
            int r = StrictRead(1001, data);
            const std::string photo = plat::text::FieldText(data.PhotoName, sizeof data.PhotoName);
            // Still there after the port is closed: callers read it then.
            std::exit(r == 0 && fs::exists(photo) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        EXPECT_EQ(e.path().filename().string(), own) << "left behind: " << e.path();
}

// A process ended by SIGTERM, SIGINT or SIGHUP leaves no photo file behind either, and still ends
// by that signal. A signal the process ignores stays ignored.
TEST_F(ReaderTest, PhotoFileIsRemovedWhenTheProcessIsEndedBySignal)
{
    WriteCard("holder");
    const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "qov-orvalis";
    struct Case {
        int signal;
        bool ignoreHangUp;  // the child ignores SIGHUP before reading (as under nohup)
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const Case& c : cases) {
        Lay("holder");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            if (c.ignoreHangUp) ::signal(SIGHUP, SIG_IGN);
            CardTextData data;
            const char ok = StrictRead(1001, data) == 0 ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        const fs::path photo = folder / ("photo-" + std::to_string(pid) + ".bmp");
        EXPECT_EQ(ok, 'y') << c.signal;
        EXPECT_TRUE(fs::exists(photo)) << c.signal;
        if (c.ignoreHangUp) ::kill(pid, SIGHUP);  // discarded at once: the child ignores it
        ::kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.signal;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_FALSE(fs::exists(photo)) << "left behind after signal " << c.signal;
    }
}

TEST(DemoDeck, HoldersAreValidAndCoverTheCodes)
{
    EXPECT_EQ(qov::IdCheckCharacter("11010519491231002"), 'X');
    EXPECT_TRUE(qov::IdNumberValid("11010519491231002X"));
    EXPECT_FALSE(qov::IdNumberValid("110105194912310021"));
    EXPECT_FALSE(qov::IdNumberValid("1101051949123100X"));

    const std::string dir = MakeTempDir("reader-demo-");
    std::string error;
    ASSERT_TRUE(qov::WriteDemoDeck(dir, &error)) << error;
    auto names = qov::DemoCardNames();
    EXPECT_GE(names.size(), 6u);
    std::set<std::string> nations, sexes, provinces, ids;
    bool longAddressWithAppended = false;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        qov::CardRecord card;
        ASSERT_EQ(qov::LoadCard(dir, name, card), 0);
        std::string id = plat::text::FieldText(card.block.IdCardNo, sizeof card.block.IdCardNo);
        EXPECT_TRUE(qov::IdNumberValid(id)) << id;
        EXPECT_EQ(id.substr(6, 8), plat::text::FieldText(card.block.Born, sizeof card.block.Born));
        ids.insert(id);
        nations.insert(plat::text::FieldText(card.block.Nation, sizeof card.block.Nation));
        sexes.insert(plat::text::FieldText(card.block.Sex, sizeof card.block.Sex));
        std::string address = plat::text::FieldText(card.block.Address, sizeof card.block.Address);
        provinces.insert(address.substr(0, 4));
        if (address.size() >= 60 && card.appendedCount >= 2) longAddressWithAppended = true;
        auto bmp = qov::ReadBmp(card.photoPath);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->width, 102);
        EXPECT_EQ(bmp->height, 126);
    }
    EXPECT_EQ(ids.size(), names.size());
    EXPECT_TRUE(nations.count("97") && nations.count("98") && nations.count("01"));
    EXPECT_TRUE(sexes.count("9") && sexes.count("1") && sexes.count("2"));
    EXPECT_GE(provinces.size(), 5u);
    EXPECT_TRUE(longAddressWithAppended);
    auto cfg = qov::LoadReaderConfig(dir);
    EXPECT_EQ(cfg.ports, std::vector<int>{1001});
    EXPECT_EQ(qov::ReadSlot(dir), "");
    fs::remove_all(dir);
}

}  // namespace
