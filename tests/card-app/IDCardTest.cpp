// The reader wrapper against the scripted fake reader.
#include "FakeReader.h"
#include "card-app/Global.h"
#include "card-app/IDCard.h"

#include "platform/text/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using halvrest::CCardUse;
using halvrest::CIDCard;
using halvrest::MessageRequest;
using halvrest::test::FakeReader;
using Op = FakeReader::Op;

namespace {

class IDCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        old_ = halvrest::SetMessageSink([this](const MessageRequest& r) {
            boxes.push_back(r);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { halvrest::SetMessageSink(old_); }

    QString ConfigPath() const { return dir_.filePath(QStringLiteral("Config.ini")); }
    void WriteConfig(const QByteArray& text)
    {
        QFile f(ConfigPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    std::string ConfigValue(const char* key) const
    {
        plat::text::IniFile ini(ConfigPath().toStdString());
        ini.Load();
        return ini.ReadString("ReadCardConfig", key, "<none>");
    }

    FakeReader reader;
    std::vector<MessageRequest> boxes;
    QTemporaryDir dir_;
    halvrest::MessageSink old_;
};

TEST_F(IDCardTest, StoredSerialReaderThatAnswersIsKeptSavedAndSwitchedTo115200)
{
    WriteConfig("[Other]\nA=1\n[ReadCardConfig]\nPortType=COM\nPort=3\nManInputTime=30\nExtra=keep\n");
    reader.answering = {3};
    CCardUse card(reader.Api(), ConfigPath());

    EXPECT_EQ(card.Port, 3);
    EXPECT_EQ(card.PortType, QStringLiteral("COM"));
    EXPECT_EQ(card.DisplayCounter, -1);
    EXPECT_FALSE(card.Blacklisted);
    EXPECT_EQ(card.StatusText, QStringLiteral("读卡成功"));
    // No search: only port 3 is touched; the check runs twice (construction and InitReader).
    for (int port : reader.PortsOf(Op::OpenPort)) EXPECT_EQ(port, 3);
    EXPECT_EQ(reader.Log(), "Open 3, SAM 3, Close 3, Open 3, SAM 3, Close 3, "
                            "Open 3, GetBaud 3, SetBaud 3 9600->115200, Close 3");
    EXPECT_EQ(reader.baud, 115200u);
    EXPECT_EQ(ConfigValue("Port"), "3");
    EXPECT_EQ(ConfigValue("PortType"), "COM");
    EXPECT_EQ(ConfigValue("Extra"), "keep");
    plat::text::IniFile ini(ConfigPath().toStdString());
    ini.Load();
    EXPECT_EQ(ini.ReadString("Other", "A", ""), "1");
    EXPECT_TRUE(boxes.empty());
    // The settings hold the database password: saved readable by this user only.
    EXPECT_EQ(QFile::permissions(ConfigPath()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(IDCardTest, SearchOrderAndResults)
{
    struct Case {
        const char* name;
        std::set<int> answering;
        int expectPort;
        const char* expectType;
        bool expectBaud;
    };
    const Case cases[] = {
        {"moved from serial 3 to USB", {1001}, 1001, "USB", false},
        {"USB wins over serial", {2, 1005}, 1005, "USB", false},
        {"serial only", {16}, 16, "COM", true},
        {"no reader keeps the stored values", {}, 3, "COM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig("[ReadCardConfig]\nPortType=COM\nPort=3\n");
        FakeReader r;
        r.answering = c.answering;
        CIDCard card(r.Api(), ConfigPath());
        EXPECT_EQ(card.Port, c.expectPort);
        EXPECT_EQ(card.PortType, QString::fromLatin1(c.expectType));
        EXPECT_EQ(ConfigValue("Port"), std::to_string(c.expectPort));
        EXPECT_EQ(r.PortsOf(Op::SetCOMBaud).size(), c.expectBaud ? 1u : 0u);
        if (c.answering.empty()) {
            // Every USB port, then every serial port, is tried once; an open that fails is not closed.
            std::vector<int> order = {3};
            for (int p = 1001; p <= 1008; ++p) order.push_back(p);
            for (int p = 1; p <= 16; ++p) order.push_back(p);
            order.push_back(3);
            EXPECT_EQ(r.PortsOf(Op::OpenPort), order);
            EXPECT_EQ(r.PortsOf(Op::ClosePort), (std::vector<int>{3, 3}));
            EXPECT_EQ(card.StatusText, QStringLiteral("没有检测到读卡器，请正确连接设备"));
        }
    }
}

TEST_F(IDCardTest, ContinuousReadWithoutCardSaysPutCardButReturnsTheLibraryCode)
{
    WriteConfig("[ReadCardConfig]\nPortType=USB\nPort=1002\n");
    reader.answering = {1002};
    CIDCard card(reader.Api(), ConfigPath());
    reader.calls.clear();
    reader.Queue(Op::ReadMsg, {-4});
    EXPECT_EQ(card.ReadContinuous(), -4);
    EXPECT_EQ(card.StatusText, QStringLiteral("请放卡…"));
    // Find and select fail but are ignored; the read still runs; the port is closed.
    EXPECT_EQ(reader.Log(), "Open 1002, SAM 1002, Find 1002, Select 1002, Read 1002, Close 1002");

    // Reader gone: status text of the code, a search, and the close on the port that was read.
    reader.calls.clear();
    reader.answering = {5};
    EXPECT_EQ(card.ReadContinuous(), -1);
    EXPECT_EQ(card.StatusText, QStringLiteral("没有检测到读卡器，请正确连接设备"));
    EXPECT_EQ(card.Port, 5);
    EXPECT_EQ(reader.calls.back().op, Op::ClosePort);
    EXPECT_EQ(reader.calls.back().port, 1002);
}

TEST_F(IDCardTest, StrictReadUnpluggedSearchesAndClosesThePortItRead)
{
    WriteConfig("[ReadCardConfig]\nPortType=USB\nPort=1001\n");
    reader.answering = {1001};
    CIDCard card(reader.Api(), ConfigPath());
    reader.answering.clear();
    reader.calls.clear();
    EXPECT_EQ(card.ReadStrict(), -1);
    EXPECT_EQ(card.StatusText, QStringLiteral("没有检测到读卡器，请正确连接设备"));
    EXPECT_EQ(reader.PortsOf(Op::OpenPort).size(), 1u + 8u + 16u);
    EXPECT_EQ(reader.calls.back().op, Op::ClosePort);
    EXPECT_EQ(reader.calls.back().port, 1001);
    EXPECT_EQ(card.Port, 1001);

    // A failing step stops the read; a code without a text leaves the status text as it was.
    for (auto [op, code, text] : {std::tuple{Op::StartFindIDCard, -11, "请放卡…"},
                                  std::tuple{Op::SelectIDCard, -12, "选取证/卡失败"},
                                  std::tuple{Op::ReadMsg, -14, "相片解码错误"},
                                  std::tuple{Op::ReadMsg, -15, "相片解码错误"}}) {
        reader.answering = {1001};
        reader.cardPresent = true;
        reader.calls.clear();
        reader.Queue(op, {code});
        EXPECT_EQ(card.ReadStrict(), code);
        EXPECT_EQ(card.StatusText, QString::fromUtf8(text));
        EXPECT_TRUE(reader.PortsOf(Op::ReadNewAppMsg).empty());
        EXPECT_EQ(reader.calls.back().op, Op::ClosePort);
    }
}

TEST_F(IDCardTest, SuccessfulReadFillsTheBlockAndBothAppendedAddressSlots)
{
    WriteConfig("[ReadCardConfig]\nPortType=USB\nPort=1001\n");
    reader.answering = {1001};
    reader.cardPresent = true;
    reader.card = FakeReader::MakeBlock("张三", "1", "01", "19800101", "北京市东城区", "110101198001010013");
    // Slot 1 fills its 35 characters with ASCII digits and has no terminator; slot 2 is Chinese;
    // slot 3 is never copied.
    reader.SetAppended(0, std::string(35, '7'));
    reader.SetAppended(1, "河北省石家庄市长安区中山东路100号");
    reader.SetAppended(2, "不该出现");
    CIDCard card(reader.Api(), ConfigPath());

    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "continuous");
        card.AddAddresses = {};
        reader.calls.clear();
        EXPECT_EQ(strict ? card.ReadStrict() : card.ReadContinuous(), 0);
        EXPECT_EQ(card.StatusText, QStringLiteral("读卡成功"));
        EXPECT_EQ(halvrest::GbkFieldText(card.CardData.Name), QStringLiteral("张三"));
        EXPECT_EQ(halvrest::GbkFieldText(card.CardData.IdCardNo), QStringLiteral("110101198001010013"));
        EXPECT_EQ(card.AddAddressText(0), QString(35, QLatin1Char('7')));
        EXPECT_EQ(card.AddAddressText(1), QStringLiteral("河北省石家庄市长安区中山东路100号"));
        EXPECT_EQ(card.AddAddressText(2), QString());
        EXPECT_EQ(card.AddAddressText(3), QString());
        EXPECT_EQ(card.AddAddresses[0][70], '\0');
        EXPECT_EQ(reader.Log(), "Open 1001, SAM 1001, Find 1001, Select 1001, Read 1001, AppMsg 1001, Close 1001");
    }
}

TEST_F(IDCardTest, SettingsFileErrors)
{
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        bool box;
        int port;
        const char* portType;
    };
    const Case cases[] = {
        {"missing file is silent", nullptr, false, 0, ""},
        {"missing Port key", "[ReadCardConfig]\nPortType=USB\nManInputTime=30\n", true, 0, "USB"},
        {"Port not an integer", "[ReadCardConfig]\nPortType=USB\nPort=abc\n", true, 0, "USB"},
        {"ManInputTime not an integer", "[ReadCardConfig]\nPort=7\nManInputTime=3x\n", true, 7, "_COM"},
        {"keys in any case", "[readcardconfig]\nporttype=COM\nPORT=$0A\n", false, 10, "COM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ConfigPath());
        if (c.text) WriteConfig(c.text);
        boxes.clear();
        FakeReader r;  // no reader: nothing is saved, the values stay as read
        CIDCard card(r.Api(), ConfigPath());
        EXPECT_EQ(card.LoadConfig(), c.text && !c.box);
        ASSERT_EQ(boxes.size(), c.box ? 2u : 0u);  // once at construction, once above
        if (c.box) {
            EXPECT_EQ(boxes[0].text, QStringLiteral("读取Config.ini文件错误!"));
            EXPECT_EQ(boxes[0].caption, QStringLiteral("错误信息"));
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes[0].owner, nullptr);
        }
        EXPECT_EQ(card.Port, c.port);
        EXPECT_EQ(card.PortType, QString::fromLatin1(c.portType));
        EXPECT_EQ(QFile::exists(ConfigPath()), c.text != nullptr);
    }
}

TEST(StatusTextTable, EveryCodeOfTheTableAndNoOther)
{
    int withText = 0;
    for (int code = -20; code <= 5; ++code)
        if (!halvrest::StatusTextForCode(code).isNull()) ++withText;
    EXPECT_EQ(withText, 16);
    EXPECT_TRUE(halvrest::StatusTextForCode(-15).isNull());
    EXPECT_EQ(halvrest::StatusTextForCode(-13), QStringLiteral("调用Qov_Orvalis.dll错误"));
}

}  // namespace
