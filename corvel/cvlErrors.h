// Exceptions of the Corvel engine. Each carries only its message.
#pragma once

#include <stdexcept>
#include <string>

namespace corvel {

// Base of every Corvel error; also raised plainly for the index directory errors.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
};
// Table errors.
class ECorvDBError : public Exception {
 public:
  using Exception::Exception;
};
// Duplicate keys on insert or update.
class EDuplicateKeyError : public ECorvDBError {
 public:
  using ECorvDBError::ECorvDBError;
};
// Record file and cache errors.
class ECorvRecMgrError : public Exception {
 public:
  using Exception::Exception;
};
// Text-to-value conversion errors.
class ECVLError : public Exception {
 public:
  using Exception::Exception;
};
// Blob file errors.
class EBlobError : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void RaiseCorvDBError(const std::string& Msg);

}  // namespace corvel
