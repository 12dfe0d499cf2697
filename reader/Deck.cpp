#include "reader/Deck.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/AtomicFile.h"
#include "platform/text/Encoding.h"
#include "platform/text/IniFile.h"

namespace qov {
namespace {

constexpr const char* kReaderSection = "Reader";
constexpr const char* kCardSection = "Card";
constexpr std::size_t kCallLogLimit = 1u << 20;

std::string Trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::optional<long> ParseLong(std::string_view s)
{
    std::string t = Trim(s);
    if (t.empty()) return std::nullopt;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i >= t.size() || t.size() > 11) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::strtol(t.c_str(), nullptr, 10);
}

std::vector<std::string> Tokens(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == ';')) ++i;
        std::size_t b = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == ';')) ++i;
        if (i > b) out.emplace_back(s.substr(b, i - b));
    }
    return out;
}

// A path inside the deck from a relative name in a deck file; empty when it would leave the deck.
std::string DeckPath(const std::string& deck, const std::string& rel)
{
    if (rel.empty() || rel[0] == '/') return {};
    std::size_t b = 0;
    while (b <= rel.size()) {
        std::size_t e = rel.find('/', b);
        if (e == std::string::npos) e = rel.size();
        if (rel.compare(b, e - b, "..") == 0 && e - b == 2) return {};
        b = e + 1;
    }
    return deck + "/" + rel;
}

std::uint32_t U32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t U16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

void Put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put16(std::string& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A folder is private when it is a real folder (not a link), owned by us and closed to others.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

struct FaultLine {
    std::string op;
    int port = 0;  // 0: any port
    int code = 0;
    int count = -1;  // -1: every time
};

std::optional<FaultLine> ParseFault(const std::string& line)
{
    auto tok = Tokens(line);
    if (tok.size() < 2 || tok.size() > 3) return std::nullopt;
    FaultLine f;
    std::string op = tok[0];
    std::size_t at = op.find('@');
    if (at != std::string::npos) {
        auto p = ParseLong(op.substr(at + 1));
        if (!p) return std::nullopt;
        f.port = static_cast<int>(*p);
        op.resize(at);
    }
    if (op.size() > 4 && SameNameNoCase(op.substr(0, 4), "qov_")) op.erase(0, 4);
    if (op.empty()) return std::nullopt;
    f.op = op;
    auto code = ParseLong(tok[1]);
    if (!code) return std::nullopt;
    f.code = static_cast<int>(*code);
    if (tok.size() == 3) {
        if (tok[2].size() < 2 || (tok[2][0] != 'x' && tok[2][0] != 'X')) return std::nullopt;
        auto n = ParseLong(tok[2].substr(1));
        if (!n || *n < 1) return std::nullopt;
        f.count = static_cast<int>(*n);
    }
    return f;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        std::string l = text.substr(b, e - b);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        b = e + 1;
    }
    return lines;
}

}  // namespace

std::string ExeFolder()
{
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<std::size_t>(n));
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string DeckFolder()
{
    const char* env = std::getenv("HALVREST_READER_DECK");
    if (env && *env) {
        std::string d = env;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d;
    }
    return ExeFolder() + "/reader";
}

