// The reader library over the simulated reader of a card-deck folder (see Deck.h and README.md).
#include "reader/Qov_Orvalis.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "platform/text/Encoding.h"
#include "reader/Deck.h"

namespace {

std::mutex g_mutex;
std::set<int> g_openPorts;

// The photo path and its folder, prepared for a signal handler: two slots, the one in use named
// by `current` (-1: none), so that a handler never reads a slot being written. Only the process
// that wrote the photo removes it (a forked child keeps the parent's slots).
struct SignalPhoto {
    char path[2][sizeof(CardTextData::PhotoName)];
    char folder[2][sizeof(CardTextData::PhotoName)];
    std::atomic<int> current{-1};
    std::atomic<pid_t> owner{0};
};
SignalPhoto g_signalPhoto;

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: unlinks the prepared photo and its folder when empty, then ends the process
// by the same signal with its default action.
void RemovePhotoOnSignal(int sig)
{
    const int saved = errno;
    const int i = g_signalPhoto.current.load(std::memory_order_acquire);
    if (i >= 0 && g_signalPhoto.owner.load(std::memory_order_relaxed) == ::getpid()) {
        ::unlink(g_signalPhoto.path[i]);
        ::rmdir(g_signalPhoto.folder[i]);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = saved;
    ::raise(sig);  // delivered with the default action once this handler returns
}

// Installs the handler for the signals the process leaves at their default action (ending it);
// a signal the program ignores or handles itself is left alone: a program that handles it ends
// through its normal exit, where the photo is removed too. Called once, under the call lock.
void InstallSignalCleanup()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = RemovePhotoOnSignal;
        sigemptyset(&act.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&act.sa_mask, other);
        ::sigaction(sig, &act, nullptr);
    }
}

// The photo file this process wrote last. Removed, with its folder when that is then empty, when the
// process exits, when the library is unloaded, or on SIGTERM, SIGINT or SIGHUP (see
// InstallSignalCleanup). Callers read the photo after closing the port, so closing leaves it in
// place; the next card overwrites it.
struct PhotoLeftover {
    std::string path;
    ~PhotoLeftover()
    {
        Remove();
        // The library may be unloaded: its handler must not stay installed.
        for (int sig : kCleanupSignals) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == RemovePhotoOnSignal)
                ::signal(sig, SIG_DFL);
        }
    }
    void Set(const std::string& photo)
    {
        path = photo;
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash != std::string::npos && slash > 0 ? path.substr(0, slash) : std::string();
        if (path.size() >= sizeof g_signalPhoto.path[0]) return;  // WritePhoto keeps paths shorter
        const int next = g_signalPhoto.current.load(std::memory_order_relaxed) == 0 ? 1 : 0;
        std::memcpy(g_signalPhoto.path[next], path.c_str(), path.size() + 1);
        std::memcpy(g_signalPhoto.folder[next], folder.c_str(), folder.size() + 1);
        g_signalPhoto.owner.store(::getpid(), std::memory_order_relaxed);
        g_signalPhoto.current.store(next, std::memory_order_release);
        InstallSignalCleanup();
    }
    void Remove()
    {
        g_signalPhoto.current.store(-1, std::memory_order_release);
        if (path.empty()) return;
        ::unlink(path.c_str());
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) ::rmdir(path.substr(0, slash).c_str());
        path.clear();
    }
};
PhotoLeftover g_photo;

// One call: logs itself on the way out and answers the checks every port operation shares.
class Call {
public:
    Call(const char* op, int port, std::string args = {})
        : lock_(g_mutex), deck_(qov::DeckFolder()), op_(op), port_(port), args_(std::move(args)) {}
    ~Call() { Log(); }

    const std::string& Deck() const { return deck_; }
    void SetArgs(std::string args) { args_ = std::move(args); }
    void SetDetail(std::string detail) { detail_ = std::move(detail); }

    // An injected result, or one of the answers every operation on a port starts with:
    // no reader on the port, or the port not open.
    std::optional<int> Precheck(bool needOpen)
    {
        if (auto f = qov::TakeFault(deck_, op_, port_)) return *f;
        if (!Answers()) return int(qov::kNoReader);
        if (needOpen && !g_openPorts.count(port_)) return int(qov::kConnectFailed);
        return std::nullopt;
    }

    bool Answers()
    {
        if (!qov::IsValidPort(port_)) return false;
        config_ = qov::LoadReaderConfig(deck_);
        return config_.present && std::find(config_.ports.begin(), config_.ports.end(), port_) != config_.ports.end();
    }

    const qov::ReaderConfig& Config() const { return config_; }

    int Result(int r)
    {
        result_ = r;
        return r;
    }

private:
    void Log()
    {
        if (::access(deck_.c_str(), W_OK) != 0) return;
        std::string line = std::string(op_) + " " + std::to_string(port_);
        if (!args_.empty()) line += " " + args_;
        line += " = " + std::to_string(result_);
        if (!detail_.empty()) line += " " + detail_;
        qov::AppendCallLog(deck_, line);
    }

    std::lock_guard<std::mutex> lock_;
    std::string deck_;
    const char* op_;
    int port_;
    std::string args_;
    std::string detail_;
    int result_ = 0;
    qov::ReaderConfig config_;
};

// The card on the reader, checked for the card operations: security module first, then the slot.
int CardPresent(Call& call, int noCardCode, std::string& card)
{
    if (call.Config().samStatus != 0) return call.Config().samStatus;
    card = qov::ReadSlot(call.Deck());
    return card.empty() ? noCardCode : int(qov::kOk);
}

