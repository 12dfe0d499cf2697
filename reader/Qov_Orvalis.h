#pragma once
// The card reader library: ten operations, each returning 0 on success.
// Ports 1-16 are serial readers, 1001-1008 USB readers.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One card's holder record: fixed-width GBK fields, each ending at its first NUL or at the field end.
struct CardTextData {
    char Name[32];
    char Sex[4];
    char Nation[6];
    char Born[18];
    char Address[72];
    char IdCardNo[38];
    char GrantDept[32];
    char UsefulLifeBegin[18];
    char UsefulLifeEnd[18];
    char Reserved[38];
    char PhotoName[255];
};
#pragma pack(pop)

static_assert(sizeof(CardTextData) == 531, "CardTextData is 531 bytes");
static_assert(offsetof(CardTextData, Sex) == 32);
static_assert(offsetof(CardTextData, Nation) == 36);
static_assert(offsetof(CardTextData, Born) == 42);
static_assert(offsetof(CardTextData, Address) == 60);
static_assert(offsetof(CardTextData, IdCardNo) == 132);
static_assert(offsetof(CardTextData, GrantDept) == 170);
static_assert(offsetof(CardTextData, UsefulLifeBegin) == 202);
static_assert(offsetof(CardTextData, UsefulLifeEnd) == 220);
static_assert(offsetof(CardTextData, Reserved) == 238);
static_assert(offsetof(CardTextData, PhotoName) == 276);

// Appended-address buffer: four slots of 70 bytes, UCS-2LE, at most 35 characters each, zero-padded.
constexpr std::size_t kAppendedAddressBytes = 280;
constexpr std::size_t kAppendedAddressSlotBytes = 70;
// Security-module id buffer.
constexpr std::size_t kSamIdBytes = 128;

// Exported with default visibility whatever the build's default is.
#if defined(__GNUC__)
#define QOV_API __attribute__((visibility("default")))
#else
#define QOV_API
#endif

// Results: 0 success; -1 no reader answers on the port; other negative codes as listed in README.md.
extern "C" {
QOV_API int Qov_OpenPort(int port);
QOV_API int Qov_ClosePort(int port);
QOV_API int Qov_GetSAMStatus(int port, int reserved);
QOV_API int Qov_StartFindIDCard(int port, unsigned char* out4, int reserved);
QOV_API int Qov_SelectIDCard(int port, unsigned char* out8, int reserved);
QOV_API int Qov_ReadMsg(int port, int reserved, CardTextData* out);
QOV_API int Qov_ReadNewAppMsg(int port, unsigned char* out280, int* outLength, int reserved);
QOV_API int Qov_GetCOMBaud(int port, unsigned int* rate);
QOV_API int Qov_SetCOMBaud(int port, unsigned int currentRate, unsigned int newRate);
QOV_API int Qov_GetSAMIDToStr(int port, char* out128, int reserved);
}
