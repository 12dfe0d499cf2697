#pragma once
// A scripted, in-process card reader for tests: ports that answer, a card on the reader, queued
// result codes and card blocks per operation, and a log of every call.
#include "card-app/IDCard.h"

#include "platform/text/Encoding.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvrest::test {

class FakeReader {
public:
    enum class Op { OpenPort, ClosePort, GetSAMStatus, StartFindIDCard, SelectIDCard, ReadMsg, ReadNewAppMsg,
                    GetCOMBaud, SetCOMBaud, GetSAMIDToStr };
    struct Call {
        Op op;
        int port;
        unsigned int from = 0;  // SetCOMBaud: current rate
        unsigned int to = 0;    // SetCOMBaud: new rate
    };

    // Ports on which open and the security-module status answer 0.
    std::set<int> answering;
    // Whether a card lies on the reader (find, select and read succeed).
    bool cardPresent = false;
    // Block returned by a successful read when no queued block is left.
    CardTextData card{};
    // Blocks returned by successive successful reads, first in first out.
    std::deque<CardTextData> blocks;
    // Appended-address buffer handed out by Qov_ReadNewAppMsg.
    unsigned char appended[kAppendedAddressBytes] = {};
    unsigned int baud = 9600;
    std::string samId = "05.01-20240101-0000001-1234567890";
    std::vector<Call> calls;

    // Results returned by the next calls of op (one per call) before the default behaviour.
    void Queue(Op op, std::initializer_list<int> results)
    {
        for (int r : results) queued_[op].push_back(r);
    }

    // A UTF-8 text into appended-address slot 0..3 as UCS-2LE (cut to 70 bytes, no terminator when full).
    void SetAppended(int slot, const std::string& utf8)
    {
        const std::string bytes = plat::text::Utf16ToUcs2Le(plat::text::Utf8ToUtf16(utf8));
        unsigned char* dst = appended + slot * kAppendedAddressSlotBytes;
        std::memset(dst, 0, kAppendedAddressSlotBytes);
        std::memcpy(dst, bytes.data(), std::min(bytes.size(), kAppendedAddressSlotBytes));
    }

    // A card block from UTF-8 texts (converted to GBK, cut to the field widths).
    static CardTextData MakeBlock(const std::string& name, const std::string& sex, const std::string& nation,
                                  const std::string& born, const std::string& address, const std::string& idCardNo,
                                  const std::string& grantDept = "", const std::string& begin = "",
                                  const std::string& end = "", const std::string& photo = "")
    {
        CardTextData b{};
        auto set = [](char* field, std::size_t width, const std::string& utf8) {
            plat::text::SetField(field, width, plat::text::CutGbk(plat::text::Utf8ToGbk(utf8), width));
        };
        set(b.Name, sizeof b.Name, name);
        set(b.Sex, sizeof b.Sex, sex);
        set(b.Nation, sizeof b.Nation, nation);
        set(b.Born, sizeof b.Born, born);
        set(b.Address, sizeof b.Address, address);
        set(b.IdCardNo, sizeof b.IdCardNo, idCardNo);
        set(b.GrantDept, sizeof b.GrantDept, grantDept);
        set(b.UsefulLifeBegin, sizeof b.UsefulLifeBegin, begin);
        set(b.UsefulLifeEnd, sizeof b.UsefulLifeEnd, end);
        set(b.PhotoName, sizeof b.PhotoName, photo);
        return b;
    }

