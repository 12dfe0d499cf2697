#include "platform/com/Registry.h"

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

std::optional<fs::path> KeyDir(std::string_view key)
{
    auto names = SplitKey(key);
    if (!names) return std::nullopt;
    fs::path p = Root();
    for (auto& n : *names) p /= n;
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
    FILE* f = std::fopen((dir / kValuesFile).c_str(), "rb");
    if (!f) return values;
    std::string data;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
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
    fs::path tmp = dir / (std::string(".") + kValuesFile + ".tmp." + std::to_string(getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), (dir / kValuesFile).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool MakeDirs(const fs::path& dir)
{
    std::error_code ec;
    fs::path root = Root();
    if (!fs::exists(root, ec)) {
        fs::create_directories(root, ec);
        if (ec) return false;
        ::chmod(root.c_str(), 0700);
    }
    fs::create_directories(dir, ec);
    return !ec && fs::is_directory(dir, ec);
}

}  // namespace

fs::path Root()
{
    if (const char* r = std::getenv("HALVREST_COM_REGISTRY"); r && *r) return fs::path(r);
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x) / "halvrest-com";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config" / "halvrest-com";
}

HRESULT CreateKey(std::string_view key)
{
    std::lock_guard lock(g_mutex);
    auto dir = KeyDir(key);
    if (!dir || !MakeDirs(*dir)) return REGDB_E_WRITEREGDB;
    return S_OK;
}

HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value)
{
    std::lock_guard lock(g_mutex);
    auto dir = KeyDir(key);
    if (!dir || !MakeDirs(*dir)) return REGDB_E_WRITEREGDB;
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
