// The engine's tests run with the file seam's sync-off mode: data syncs return at once.
// Tests about durability install their own seam (a fault plan), which syncs for real.
#include <gtest/gtest.h>

#include <memory>

#include "platform/file/FaultFile.h"

namespace {

class TSyncOffEnvironment : public ::testing::Environment {
public:
  void SetUp() override { scope_ = std::make_unique<plat::file::TSyncOffScope>(); }
  void TearDown() override { scope_.reset(); }

private:
  std::unique_ptr<plat::file::TSyncOffScope> scope_;
};

[[maybe_unused]] ::testing::Environment* const kSyncOff =
    ::testing::AddGlobalTestEnvironment(new TSyncOffEnvironment);

}  // namespace
