/*
 * Checks the platform layer's file functions against a real temporary folder. Each test sets up
 * its files with the standard library, calls the functions with wide paths, and mostly reads the
 * outcome back with the standard library, so a function is not judged by its own report alone. The
 * fixture joins the two sides: it turns a name relative to the folder into a wide path, and it
 * collects the debugger lines that failing calls write. Table-driven tests reuse one folder for
 * their rows, so a row that depends on a clean start has to remove what the row before it left.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using neb::neb_wstring;

namespace {

// A fresh folder per test, and the debugger output it produces.
class FilesTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty root, every relative
    // name would resolve against the working directory, and the tests would write and delete
    // there.
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    // Widens char by char without decoding, so only ASCII text comes out right; tests append other
    // characters as wide text. An empty relative name gives the root folder with a separator at
    // its end.
    neb_wstring Path(const std::string& relative) const {
        const std::string text = (root_ / relative).string();
        return neb_wstring(text.begin(), text.end());
    }
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // when this returns. A backslash in the name is an ordinary character here, not a separator.
    void WriteFile(const std::string& relative, const std::string& content) const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << content;
    }
    // A missing file gives "" just as an empty one does; a test that must tell them apart asks
    // fs::exists.
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::vector<std::wstring> List(const std::string& pattern, bool* result = nullptr) const {
        // An enumeration that only appended would leave this default item in front of the names,
        // and a failed one would not come back empty.
        neb::neb_vector<neb::neb_file_item_descriptor> items(1);  // must be cleared
        bool listed = neb::neb_enumerate_directory(Path(pattern), items);
        if (result) *result = listed;
        std::vector<std::wstring> names;
        for (const auto& item : items) names.push_back(item.name);
        return names;
    }

    platformtest::TempFolder folder_{"neb-files"};
    // Refers into folder_, so it must be declared after it; debugLines_ depends on debugOutput_ in
    // the same way. Members are destroyed in reverse, so the capture ends before the folder object
    // does.
    const fs::path& root_ = folder_.path();
    platformtest::DebugOutputCapture debugOutput_;
    std::vector<std::wstring>& debugLines_ = debugOutput_.lines;
};

constexpr neb::NEB_FileAccess kWrite = neb::NEB_FILE_ACCESS_WRITE;
constexpr neb::NEB_FileAccess kRead = neb::NEB_FILE_ACCESS_READ;
constexpr neb::NEB_FileAccess kAppend = neb::NEB_FILE_ACCESS_APPEND;

}  // namespace

// Each row writes the same three bytes, and what is left in the file shows how the mode opened it.
// Over "old content", a write without truncation would leave "new content", so a result of "new"
// proves the cut; appending to "old" gives "oldnew".
TEST_F(FilesTest, OpenModesCreateTruncateAndAppend) {
    struct Row {
        const char* name;
        // No value means no file before the open, which is not the same as an empty file.
        std::optional<std::string> before;
        neb::NEB_FileAccess mode;
        std::optional<std::string> after;  // none: the open fails
    } rows[] = {
        {"write creates", std::nullopt, kWrite, "new"},
        {"write truncates", "old content", kWrite, "new"},
        {"read-write truncates", "old content", kWrite | kRead, "new"},
        {"append keeps", "old", kWrite | kAppend, "oldnew"},
        {"append creates", std::nullopt, kWrite | kAppend, "new"},
        {"random access", "old", kWrite | neb::NEB_FILE_ACCESS_RANDOM_ACCESS, "new"},
        {"read needs the file", std::nullopt, kRead, std::nullopt},
        {"append alone does not create", std::nullopt, kAppend, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(root_ / "f.bin");
        if (row.before) WriteFile("f.bin", *row.before);
        // The capture gathers lines for the whole test, so a warning from an earlier row would
        // otherwise count against this one.
        debugLines_.clear();
        HANDLE file = neb::neb_open_file(Path("f.bin"), row.mode);
        // Ties a null handle to a row without a final content, so past the check below row.after
        // is known to hold a value.
        ASSERT_EQ(file != nullptr, row.after.has_value());
        if (!file) {
            EXPECT_EQ(debugLines_, std::vector<std::wstring>{L"(WARNING) Failed to open file"});
            // A failed open must not leave an empty file behind.
            EXPECT_FALSE(fs::exists(root_ / "f.bin"));
            continue;
        }
        EXPECT_EQ(neb::neb_write_file(file, "new", 3), 3u);
        neb::neb_close_file(file);
        EXPECT_EQ(ReadFile("f.bin"), *row.after);
        EXPECT_TRUE(debugLines_.empty());
    }
}

// Six bytes read four at a time come as 4, then 2, then 0. A null handle also reads 0, so the
// count alone does not tell the end of the file from a failure.
TEST_F(FilesTest, ReadGivesTheBytesThenZeroAtTheEnd) {
    WriteFile("f.bin", "abcdef");
    HANDLE file = neb::neb_open_file(Path("f.bin"), kRead);
    ASSERT_NE(file, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(neb::neb_read_file(file, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(neb::neb_read_file(file, buffer, 4), 2u);
    EXPECT_EQ(neb::neb_read_file(file, buffer, 4), 0u);
    // A handle opened for reading does not write.
    EXPECT_EQ(neb::neb_write_file(file, "x", 1), 0u);
    neb::neb_close_file(file);
    EXPECT_EQ(ReadFile("f.bin"), "abcdef");
}

TEST_F(FilesTest, BadNamesAndNullHandlesWarnOnTheDebuggerOutput) {
    // This file exists so that a name cut at its NUL would open successfully and be noticed.
    WriteFile("prefix", "data");
    EXPECT_EQ(neb::neb_open_file(L"", kRead), nullptr);
    // A NUL inside the name must not open the file named by the text before it.
    EXPECT_EQ(neb::neb_open_file(Path("prefix") + neb_wstring(1, L'\0') + L"x", kRead), nullptr);
    // A folder is not a file.
    EXPECT_EQ(neb::neb_open_file(Path(""), kRead), nullptr);
    char buffer[4];
    neb::neb_close_file(nullptr);
    EXPECT_EQ(neb::neb_read_file(nullptr, buffer, 4), 0u);
    EXPECT_EQ(neb::neb_write_file(nullptr, buffer, 4), 0u);
    // One line for each of the six failing calls, in call order; a call that warned twice or not
    // at all would break the comparison.
    const std::vector<std::wstring> expected = {
        L"(WARNING) Invalid file name for open.",
        L"(WARNING) Failed to open file",
        L"(WARNING) Failed to open file",
        L"(WARNING) Invalid file handle specified for file close.",
        L"(WARNING) Invalid file handle specified for file read.",
        L"(WARNING) Invalid file handle specified for file write.",
    };
    EXPECT_EQ(debugLines_, expected);
}

TEST_F(FilesTest, NonAsciiNamesAreUtf8OnDisk) {
    const neb_wstring name = Path("") + L"/\u00e9t\u00e9 \u20ac.txt";
    HANDLE file = neb::neb_open_file(name, kWrite);
    ASSERT_NE(file, nullptr);
    neb::neb_close_file(file);
    // U+00E9 becomes the bytes C3 A9 and U+20AC becomes E2 82 AC. The literal spells out the
    // bytes, so the check does not lean on any conversion.
    EXPECT_TRUE(fs::exists(root_ / "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt"));
    // A value that is no character names no file.
    EXPECT_EQ(neb::neb_open_file(Path("") + L"/" + neb_wstring(1, static_cast<wchar_t>(0xD800)), kWrite), nullptr);
}

// The opened stream is a plain stdio FILE, so fputs and fclose work on it. Mode "ab" must keep the
// first write: "one" and "two" make the six bytes that the stat call reports.
TEST_F(FilesTest, RuntimeStreamStatAndDelete) {
    FILE* stream = neb_file_open(Path("s.log").c_str(), L"wb");
    ASSERT_NE(stream, nullptr);
    std::fputs("one", stream);
    std::fclose(stream);
    stream = neb_file_open(Path("s.log").c_str(), L"ab");
    ASSERT_NE(stream, nullptr);
    std::fputs("two", stream);
    std::fclose(stream);
    EXPECT_EQ(ReadFile("s.log"), "onetwo");
    EXPECT_EQ(neb_file_open(Path("missing").c_str(), L"rb"), nullptr);
    EXPECT_EQ(neb_file_open(nullptr, L"rb"), nullptr);
    EXPECT_EQ(neb_file_open(Path("s.log").c_str(), nullptr), nullptr);

    struct stat status;
    ASSERT_TRUE(neb::neb_file_stat(Path("s.log"), &status));
    EXPECT_EQ(status.st_size, 6);
    EXPECT_FALSE(neb::neb_file_stat(Path("missing"), &status));
    EXPECT_FALSE(neb::neb_file_stat(Path("s.log"), nullptr));

    EXPECT_TRUE(neb::neb_delete_file(Path("s.log")));
    // The file is already gone, and deleting a missing file counts as a failure.
    EXPECT_FALSE(neb::neb_delete_file(Path("s.log")));
    EXPECT_FALSE(neb::neb_delete_file(Path("")));  // a folder is not deleted as a file
}

// The length is an upper limit: 100 on a four-byte file succeeds and leaves four bytes, while -1
// fails and leaves the content alone.
TEST_F(FilesTest, TruncateCutsAFileBackButNeverGrowsOne) {
    struct Row {
        const char* name;
        std::optional<std::string> before;  // none: no such file
        const char* path;
        int64_t length;
        bool result;
        std::optional<std::string> after;
    } rows[] = {
        {"cut back", "0123456789", "t.bin", 4, true, "0123"},
        {"cut to nothing", "0123456789", "t.bin", 0, true, ""},
        {"same length", "0123", "t.bin", 4, true, "0123"},
        {"longer length adds nothing", "0123", "t.bin", 100, true, "0123"},
        {"negative length", "0123", "t.bin", -1, false, "0123"},
        {"missing file", std::nullopt, "t.bin", 0, false, std::nullopt},
        {"folder", std::nullopt, "", 0, false, std::nullopt},
        {"backslash separates", "0123456789", "sub\\t.bin", 2, true, "01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(root_ / "t.bin");
        fs::remove_all(root_ / "sub");
        // The function takes the backslash as a separator, but std::filesystem does not here, so
        // the test itself has to name the same file with a forward slash.
        const std::string file = std::string(row.path).find('\\') == std::string::npos ? "t.bin" : "sub/t.bin";
        if (row.before) WriteFile(file, *row.before);
        EXPECT_EQ(neb::neb_truncate_file(Path(row.path), row.length), row.result);
        // Rows without a final content check the returned result only.
        if (row.after) {
            EXPECT_EQ(ReadFile(file), *row.after);
        }
    }
}

TEST_F(FilesTest, LockFileHoldsOtherHandlesOutUntilClosed) {
    WriteFile("l.bin", "x");
    // What another handle of the file may take at once while the lock is held: shared, exclusive.
    const auto otherMayTake = [&](int operation) {
        // A flock lock belongs to the open file description, so a separate open conflicts with the
        // handle even within one process; a duplicated descriptor would share its lock.
        const int fd = open((root_ / "l.bin").c_str(), O_RDONLY | O_CLOEXEC);
        const bool taken = fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
        // Closing also drops a lock the probe got, so one probe cannot disturb the next.
        if (fd >= 0) close(fd);
        return taken;
    };
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        HANDLE file = neb::neb_open_file(Path("l.bin"), kRead);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(neb::neb_lock_file(file, exclusive));
        // A shared lock admits other shared locks and refuses an exclusive one; an exclusive lock
        // refuses both.
        EXPECT_EQ(otherMayTake(LOCK_SH), !exclusive);
        EXPECT_FALSE(otherMayTake(LOCK_EX));
        neb::neb_close_file(file);
        EXPECT_TRUE(otherMayTake(LOCK_EX)) << "closing the handle ends the lock";
    }
    EXPECT_FALSE(neb::neb_lock_file(nullptr, true));
}

// The rows run in order in one folder: the last repeats the first and must succeed on a chain that
// exists by then.
TEST_F(FilesTest, MakeDirCreatesTheWholeChain) {
    struct Row {
        const char* path;
        const char* deepest;
    } rows[] = {
        {"x/y/z", "x/y/z"},
        {"p/q/r/", "p/q/r"},
        {"b1\\b2\\b3", "b1/b2/b3"},
        {"x/y/z", "x/y/z"},  // already there
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(neb::neb_make_dir(Path(row.path)));
        EXPECT_TRUE(fs::is_directory(root_ / row.deepest));
    }
}

TEST_F(FilesTest, MakeDirFailsWhenTheFolderDoesNotExistAfterwards) {
    WriteFile("file", "x");
    // The name exists but is a file, so finding something already there is not enough for success.
    EXPECT_FALSE(neb::neb_make_dir(Path("file")));
    EXPECT_FALSE(neb::neb_make_dir(Path("file/sub")));
    EXPECT_FALSE(neb::neb_make_dir(L""));
}

TEST_F(FilesTest, EnumerationListsFoldersFirstThenNamesInCollationOrder) {
    for (const char* name : {"b.txt", "a.txt", "C.TXT", "noext"}) WriteFile(name, "12345");
    fs::create_directories(root_ / "z");
    fs::create_directories(root_ / "d.dir");
    // Matching ignores case, and "*.*" and "noext.*" also take names without a dot. Even so, C.TXT
    // sorts before a.txt, as its character values do (0x43 before 0x61).
    struct Row {
        const char* pattern;
        std::vector<std::wstring> names;
    } rows[] = {
        {"*.*", {L"d.dir", L"z", L"C.TXT", L"a.txt", L"b.txt", L"noext"}},
        {"*", {L"d.dir", L"z", L"C.TXT", L"a.txt", L"b.txt", L"noext"}},
        {"*.txt", {L"C.TXT", L"a.txt", L"b.txt"}},
        {"?.TxT", {L"C.TXT", L"a.txt", L"b.txt"}},
        {"noext.*", {L"noext"}},
        {"*.dir", {L"d.dir"}},
        {"a*", {L"a.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        bool listed = false;
        EXPECT_EQ(List(row.pattern, &listed), row.names);
        EXPECT_TRUE(listed);
    }

    neb::neb_vector<neb::neb_file_item_descriptor> items;
    ASSERT_TRUE(neb::neb_enumerate_directory(Path("*.*"), items));
    // Stops the test before the indexing below could run past the end. In the order d.dir, z,
    // C.TXT, a.txt, b.txt, noext, item 1 is a folder and item 3 a file of five bytes.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER, neb::NEB_FILE_ATTRIBUTE_FOLDER);
    EXPECT_EQ(items[3].attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER, 0u);
    EXPECT_EQ(items[3].size, 5);
    EXPECT_GT(items[3].lastWriteTime, 1600000000);
}

// A pattern that matches nothing in an existing folder, such as "*.log" here, fails just like a
// missing folder does.
TEST_F(FilesTest, EnumerationFailsWithAnEmptyList) {
    WriteFile("a.txt", "x");
    for (const char* pattern : {"missing/*.*", "*.log", "missing", ""}) {
        SCOPED_TRACE(pattern);
        bool listed = true;
        EXPECT_TRUE(List(pattern, &listed).empty());
        EXPECT_FALSE(listed);
    }
}

TEST_F(FilesTest, DeleteDirRemovesATree) {
    WriteFile("tree/a.txt", "x");
    WriteFile("tree/sub/b.txt", "x");
    WriteFile("tree/sub/deeper/c.txt", "x");
    fs::create_directories(root_ / "tree/empty");
    // Without the recursive flag a folder that has entries is refused and must keep them; the
    // empty "lone" further down goes without it.
    EXPECT_FALSE(neb::neb_delete_dir(Path("tree"), false));
    EXPECT_TRUE(fs::exists(root_ / "tree/a.txt"));
    EXPECT_TRUE(neb::neb_delete_dir(Path("tree"), true));
    EXPECT_FALSE(fs::exists(root_ / "tree"));
    fs::create_directories(root_ / "lone/");
    EXPECT_TRUE(neb::neb_delete_dir(Path("lone/"), false));
    EXPECT_FALSE(neb::neb_delete_dir(Path("lone"), true));
    EXPECT_FALSE(neb::neb_delete_dir(L"", true));
}

// Names that a wide path would turn into another file: a backslash is a separator there, and
// bytes that are not UTF-8 have no wide form. Each is deleted as itself, and nothing outside.
TEST_F(FilesTest, DeleteDirRemovesEntriesByTheirOwnNames) {
    // On disk each entry is a single name directly below "tree". Read as a path, "..\victim.txt"
    // would instead reach the file next to "tree", which is why files with those names are placed
    // there to survive.
    struct Row {
        const char* entry;  // below "tree"
        bool folder;
    } rows[] = {
        {"..\\victim.txt", false},
        {"sub\\victim.txt", false},
        {"..\\victims", true},
        {"\xFF.bin", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        WriteFile("victim.txt", "x");
        WriteFile("victims/keep.txt", "x");
        WriteFile("tree/sub/victim.txt", "x");
        if (row.folder) {
            WriteFile(std::string("tree/") + row.entry + "/inner.txt", "x");
        } else {
            WriteFile(std::string("tree/") + row.entry, "x");
        }
        EXPECT_TRUE(neb::neb_delete_dir(Path("tree"), true));
        EXPECT_FALSE(fs::exists(root_ / "tree"));
        EXPECT_TRUE(fs::exists(root_ / "victim.txt"));
        EXPECT_TRUE(fs::exists(root_ / "victims/keep.txt"));
        // Does nothing after a successful delete; after a failed one it keeps leftovers from
        // spoiling the next row.
        fs::remove_all(root_ / "tree");
    }
}

TEST_F(FilesTest, DeleteDirRemovesLinksWithoutFollowingThem) {
    WriteFile("outside/keep.txt", "x");
    WriteFile("tree/a.txt", "x");
    fs::create_directory_symlink(root_ / "outside", root_ / "tree/link-to-folder");
    fs::create_symlink(root_ / "outside/keep.txt", root_ / "tree/link-to-file");
    // Three links to one folder, because each deletion below uses up a link, with a different
    // ending on its path.
    for (const char* link : {"top-link", "top-link-slash", "top-link-backslash"}) {
        fs::create_directory_symlink(root_ / "outside", root_ / link);
    }

    neb::neb_vector<neb::neb_file_item_descriptor> items;
    ASSERT_TRUE(neb::neb_enumerate_directory(Path("tree/*.*"), items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0].name, L"link-to-folder");
    // Both links carry 0x400, and only the one to a folder carries 0x10 too. That link is also
    // listed first, ahead of a.txt, as folders are.
    EXPECT_EQ(items[0].attributes & 0x410u, 0x410u);
    EXPECT_STREQ(items[2].name, L"link-to-file");
    EXPECT_EQ(items[2].attributes & 0x410u, 0x400u);

    EXPECT_TRUE(neb::neb_delete_dir(Path("tree"), true));
    EXPECT_FALSE(fs::exists(root_ / "tree"));
    // A trailing separator names the link too, not the folder it points to.
    for (const char* link : {"top-link", "top-link-slash/", "top-link-backslash\\"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(neb::neb_delete_dir(Path(link), true));
        EXPECT_TRUE(fs::exists(root_ / "outside/keep.txt"));
    }
    for (const char* link : {"top-link", "top-link-slash", "top-link-backslash"}) {
        // is_symlink looks at the link itself, whereas fs::exists would follow it and answer for
        // the target.
        EXPECT_FALSE(fs::is_symlink(root_ / link)) << link;
    }
}
