#pragma once
// A card reader for benchmarks that answers every call at once with one card block (photo from a
// file), its ID number given anew for every read: the tick's cost without the reader's own time.
#include "card-app/IDCard.h"
#include "platform/text/Encoding.h"

#include <QString>

#include <cstring>
#include <functional>

namespace halvrest::bench {

inline void SetCardField(char* field, std::size_t width, const QString& text)
{
    plat::text::SetField(field, width, plat::text::Utf8ToGbk(text.toStdString()));
}

// A holder's block with the photo at photoPath (the ID number is set by the reader at each read).
inline CardTextData BenchCard(const QString& photoPath)
{
    CardTextData card{};
    SetCardField(card.Name, sizeof card.Name, QStringLiteral("张 三"));
    SetCardField(card.Sex, sizeof card.Sex, QStringLiteral("1"));
    SetCardField(card.Nation, sizeof card.Nation, QStringLiteral("01"));
    SetCardField(card.Born, sizeof card.Born, QStringLiteral("19491231"));
    SetCardField(card.Address, sizeof card.Address, QStringLiteral("北京市朝阳区建国路1号"));
    SetCardField(card.GrantDept, sizeof card.GrantDept, QStringLiteral("北京市公安局朝阳分局"));
    SetCardField(card.UsefulLifeBegin, sizeof card.UsefulLifeBegin, QStringLiteral("20100101"));
    SetCardField(card.UsefulLifeEnd, sizeof card.UsefulLifeEnd, QStringLiteral("20300101"));
    SetCardField(card.PhotoName, sizeof card.PhotoName, photoPath);
    return card;
}

// The reader: every call succeeds; a read gives card with the ID number nextId() returns.
inline ReaderApi InstantReader(const CardTextData& card, std::function<QString()> nextId)
{
    ReaderApi api;
    api.OpenPort = [](int) { return 0; };
    api.ClosePort = [](int) { return 0; };
    api.GetSAMStatus = [](int, int) { return 0; };
    api.StartFindIDCard = [](int, unsigned char*, int) { return 0; };
    api.SelectIDCard = [](int, unsigned char*, int) { return 0; };
    api.ReadMsg = [card, nextId](int, int, CardTextData* out) {
        *out = card;
        SetCardField(out->IdCardNo, sizeof out->IdCardNo, nextId());
        return 0;
    };
    api.ReadNewAppMsg = [](int, unsigned char* out, int* length, int) {
        std::memset(out, 0, kAppendedAddressBytes);
        *length = 0;
        return 0;
    };
    api.GetCOMBaud = [](int, unsigned int* rate) {
        *rate = 115200;
        return 0;
    };
    api.SetCOMBaud = [](int, unsigned int, unsigned int) { return 0; };
    api.GetSAMIDToStr = [](int, char*, int) { return 0; };
    return api;
}

}  // namespace halvrest::bench
