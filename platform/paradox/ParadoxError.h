// Errors of the Paradox table reader.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/data/DatabaseError.h"

namespace plat::paradox {

// What the caller sees: "Cannot open Paradox table <path>: <reason>".
class EParadoxError : public plat::data::EDatabaseError {
public:
    using plat::data::EDatabaseError::EDatabaseError;
};

// A reason without the path, raised inside the reader and turned into EParadoxError by
// TParadoxTable, which knows the path.
class EParadoxFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Refuse(const std::string& Reason) { throw EParadoxFormat(Reason); }

}  // namespace plat::paradox
