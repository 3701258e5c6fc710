// The name of a kernel program's build mutex: one folder however it is spelled, the runtime's
// kernel cache folder as the environment names it, and the tests' build lock, which holds the
// mutex of that folder.
#include "framework/kernelprogramlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/sync.h"
#include "program_build_lock.h"
#include "program_cache_test_helpers.h"
#include "test_support.h"

namespace {

using cachetest::ScopedEnvironment;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A folder tree of the test's own, as the system resolves it: "cache" with "sub" in it, "other",
// and the links "link" to "cache" and "sublink" to "cache/sub".
class CacheFolders {
public:
    CacheFolders() {
        if (m_temp.path().empty()) return;
        const std::filesystem::path base = std::filesystem::canonical(m_temp.path());
        std::filesystem::create_directories(base / "cache" / "sub");
        std::filesystem::create_directory(base / "other");
        std::filesystem::create_directory_symlink(base / "cache", base / "link");
        std::filesystem::create_directory_symlink("cache/sub", base / "sublink");
        m_base = base.string();
    }
    // Empty when the tree could not be made.
    const std::string& base() const { return m_base; }

private:
    platformtest::TempFolder m_temp{"neb-kernel-cache"};
    std::string m_base;
};

TEST(KernelProgramLock, SpellingsOfOneFolderGiveOneNameAndOtherFoldersOthers) {
    const CacheFolders folders;
    const std::string& base = folders.base();
    ASSERT_FALSE(base.empty());
    const std::string relative =
        std::filesystem::path(base + "/cache").lexically_relative(std::filesystem::current_path()).string();
    ASSERT_FALSE(relative.empty());
    // Each spelling, and the folder it names below the tree.
    struct Row {
        std::string spelling;
        std::string folder;
    };
    const Row rows[] = {
        {base + "/cache", "/cache"},
        {base + "/cache/", "/cache"},
        {base + "//cache//", "/cache"},
        {base + "/./cache/.", "/cache"},
        {base + "/other/../cache", "/cache"},
        {base + "/link", "/cache"},
        {base + "/link/", "/cache"},
        {base + "/sublink/..", "/cache"},  // ".." leaves the folder the link points at
        {relative, "/cache"},
        {relative + "/", "/cache"},
        // Not there yet.
        {base + "/cache/new", "/cache/new"},
        {base + "/link/new/", "/cache/new"},
        {base + "/cache/new/./deeper/..", "/cache/new"},
        {base + "/cache/sub/../new", "/cache/new"},
        {base + "/missing/../link/new", "/cache/new"},
        // Other folders.
        {base + "/other", "/other"},
        {base + "/cache/sub", "/cache/sub"},
        {base + "/sublink", "/cache/sub"},
        {base + "/Cache", "/Cache"},
        {base + "/link/new/..x", "/cache/new/..x"},
        {base, ""},
    };
    const uint64_t program = neb::KernelProgramHash("bytes", 5, "-DX=1", 5);
    std::vector<std::wstring> names;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spelling);
        EXPECT_EQ(base + row.folder, neb::ResolvedFolder(row.spelling));
        names.push_back(neb::KernelProgramLockName(program, row.spelling));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            SCOPED_TRACE(rows[i].spelling + " and " + rows[j].spelling);
            EXPECT_EQ(rows[i].folder == rows[j].folder, names[i] == names[j]);
        }
    }
    // Another program in the same folder has a mutex of its own.
    EXPECT_NE(names[0], neb::KernelProgramLockName(neb::KernelProgramHash("bytes", 5, "-DX=2", 5), rows[0].spelling));
}

// However long the folder's path, the name is one a named mutex can have.
TEST(KernelProgramLock, ANameFitsANamedMutexWhateverTheFolder) {
    const platformtest::LockFolder locks;  // the named mutexes of this test alone
    ASSERT_FALSE(locks.path().empty());
    std::string folder = "/";
    for (int i = 0; i < 40; ++i) folder += std::string(100, 'a' + i % 26) + "/";
    const std::wstring name = neb::KernelProgramLockName(neb::KernelProgramHash("bytes", 5, "", 0), folder);
    neb::NEBMutex mutex(false, name.c_str());
    EXPECT_TRUE(mutex.Exists()) << Narrow(name);
}

