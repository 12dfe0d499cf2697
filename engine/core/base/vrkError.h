// The engine's error exception, its raiser, the engine log and a small Format routine.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace sarnov {

// One argument of Format: an integer, a floating-point value or a text.
class TFormatArg {
public:
  enum class Kind { Int, UInt, Float, Str };
  template <class T>
    requires std::is_integral_v<T>
  TFormatArg(T v) {
    if constexpr (std::is_signed_v<T>) { kind_ = Kind::Int; i_ = v; }
    else { kind_ = Kind::UInt; u_ = v; }
  }
  TFormatArg(double v) : kind_(Kind::Float), f_(v) {}
  TFormatArg(const char* s) : kind_(Kind::Str), s_(s ? s : "") {}
  TFormatArg(const std::string& s) : kind_(Kind::Str), s_(s) {}
  TFormatArg(std::string_view s) : kind_(Kind::Str), s_(s) {}

  Kind kind() const { return kind_; }
  int64_t AsInt() const;
  uint64_t AsUInt() const;
  double AsFloat() const;
  std::string AsString() const;

private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string_view s_;
};

// Fills a format of the "%[-][width][.prec](d|u|x|s|f|g|e|n)" kind, "%%" for a percent
// sign. Never throws on a bad format or a missing argument: those print as written.
std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args);

// Who raised an error: a component's Name (may be empty) and its class name.
struct TErrorSender {
  std::string Name;
  std::string ClassName;
};

// Error of the data-access layer (misuse of datasets, field not found ...): the dataset
// framework's.
using EDatabaseError = plat::data::EDatabaseError;

// The engine's error: the code as raised, the table's message, and the raiser.
class EVrkDatabaseError : public EDatabaseError {
public:
  EVrkDatabaseError(uint32_t ErrorCode, std::string ErrorMsg, std::string_view CustomMsg,
                    const TErrorSender* Sender = nullptr);

  uint32_t ErrorCode() const { return errorCode_; }
  const std::string& ErrorMsg() const { return errorMsg_; }
  const std::string& CustomMsg() const { return customMsg_; }
  // The raiser's component name and class name (empty when none was given).
  const std::string& SenderName() const { return senderName_; }
  const std::string& SenderClassName() const { return senderClass_; }
  bool HasSender() const { return hasSender_; }

private:
  uint32_t errorCode_;
  std::string errorMsg_;
  std::string customMsg_;
  std::string senderName_;
  std::string senderClass_;
  bool hasSender_;
};

// Looks Code up in the error table, writes one line to the engine log and throws
// EVrkDatabaseError. ProcName is "Class.Method". Never put a key or password in CustomMsg.
[[noreturn]] void RaiseDatabaseError(uint32_t Code, std::string_view ProcName,
                                     std::string_view CustomMsg = {},
                                     const TErrorSender* Sender = nullptr);
[[noreturn]] void RaiseDatabaseErrorFmt(uint32_t Code, std::string_view ProcName,
                                        std::string_view Fmt,
                                        std::initializer_list<TFormatArg> Args,
                                        const TErrorSender* Sender = nullptr);

// The process-wide engine log: lines "%10s; %30s : %s" (time, caller, message) and named
// integer counters. Every member is thread-safe.
class TDBLogger {
public:
  using TClock = std::function<std::string()>;  // the time text of a new line

  TDBLogger();
  ~TDBLogger();  // writes Lines to FileName when it is set
  TDBLogger(const TDBLogger&) = delete;
  TDBLogger& operator=(const TDBLogger&) = delete;

  void Log(std::string_view Caller, std::string_view Message);
  // Appends a finished line as it stands (the same trimming as Log).
  void AddLine(std::string_view Line);
  void IncCounter(std::string_view Name, int32_t Delta);
  // Writes the lines to the file (mode 0600 when created). Returns false on failure.
  bool SaveToFile(const std::string& FileName) const;
  void SetMaxLines(int32_t Value);  // <= 0: no limit
  int32_t MaxLines() const;
  void SetFileName(std::string Name);
  std::string FileName() const;

  std::vector<std::string> Lines() const;  // a copy
  size_t LineCount() const;
  void ClearLines();
  std::map<std::string, std::string> Counters() const;  // Name -> decimal value
  std::string CounterValue(std::string_view Name) const;  // "" when absent
  void ClearCounters();

  // For tests: replace the time text of new lines.
  void SetClock(TClock Clock);

private:
  void AppendLocked(std::string Line);
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::map<std::string, std::string> counters_;
  std::string fileName_;
  int32_t maxLines_ = 500;
  TClock clock_;
};

// The global engine log; its lines go to FileName (when set) at process exit.
TDBLogger& DBLogger();

}  // namespace sarnov
