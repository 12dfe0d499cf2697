#include "engine/core/base/vrkError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

// ---- Format -----------------------------------------------------------------------------

int64_t TFormatArg::AsInt() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<int64_t>(u_);
    case Kind::Float: return std::isfinite(f_) ? static_cast<int64_t>(f_) : 0;
    case Kind::Str: {
      int64_t v = 0;
      std::from_chars(s_.data(), s_.data() + s_.size(), v);
      return v;
    }
  }
  return 0;
}

uint64_t TFormatArg::AsUInt() const {
  return kind_ == Kind::UInt ? u_ : static_cast<uint64_t>(AsInt());
}

double TFormatArg::AsFloat() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Float: return f_;
    case Kind::Str: {
      std::string s(s_);
      return std::strtod(s.c_str(), nullptr);
    }
  }
  return 0;
}

std::string TFormatArg::AsString() const {
  switch (kind_) {
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", f_);
      return buf;
    }
    case Kind::Str: return std::string(s_);
  }
  return {};
}

namespace {

std::string GroupThousands(const std::string& num) {
  // num: optional '-', digits, optional fraction
  size_t start = (!num.empty() && num[0] == '-') ? 1 : 0;
  size_t dot = num.find('.');
  if (dot == std::string::npos) dot = num.size();
  std::string out = num.substr(0, start);
  const size_t digits = dot - start;
  for (size_t i = 0; i < digits; ++i) {
    out += num[start + i];
    const size_t left = digits - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += num.substr(dot);
  return out;
}

}  // namespace

std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
  std::string out;
  out.reserve(Fmt.size() + 32);
  const TFormatArg* args = Args.begin();
  const size_t argCount = Args.size();
  size_t next = 0;
  size_t i = 0;
  while (i < Fmt.size()) {
    const char c = Fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < Fmt.size() && Fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:][-][width][.prec]type
    size_t j = i;
    long index = -1;
    {
      size_t k = j;
      long v = 0;
      bool any = false;
      while (k < Fmt.size() && std::isdigit(static_cast<unsigned char>(Fmt[k]))) {
        v = v * 10 + (Fmt[k] - '0');
        any = true;
        ++k;
        if (v > 100000) break;
      }
      if (any && k < Fmt.size() && Fmt[k] == ':') {
        index = v;
        j = k + 1;
      }
    }
    bool left = false;
    if (j < Fmt.size() && Fmt[j] == '-') {
      left = true;
      ++j;
    }
    long width = 0;
    while (j < Fmt.size() && std::isdigit(static_cast<unsigned char>(Fmt[j]))) {
      width = std::min<long>(width * 10 + (Fmt[j] - '0'), 4096);
      ++j;
    }
    long prec = -1;
    if (j < Fmt.size() && Fmt[j] == '.') {
      ++j;
      prec = 0;
      while (j < Fmt.size() && std::isdigit(static_cast<unsigned char>(Fmt[j]))) {
        prec = std::min<long>(prec * 10 + (Fmt[j] - '0'), 64);
        ++j;
      }
    }
    if (j >= Fmt.size()) {  // unfinished specifier: keep it as written
      out.append(Fmt.substr(start));
      break;
    }
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(Fmt[j])));
    const std::string_view spec = Fmt.substr(start, j + 1 - start);
    i = j + 1;
    if (index >= 0) next = static_cast<size_t>(index);
    if (next >= argCount || std::string_view("duxsfgenmp").find(type) == std::string_view::npos) {
      out.append(spec);
      continue;
    }
    const TFormatArg& a = args[next++];
    std::string text;
    char buf[512];
    switch (type) {
      case 'd': {
        int64_t v = a.AsInt();
        std::snprintf(buf, sizeof buf, "%.*" PRId64, prec < 0 ? 1 : static_cast<int>(prec), v);
        text = buf;
        break;
      }
      case 'u': {
        uint64_t v = a.AsUInt();
        std::snprintf(buf, sizeof buf, "%.*" PRIu64, prec < 0 ? 1 : static_cast<int>(prec), v);
        text = buf;
        break;
      }
      case 'x': case 'p': {
        uint64_t v = a.AsUInt();
        std::snprintf(buf, sizeof buf, "%.*" PRIX64, prec < 0 ? 1 : static_cast<int>(prec), v);
        text = buf;
        break;
      }
      case 's':
        text = a.AsString();
        if (prec >= 0 && text.size() > static_cast<size_t>(prec)) text.resize(static_cast<size_t>(prec));
        break;
      case 'f': case 'n': case 'm':
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : static_cast<int>(prec), a.AsFloat());
        text = type == 'f' ? std::string(buf) : GroupThousands(buf);
        break;
      case 'g':
        std::snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : static_cast<int>(prec), a.AsFloat());
        text = buf;
        break;
      case 'e':
        std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 14 : static_cast<int>(prec), a.AsFloat());
        text = buf;
        break;
    }
    if (text.size() < static_cast<size_t>(width)) {
      const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

// ---- EVrkDatabaseError --------------------------------------------------------------------

namespace {

std::string ErrorMessageText(uint32_t ErrorCode, const std::string& ErrorMsg,
                             std::string_view CustomMsg) {
  if (!CustomMsg.empty())
    return Format(ResText(rs::ErrorTextCustom), {ErrorMsg, ErrorCode, CustomMsg});
  return Format(ResText(rs::ErrorText), {ErrorCode, ErrorMsg});
}

}  // namespace

EVrkDatabaseError::EVrkDatabaseError(uint32_t ErrorCode, std::string ErrorMsg,
                                     std::string_view CustomMsg, const TErrorSender* Sender)
    : EDatabaseError(ErrorMessageText(ErrorCode, ErrorMsg, CustomMsg)),
      errorCode_(ErrorCode),
      errorMsg_(std::move(ErrorMsg)),
      customMsg_(CustomMsg),
      senderName_(Sender ? Sender->Name : std::string()),
      senderClass_(Sender ? Sender->ClassName : std::string()),
      hasSender_(Sender != nullptr) {}

void RaiseDatabaseError(uint32_t Code, std::string_view ProcName, std::string_view CustomMsg,
                        const TErrorSender* Sender) {
  const TVrkErrorEntry& entry = FindErrorEntry(Code);
  try {
    std::string context;
    if (Sender) context = Sender->Name.empty() ? Sender->ClassName : Sender->Name;
    DBLogger().Log(ProcName,
                   Format("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s",
                          {context, entry.Code, entry.Message, CustomMsg}));
  } catch (...) {
    // the log is best effort; the error itself must still be raised
  }
  throw EVrkDatabaseError(Code, entry.Message, CustomMsg, Sender);
}

void RaiseDatabaseErrorFmt(uint32_t Code, std::string_view ProcName, std::string_view Fmt,
                           std::initializer_list<TFormatArg> Args, const TErrorSender* Sender) {
  RaiseDatabaseError(Code, ProcName, Format(Fmt, Args), Sender);
}

// ---- TDBLogger -------------------------------------------------------------------------------

namespace {

std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

TDBLogger::TDBLogger() = default;

TDBLogger::~TDBLogger() {
  try {
    std::string name = FileName();
    if (!name.empty()) SaveToFile(name);
  } catch (...) {
  }
}

void TDBLogger::AppendLocked(std::string Line) {
  if (maxLines_ > 0 && lines_.size() > static_cast<size_t>(maxLines_)) lines_.pop_front();
  lines_.push_back(std::move(Line));
}

void TDBLogger::Log(std::string_view Caller, std::string_view Message) {
  std::lock_guard lock(mutex_);
  const std::string when = clock_ ? clock_() : NowText();
  AppendLocked(Format("%10s; %30s : %s", {when, Caller, Message}));
}

void TDBLogger::AddLine(std::string_view Line) {
  std::lock_guard lock(mutex_);
  AppendLocked(std::string(Line));
}

void TDBLogger::IncCounter(std::string_view Name, int32_t Delta) {
  std::lock_guard lock(mutex_);
  auto it = counters_.begin();
  for (; it != counters_.end(); ++it)
    if (SameTextAscii(it->first, Name)) break;
  int64_t value = 0;
  if (it != counters_.end()) {
    const std::string& s = it->second;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) value = v;
  } else {
    it = counters_.emplace(std::string(Name), std::string()).first;
  }
  it->second = std::to_string(value + Delta);
}

bool TDBLogger::SaveToFile(const std::string& Name) const {
  if (Name.empty()) return false;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      text += l;
      text += '\n';
    }
  }
  const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