// The folder the environment names, and the one a runtime started in that environment makes
// and leaves its first file in (it does so as it starts, before any program is built).
TEST(KernelProgramLock, TheRuntimeKeepsItsCacheInTheFolderTheEnvironmentNames) {
    const platformtest::TempFolder temp("neb-runtime-cache");
    ASSERT_FALSE(temp.path().empty());
    const std::string root = temp.path().string();
    struct Row {
        const char* what;
        const char* cacheDir;   // POCL_CACHE_DIR below root, null to unset it
        const char* xdgCache;   // XDG_CACHE_HOME below root, "" empty, null unset
        const char* home;       // HOME below root, null to unset it
        std::string folder;     // the cache folder, below root unless absolute
    };
    const Row rows[] = {
        {"POCL_CACHE_DIR before the others", "/own", "/xdg", "/home", "/own"},
        {"POCL_CACHE_DIR in a folder not there yet", "/new/own", nullptr, "/home", "/new/own"},
        {"XDG_CACHE_HOME before HOME", nullptr, "/xdg", "/home", "/xdg/pocl/kcache"},
        {"XDG_CACHE_HOME empty", nullptr, "", "/home", "/home/.cache/pocl/kcache"},
        {"HOME alone", nullptr, nullptr, "/home", "/home/.cache/pocl/kcache"},
        // The runtime is not started here: it would leave its file in the machine's /tmp.
        {"none of them", nullptr, nullptr, nullptr, "/tmp/pocl/kcache"},
    };
    auto below = [&root](const char* value) { return value && value[0] ? root + value : std::string(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ScopedEnvironment cacheDir("POCL_CACHE_DIR", row.cacheDir ? below(row.cacheDir).c_str() : nullptr);
        const ScopedEnvironment xdgCache("XDG_CACHE_HOME", row.xdgCache ? below(row.xdgCache).c_str() : nullptr);
        const ScopedEnvironment home("HOME", row.home ? below(row.home).c_str() : nullptr);
        const bool inRoot = row.home != nullptr;
        EXPECT_EQ(inRoot ? root + row.folder : row.folder, neb::RuntimeKernelCacheFolder());
        if (!inRoot) continue;
        {
            platformtest::ChildProcess runtime(NEB_OPENCL_STARTER);
            ASSERT_TRUE(runtime.Running());
        }  // ended
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        }
        ASSERT_EQ(1u, files.size()) << "the runtime left no file, or more than one";
        EXPECT_EQ(root + row.folder, std::filesystem::path(files[0]).parent_path().string());
        for (const auto& entry : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(entry.path());
    }
}

// The tests' and the compile tool's build lock holds the mutex of the program in the folder the
// environment names: another process finds it taken however it spells that folder, and free in
// another folder. Asked without waiting.
TEST(KernelProgramLock, TheTestsBuildLockHoldsTheMutexOfTheRuntimesCacheFolder) {
    const platformtest::LockFolder locks;  // the named mutexes of this test alone
    ASSERT_FALSE(locks.path().empty());
    const CacheFolders folders;
    const std::string& base = folders.base();
    ASSERT_FALSE(base.empty());
    const ScopedEnvironment cacheDir("POCL_CACHE_DIR", (base + "/link/").c_str());
    const std::string bytes = "program bytes", options = "-DX=1";
    const neb_test::ProgramBuildLock lock(bytes.data(), bytes.size(), options);
    ASSERT_FALSE(lock.TimedOut());
    platformtest::ChildProcess other(NEB_NAMED_MUTEX_HOLDER);
    ASSERT_TRUE(other.Running());
    const struct {
        std::string folder;
        bool taken;
    } rows[] = {
        {base + "/cache", true},
        {base + "/other/../link", true},
        {base + "/other", false},
        {base + "/cache/sub", false},
    };
    const uint64_t program = neb::KernelProgramHash(bytes.data(), bytes.size(), options.data(), options.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        ASSERT_EQ("handle", other.Ask("create 0 " + Narrow(neb::KernelProgramLockName(program, row.folder))));
        EXPECT_EQ(row.taken ? "false" : "true", other.Ask("lock 0"));
        if (!row.taken) {
            EXPECT_EQ("true", other.Ask("unlock"));
        }
        EXPECT_EQ("true", other.Ask("close"));
    }
}

}  // namespace
