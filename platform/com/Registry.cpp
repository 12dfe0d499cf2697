#include "platform/com/Registry.h"

#include "platform/file/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat::com::registry {
namespace {

std::mutex g_mutex;
constexpr const char* kValuesFile = "values";

// Splits a key path into names; nullopt when a name is empty, "." or "..", or holds a NUL.
std::optional<std::vector<std::string>> SplitKey(std::string_view key)
{
    std::vector<std::string> names;
    std::string cur;
    auto flush = [&]() -> bool {
        if (cur.empty() || cur == "." || cur == ".." || cur == kValuesFile) return false;
        names.push_back(cur);
        cur.clear();
        return true;
    };
    for (char c : key) {
        if (c == '\\' || c == '/') {
            if (!flush()) return std::nullopt;
        } else if (c == '\0') {
            return std::nullopt;
        } else {
            cur += c;
        }
    }
    if (!flush()) return std::nullopt;
    return names;
}

bool TrustedOwnerAndMode(const struct stat& st)
{
    return (st.st_uid == ::getuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Empty when the root may be used: missing, or a folder owned by this user (or root) that nobody
// else can write.
std::string RootProblem(const fs::path& root)
{
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return errno == ENOENT ? std::string() : "registry root cannot be read: " + root.string();
    if (!S_ISDIR(st.st_mode)) return "registry root is not a folder: " + root.string();
    if (!TrustedOwnerAndMode(st)) return "registry root is owned by another user or writable by others: " + root.string();
    return {};
}

// The key's folder under a trusted root, each folder on the way checked; nullopt for a bad key
// path, a missing or untrusted root, or a key folder that is a link or not trusted. A folder that
// does not exist yet ends the check (nothing below it can be read).
std::optional<fs::path> KeyDir(std::string_view key)
{
    auto names = SplitKey(key);
    if (!names) return std::nullopt;
    auto root = Root();
    if (!root || !RootProblem(*root).empty()) return std::nullopt;
    fs::path p = *root;
    bool exists = true;
    for (auto& n : *names) {
        p /= n;
        if (!exists) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::nullopt;
            exists = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode) || !TrustedOwnerAndMode(st)) return std::nullopt;
    }
    return p;
}

// Values file: one "name=value" a line; '\', newline and '=' in names are escaped.
std::string Escape(std::string_view s, bool isName)
{
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (isName && c == '=') out += "\\e";
        else out += c;
    }
    return out;
}

std::string Unescape(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 'e' ? '=' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> ReadValues(const fs::path& dir)
{
    std::map<std::string, std::string> values;
    int fd = ::open((dir / kValuesFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return values;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwnerAndMode(st)) {
        ::close(fd);
        return values;
    }
    std::string data;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string_view line(data.data() + pos, end - pos);
        // Find the first unescaped '=' (names escape it, so the first '=' separates).
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            values[Unescape(line.substr(0, eq))] = Unescape(line.substr(eq + 1));
        pos = end + 1;
    }
    return values;
}

bool WriteValues(const fs::path& dir, const std::map<std::string, std::string>& values)
{
    std::string data;
    for (auto& [k, v] : values) data += Escape(k, true) + "=" + Escape(v, false) + "\n";
    return plat::file::WriteFileAtomic((dir / kValuesFile).string(), data, 0600);
}

// Creates the root (0700) and the key's folders below it; each must then pass KeyDir's checks.
bool MakeDirs(std::string_view key)
{
    auto root = Root();
    if (!root) return false;
    std::error_code ec;
    if (!fs::exists(*root, ec)) {
        fs::create_directories(root->parent_path(), ec);
        if (::mkdir(root->c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (!RootProblem(*root).empty()) return false;
    auto names = SplitKey(key);
    if (!names) return false;
    fs::path p = *root;
    for (auto& n : *names) {
        p /= n;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return KeyDir(key).has_value();
}

}  // namespace

std::optional<fs::path> Root(std::string* why)
{
    if (const char* r = std::getenv("HALVREST_COM_REGISTRY"); r && *r) return fs::path(r);
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x) / "halvrest-com";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "halvrest-com";
    if (why) *why = "no registry folder: set HOME, XDG_CONFIG_HOME or HALVREST_COM_REGISTRY";
    return std::nullopt;
}

std::string CheckRoot()
{
    std::string why;
    auto root = Root(&why);
    if (!root) return why;
    return RootProblem(*root);
}

HRESULT CreateKey(std::string_view key)
{
    std::lock_guard lock(g_mutex);
    return MakeDirs(key) ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value)
{
    std::lock_guard lock(g_mutex);
    if (!MakeDirs(key)) return REGDB_E_WRITEREGDB;
    auto dir = KeyDir(key);
    if (!dir) return REGDB_E_WRITEREGDB;
    auto values = ReadValues(*dir);
    values[std::string(name)] = std::string(value);
    return WriteValues(*dir, values) ? S_OK : REGDB_E_WRITEREGDB;
}

std::optional<std::string> GetValue(std::string_view key, std::string_view name)
{
    std::lock_guard lock(g_mutex);
    auto dir = KeyDir(key);
    if (!dir) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return std::nullopt;
    auto values = ReadValues(*dir);
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool KeyExists(std::string_view key)
{
    std::lock_guard lock(g_mutex);
    auto dir = KeyDir(key);
    std::error_code ec;
    return dir && fs::is_directory(*dir, ec);
}

std::vector<std::string> SubKeys(std::string_view key)
{
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    auto dir = KeyDir(key);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return out;
    for (auto& e : fs::directory_iterator(*dir, ec))
        if (e.is_directory(ec)) out.push_back(e.path().filename().string());
    return out;
}

HRESULT DeleteKey(std::string_view key)
{
    std::lock_guard lock(g_mutex);
    auto dir = KeyDir(key);
    if (!dir) return REGDB_E_WRITEREGDB;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*dir, ec))) return S_OK;
    if (!fs::is_directory(fs::symlink_status(*dir, ec))) return REGDB_E_WRITEREGDB;
    fs::remove_all(*dir, ec);
    return ec ? REGDB_E_WRITEREGDB : S_OK;
}

}  // namespace plat::com::registry
