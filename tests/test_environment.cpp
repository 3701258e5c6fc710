// Linked into every test program: settings the runtimes read when they start, given here because
// test discovery can pass only one environment entry to each test.
#include <sched.h>

#include <cstdlib>
#include <string>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // PoCL keeps the kernels it compiles in the folder the build names, which every build
        // of every clone shares, not in a folder of its own choosing. A value the caller set wins.
        setenv("POCL_CACHE_DIR", NEB_POCL_CACHE_DIR, 0);
        // PoCL starts a worker thread, with buffers of its own, for every processor of the
        // machine, not for every one this process may run on: a run pinned to fewer (taskset, a
        // container's processor set) would start more workers than it has processors, and behave
        // unlike a machine of that size. A value the caller set wins.
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
            setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(CPU_COUNT(&allowed)).c_str(), 0);
        }
    }
} g_testEnvironment;

}  // namespace
