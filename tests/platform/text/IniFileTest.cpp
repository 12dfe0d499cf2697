#include "platform/text/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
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
