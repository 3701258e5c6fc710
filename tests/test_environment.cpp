// Linked into every test program: settings the runtimes read when they start, given here because
// test discovery can pass only one environment entry to each test.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // PoCL keeps the kernels it compiles below the build tree, not in the user's home.
        // A value the caller set wins.
        setenv("POCL_CACHE_DIR", NEB_POCL_CACHE_DIR, 0);
    }
} g_testEnvironment;

}  // namespace
