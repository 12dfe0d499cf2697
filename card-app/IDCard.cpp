#include "card-app/IDCard.h"
#include "card-app/Global.h"
#include "card-app/PrivateFiles.h"

#include "platform/text/Encoding.h"
#include "platform/text/IniFile.h"

#include <QFileInfo>

#include <cstring>

namespace halvrest {

namespace {

const char* const kSection = "ReadCardConfig";

std::string ToGbk(const QString& text)
{
    return plat::text::Utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

QString FromGbk(const std::string& text)
{
    return QString::fromStdString(plat::text::GbkToUtf8(text));
}

}  // namespace

ReaderApi RealReaderApi()
{
    ReaderApi api;
    api.OpenPort = &Qov_OpenPort;
    api.ClosePort = &Qov_ClosePort;
    api.GetSAMStatus = &Qov_GetSAMStatus;
    api.StartFindIDCard = &Qov_StartFindIDCard;
    api.SelectIDCard = &Qov_SelectIDCard;
    api.ReadMsg = &Qov_ReadMsg;
    api.ReadNewAppMsg = &Qov_ReadNewAppMsg;
    api.GetCOMBaud = &Qov_GetCOMBaud;
    api.SetCOMBaud = &Qov_SetCOMBaud;
    api.GetSAMIDToStr = &Qov_GetSAMIDToStr;
    return api;
}

QString StatusTextForCode(int code)
{
    switch (code) {
    case 0: return QStringLiteral("读卡成功");
    case -1: return QStringLiteral("没有检测到读卡器，请正确连接设备");
    case -2: return QStringLiteral("证/卡中此项无内容");
    case -3: return QStringLiteral("连接读卡器失败，请重新连接读卡器");
    case -4: return QStringLiteral("数据传输错误");
    case -5: return QStringLiteral("该SAM_V串口不可用，只在Qov_GetCOMBaud时才有可能返回");
    case -6: return QStringLiteral("接收业务终端数据的校验和错");
    case -7: return QStringLiteral("接收业务终端数据的长度错");
    case -8: return QStringLiteral("接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误");
    case -9: return QStringLiteral("越权操作");
    case -10: return QStringLiteral("无法识别的错误");
    case -11: return QStringLiteral("请放卡…");
    case -12: return QStringLiteral("选取证/卡失败");
    case -13: return QStringLiteral("调用Qov_Orvalis.dll错误");
    case -14: return QStringLiteral("相片解码错误");
    case -16: return QStringLiteral("设备连接错误");
    default: return QString();
    }
}

QString GbkFieldText(const char* field, std::size_t width)
{
    return FromGbk(plat::text::FieldText(field, width));
}

CIDCard::CIDCard(ReaderApi api, QString configPath)
    : api_(std::move(api)), configPath_(configPath.isEmpty() ? ProgramFile(QStringLiteral("Config.ini")) : std::move(configPath))
{
    std::memset(&CardData, 0, sizeof CardData);
    Port = 0;
    LoadConfig();
    if (CheckReader() != 0) FindReader();
    InitReader();
}

bool CIDCard::LoadConfig()
{
    if (!QFileInfo::exists(configPath_)) return false;
    plat::text::IniFile ini(configPath_.toStdString());
    bool ok = ini.Load();
    if (ok) {
        PortType = FromGbk(ini.ReadString(kSection, "PortType", "_COM"));
        const std::optional<std::string> port = ini.Value(kSection, "Port");
        const std::optional<int> portValue = port ? plat::text::IniFile::ParseInteger(*port) : std::nullopt;
        if (portValue) {
            Port = *portValue;
            // Read and checked, not used further.
            ok = plat::text::IniFile::ParseInteger(ini.ReadString(kSection, "ManInputTime", "30")).has_value();
        } else {
            ok = false;
        }
    }
    if (!ok) MsgError(QStringLiteral("读取Config.ini文件错误!"));
    return ok;
}

void CIDCard::SaveConfig()
{
    plat::text::IniFile ini(configPath_.toStdString());
    ini.Load();  // keeps every other key; a missing file starts empty
    ini.WriteString(kSection, "PortType", ToGbk(PortType));
    ini.WriteInteger(kSection, "Port", Port);
    ini.Save(kPrivateFileMode);  // errors while saving are ignored
}

int CIDCard::CheckReader()
{
    int result = api_.OpenPort(Port);
    if (result == 0) result = api_.GetSAMStatus(Port, 0);
    SetReturnMessage(result);
    api_.ClosePort(Port);
    return result;
}

bool CIDCard::InitReader()
{
    if (CheckReader() != 0) return false;
    SaveConfig();
    if (Port < kFirstUsbPort) SetBaudRate(kSerialBaudRate);
    return true;
}

void CIDCard::SetBaudRate(unsigned int rate)
{
    if (api_.OpenPort(Port) == 0) {
        unsigned int current = 0;
        if (api_.GetCOMBaud(Port, &current) == 0) api_.SetCOMBaud(Port, current, rate);
    }
    api_.ClosePort(Port);
}

int CIDCard::FindReader()
{
    auto tryPort = [this](int port, const char* type) {
        if (api_.OpenPort(port) != 0) return false;  // not opened: nothing to close
        const int status = api_.GetSAMStatus(port, 0);
        api_.ClosePort(port);
        if (status != 0) return false;
        Port = port;
        PortType = QString::fromLatin1(type);
        return true;
    };
    for (int port = kFirstUsbPort; port <= kLastUsbPort; ++port)
        if (tryPort(port, "USB")) return port;
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        if (tryPort(port, "COM")) return port;
    return -1;
}

int CIDCard::ReadStrict()
{
    const int port = Port;  // a search below may change Port; the close goes to the port read from
    unsigned char find[4] = {};
    unsigned char select[8] = {};
    int result = api_.OpenPort(port);
    if (result == 0) result = api_.GetSAMStatus(port, 0);
    if (result == 0) result = api_.StartFindIDCard(port, find, 0);
    if (result == 0) result = api_.SelectIDCard(port, select, 0);
    if (result == 0) result = api_.ReadMsg(port, 0, &CardData);
    if (result != 0) {
        if (result == -1) FindReader();
        SetReturnMessage(result);
        api_.ClosePort(port);
        return result;
    }
    SetReturnMessage(0);
    ReadAppendedAddresses(port);
    api_.ClosePort(port);
    return 0;
}

int CIDCard::ReadContinuous()
{
    const int port = Port;
    int result = api_.OpenPort(port);
    if (result == 0) result = api_.GetSAMStatus(port, 0);
    if (result != 0) {
        SetReturnMessage(result);
        FindReader();
        api_.ClosePort(port);
        return result;
    }
    unsigned char find[4] = {};
    unsigned char select[8] = {};
    api_.StartFindIDCard(port, find, 0);
    api_.SelectIDCard(port, select, 0);
    result = api_.ReadMsg(port, 0, &CardData);
    if (result != 0) {
        SetReturnMessage(-11);
        api_.ClosePort(port);
        return result;
    }
    SetReturnMessage(0);
    ReadAppendedAddresses(port);
    api_.ClosePort(port);
    return 0;
}

void CIDCard::SetReturnMessage(int code)
{
    const QString text = StatusTextForCode(code);
    if (!text.isNull()) StatusText = text;
}

void CIDCard::ReadAppendedAddresses(int port)
{
    unsigned char buffer[kAppendedAddressBytes] = {};
    int length = 0;
    api_.ReadNewAppMsg(port, buffer, &length, 0);
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // Each slot is read within its own 70 bytes and ends at its first zero character.
        const std::u16string text = plat::text::Ucs2LeToUtf16(buffer + slot * kAppendedAddressSlotBytes,
                                                              kAppendedAddressSlotBytes);
        const std::string gbk = plat::text::CutGbk(plat::text::Utf16ToGbk(text), AddAddresses[slot].size() - 1);
        AddAddresses[slot].fill('\0');
        std::memcpy(AddAddresses[slot].data(), gbk.data(), gbk.size());
    }
}

QString CIDCard::AddAddressText(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(AddAddresses.size())) return QString();
    return GbkFieldText(AddAddresses[slot].data(), AddAddresses[slot].size());
}

CCardUse::CCardUse(ReaderApi api, QString configPath) : CIDCard(std::move(api), std::move(configPath))
{
    DisplayCounter = -1;
}

}  // namespace halvrest
