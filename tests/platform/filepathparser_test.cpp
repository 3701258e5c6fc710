#include "platform/filepathparser.h"

#include <gtest/gtest.h>

TEST(FilePathParser, SplitsDirectoryNameAndExtension) {
    struct Row {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* extension;
    } rows[] = {
        {L"/a/b/c.txt", L"/a/b/", L"c", L"txt"},
        {L"a.b/c", L"a.b/", L"c", L""},
        {L"dir/T.", L"dir/", L"T", L""},
        {L"c", L"", L"c", L""},
        {L"", L"", L"", L""},
        {L"/Program Files/host.exe", L"/Program Files/", L"host", L"exe"},
        {L"archive.tar.gz", L"", L"archive.tar", L"gz"},
        {L"/dir/", L"/dir/", L"", L""},
        {L"x.", L"", L"x", L""},
        {L".profile", L"", L"", L"profile"},
        // A backslash separates too. The separator added to a directory is '/', and one that already
        // ends it stays as it is.
        {L"data\\clip.avi", L"data/", L"clip", L"avi"},
        {L"a\\b/clip.avi", L"a\\b/", L"clip", L"avi"},
        {L"a\\/clip.avi", L"a\\", L"clip", L"avi"},
        // A file in the root keeps the root as its directory.
        {L"/file.txt", L"/", L"file", L"txt"},
        {L"/", L"/", L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.path << '"');
        neb::NEBFilePathParser parser{neb::neb_wstring(row.path)};
        EXPECT_EQ(parser.GetDirectory(), row.directory);
        EXPECT_EQ(parser.GetName(), row.name);
        EXPECT_EQ(parser.GetExtension(), row.extension);
    }
}

TEST(FilePathParser, NullPathLeavesEverythingEmpty) {
    neb::NEBFilePathParser parser(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(parser.GetDirectory().empty());
    EXPECT_TRUE(parser.GetName().empty());
    EXPECT_TRUE(parser.GetExtension().empty());
}