void TDBLogger::SetMaxLines(int32_t Value) {
  std::lock_guard lock(mutex_);
  maxLines_ = Value;
  if (Value > 0 && lines_.size() > static_cast<size_t>(Value)) {
    const size_t drop = lines_.size() - static_cast<size_t>(Value) + 1;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

int32_t TDBLogger::MaxLines() const {
  std::lock_guard lock(mutex_);
  return maxLines_;
}

void TDBLogger::SetFileName(std::string Name) {
  std::lock_guard lock(mutex_);
  fileName_ = std::move(Name);
}

std::string TDBLogger::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

std::vector<std::string> TDBLogger::Lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

size_t TDBLogger::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void TDBLogger::ClearLines() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::map<std::string, std::string> TDBLogger::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::string TDBLogger::CounterValue(std::string_view Name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : counters_)
    if (SameTextAscii(k, Name)) return v;
  return {};
}

void TDBLogger::ClearCounters() {
  std::lock_guard lock(mutex_);
  counters_.clear();
}

void TDBLogger::SetClock(TClock Clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(Clock);
}

namespace {

void SaveGlobalLogAtExit() {
  try {
    const std::string name = DBLogger().FileName();
    if (!name.empty()) DBLogger().SaveToFile(name);
  } catch (...) {
  }
}

}  // namespace

TDBLogger& DBLogger() {
  // Never destroyed, so code that runs during static destruction can still log; the
  // file is written once at exit instead.
  static TDBLogger* logger = [] {
    auto* l = new TDBLogger();
    std::atexit(SaveGlobalLogAtExit);
    return l;
  }();
  return *logger;
}

}  // namespace sarnov
