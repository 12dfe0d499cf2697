// Base error of the data-access layer: misuse of datasets, unknown fields, engine errors.
#pragma once

#include <stdexcept>
#include <string>

namespace plat::data {

// Every error of a dataset or database engine derives from this one.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws EDatabaseError with Message.
[[noreturn]] void DatabaseError(const std::string& Message);

}  // namespace plat::data