bool IsValidCardName(std::string_view name)
{
    if (name.empty() || name.size() > 100 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool IsValidPort(int port)
{
    return (port >= 1 && port <= 16) || (port >= 1001 && port <= 1008);
}

bool IsUsbPort(int port)
{
    return port >= 1001 && port <= 1008;
}

std::optional<std::vector<int>> ParsePorts(std::string_view text)
{
    std::vector<int> ports;
    for (const std::string& t : Tokens(text)) {
        std::size_t dash = t.find('-', 1);
        long a, b;
        if (dash != std::string::npos) {
            auto x = ParseLong(t.substr(0, dash));
            auto y = ParseLong(t.substr(dash + 1));
            if (!x || !y || *x > *y) return std::nullopt;
            a = *x;
            b = *y;
        } else {
            auto x = ParseLong(t);
            if (!x) return std::nullopt;
            a = b = *x;
        }
        for (long p = a; p <= b; ++p) {
            if (!IsValidPort(static_cast<int>(p))) return std::nullopt;
            ports.push_back(static_cast<int>(p));
        }
    }
    return ports;
}

ReaderConfig LoadReaderConfig(const std::string& deck)
{
    ReaderConfig cfg;
    plat::text::IniFile ini(deck + "/reader.ini");
    if (!ini.Exists() || !ini.Load()) return cfg;
    cfg.present = true;
    // A malformed port list answers on no port rather than on a guessed one.
    if (auto ports = ParsePorts(ini.ReadString(kReaderSection, "Ports", ""))) cfg.ports = *ports;
    if (auto s = ParseLong(ini.ReadString(kReaderSection, "SAMStatus", "0"))) cfg.samStatus = static_cast<int>(*s);
    cfg.samId = ini.ReadString(kReaderSection, "SAMID", "");
    if (auto b = ParseLong(ini.ReadString(kReaderSection, "Baud", "9600")); b && *b > 0)
        cfg.baud = static_cast<unsigned int>(*b);
    return cfg;
}

bool SaveBaud(const std::string& deck, unsigned int baud)
{
    plat::text::IniFile ini(deck + "/reader.ini");
    if (!ini.Load()) return false;
    ini.WriteString(kReaderSection, "Baud", std::to_string(baud));
    return ini.Save();
}

std::string ReadSlot(const std::string& deck)
{
    auto text = ReadFile(deck + "/slot", 4096);
    if (!text) return {};
    std::size_t nl = text->find('\n');
    return Trim(text->substr(0, nl));
}

bool WriteSlot(const std::string& deck, const std::string& name)
{
    return WriteFileAtomic(deck + "/slot", name.empty() ? std::string() : name + "\n");
}

bool SlotSelected(const std::string& deck)
{
    auto text = ReadFile(deck + "/slot", 4096);
    if (!text) return false;
    std::size_t nl = text->find('\n');
    return nl != std::string::npos && Trim(text->substr(nl + 1)).rfind("selected", 0) == 0;
}

bool MarkSlotSelected(const std::string& deck, const std::string& name)
{
    return WriteFileAtomic(deck + "/slot", name + "\nselected\n");
}

std::optional<int> TakeFault(const std::string& deck, std::string_view op, int port)
{
    const std::string path = deck + "/faults";
    auto text = ReadFile(path, 1u << 20);
    if (!text) return std::nullopt;
    std::vector<std::string> lines = SplitLines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t = Trim(lines[i]);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        auto f = ParseFault(t);
        if (!f || !SameNameNoCase(f->op, op) || (f->port != 0 && f->port != port)) continue;
        if (f->count > 0) {
            std::string rest;
            std::string prefix = t.substr(0, t.find_last_of(" \t"));
            for (std::size_t k = 0; k < lines.size(); ++k) {
                if (k == i) {
                    if (f->count > 1) rest += prefix + " x" + std::to_string(f->count - 1) + "\n";
                } else {
                    rest += lines[k] + "\n";
                }
            }
            WriteFileAtomic(path, rest);
        }
        return f->code;
    }
    return std::nullopt;
}

bool PhotoMissingFault(const std::string& deck)
{
    auto text = ReadFile(deck + "/faults", 1u << 20);
    if (!text) return false;
    for (const std::string& l : SplitLines(*text)) {
        std::string t = Trim(l);
        std::string compact;
        for (char c : t)
            if (c != ' ' && c != '\t') compact += c;
        if (SameNameNoCase(compact, "photo=missing")) return true;
    }
    return false;
}

int LoadCard(const std::string& deck, const std::string& name, CardRecord& card)
{
    card = CardRecord{};
    if (!IsValidCardName(name)) return kTransferError;
    plat::text::IniFile ini(deck + "/cards/" + name + ".ini");
    if (!ini.Exists() || !ini.Load()) return kTransferError;

    std::string raw = ini.ReadString(kCardSection, "Raw", "");
    if (!raw.empty()) {
        std::string rawPath = DeckPath(deck, raw);
        auto bytes = rawPath.empty() ? std::nullopt : ReadFile(rawPath, 4096);
        if (!bytes || bytes->size() != sizeof(CardTextData)) return kTransferError;
        std::memcpy(&card.block, bytes->data(), offsetof(CardTextData, PhotoName));
    } else {
        struct Field {
            const char* key;
            char* dest;
            std::size_t width;
        };
        CardTextData& b = card.block;
        const Field fields[] = {
            {"Name", b.Name, sizeof b.Name},
            {"Sex", b.Sex, sizeof b.Sex},
            {"Nation", b.Nation, sizeof b.Nation},
            {"Born", b.Born, sizeof b.Born},
            {"Address", b.Address, sizeof b.Address},
            {"IdCardNo", b.IdCardNo, sizeof b.IdCardNo},
            {"GrantDept", b.GrantDept, sizeof b.GrantDept},
            {"UsefulLifeBegin", b.UsefulLifeBegin, sizeof b.UsefulLifeBegin},
            {"UsefulLifeEnd", b.UsefulLifeEnd, sizeof b.UsefulLifeEnd},
        };
        for (const Field& f : fields) {
            std::string value = ini.ReadString(kCardSection, f.key, "");
            if (value.empty()) return kNoContent;
            bool lossless = true;
            std::string gbk = plat::text::Utf8ToGbk(value, &lossless);
            if (!lossless || gbk.size() > f.width) return kTransferError;
            plat::text::SetField(f.dest, f.width, gbk);
        }
    }

    for (int slot = 0; slot < 4; ++slot) {
        std::string value = ini.ReadString(kCardSection, "AddAddress" + std::to_string(slot + 1), "");
        if (value.empty()) continue;
        bool lossless = true;
        plat::text::Utf8ToGbk(value, &lossless);  // only characters a card can carry
        std::u16string text = plat::text::Utf8ToUtf16(value);
        if (!lossless || text.size() > kAppendedAddressSlotBytes / 2) return kTransferError;
        std::string bytes = plat::text::Utf16ToUcs2Le(text);
        std::memcpy(card.appended + slot * kAppendedAddressSlotBytes, bytes.data(), bytes.size());
        card.appendedCount = slot + 1;
    }

    std::string photo = ini.ReadString(kCardSection, "Photo", "");
    if (!photo.empty()) card.photoPath = DeckPath(deck, photo);
    return kOk;
}

void Bitmap::Set(int x, int y, std::uint32_t rgb)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    bgr[at] = static_cast<std::uint8_t>(rgb & 0xFF);
    bgr[at + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    bgr[at + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
}

std::optional<Bitmap> DecodeBmp(const std::string& b)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    std::uint32_t offBits = U32(b, 10);
    std::uint32_t hdr = U32(b, 14);
    if (hdr < 40 || 14 + static_cast<std::size_t>(hdr) > b.size()) return std::nullopt;
    auto width = static_cast<std::int32_t>(U32(b, 18));
    auto height = static_cast<std::int32_t>(U32(b, 22));
    std::uint16_t planes = U16(b, 26);
    std::uint16_t bpp = U16(b, 28);
    std::uint32_t compression = U32(b, 30);
    if (planes != 1 || (bpp != 24 && bpp != 32)) return std::nullopt;
    if (!(compression == 0 || (compression == 3 && bpp == 32))) return std::nullopt;
    bool topDown = height < 0;
    std::int64_t h = topDown ? -static_cast<std::int64_t>(height) : height;
    if (width < 1 || width > 4096 || h < 1 || h > 4096) return std::nullopt;
    std::size_t rowSize = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    if (offBits < 14 + hdr || offBits > b.size() || rowSize * h > b.size() - offBits) return std::nullopt;
    Bitmap bmp;
    bmp.width = width;
    bmp.height = static_cast<int>(h);
    bmp.bgr.resize(static_cast<std::size_t>(width) * h * 3);
    const std::size_t step = bpp / 8;
    for (std::int64_t y = 0; y < h; ++y) {
        std::int64_t srcRow = topDown ? y : h - 1 - y;
        const char* src = b.data() + offBits + rowSize * srcRow;
        std::uint8_t* dst = bmp.bgr.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::int32_t x = 0; x < width; ++x)
            std::memcpy(dst + x * 3, src + x * step, 3);
    }
    return bmp;
}