    ReaderApi Api()
    {
        ReaderApi api;
        api.OpenPort = [this](int port) {
            calls.push_back({Op::OpenPort, port});
            return Result(Op::OpenPort, answering.count(port) ? 0 : -1);
        };
        api.ClosePort = [this](int port) {
            calls.push_back({Op::ClosePort, port});
            return Result(Op::ClosePort, 0);
        };
        api.GetSAMStatus = [this](int port, int) {
            calls.push_back({Op::GetSAMStatus, port});
            return Result(Op::GetSAMStatus, answering.count(port) ? 0 : -1);
        };
        api.StartFindIDCard = [this](int port, unsigned char* out4, int) {
            calls.push_back({Op::StartFindIDCard, port});
            if (out4) std::memset(out4, 0x9f, 4);
            return Result(Op::StartFindIDCard, cardPresent ? 0 : -11);
        };
        api.SelectIDCard = [this](int port, unsigned char* out8, int) {
            calls.push_back({Op::SelectIDCard, port});
            if (out8) std::memset(out8, 0x90, 8);
            return Result(Op::SelectIDCard, cardPresent ? 0 : -12);
        };
        api.ReadMsg = [this](int port, int, CardTextData* out) {
            calls.push_back({Op::ReadMsg, port});
            const int r = Result(Op::ReadMsg, cardPresent ? 0 : -11);
            if (r == 0 && out) {
                if (!blocks.empty()) {
                    *out = blocks.front();
                    blocks.pop_front();
                } else {
                    *out = card;
                }
            }
            return r;
        };
        api.ReadNewAppMsg = [this](int port, unsigned char* out280, int* length, int) {
            calls.push_back({Op::ReadNewAppMsg, port});
            if (out280) std::memcpy(out280, appended, sizeof appended);
            if (length) *length = static_cast<int>(sizeof appended);
            return Result(Op::ReadNewAppMsg, 0);
        };
        api.GetCOMBaud = [this](int port, unsigned int* rate) {
            calls.push_back({Op::GetCOMBaud, port});
            const int r = Result(Op::GetCOMBaud, 0);
            if (r == 0 && rate) *rate = baud;
            return r;
        };
        api.SetCOMBaud = [this](int port, unsigned int from, unsigned int to) {
            calls.push_back({Op::SetCOMBaud, port, from, to});
            const int r = Result(Op::SetCOMBaud, 0);
            if (r == 0) baud = to;
            return r;
        };
        api.GetSAMIDToStr = [this](int port, char* out128, int) {
            calls.push_back({Op::GetSAMIDToStr, port});
            const int r = Result(Op::GetSAMIDToStr, 0);
            if (r == 0 && out128) {
                std::memset(out128, 0, kSamIdBytes);
                std::memcpy(out128, samId.data(), std::min(samId.size(), kSamIdBytes - 1));
            }
            return r;
        };
        return api;
    }

    // The calls as text, e.g. "Open 3, SAM 3, Close 3".
    std::string Log() const
    {
        std::string s;
        for (const Call& c : calls) {
            if (!s.empty()) s += ", ";
            s += Name(c.op) + " " + std::to_string(c.port);
            if (c.op == Op::SetCOMBaud) s += " " + std::to_string(c.from) + "->" + std::to_string(c.to);
        }
        return s;
    }

    // Ports of the calls of one operation, in order.
    std::vector<int> PortsOf(Op op) const
    {
        std::vector<int> ports;
        for (const Call& c : calls)
            if (c.op == op) ports.push_back(c.port);
        return ports;
    }

    static std::string Name(Op op)
    {
        switch (op) {
        case Op::OpenPort: return "Open";
        case Op::ClosePort: return "Close";
        case Op::GetSAMStatus: return "SAM";
        case Op::StartFindIDCard: return "Find";
        case Op::SelectIDCard: return "Select";
        case Op::ReadMsg: return "Read";
        case Op::ReadNewAppMsg: return "AppMsg";
        case Op::GetCOMBaud: return "GetBaud";
        case Op::SetCOMBaud: return "SetBaud";
        case Op::GetSAMIDToStr: return "SamId";
        }
        return "?";
    }

private:
    int Result(Op op, int fallback)
    {
        auto it = queued_.find(op);
        if (it == queued_.end() || it->second.empty()) return fallback;
        const int r = it->second.front();
        it->second.pop_front();
        return r;
    }

    std::map<Op, std::deque<int>> queued_;
};

}  // namespace halvrest::test
