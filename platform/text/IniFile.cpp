#include "platform/text/IniFile.h"

#include "platform/file/AtomicFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::text {
namespace {

std::string Trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The process's umask, read without changing it (Linux reports it in /proc/self/status).
mode_t CurrentUmask()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

bool IniFile::Exists() const
{
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IniFile::Load()
{
    lines_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    SetText(ss.str());
    return true;
}

void IniFile::SetText(const std::string& text)
{
    lines_.clear();
    std::size_t pos = 0;
    std::string t = text;
    // A UTF-8 byte order mark is not part of the first line.
    if (t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
    while (pos < t.size()) {
        std::size_t nl = t.find('\n', pos);
        std::string raw = t.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        lines_.push_back(Parse(raw));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
}

std::string IniFile::Text() const
{
    std::string out;
    for (const Line& l : lines_) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

bool IniFile::Save(std::optional<unsigned> mode) const
{
    mode_t m = mode ? static_cast<mode_t>(*mode) : plat::file::ExistingModeOr(path_, 0666 & ~CurrentUmask());
    return plat::file::WriteFileAtomic(path_, Text(), m);
}

IniFile::Line IniFile::Parse(const std::string& raw)
{
    Line l;
    l.raw = raw;
    std::string t = Trim(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#') return l;
    if (t[0] == '[') {
        std::size_t close = t.find(']');
        if (close != std::string::npos) {
            l.kind = Line::Section;
            l.section = Trim(t.substr(1, close - 1));
        }
        return l;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return l;
    l.kind = Line::Key;
    l.key = Trim(t.substr(0, eq));
    l.value = Trim(t.substr(eq + 1));
    // Windows strips one pair of surrounding quotes.
    if (l.value.size() >= 2 && ((l.value.front() == '"' && l.value.back() == '"') ||
                                (l.value.front() == '\'' && l.value.back() == '\'')))
        l.value = l.value.substr(1, l.value.size() - 2);
    return l;
}

long IniFile::FindSection(const std::string& section) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Section && SameName(lines_[i].section, section)) return static_cast<long>(i);
    return -1;
}

std::size_t IniFile::SectionEnd(long h) const
{
    std::size_t i = static_cast<std::size_t>(h) + 1;
    while (i < lines_.size() && lines_[i].kind != Line::Section) ++i;
    return i;
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
    long h = FindSection(section);
    if (h < 0) return std::nullopt;
    std::size_t end = SectionEnd(h);
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i)
        if (lines_[i].kind == Line::Key && SameName(lines_[i].key, key)) return lines_[i].value;
    return std::nullopt;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    auto v = Value(section, key);
    return v ? *v : def;
}

std::optional<int> IniFile::ParseInteger(const std::string& text)
{
    std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') {
        neg = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        int d;
        char c = t[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * base + d;
        if (v > 0x100000000LL) return std::nullopt;
    }
    if (neg) v = -v;
    if (base == 10 && (v > 2147483647LL || v < -2147483648LL)) return std::nullopt;
    return static_cast<int>(static_cast<unsigned int>(v));
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    long h = FindSection(section);
    if (h < 0) {
        if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(Parse(""));
        lines_.push_back(Parse("[" + section + "]"));
        lines_.push_back(Parse(key + "=" + value));
        return;
    }
    std::size_t end = SectionEnd(h);
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i) {
        if (lines_[i].kind == Line::Key && SameName(lines_[i].key, key)) {
            lines_[i] = Parse(lines_[i].key + "=" + value);
            return;
        }
    }
    // Insert after the section's last non-blank line.
    std::size_t at = end;
    while (at > static_cast<std::size_t>(h) + 1 && Trim(lines_[at - 1].raw).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<long>(at), Parse(key + "=" + value));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

bool IniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) >= 0;
}

std::vector<std::string> IniFile::Sections() const
{
    std::vector<std::string> out;
    for (const Line& l : lines_)
        if (l.kind == Line::Section) out.push_back(l.section);
    return out;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const
{
    std::vector<std::string> out;
    long h = FindSection(section);
    if (h < 0) return out;
    std::size_t end = SectionEnd(h);
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i)
        if (lines_[i].kind == Line::Key) out.push_back(lines_[i].key);
    return out;
}

}  // namespace plat::text
