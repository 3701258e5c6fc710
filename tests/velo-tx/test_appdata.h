#pragma once
// One test's application-data folder: APPDATA names a new temporary folder while the object
// lives, and the process-wide kernel program cache works below it, starting empty as in a
// process of its own (the cache takes its folder from APPDATA once, when it is first used, and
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
    explicit TestAppData(const std::string& prefix) : m_folder(prefix) {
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
