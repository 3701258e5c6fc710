#pragma once
// One test's application-data folder: APPDATA names a new temporary folder while the object
// lives, and the process-wide kernel program cache works below it, starting as in a process of
// its own (the cache takes its folder from APPDATA once, when it is first used, and
// keeps its programs in memory). The APPDATA the test found comes back at the end.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "framework/openclprogramcache.h"
#include "test_support.h"

namespace velotest {

class TestAppData {
public:
    // `seed`, when given, is a folder whose contents the new folder starts with: a program cache
    // built earlier saves the test building every program again. A missing seed gives an empty
    // folder.
    explicit TestAppData(const std::string& prefix, const char* seed = nullptr) : m_folder(prefix) {
        if (seed) {
            std::error_code ignored;
            std::filesystem::copy(seed, m_folder.path(), std::filesystem::copy_options::recursive, ignored);
        }
        if (const char* found = getenv("APPDATA")) m_previous = found;
        setenv("APPDATA", m_folder.path().c_str(), 1);
        neb::OpenCLProgramCacheImpl::Instance()->SetCacheFolder(nullptr);
    }
    ~TestAppData() {
        if (m_previous) {
            setenv("APPDATA", m_previous->c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
    }
    TestAppData(const TestAppData&) = delete;
    TestAppData& operator=(const TestAppData&) = delete;

    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    platformtest::TempFolder m_folder;
    std::optional<std::string> m_previous;
};

}  // namespace velotest
