#pragma once
// Fixtures shared by the platform tests: a temporary folder, and the debugger output written
// while a test runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "compat_win32.h"

namespace platformtest {

// A fresh folder below the test temp folder, removed with all it holds at the end.
// path() is empty when the folder could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "neb-test") {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Collects every debugger-output text while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture() { compat_set_debug_output_hook(&Append, &lines); }
    ~DebugOutputCapture() { compat_set_debug_output_hook(nullptr, nullptr); }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::wstring> lines;

private:
    static void Append(const wchar_t* text, void* context) {
        static_cast<std::vector<std::wstring>*>(context)->push_back(text);
    }
};

}  // namespace platformtest
