// Failed internal consistency checks: raised as an exception, never an abort.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace plat::data {

// An assertion that failed: the unit (source module) that checked and the text it gave.
// what() is "Text (Unit)".
class EAssertionFailed : public std::logic_error {
public:
  EAssertionFailed(std::string Unit, std::string Text);
  const std::string& Unit() const { return unit_; }
  const std::string& Text() const { return text_; }

private:
  std::string unit_;
  std::string text_;
};

// Throws EAssertionFailed(Unit, Text).
[[noreturn]] void AssertionFailed(std::string_view Unit, std::string_view Text);

// Throws EAssertionFailed(Unit, Text) when Condition is false.
inline void Assert(bool Condition, std::string_view Unit, std::string_view Text) {
  if (!Condition) AssertionFailed(Unit, Text);
}

}  // namespace plat::data
