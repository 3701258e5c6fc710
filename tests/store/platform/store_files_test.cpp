// The Store edition's file stream, its place behind the plain file stream, the application-data
// folder below the local folder, and plug-ins from the application's package.
#include <compat_winrt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core_test_objects.h"
#include "platform/datastream.h"
#include "platform/paths.h"
#include "platform/pluginmanager.h"
#include "test_plugin.h"
#include "test_support.h"

namespace {

using neb::NEBDataStream;
using neb::NEBRefPtr;

// Widens byte by byte, which is right for ASCII text only: a character of two UTF-8 bytes would
// become two wide characters and name another file.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A new fixture object, and with it a new temporary folder, is made for each test, so the files
// a.bin and b.bin of one test cannot be seen by the next.
class StoreFiles : public ::testing::Test {
protected:
    // The local folder and the package folder set by a test outlive it. Without the reset, the
    // application-data test could not count on starting with no local folder.
    void TearDown() override { compat_winrt_reset(); }

    platformtest::TempFolder m_folder{"neb-store"};
};

// Two stream classes are registered under the one name "file", and the plain one wins as long as
// it is there. Taking its registration away lets the same URL reach the second class, which must
// then read what the first one wrote.
TEST_F(StoreFiles, FileUrlsOpenThePlainStreamUntilItsRegistrationIsGone) {
    neb::NEBDataStreamFactory* factory = NEBGetDataStreamFactory();
    ASSERT_EQ(2, factory->GetProtocolCount());
    EXPECT_STREQ(L"file", factory->GetProtocolName(0));
    EXPECT_STREQ(L"file", factory->GetProtocolName(1));
    const std::string path = (m_folder.path() / "a.bin").string();
    const std::wstring url = L"file://" + Wide(path);
    {
        // The inner block drops the last reference at its closing brace, so the written file is
        // closed before the second half opens it again.
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(url.c_str(), 1, 0, &stream));
        EXPECT_NE(nullptr, dynamic_cast<neb::NEBDataStreamFileImpl*>(static_cast<NEBDataStream*>(stream)));
        ASSERT_EQ(neb::NEB_OK, stream->Write("abcdef", 6, nullptr));
    }
    factory->UnregisterProtocol(&neb::NEBDataStreamFileImpl::Create);
    {
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(url.c_str(), 0, 3, &stream));
        ASSERT_NE(nullptr, dynamic_cast<neb::NEBDataStreamWinRTFile2Impl*>(static_cast<NEBDataStream*>(stream)));
        // Starts at a value that is no size, so that the check after the failed call shows the out
        // value was left alone.
        int64_t size = -1;
        EXPECT_EQ(neb::NEB_FAIL, stream->GetSize(&size));
        EXPECT_EQ(-1, size);
        EXPECT_EQ(neb::NEB_FAIL, stream->GetPosition(&size));
        EXPECT_TRUE(stream->IsSeekable());
        // Eight zeroed bytes for six characters: Read adds no terminator, and the zeros left
        // behind the data end the string for the comparison.
        char text[8] = {};
        size_t read = 0;
        ASSERT_EQ(neb::NEB_OK, stream->Read(text, 6, &read));
        EXPECT_EQ(6u, read);
        EXPECT_STREQ("abcdef", text);
    }
    // Both registrations go and come back with the plain stream first, since later tests in this
    // process use the same factory and the order decides which class opens a "file" URL.
    factory->UnregisterProtocol(&neb::NEBDataStreamWinRTFile2Impl::Create);
    factory->RegisterProtocol(L"file", &neb::NEBDataStreamFileImpl::Create);
    factory->RegisterProtocol(L"file", &neb::NEBDataStreamWinRTFile2Impl::Create);
}

TEST_F(StoreFiles, StreamOpensWithoutTruncatingAndSeeksFromEachOrigin) {
    const std::string path = (m_folder.path() / "b.bin").string();
    const std::wstring url = L"file://" + Wide(path);
    // Made directly and not through the factory, where the plain stream would answer for this URL.
    NEBRefPtr<NEBDataStream> stream(new neb::NEBDataStreamWinRTFile2Impl());
    ASSERT_EQ(neb::NEB_OK, stream->Open(url.c_str(), 2, 0));  // created
    ASSERT_EQ(neb::NEB_OK, stream->Write("0123456789", 10, nullptr));
    ASSERT_EQ(neb::NEB_OK, stream->Close());
    ASSERT_EQ(neb::NEB_OK, stream->Open(url.c_str(), 3, 3));  // write: the data stays
    struct Row {
        int32_t origin;
        int64_t offset;
        int64_t expected;
    };
    // The rows build on each other and must stay in this order. With ten bytes in the file: 4 from
    // the start is 4; 2 from the current 4 is 6; -3 from the end is 10 - 3 = 7; the unknown origin
    // 7 counts from the start, giving 1. That last position is where the "X" below lands, over the
    // "1".
    const Row rows[] = {{0, 4, 4}, {1, 2, 6}, {2, -3, 7}, {7, 1, 1}};
    for (const Row& row : rows) {
        int64_t position = -1;
        ASSERT_EQ(neb::NEB_OK, stream->Seek(row.origin, row.offset, &position));
        EXPECT_EQ(row.expected, position) << "origin " << row.origin;
    }
    ASSERT_EQ(neb::NEB_OK, stream->Write("X", 1, nullptr));
    // A target before the start of the file is refused, and the null position pointer is accepted
    // by the call.
    EXPECT_EQ(neb::NEB_FAIL, stream->Seek(0, -5, nullptr));
    // Closed before the file is read through another stream, so that the written byte has arrived.
    stream->Close();
    std::ifstream file(path);
    std::string content;
    std::getline(file, content);
    EXPECT_EQ("0X23456789", content);
}

