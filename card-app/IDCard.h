#pragma once
// The station's object around the reader library: reader settings, reader search, serial speed,
// strict and continuous reads, the last card block, appended addresses and a status text.
#include "reader/Qov_Orvalis.h"

#include <QString>

#include <array>
#include <functional>

namespace halvrest {

// The ten reader operations. The default table calls the library's own functions; tests put
// a scripted fake in its place.
struct ReaderApi {
    std::function<int(int port)> OpenPort;
    std::function<int(int port)> ClosePort;
    std::function<int(int port, int reserved)> GetSAMStatus;
    std::function<int(int port, unsigned char* out4, int reserved)> StartFindIDCard;
    std::function<int(int port, unsigned char* out8, int reserved)> SelectIDCard;
    std::function<int(int port, int reserved, CardTextData* out)> ReadMsg;
    std::function<int(int port, unsigned char* out280, int* outLength, int reserved)> ReadNewAppMsg;
    std::function<int(int port, unsigned int* rate)> GetCOMBaud;
    std::function<int(int port, unsigned int currentRate, unsigned int newRate)> SetCOMBaud;
    std::function<int(int port, char* out128, int reserved)> GetSAMIDToStr;
};
// The table of the real library functions.
ReaderApi RealReaderApi();

// Four slots of 71 bytes, each GBK text ending at a NUL.
using TAddAddresses = std::array<std::array<char, 71>, 4>;

constexpr int kFirstUsbPort = 1001;
constexpr int kLastUsbPort = 1008;
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 16;
constexpr unsigned int kSerialBaudRate = 115200;

// Status text of a result code; empty (null) for a code that has none.
QString StatusTextForCode(int code);
// Text of a GBK field of fixed width (up to its first NUL or its end) as a Qt string.
QString GbkFieldText(const char* field, std::size_t width);
template <std::size_t N>
QString GbkFieldText(const char (&field)[N]) { return GbkFieldText(field, N); }

class CIDCard {
public:
    // Runs the construction sequence: zero CardData, Port 0, LoadConfig, CheckReader, FindReader
    // when that fails, InitReader. configPath empty: ProgramFile("Config.ini").
    explicit CIDCard(ReaderApi api = RealReaderApi(), QString configPath = QString());
    virtual ~CIDCard() = default;
    CIDCard(const CIDCard&) = delete;
    CIDCard& operator=(const CIDCard&) = delete;

    TAddAddresses AddAddresses{};
    QString PortType;  // "USB" or "COM" once found; else the settings file's value
    int Port = 0;
    QString StatusText;
    CardTextData CardData{};

    bool LoadConfig();
    void SaveConfig();
    int CheckReader();
    bool InitReader();
    void SetBaudRate(unsigned int rate);
    int FindReader();
    int ReadStrict();
    int ReadContinuous();
    void SetReturnMessage(int code);

    // Slot 0..3 of AddAddresses as a Qt string.
    QString AddAddressText(int slot) const;
    const QString& ConfigPath() const { return configPath_; }
    ReaderApi& Api() { return api_; }

private:
    void ReadAppendedAddresses(int port);

    ReaderApi api_;
    QString configPath_;
};

class CCardUse : public CIDCard {
public:
    explicit CCardUse(ReaderApi api = RealReaderApi(), QString configPath = QString());

    int DisplayCounter = -1;   // seconds since the shown card was read; -1: no card shown
    bool Blacklisted = false;  // whether the card shown last is on the blacklist
};

}  // namespace halvrest
