#include "platform/data/Assert.h"

namespace plat::data {

EAssertionFailed::EAssertionFailed(std::string Unit, std::string Text)
    : std::logic_error(Text + " (" + Unit + ")"), unit_(std::move(Unit)), text_(std::move(Text)) {}

void AssertionFailed(std::string_view Unit, std::string_view Text) {
  throw EAssertionFailed(std::string(Unit), std::string(Text));
}

}  // namespace plat::data
