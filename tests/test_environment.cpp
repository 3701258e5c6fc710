// Linked into every test program: settings the runtimes read when they start, given here because
// test discovery can pass only one environment entry to each test.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Whether this program is built with a sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NEB_TEST_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NEB_TEST_INSTRUMENTED 1
#endif
#endif

namespace {

// PoCL makes an empty file "tempfile_" and six characters in its cache folder whenever a process
// starts it, closes it at once and never removes it: a folder that every test process shares would
// gain one for each. Those a minute old are removed; a younger one may still be in a starting
// process's hands.
void RemoveLeftTempFiles(const char* cacheFolder) {
    DIR* folder = opendir(cacheFolder);
    if (!folder) return;
    const time_t before = time(nullptr) - 60;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, "tempfile_", 9) != 0 || std::strlen(entry->d_name) != 15) continue;
        struct stat file {};
        if (fstatat(dirfd(folder), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(file.st_mode) && file.st_size == 0 && file.st_mtime < before) {
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
    }
    closedir(folder);
}

struct TestEnvironment {
    TestEnvironment() {
        // PoCL keeps the kernels it compiles in the folder the build names, which every build
        // of every clone shares, not in a folder of its own choosing. A value the caller set wins.
        setenv("POCL_CACHE_DIR", NEB_POCL_CACHE_DIR, 0);
        RemoveLeftTempFiles(getenv("POCL_CACHE_DIR"));
#ifdef NEB_TEST_INSTRUMENTED
        // PoCL compiles a kernel again for every work-group size it is first run with, unless the
        // program came from a device binary; inside an instrumented process each such compile
        // takes seconds, tens of them on a loaded machine. Under a sanitizer the kernels run as
        // PoCL compiles them for any size, which the uninstrumented kernel program compiler
        // (neb-compile-kernels) has already put in the cache; the normal build runs them as a
        // host does. A value the caller set wins.
        setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
#endif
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
