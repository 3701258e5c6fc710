// neb_dir_exists: one trailing separator is allowed; files, missing and empty paths are not
// folders; the root is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "test_support.h"

namespace {

neb::neb_wstring Wide(const std::string& text) { return neb::neb_wstring(text.begin(), text.end()); }

TEST(EncoderDirExists, FoldersWithOrWithoutOneTrailingSeparator) {
    platformtest::TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string folder = temp.path().string();
    std::ofstream(folder + "/file.txt") << "x";
    const struct {
        std::string path;
        bool expected;
    } rows[] = {
        {folder, true},
        {folder + "/", true},
        {folder + "\\", true},
        {folder + "//", true},  // one separator dropped, the other one is still a folder path
        {folder + "/file.txt", false},
        {folder + "/file.txt/", false},
        {folder + "/missing", false},
        {folder + "/missing/", false},
        {"", false},
        {"/", true},
        {"\\", true},
    };
    for (const auto& row : rows) EXPECT_EQ(neb::neb_dir_exists(Wide(row.path)), row.expected) << row.path;
}

}  // namespace