std::optional<Bitmap> ReadBmp(const std::string& path)
{
    auto bytes = ReadFile(path, 80u << 20);
    if (!bytes) return std::nullopt;
    return DecodeBmp(*bytes);
}

std::string EncodeBmp24(const Bitmap& bmp)
{
    const std::size_t rowSize = ((static_cast<std::size_t>(bmp.width) * 24 + 31) / 32) * 4;
    const std::size_t imageSize = rowSize * bmp.height;
    std::string out(54 + imageSize, '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    Put32(out, 10, 54);
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<std::uint32_t>(bmp.width));
    Put32(out, 22, static_cast<std::uint32_t>(bmp.height));
    Put16(out, 26, 1);
    Put16(out, 28, 24);
    Put32(out, 34, static_cast<std::uint32_t>(imageSize));
    Put32(out, 38, 3780);  // 96 dpi
    Put32(out, 42, 3780);
    for (int y = 0; y < bmp.height; ++y)
        std::memcpy(out.data() + 54 + rowSize * (bmp.height - 1 - y),
                    bmp.bgr.data() + static_cast<std::size_t>(y) * bmp.width * 3,
                    static_cast<std::size_t>(bmp.width) * 3);
    return out;
}

std::string PhotoFolder()
{
    static std::mutex m;
    static std::string folder;
    std::lock_guard<std::mutex> lock(m);
    if (!folder.empty() && IsPrivateFolder(folder)) return folder;
    folder.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string dir = std::string(runtime) + "/qov-orvalis";
        if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
            if (IsPrivateFolder(dir)) {
                folder = dir;
                return folder;
            }
        }
    }
    // mkdtemp makes a new folder with mode 0700 that nobody else can have prepared.
    std::string tmpl = "/tmp/qov-orvalis-" + std::to_string(::geteuid()) + "-XXXXXX";
    if (::mkdtemp(tmpl.data())) folder = tmpl;
    return folder;
}

std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned int mode)
{
    return plat::file::WriteFileAtomic(path, data, static_cast<mode_t>(mode));
}

void AppendCallLog(const std::string& deck, const std::string& line)
{
    const std::string path = deck + "/calls.log";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > kCallLogLimit)
        ::rename(path.c_str(), (path + ".1").c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t n = ::write(fd, l.data(), l.size());
    (void)n;
    ::close(fd);
}

char IdCheckCharacter(std::string_view first17)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    if (first17.size() != 17) return '\0';
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        if (first17[i] < '0' || first17[i] > '9') return '\0';
        sum += (first17[i] - '0') * weights[i];
    }
    return checks[sum % 11];
}

bool IdNumberValid(std::string_view id)
{
    if (id.size() != 18) return false;
    char c = IdCheckCharacter(id.substr(0, 17));
    return c != '\0' && (id[17] == c || (c == 'X' && id[17] == 'x'));
}

}  // namespace qov