// Writes the card's photo as a 24-bit bitmap into the private photo folder; returns its path.
int WritePhoto(const std::string& deck, const std::string& source, std::string& path)
{
    if (source.empty() || qov::PhotoMissingFault(deck)) return qov::kPhotoDecodeError;
    auto bmp = qov::ReadBmp(source);
    if (!bmp) return qov::kPhotoDecodeError;
    std::string folder = qov::PhotoFolder();
    if (folder.empty()) return qov::kUnknownError;
    path = folder + "/photo-" + std::to_string(::getpid()) + ".bmp";
    if (path.size() >= sizeof(CardTextData::PhotoName)) return qov::kUnknownError;  // keep a NUL after it
    if (!qov::WriteFileAtomic(path, qov::EncodeBmp24(*bmp), 0600)) return qov::kUnknownError;
    g_photo.Set(path);
    return qov::kOk;
}

}  // namespace

extern "C" {

int Qov_OpenPort(int port)
{
    Call call("OpenPort", port);
    if (auto r = call.Precheck(false)) return call.Result(*r);
    g_openPorts.insert(port);
    return call.Result(qov::kOk);
}

int Qov_ClosePort(int port)
{
    Call call("ClosePort", port);
    if (auto f = qov::TakeFault(call.Deck(), "ClosePort", port)) return call.Result(*f);
    // Closing works also when the reader has gone away meanwhile.
    if (g_openPorts.erase(port) == 0) return call.Result(qov::kConnectFailed);
    return call.Result(qov::kOk);
}

int Qov_GetSAMStatus(int port, int reserved)
{
    Call call("GetSAMStatus", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    return call.Result(call.Config().samStatus);
}

int Qov_StartFindIDCard(int port, unsigned char* out4, int reserved)
{
    Call call("StartFindIDCard", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (!out4) return call.Result(qov::kBadCommand);
    std::string card;
    if (int r = CardPresent(call, qov::kNoCard, card)) return call.Result(r);
    call.SetArgs(card);
    if (qov::SlotSelected(call.Deck())) return call.Result(qov::kNoCard);
    std::memset(out4, 0, 4);
    return call.Result(qov::kOk);
}

int Qov_SelectIDCard(int port, unsigned char* out8, int reserved)
{
    Call call("SelectIDCard", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (!out8) return call.Result(qov::kBadCommand);
    std::string card;
    if (int r = CardPresent(call, qov::kSelectFailed, card)) return call.Result(r);
    call.SetArgs(card);
    qov::MarkSlotSelected(call.Deck(), card);
    std::memset(out8, 0, 8);
    return call.Result(qov::kOk);
}

int Qov_ReadMsg(int port, int reserved, CardTextData* out)
{
    Call call("ReadMsg", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (!out) return call.Result(qov::kBadCommand);
    std::string name;
    if (int r = CardPresent(call, qov::kSelectFailed, name)) return call.Result(r);
    call.SetArgs(name);
    qov::CardRecord card;
    if (int r = qov::LoadCard(call.Deck(), name, card)) return call.Result(r);
    std::string photo;
    if (int r = WritePhoto(call.Deck(), card.photoPath, photo)) return call.Result(r);
    plat::text::SetField(card.block.PhotoName, sizeof card.block.PhotoName, photo);
    std::memcpy(out, &card.block, sizeof card.block);
    return call.Result(qov::kOk);
}

int Qov_ReadNewAppMsg(int port, unsigned char* out280, int* outLength, int reserved)
{
    Call call("ReadNewAppMsg", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (!out280) return call.Result(qov::kBadCommand);
    std::string name;
    if (int r = CardPresent(call, qov::kSelectFailed, name)) return call.Result(r);
    call.SetArgs(name);
    qov::CardRecord card;
    if (int r = qov::LoadCard(call.Deck(), name, card)) return call.Result(r);
    std::memcpy(out280, card.appended, kAppendedAddressBytes);
    if (outLength) *outLength = card.appendedCount * static_cast<int>(kAppendedAddressSlotBytes);
    return call.Result(card.appendedCount == 0 ? int(qov::kNoContent) : int(qov::kOk));
}

int Qov_GetCOMBaud(int port, unsigned int* rate)
{
    Call call("GetCOMBaud", port);
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (qov::IsUsbPort(port)) return call.Result(qov::kSerialOnly);
    if (!rate) return call.Result(qov::kBadCommand);
    *rate = call.Config().baud;
    call.SetDetail(std::to_string(*rate));
    return call.Result(qov::kOk);
}

int Qov_SetCOMBaud(int port, unsigned int currentRate, unsigned int newRate)
{
    Call call("SetCOMBaud", port, std::to_string(currentRate) + " " + std::to_string(newRate));
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (qov::IsUsbPort(port)) return call.Result(qov::kSerialOnly);
    // The reader only understands commands sent at its present rate.
    if (currentRate != call.Config().baud) return call.Result(qov::kTransferError);
    static const unsigned int rates[] = {9600, 19200, 38400, 57600, 115200};
    if (std::find(std::begin(rates), std::end(rates), newRate) == std::end(rates))
        return call.Result(qov::kBadCommand);
    if (!qov::SaveBaud(call.Deck(), newRate)) return call.Result(qov::kUnknownError);
    return call.Result(qov::kOk);
}

int Qov_GetSAMIDToStr(int port, char* out128, int reserved)
{
    Call call("GetSAMIDToStr", port);
    (void)reserved;
    if (auto r = call.Precheck(true)) return call.Result(*r);
    if (!out128) return call.Result(qov::kBadCommand);
    if (call.Config().samStatus != 0) return call.Result(call.Config().samStatus);
    std::string id = plat::text::CutGbk(plat::text::Utf8ToGbk(call.Config().samId), kSamIdBytes - 1);
    std::memset(out128, 0, kSamIdBytes);
    std::memcpy(out128, id.data(), id.size());
    return call.Result(qov::kOk);
}

}  // extern "C"