TEST_F(StoreFiles, StreamUsedBeforeOpenFailsWithATrace) {
    // Collects the trace lines of the calls below. Each of the three failing calls leaves one
    // line, so the line of Seek is the third, at index 2.
    coretest::TraceCapture trace;
    NEBRefPtr<NEBDataStream> stream(new neb::NEBDataStreamWinRTFile2Impl());
    char byte = 0;
    size_t count = 7;
    EXPECT_EQ(neb::NEB_FAIL, stream->Read(&byte, 1, &count));
    EXPECT_EQ(neb::NEB_FAIL, stream->Write(&byte, 1, &count));
    EXPECT_EQ(neb::NEB_FILE_NOT_OPEN, stream->Seek(0, 0, nullptr));
    ASSERT_EQ(3u, trace.lines.size());
    EXPECT_EQ(L"DataStreamWinRTFile2", trace.lines[2].scope);
    EXPECT_EQ(L"Seek() - File not Open", trace.lines[2].message);
    // Closing a stream that was never opened counts as success, so callers may close without
    // asking first.
    EXPECT_EQ(neb::NEB_OK, stream->Close());
    EXPECT_EQ(neb::NEB_FAIL, stream->Open(nullptr, 0, 0));
    // Open does not make missing folders. After the failure the stream is still not open, as the
    // answer of Seek shows.
    const std::wstring missingFolder = L"file://" + Wide((m_folder.path() / "none" / "c.bin").string());
    EXPECT_EQ(neb::NEB_FAIL, stream->Open(missingFolder.c_str(), 0, 0));
    EXPECT_EQ(neb::NEB_FILE_NOT_OPEN, stream->Seek(0, 0, nullptr));
}

TEST_F(StoreFiles, ApplicationDataPathIsTheLocalFolderWithZrv) {
    wchar_t buffer[260];
    EXPECT_FALSE(neb_get_application_data_path(buffer, 260));  // no local folder
    // 254 characters give 259 with "/ZRV/": they fit with the terminator; 255 do not.
    const std::wstring fits = L"/" + std::wstring(253, L'a');
    compat_winrt_set_local_folder(fits.c_str());
    ASSERT_TRUE(neb_get_application_data_path(buffer, 260));
    EXPECT_EQ(fits + L"/ZRV/", buffer);
    EXPECT_FALSE(neb_get_application_data_path(buffer, 259));  // too small a buffer
    EXPECT_FALSE(neb_get_application_data_path(nullptr, 260));

    // One character more: 255 + 5 + 1 for the terminator is 261. It fails even with room for 600,
    // so the limit of 260 holds for the path itself and not just for the caller's buffer.
    const std::wstring tooLong = L"/" + std::wstring(254, L'a');
    compat_winrt_set_local_folder(tooLong.c_str());
    wchar_t large[600];
    // A mark that no path starts with; it shows that a refused call leaves the buffer as it was.
    large[0] = L'#';
    EXPECT_FALSE(neb_get_application_data_path(large, 600));
    EXPECT_EQ(L'#', large[0]) << "nothing written";
}

// Each test gets a new plug-in manager, so the plug-in counts start from zero. The inherited
// TearDown resets the package folder.
class StorePlugins : public StoreFiles {
protected:
    NEBRefPtr<neb::NEBPluginManager> m_manager;
    void SetUp() override { ASSERT_EQ(neb::NEB_OK, NEBCreatePluginManager(&m_manager)); }
};

TEST_F(StorePlugins, PackagedLibrariesAreLoadedByName) {
    compat_winrt_set_package_folder(Wide(NEB_TEST_PLUGIN_DIR).c_str());
    // The folder argument plays no part: the name is looked up in the package folder set above.
    // LoadPlugins also answers true for a library it could not use, so the plug-in count is the
    // real proof here and below.
    EXPECT_TRUE(m_manager->LoadPlugins(L"/ignored", L"neb-test-plugin-good.dll"));
    EXPECT_EQ(1, m_manager->GetPluginCount());
    // Without the entry point: unloaded again.
    EXPECT_TRUE(m_manager->LoadPlugins(nullptr, L"neb-test-plugin-noentry.dll"));
    EXPECT_EQ(1, m_manager->GetPluginCount());
}

TEST_F(StorePlugins, NamesWithAFolderOrAWayOutAreRefused) {
    compat_winrt_set_package_folder(Wide(NEB_TEST_PLUGIN_DIR).c_str());
    coretest::TraceCapture trace;
    // The trace level outlives the test, so the previous one is kept and put back right after the
    // calls.
    const int32_t previous = nebTraceSetLevel(2);
    // The first two names hold a folder with a slash, the third one with a backslash and the
    // fourth a wildcard. The last is a plain name for which there is no file; it is reported like
    // the others.
    const wchar_t* refused[] = {L"../lib/neb-test-plugin-good.dll", L"lib/neb-test-plugin-good.dll",
                                L"..\\neb-test-plugin-good.dll", L"neb-test-plugin-*.dll", L"none.dll"};
    for (const wchar_t* name : refused) EXPECT_TRUE(m_manager->LoadPlugins(nullptr, name));
    // An empty name is no library at all: it adds no trace line, which is why six calls give five
    // lines.
    EXPECT_TRUE(m_manager->LoadPlugins(nullptr, L""));
    nebTraceSetLevel(previous);
    EXPECT_EQ(0, m_manager->GetPluginCount());
    ASSERT_EQ(5u, trace.lines.size()) << "one line for each refused library";
    EXPECT_EQ(L"Plugin \"../lib/neb-test-plugin-good.dll\" load failed", trace.lines[0].message);
}

}  // namespace
