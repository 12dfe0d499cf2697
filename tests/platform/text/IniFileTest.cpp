#include "platform/text/IniFile.h"

#include "platform/file/AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

using plat::text::IniFile;

TEST(IniFile, CaseInsensitiveNamesAndForeignKeysKept)
{
    IniFile ini;
    ini.SetText("; note\n[Other]\nA=1\n\n[ReadCardConfig]\nPortType=_USB\nport = 1001\nExtra=keep me\n");
    EXPECT_EQ(ini.ReadString("readcardconfig", "PORT", ""), "1001");
    EXPECT_FALSE(ini.Value("ReadCardConfig", "Missing"));
    ini.WriteString("READCARDCONFIG", "Port", "3");
    ini.WriteString("ReadCardConfig", "ManInputTime", "30");
    ini.WriteString("New", "K", "v");
    EXPECT_EQ(ini.Text(),
              "; note\r\n[Other]\r\nA=1\r\n\r\n[ReadCardConfig]\r\nPortType=_USB\r\nport=3\r\nExtra=keep me\r\n"
              "ManInputTime=30\r\n\r\n[New]\r\nK=v\r\n");
}

TEST(IniFile, IntegersAsTable)
{
    struct Case { const char* text; std::optional<int> want; } cases[] = {
        {"1001", 1001}, {" 12 ", 12}, {"-5", -5}, {"$1F", 31}, {"0x10", 16},
        {"", std::nullopt}, {"12a", std::nullopt}, {"abc", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IniFile::ParseInteger(c.text), c.want) << c.text;
}

TEST(IniFile, SaveAndLoadRoundTrip)
{
    char dir[] = "/tmp/initestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/Config.ini";
    IniFile missing(path);
    EXPECT_FALSE(missing.Load());
    IniFile ini(path);
    ini.WriteInteger("ReadCardConfig", "Port", 1001);
    ASSERT_TRUE(ini.Save());
    IniFile again(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.ReadString("ReadCardConfig", "Port", ""), "1001");
    std::remove(path.c_str());
    rmdir(dir);
}

namespace {

struct TempDir {
    TempDir()
    {
        char t[] = "/tmp/initestXXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(IniFile, SaveModes)
{
    TempDir d;
    const std::string path = d.path + "/Config.ini";
    mode_t old = ::umask(022);
    IniFile ini(path);
    ini.WriteString("DataBase", "Password", "secret");
    // Asked for: exactly that mode, whatever the umask.
    ASSERT_TRUE(ini.Save(0600));
    EXPECT_EQ(ModeOf(path), 0600u);
    // Not asked for: an existing file keeps its mode ...
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ModeOf(path), 0640u);
    // ... and a new one gets what the umask allows.
    ::umask(077);
    IniFile fresh(d.path + "/new.ini");
    fresh.WriteString("A", "B", "C");
    ASSERT_TRUE(fresh.Save());
    EXPECT_EQ(ModeOf(d.path + "/new.ini"), 0600u);
    ::umask(old);
}

TEST(IniFile, FailedSaveLeavesTheOldFileAndFollowsNoLink)
{
    TempDir d;
    const std::string path = d.path + "/Config.ini";
    IniFile ini(path);
    ini.WriteString("DataBase", "Password", "old");
    ASSERT_TRUE(ini.Save(0600));
    const std::string before = Slurp(path);

    ini.WriteString("DataBase", "Password", "new");
    plat::file::SetAtomicWriteProbe([](int, const std::string&) { return false; });
    EXPECT_FALSE(ini.Save());
    plat::file::SetAtomicWriteProbe({});
    EXPECT_EQ(Slurp(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path), std::filesystem::directory_iterator()), 1);

    // A link planted at the name older versions used for their temporary file stays untouched.
    const std::string victim = d.path + "/victim";
    std::ofstream(victim) << "victim";
    std::filesystem::create_symlink(victim, path + ".tmp" + std::to_string(::getpid()));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(Slurp(victim), "victim");
    IniFile again(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.ReadString("DataBase", "Password", ""), "new");
}

TEST(IniFile, DuplicateSectionsAndUnknownLinesKept)
{
    TempDir d;
    const std::string path = d.path + "/Config.ini";
    std::ofstream(path, std::ios::binary)
        << "[Sys]\r\nA=1\r\n[Vendor]\r\nX=keep\r\n; comment kept\r\nodd line\r\n[sys]\r\nA=2\r\nB=3\r\n";
    IniFile ini(path);
    ASSERT_TRUE(ini.Load());
    // The first of two sections with one name is the one read and written.
    EXPECT_EQ(ini.ReadString("SYS", "A", ""), "1");
    EXPECT_FALSE(ini.Value("Sys", "B"));
    ini.WriteString("Sys", "A", "9");
    ini.WriteString("Sys", "C", "4");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(Slurp(path),
              "[Sys]\r\nA=9\r\nC=4\r\n[Vendor]\r\nX=keep\r\n; comment kept\r\nodd line\r\n[sys]\r\nA=2\r\nB=3\r\n");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Sys", "Vendor", "sys"}));
}
