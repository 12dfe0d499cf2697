// Gives every test the source and build folders, unless the caller set them.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment()
    {
        setenv("HALVREST_SOURCE_DIR", HALVREST_TEST_SOURCE_DIR, 0);
        setenv("HALVREST_BINARY_DIR", HALVREST_TEST_BINARY_DIR, 0);
    }
} testEnvironment;
}  // namespace
