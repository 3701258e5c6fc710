/*
 * Checks path handling in two groups. The PathAlgebra tests feed tables of strings to functions
 * that judge, clean and relate paths by their text alone, including results that just fit or just
 * miss a MAX_PATH buffer. The Paths tests compare library names and the process's own locations
 * with what std::filesystem or the environment says. Those of them that depend on the current
 * directory or on environment variables set that process-wide state themselves before calling.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "compat_win32_library.h"

namespace {

// Widens byte by byte, which is right for ASCII only: a UTF-8 character of several bytes would
// turn into several wrong characters. The program's path and the temporary folder must therefore
// be plain ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

TEST(PathAlgebra, AbsolutePathsStartWithASeparator) {
    // Only the first character decides, and either slash counts. A drive letter does not make a
    // path absolute, and empty or null is simply not absolute.
    struct Row {
        const wchar_t* path;
        bool absolute;
    } rows[] = {
        {L"/x", true}, {L"//server/share", true}, {L"\\x", true}, {L"x/y", false},
        {L"x:/y", false}, {L"", false}, {nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.path ? row.path : L"(null)"));
        EXPECT_EQ(neb_path_is_absolute(row.path), row.absolute);
    }
}

TEST(PathAlgebra, FixOsSlashesTurnsBackslashesInPlace) {
    // An array, not a pointer to a literal, because the function writes into the string it is
    // given.
    wchar_t path[] = L"a\\b/c\\";
    neb_path_fix_os_slashes(path);
    EXPECT_STREQ(path, L"a/b/c/");
    neb_path_fix_os_slashes(nullptr);
}

TEST(PathAlgebra, CanonicPathWorksComponentByComponent) {
    // Each ".." cancels the nearest name before it: in "/a/b/../c/./d" it removes b, and "."
    // vanishes, leaving "/a/c/d". At the root there is nothing to cancel, so "/../../x" is "/x".
    // In the relative "a/../../b" the first ".." uses up a and the second is kept. A final slash
    // survives and a final "." leaves one, but a final ".." does not.
    struct Row {
        const wchar_t* path;
        const wchar_t* canonic;
    } rows[] = {
        {L"/a/./b", L"/a/b"},
        {L"/a/b/..", L"/a"},
        {L"/..", L"/"},
        {L"/../../x", L"/x"},
        {L"/a/b/../c/./d", L"/a/c/d"},
        {L"\\a\\b\\..\\c", L"/a/c"},
        // Only "." and ".." are special; names that merely contain dots are kept.
        {L"/a/.git/..b/ab./c", L"/a/.git/..b/ab./c"},
        {L"/a/.b/../c.", L"/a/c."},
        {L"/a//b///c", L"/a/b/c"},
        {L"/a/b/", L"/a/b/"},
        {L"/a/b/.", L"/a/b/"},
        {L"/", L"/"},
        // A relative path keeps the steps that leave it, and never turns into the root.
        {L"a/../../b", L"../b"},
        {L"../a", L"../a"},
        {L"./a", L"a"},
        {L"a/..", L"."},
        {L".", L"."},
        {L"", L"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.path << '"');
        // The filler makes a call that returns true without writing anything fail the comparison.
        wchar_t out[MAX_PATH] = L"unchanged";
        ASSERT_TRUE(neb_get_canonic_path(row.path, out));
        EXPECT_STREQ(out, row.canonic);
    }
}

TEST(PathAlgebra, CanonicPathRefusesWhatDoesNotFit) {
    wchar_t out[MAX_PATH];
    EXPECT_FALSE(neb_get_canonic_path(nullptr, out));
    EXPECT_FALSE(neb_get_canonic_path(L"/a", nullptr));
    // One slash and MAX_PATH - 2 letters make MAX_PATH - 1 characters, which fill the buffer
    // exactly with the terminator. One more letter must be refused, not cut off.
    const std::wstring longest = L"/" + std::wstring(MAX_PATH - 2, L'x');
    ASSERT_TRUE(neb_get_canonic_path(longest.c_str(), out));
    EXPECT_EQ(out, longest);
    EXPECT_FALSE(neb_get_canonic_path((longest + L"y").c_str(), out));
}

TEST(PathAlgebra, RelativePathFromFolderToFile) {
    // The common leading folders drop out, each remaining folder of "from" becomes "../", and the
    // rest of "to" follows. From "/a/b/c" to "/x/f.txt" three folders are left, giving
    // "../../../x/f.txt". When there is nothing to climb, the result starts with "./".
    struct Row {
        const wchar_t* from;
        const wchar_t* to;
        const wchar_t* relative;  // null: fails
    } rows[] = {
        {L"/a/b", L"/a/c/f.txt", L"../c/f.txt"},
        {L"/a", L"/a/f.txt", L"./f.txt"},
        {L"/a/", L"/a/f.txt", L"./f.txt"},
        {L"\\a\\b", L"\\a\\b\\c\\d\\f.txt", L"./c/d/f.txt"},
        {L"/a/b/c", L"/x/f.txt", L"../../../x/f.txt"},
        {L"/", L"/f.txt", L"./f.txt"},
        {L"a/b", L"a/f.txt", L"../f.txt"},
        // Names compare exactly, as the file system compares them.
        {L"/a/B", L"/a/b/f.txt", L"../b/f.txt"},
        // Nothing in common: an absolute and a relative path, or two unrelated relative ones.
        {L"/a", L"a/f.txt", nullptr},
        {L"a", L"b/f.txt", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
        wchar_t out[MAX_PATH] = L"";
        // A null expectation stands for a refused pair; the buffer's content is not checked then.
        EXPECT_EQ(neb_get_relative_path_to(row.from, row.to, out), row.relative != nullptr);
        if (row.relative) {
            EXPECT_STREQ(out, row.relative);
        }
    }
}

TEST(PathAlgebra, RelativePathRefusesWhatDoesNotFit) {
    wchar_t out[MAX_PATH];
    EXPECT_FALSE(neb_get_relative_path_to(nullptr, L"/a/f", out));
    EXPECT_FALSE(neb_get_relative_path_to(L"/a", nullptr, out));
    EXPECT_FALSE(neb_get_relative_path_to(L"/a", L"/a/f", nullptr));
    // 129 levels deep: each becomes "../", so the result is longer than a path buffer.
    std::wstring deep = L"/";
    for (int i = 0; i < 129; ++i) deep += L"x/";
    // The input is 1 + 129 * 2 = 259 characters and must itself fit. The refusal then comes from
    // the result, which would need 129 * 3 + 7 = 394 characters.
    ASSERT_LT(deep.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_FALSE(neb_get_relative_path_to(deep.c_str(), L"/y/f.txt", out));
    // Here the input is too long although the answer, "../y/f.txt", would be short.
    EXPECT_FALSE(neb_get_relative_path_to((L"/" + std::wstring(MAX_PATH, L'x')).c_str(), L"/y/f.txt", out));
}

// One table for both mappings: the platform core's and the loader stand-in's must agree.
TEST(Paths, LibraryFileNames) {
    // Only a final ".dll" in any letter case is replaced, and "lib" goes in front of the file
    // name, after the last slash or backslash. The folder part keeps its own separators. Names
    // with another ending, or with nothing before ".dll", come back unchanged.
    struct Row {
        const wchar_t* name;
        const wchar_t* file;
    } rows[] = {
        {L"neb-primitives-vq.dll", L"libneb-primitives-vq.so"},
        {L"OpenCL.DLL", L"libOpenCL.so"},
        {L"/opt/app/X.dll", L"/opt/app/libX.so"},
        {L"*.dll", L"lib*.so"},
        {L"plain.so", L"plain.so"},
        {L"C:\\bin\\evr.Dll", L"C:\\bin\\libevr.so"},
        {L"a.dll.txt", L"a.dll.txt"},
        {L".dll", L".dll"},
        {L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name);
        EXPECT_EQ(neb::neb_get_library_file_name(row.name), row.file);
        EXPECT_EQ(compat_library_file_name(row.name), row.file);
    }
}

TEST(Paths, ProcessPathNamesTheTestProgram) {
    // The link is resolved to the real file, so the expected text is the program's full path.
    const std::wstring expected = Wide(std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(neb::neb_get_process_path().c_str(), expected);
    // The folder is expected without a final separator.
    EXPECT_EQ(neb::neb_get_process_folder().c_str(),
              Wide(std::filesystem::path(std::string(expected.begin(), expected.end())).parent_path().string()));
}

TEST(Paths, CurrentFolderIsTheParentOfTheCurrentPath) {
    // The current directory belongs to the whole process, so it is kept here and put back before
    // the test ends.
    const auto saved = std::filesystem::current_path();
    // The process id keeps test programs that run at the same time out of each other's folders.
    const auto root = std::filesystem::temp_directory_path() / ("neb-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "work" / "project");
    std::filesystem::current_path(root / "work" / "project");
    // The temporary folder may be reached through a symbolic link, while the system reports the
    // current directory with links resolved. Comparing with the unresolved name could fail.
    const std::wstring rootText = Wide(std::filesystem::canonical(root).string());
    EXPECT_EQ(neb::neb_get_current_path().c_str(), rootText + L"/work/project");
    EXPECT_EQ(neb::neb_get_current_folder().c_str(), rootText + L"/work");
    // Leave the folder first; otherwise the process would be standing in a directory that the next
    // line deletes.
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(root);
}

TEST(Paths, ApplicationDataPathFollowsTheEnvironment) {
    // APPDATA wins over XDG_DATA_HOME, which wins over HOME with "/.local/share" added. An empty
    // variable counts as unset, as the third row shows, and with none of them the call fails. The
    // result ends in a separator, ready for a file name.
    struct Row {
        const char* appData;
        const char* dataHome;
        const char* home;
        const wchar_t* expected;  // null: fails
    } rows[] = {
        {"/tmp/appdata", "/tmp/xdg", "/home/u", L"/tmp/appdata/ZRV/"},
        {nullptr, "/tmp/xdg", "/home/u", L"/tmp/xdg/ZRV/"},
        {"", "", "/home/u", L"/home/u/.local/share/ZRV/"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // Null removes the variable and "" sets it to nothing, so the rows can test both cases. Every
    // variable is written for each row, so nothing carries over from the row before or from the
    // caller's environment.
    auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.expected ? row.expected : L"(fails)"));
        set("APPDATA", row.appData);
        set("XDG_DATA_HOME", row.dataHome);
        set("HOME", row.home);
        wchar_t buffer[MAX_PATH] = L"";
        EXPECT_EQ(neb_get_application_data_path(buffer, MAX_PATH), row.expected != nullptr);
        if (row.expected) {
            EXPECT_STREQ(buffer, row.expected);
        }
    }
}

TEST(Paths, ApplicationDataPathNeedsRoomForTheTerminator) {
    setenv("APPDATA", "/tmp/appdata", 1);
    const std::wstring expected = L"/tmp/appdata/ZRV/";
    wchar_t buffer[MAX_PATH];
    // The size counts characters, not bytes: the text has 17 characters, so 18 are enough and 17
    // must be refused.
    const uint32_t exact = static_cast<uint32_t>(expected.size() + 1);
    EXPECT_FALSE(neb_get_application_data_path(buffer, exact - 1));
    ASSERT_TRUE(neb_get_application_data_path(buffer, exact));
    EXPECT_EQ(buffer, expected);
    EXPECT_FALSE(neb_get_application_data_path(nullptr, exact));
}
