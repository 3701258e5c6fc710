/*
 * Checks the data streams of the platform core from outside: how a URL is split into parts, how
 * the factory finds a stream by protocol name, and how file and memory streams read, write, seek
 * and refuse. Most checks run over tables of rows, each under a scoped trace that names the
 * failing row, and refusals are also compared with the line they write to the trace. The factory
 * and the static members of the counting stream are shared by the whole process, so a test that
 * changes them puts them back before it ends. File tests work in a temporary folder that is also
 * the current directory, while memory tests start from a stream that has never been written.
 */
#include "platform/datastream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core_test_objects.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using neb::NEB_ERROR;
using neb::NEBDataStream;
using neb::NEBRefPtr;

std::wstring Wide(const fs::path& path) { return path.wstring(); }

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes as they are.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that ends with the statement, so the
// bytes are written and the file is closed before the function returns.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder per test, also the current directory while the test runs.
class DataStreamFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.empty());
        // Saved before the switch, because TearDown needs the former directory to go back to.
        m_previous = fs::current_path();
        fs::current_path(m_folder);
    }
    // Runs before the members are destroyed, so the temporary folder is no longer the current
    // directory when m_temp goes.
    void TearDown() override {
        fs::current_path(m_previous);
    }

    platformtest::TempFolder m_temp{"neb-datastream"};
    // Bound to the path inside m_temp. Members are initialised in the order of their declaration,
    // so m_temp has to stay above this one.
    const fs::path& m_folder = m_temp.path();

private:
    fs::path m_previous;
};

// Reads what is left of a stream, in small steps, until it reports the end.
std::string ReadRest(NEBDataStream* stream) {
    std::string text;
    // Small on purpose, so that even short content takes several reads: the 7 bytes of "payload"
    // come as 3, 3 and 1 when each read fills what it can.
    char buffer[3];
    size_t count = 0;
    NEB_ERROR err;
    while ((err = stream->Read(buffer, sizeof(buffer), &count)) == neb::NEB_OK) text.append(buffer, count);
    // The loop ends on any result but NEB_OK, so this tells the regular end from an error. It
    // relies on a stream that reports NEB_EOF at its end; a memory stream answers NEB_OK with 0
    // bytes there and would keep the loop running for ever.
    EXPECT_EQ(neb::NEB_EOF, err);
    EXPECT_EQ(0u, count);
    return text;
}

// ---- URL parsing --------------------------------------------------------------------------------

TEST(Url, PartsOfUrlsAndPaths) {
    struct Row {
        const wchar_t* url;
        const wchar_t* protocol;
        const char* host;
        const char* port;
        const wchar_t* path;
        const char* query;
    };
    const Row rows[] = {
        {L"", L"", "", "", L"", ""},
        {L"/home/x", L"", "", "", L"/home/x", ""},
        {L"file:///home/x", L"file", "", "", L"/home/x", ""},
        {L"dir/a.bin", L"", "", "", L"dir/a.bin", ""},
        {L"file://dir/a.bin", L"file", "dir", "", L"/a.bin", ""},
        {L"file://localhost/tmp/a.bin", L"file", "localhost", "", L"/tmp/a.bin", ""},
        {L"file://server/share/a.bin", L"file", "server", "", L"/share/a.bin", ""},
        {L"http://host:8080/x/y?a=1", L"http", "host", "8080", L"/x/y", "a=1"},
        {L"C:\\dir\\a.bin", L"", "", "", L"C:\\dir\\a.bin", ""},
        {L"file://C:/dir/a.bin", L"file", "", "", L"C:/dir/a.bin", ""},
        {L"file:///C:/dir/a.bin", L"file", "", "", L"/C:/dir/a.bin", ""},
        {L"file://a.bin", L"file", "", "", L"a.bin", ""},
        {L"file://dir\\sub/a.bin", L"file", "", "", L"dir\\sub/a.bin", ""},
        {L"file:///tmp/a%20b.bin", L"file", "", "", L"/tmp/a b.bin", ""},
        {L"/tmp/\u00e9t\u00e9.bin", L"", "", "", L"/tmp/\u00e9t\u00e9.bin", ""},
        {L"mem://x", L"mem", "", "", L"x", ""},
        {L"a.bin?", L"", "", "", L"a.bin", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(row.url) << '"');
        const neb::NEBUrl url(row.url);
        EXPECT_EQ(row.protocol, url.GetProtocol());
        EXPECT_EQ(row.host, url.GetHost());
        EXPECT_EQ(row.port, url.GetPort());
        EXPECT_EQ(row.path, url.GetPath());
        EXPECT_EQ(row.query, url.GetQuery());
    }
    // A null URL is accepted and behaves as an empty one.
    EXPECT_EQ("", neb::NEBUrl(nullptr).GetUrl());
}

// A pair is split at its first "=", so "a=1=2" gives a the value "1=2". A query without any "=",
// such as "plain", is still a query but yields no parameters.
TEST(Url, QueryParameters) {
    using Map = std::map<std::string, std::string>;
    struct Row {
        const wchar_t* url;
        Map parameters;
    };
    const Row rows[] = {
        {L"f?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {L"f?a=1&a=2", {{"a", "2"}}},      // the last value wins
        {L"f?=1&b=2", {{"b", "2"}}},       // no name: skipped
        {L"f?a=&b", {{"a", ""}}},          // the tail without "=" is ignored
        {L"f?a=1=2&b=3", {{"a", "1=2"}, {"b", "3"}}},
        {L"f?plain", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(row.url) << '"');
        const neb::NEBUrl url(row.url);
        // Copied into a map of standard strings, so that the comparison does not hang on the order
        // or the string type of the entries.
        Map parameters;
        for (const auto& entry : url.GetParameters())
            parameters[std::string(entry.first.c_str())] = std::string(entry.second.c_str());
        EXPECT_EQ(row.parameters, parameters);
    }
}

// ---- protocol factory ---------------------------------------------------------------------------

// A stream that counts its instances and can be told to fail its Open.
class CountingStream : public neb::NEBInterfaceImpl<NEBDataStream> {
public:
    CountingStream() { ++s_alive; }
    ~CountingStream() override { --s_alive; }
    NEB_ERROR Open(const wchar_t* url, int32_t, int32_t) override {
        // Recorded before the result is given, so the URL is known for a failing Open too.
        s_lastUrl = url ? url : L"";
        return s_openResult;
    }
    NEB_ERROR Close() override { return neb::NEB_OK; }
    // Reading is at its end at once and the calls below refuse: the tests use this class only for
    // how streams are made, opened and released.
    NEB_ERROR Read(void*, size_t, size_t*) override { return neb::NEB_EOF; }
    NEB_ERROR Write(const void*, size_t, size_t*) override { return neb::NEB_FAIL; }
    NEB_ERROR Seek(int32_t, int64_t, int64_t*) override { return neb::NEB_FAIL; }
    NEB_ERROR GetPosition(int64_t*) override { return neb::NEB_FAIL; }
    NEB_ERROR GetSize(int64_t*) override { return neb::NEB_FAIL; }
    bool IsSeekable() override { return false; }

    // Takes no reference itself. The tests expect a count of 1 on the stream that they are handed
    // in the end.
    static NEBDataStream* Create() { return new CountingStream(); }
    // A creator that yields no stream. Its address also differs from that of Create, which matters
    // because the factory removes entries by creator.
    static NEBDataStream* CreateNothing() { return nullptr; }

    // Constructions less destructions. Back at 0, it shows that no reference was left behind, also
    // for a stream that a failed open never handed out.
    static inline int s_alive = 0;
    // What the next Open answers. Static, because the factory makes the object and a test cannot
    // reach it before it is opened; a test that changes it sets it back to NEB_OK.
    static inline NEB_ERROR s_openResult = neb::NEB_OK;
    static inline std::wstring s_lastUrl;
};

// Looks at the real type behind the interface, since the factory hands out only base pointers. A
// null stream gives false.
bool IsFileStream(NEBDataStream* stream) { return dynamic_cast<neb::NEBDataStreamFileImpl*>(stream) != nullptr; }

// "file" is there from the start, also when the platform core is linked statically.
TEST(DataStreamFactory, ServesFileFromTheStart) {
    neb::NEBDataStreamFactory* factory = NEBGetDataStreamFactory();
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(factory, NEBGetDataStreamFactory());
    // Exactly one entry: a protocol that another test in the same process left registered would
    // fail this, which is why the other tests remove theirs.
    ASSERT_EQ(1, factory->GetProtocolCount());
    EXPECT_STREQ(L"file", factory->GetProtocolName(0));
    EXPECT_EQ(nullptr, factory->GetProtocolName(1));
    EXPECT_EQ(nullptr, factory->GetProtocolName(-1));

    NEBRefPtr<NEBDataStream> stream;
    ASSERT_EQ(neb::NEB_OK, factory->CreateStream(L"file", &stream));
    EXPECT_TRUE(IsFileStream(stream));
    // The caller holds the only reference, so letting go of the pointer ends the stream.
    EXPECT_EQ(1, stream->GetRefCount());
    EXPECT_TRUE(stream->IsSeekable());
}

TEST(DataStreamFactory, FirstRegistrationWinsAndUnregisterGoesByCreator) {
    neb::NEBDataStreamFactory* factory = NEBGetDataStreamFactory();
    // A name that is already taken is still added as an entry of its own, behind the first. With
    // the two ignored calls below, the count goes from 1 to 3, not to 2 or 5.
    factory->RegisterProtocol(L"file", &CountingStream::Create);
    factory->RegisterProtocol(L"count", &CountingStream::Create);
    factory->RegisterProtocol(nullptr, &CountingStream::Create);  // ignored
    factory->RegisterProtocol(L"none", nullptr);                  // ignored
    ASSERT_EQ(3, factory->GetProtocolCount());
    EXPECT_STREQ(L"file", factory->GetProtocolName(0));
    EXPECT_STREQ(L"file", factory->GetProtocolName(1));
    EXPECT_STREQ(L"count", factory->GetProtocolName(2));

    {
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, factory->CreateStream(L"file", &stream));
        // Two entries are called "file" now, and the search takes the first, which is the built-in
        // one.
        EXPECT_TRUE(IsFileStream(stream));
    }
    // With the built-in entry gone, the second "file" entry comes forward, and the live count of 1
    // below shows that the counting stream now serves the name.
    factory->UnregisterProtocol(&neb::NEBDataStreamFileImpl::Create);
    {
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, factory->CreateStream(L"file", &stream));
        EXPECT_EQ(1, CountingStream::s_alive);
    }
    EXPECT_EQ(0, CountingStream::s_alive);
    // Found by creator: the first entry made with it goes, whatever its name.
    factory->UnregisterProtocol(&CountingStream::Create);
    // Both remaining entries share the creator. The first of them, named "file", went and "count"
    // stayed, so one call removes one entry.
    ASSERT_EQ(1, factory->GetProtocolCount());
    EXPECT_STREQ(L"count", factory->GetProtocolName(0));
    factory->UnregisterProtocol(&CountingStream::CreateNothing);  // not registered: nothing happens
    EXPECT_EQ(1, factory->GetProtocolCount());

    // Removes "count", the last entry, and registers the built-in creator again, so that later
    // tests find "file" alone as at the start.
    factory->UnregisterProtocol(&CountingStream::Create);
    factory->RegisterProtocol(L"file", &neb::NEBDataStreamFileImpl::Create);
}

TEST(DataStreamFactory, RefusesUnknownProtocolsAndCreatorsWithoutStream) {
    neb::NEBDataStreamFactory* factory = NEBGetDataStreamFactory();
    // Constructing the registrar is what registers the protocol: the count below is 2, "file" and
    // "empty". The test takes the entry out again at its end.
    neb::NEBDataStreamProtocolRegistrar registrar(L"empty", &CountingStream::CreateNothing);
    ASSERT_EQ(2, factory->GetProtocolCount());

    struct Row {
        const wchar_t* protocol;
        NEB_ERROR expected;
    };
    const Row rows[] = {{L"FILE", neb::NEB_INVALID_PARAM},  // names compare exactly
                        {L"mem", neb::NEB_INVALID_PARAM},
                        {nullptr, neb::NEB_INVALID_PARAM},
                        {L"empty", neb::NEB_NO_MEMORY}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.protocol ? std::wstring(row.protocol) : L"(null)"));
        // A marker address that is never followed. It shows that a failing CreateStream leaves the
        // caller's pointer untouched, whereas a failing NEBOpenDataStream sets it to null.
        NEBDataStream* stream = reinterpret_cast<NEBDataStream*>(0x1);
        EXPECT_EQ(row.expected, factory->CreateStream(row.protocol, &stream));
        EXPECT_EQ(reinterpret_cast<NEBDataStream*>(0x1), stream);
    }
    EXPECT_EQ(neb::NEB_INVALID_PARAM, factory->CreateStream(L"file", nullptr));
    factory->UnregisterProtocol(&CountingStream::CreateNothing);
}

TEST(OpenDataStream, HandsTheWholeUrlToTheStreamAndReleasesItOnFailure) {
    NEBGetDataStreamFactory()->RegisterProtocol(L"count", &CountingStream::Create);
    {
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(L"count://host/x?y=1", 0, 3, &stream));
        // The stream gets the URL unshortened, with protocol, host and query; the protocol name
        // only selects the creator.
        EXPECT_EQ(L"count://host/x?y=1", CountingStream::s_lastUrl);
        EXPECT_EQ(1, stream->GetRefCount());
    }
    // From here Open fails. The caller must get that same code, a null pointer and no stream left
    // alive, so the opening function has to release what it created.
    CountingStream::s_openResult = neb::NEB_FILE_READ_FAILED;
    NEBDataStream* stream = reinterpret_cast<NEBDataStream*>(0x1);
    EXPECT_EQ(neb::NEB_FILE_READ_FAILED, NEBOpenDataStream(L"count://x", 0, 3, &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(0, CountingStream::s_alive);

    // Marked again, because the call before has set it to null; otherwise the check for null would
    // prove nothing.
    stream = reinterpret_cast<NEBDataStream*>(0x1);
    EXPECT_EQ(neb::NEB_INVALID_PARAM, NEBOpenDataStream(L"mem://x", 0, 3, &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(neb::NEB_INVALID_PARAM, NEBOpenDataStream(L"/x", 0, 3, nullptr));
    // Both the result and the protocol outlive this test, so they are put back for those that
    // follow.
    CountingStream::s_openResult = neb::NEB_OK;
    NEBGetDataStreamFactory()->UnregisterProtocol(&CountingStream::Create);
}

// ---- file streams -------------------------------------------------------------------------------

// A plain path, a file URL with and without "localhost", a relative path with folders and an
// escaped blank all name the same file.
TEST_F(DataStreamFiles, PathsAndFileUrlsOpenTheNamedFile) {
    fs::create_directory(m_folder / "dir");
    WriteFile(m_folder / "dir" / "a b.bin", "payload");
    const std::wstring path = Wide(m_folder / "dir" / "a b.bin");
    const std::wstring escaped = Wide(m_folder / "dir") + L"/a%20b.bin";
    // The escape is decoded in a plain path as well as in a URL, the host is compared without
    // regard to case, and "\" separates folders like "/". The relative entries work only because
    // the fixture made the test folder the current directory.
    const std::wstring urls[] = {
        path,
        L"file://" + path,
        L"file://localhost" + path,
        L"file://LocalHost" + path,
        L"file://" + escaped,
        escaped,
        L"dir/a b.bin",
        L"dir\\a b.bin",
    };
    for (const std::wstring& url : urls) {
        SCOPED_TRACE(testing::Message() << '"' << url << '"');
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(url.c_str(), 0, 3, &stream));
        EXPECT_EQ("payload", ReadRest(stream));
    }
}

TEST_F(DataStreamFiles, RefusesHostsAndEscapesThatWouldNameAnotherFile) {
    // Both files exist so that a wrong reading of the last two rows would succeed and be noticed:
    // "a.bin%00.txt" cut at its zero byte names a.bin, and "100%.txt" cut at the broken escape
    // names 100.
    WriteFile(m_folder / "a.bin", "a");
    WriteFile(m_folder / "100", "wrong file");
    const std::wstring folder = Wide(m_folder);
    struct Row {
        std::wstring url;
        std::wstring message;
    };
    // A port is refused even with localhost, and the message then names the host without the port.
    const Row rows[] = {
        {L"file://server" + folder + L"/a.bin", L"Open() - Host not supported: server"},
        {L"file://localhost:21" + folder + L"/a.bin", L"Open() - Host not supported: localhost"},
        {L"file://" + folder + L"/a.bin%00.txt", L"Open() - Invalid escape in path"},
        {folder + L"/100%.txt", L"Open() - Invalid escape in path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.url << '"');
        // Made anew for each row, so that exactly one line must belong to this refusal.
        coretest::TraceCapture trace;
        NEBDataStream* stream = reinterpret_cast<NEBDataStream*>(0x1);
        EXPECT_EQ(neb::NEB_INVALID_PARAM, NEBOpenDataStream(row.url.c_str(), 0, 3, &stream));
        EXPECT_EQ(nullptr, stream);
        ASSERT_EQ(1u, trace.lines.size());
        EXPECT_EQ(L"NEBDataStreamFileImpl", trace.lines[0].scope);
        EXPECT_EQ(row.message, trace.lines[0].message);
    }
}

TEST_F(DataStreamFiles, ModesShapeTheFile) {
    const fs::path file = m_folder / "f.bin";
    const std::wstring path = Wide(file);
    struct Row {
        int32_t mode;
        const char* before;  // null: no file
        const char* written;
        NEB_ERROR writeResult;
        const char* after;
    };
    // "old content" is longer than "new", so bytes left over from a file that was not truncated
    // would show in the result.
    const Row rows[] = {
        {0, "old", "new", neb::NEB_FAIL, "old"},        // read only
        {1, "old content", "new", neb::NEB_OK, "new"},  // truncated
        {1, nullptr, "new", neb::NEB_OK, "new"},        // created
        {2, "old content", "new", neb::NEB_OK, "new"},
        {3, "old", "new", neb::NEB_OK, "oldnew"},  // appended
        {3, nullptr, "new", neb::NEB_OK, "new"},
        {7, "old", "new", neb::NEB_FAIL, "old"},  // unknown modes read only
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " before " << (row.before ? row.before : "-"));
        // Each row starts without a file, so nothing carries over from the row before.
        fs::remove(file);
        if (row.before) WriteFile(file, row.before);
        NEBRefPtr<NEBDataStream> stream;
        ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(path.c_str(), row.mode, 3, &stream));
        // Neither 0 nor a length used here, so a refused write has to set the count to 0 itself to
        // pass.
        size_t written = 99;
        EXPECT_EQ(row.writeResult, stream->Write(row.written, std::strlen(row.written), &written));
        EXPECT_EQ(row.writeResult == neb::NEB_OK ? std::strlen(row.written) : 0u, written);
        // Drops the only reference, which ends the stream before the file is read back.
        stream = 0;
        EXPECT_EQ(row.after, ReadFile(file));
    }
}

TEST_F(DataStreamFiles, AppendWritesAtTheEndEvenAfterASeek) {
    const std::wstring path = Wide(m_folder / "log.bin");
    NEBRefPtr<NEBDataStream> stream;
    ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(path.c_str(), 3, 3, &stream));
    ASSERT_EQ(neb::NEB_OK, stream->Write("abc", 3, nullptr));
    int64_t position = -1;
    ASSERT_EQ(neb::NEB_OK, stream->Seek(0, 0, &position));
    EXPECT_EQ(0, position);
    // Goes to the end although the position is 0: "de" lands behind "abc", and the position
    // afterwards is 5, not 2. The seek still counts for reading, as reading from 1 gives "bcde".
    ASSERT_EQ(neb::NEB_OK, stream->Write("de", 2, nullptr));
    ASSERT_EQ(neb::NEB_OK, stream->GetPosition(&position));
    EXPECT_EQ(5, position);
    ASSERT_EQ(neb::NEB_OK, stream->Seek(0, 1, nullptr));
    EXPECT_EQ("bcde", ReadRest(stream));
    // Read while the stream is still open, so the written bytes must already have reached the
    // file.
    EXPECT_EQ("abcde", ReadFile(m_folder / "log.bin"));
}

TEST_F(DataStreamFiles, ReadAtTheEndGivesEofWithNoBytes) {
    WriteFile(m_folder / "f.bin", "0123456789");
    NEBRefPtr<NEBDataStream> stream;
    ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(Wide(m_folder / "f.bin").c_str(), 0, 1, &stream));
    char buffer[16] = {};
    size_t count = 0;
    // Asks for 16 bytes of a file of 10. A short read is a success; the end is reported only by
    // the next read, which gets nothing.
    ASSERT_EQ(neb::NEB_OK, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(10u, count);
    count = 99;
    EXPECT_EQ(neb::NEB_EOF, stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(neb::NEB_EOF, stream->Read(buffer, sizeof(buffer), nullptr));
}

TEST_F(DataStreamFiles, SeekPositionAndSize) {
    WriteFile(m_folder / "f.bin", "0123456789");
    NEBRefPtr<NEBDataStream> stream;
    ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(Wide(m_folder / "f.bin").c_str(), 0, 3, &stream));
    struct Row {
        int32_t origin;
        int64_t offset;
        int64_t expected;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end, and an
    // unknown origin such as 5 counts from the start. The rows build on one another over 10 bytes:
    // 10-3=7, 7+1=8, 2, 2-1=1, 4, and 10+5=15, which is allowed although it lies past the end.
    const Row rows[] = {{2, -3, 7}, {1, 1, 8}, {0, 2, 2}, {1, -1, 1}, {5, 4, 4}, {2, 5, 15}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.origin << " " << row.offset);
        int64_t position = -1;
        ASSERT_EQ(neb::NEB_OK, stream->Seek(row.origin, row.offset, &position));
        EXPECT_EQ(row.expected, position);
        position = -1;
        ASSERT_EQ(neb::NEB_OK, stream->GetPosition(&position));
        EXPECT_EQ(row.expected, position);
    }
    // A position before the start is refused, and the check for 15 below shows that the refusal
    // moved nothing either.
    EXPECT_EQ(neb::NEB_FAIL, stream->Seek(0, -1, nullptr));
    int64_t size = 0;
    ASSERT_EQ(neb::NEB_OK, stream->GetSize(&size));
    EXPECT_EQ(10, size);
    int64_t position = -1;
    ASSERT_EQ(neb::NEB_OK, stream->GetPosition(&position));
    EXPECT_EQ(15, position);  // GetSize leaves the position alone
}

TEST_F(DataStreamFiles, OpenFailuresAndSecondOpen) {
    WriteFile(m_folder / "a.bin", "A");
    WriteFile(m_folder / "b.bin", "B");
    fs::create_directory(m_folder / "folder");
    neb::NEBDataStreamFileImpl stream;
    stream.Acquire();  // kept alive by this test, never deleted through Release

    EXPECT_EQ(neb::NEB_FAIL, stream.Open(Wide(m_folder / "missing.bin").c_str(), 0, 3));
    EXPECT_EQ(neb::NEB_FAIL, stream.Open(Wide(m_folder / "folder").c_str(), 0, 3));
    EXPECT_EQ(neb::NEB_FAIL, stream.Open(L"", 0, 3));

    {
        coretest::TraceCapture trace;
        // The share value must lie in 0 to 3; these are its neighbours on either side. Together
        // with the null URL they make the three trace lines expected below.
        for (int32_t share : {-1, 4}) EXPECT_EQ(neb::NEB_INVALID_PARAM, stream.Open(Wide(m_folder / "a.bin").c_str(), 0, share));
        EXPECT_EQ(neb::NEB_INVALID_PARAM, stream.Open(nullptr, 0, 3));
        ASSERT_EQ(3u, trace.lines.size());
        for (const auto& line : trace.lines) EXPECT_EQ(L"Open() - Invalid Param", line.message);
    }
    // The stream is not closed between the rounds: opening one that is already open succeeds.
    for (int32_t share = 0; share <= 3; ++share) {
        SCOPED_TRACE(share);
        EXPECT_EQ(neb::NEB_OK, stream.Open(Wide(m_folder / "a.bin").c_str(), 0, share));
    }
    ASSERT_EQ(neb::NEB_OK, stream.Open(Wide(m_folder / "b.bin").c_str(), 0, 3));
    // Reads "B" and not "A", so the later Open has replaced the file of the earlier ones. Closing
    // twice is fine too.
    EXPECT_EQ("B", ReadRest(&stream));
    EXPECT_EQ(neb::NEB_OK, stream.Close());
    EXPECT_EQ(neb::NEB_OK, stream.Close());
}

// Every operation on a closed stream answers with its code and its line, and raises the debug
// assertion only while assertions are switched on.
TEST(DataStreamFile, ClosedStreamAndNullPointers) {
    struct Row {
        const char* name;
        std::function<NEB_ERROR(NEBDataStream&)> call;
        NEB_ERROR expected;
        const wchar_t* message;
    };
    char buffer[4];
    int64_t value = 0;
    // A null pointer is noticed before the closed file: the two null rows give NEB_INVALID_PARAM
    // although nothing is open here.
    const Row rows[] = {
        {"Read", [&](NEBDataStream& s) { return s.Read(buffer, 4, nullptr); }, neb::NEB_FILE_NOT_OPEN,
         L"Read() - File not open"},
        {"Write", [&](NEBDataStream& s) { return s.Write(buffer, 4, nullptr); }, neb::NEB_FILE_NOT_OPEN,
         L"Write() - File not Open"},
        {"Seek", [&](NEBDataStream& s) { return s.Seek(0, 0, nullptr); }, neb::NEB_FILE_NOT_OPEN,
         L"Seek() - File not Open"},
        {"GetPosition", [&](NEBDataStream& s) { return s.GetPosition(&value); }, neb::NEB_FILE_NOT_OPEN,
         L"GetPosition() - File not Open"},
        {"GetPosition null", [&](NEBDataStream& s) { return s.GetPosition(nullptr); }, neb::NEB_INVALID_PARAM,
         L"GetPosition() - Invalid Param"},
        {"GetSize", [&](NEBDataStream& s) { return s.GetSize(&value); }, neb::NEB_FILE_NOT_OPEN,
         L"GetSize() - File not open"},
        {"GetSize null", [&](NEBDataStream& s) { return s.GetSize(nullptr); }, neb::NEB_INVALID_PARAM,
         L"GetSize() - Invalid Param"},
    };
    for (bool assertsOn : {true, false}) {
        neb::neb_asserts_enable(assertsOn);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << (assertsOn ? " asserting" : " quiet"));
            coretest::TraceCapture trace;
            coretest::AssertCapture asserts;
            // A new stream that is never opened, so no row depends on another.
            NEBRefPtr<NEBDataStream> stream(new neb::NEBDataStreamFileImpl());
            EXPECT_EQ(row.expected, row.call(*stream));
            ASSERT_EQ(1u, trace.lines.size());
            EXPECT_EQ(L"NEBDataStreamFileImpl", trace.lines[0].scope);
            EXPECT_EQ(row.message, trace.lines[0].message);
            // The code and the trace line are the same in both rounds; only the assertion depends
            // on the switch.
            EXPECT_EQ(assertsOn ? 1u : 0u, asserts.raised.size());
        }
    }
    // Left on for the tests that follow, whatever the last round set.
    neb::neb_asserts_enable(true);
}

TEST_F(DataStreamFiles, NullDataIsRefusedOnAnOpenFile) {
    NEBRefPtr<NEBDataStream> stream;
    ASSERT_EQ(neb::NEB_OK, NEBOpenDataStream(Wide(m_folder / "f.bin").c_str(), 2, 3, &stream));
    coretest::TraceCapture trace;
    EXPECT_EQ(neb::NEB_INVALID_PARAM, stream->Write(nullptr, 4, nullptr));
    EXPECT_EQ(neb::NEB_INVALID_PARAM, stream->Read(nullptr, 4, nullptr));
    ASSERT_EQ(2u, trace.lines.size());
    EXPECT_EQ(L"Write() - Invalid Param", trace.lines[0].message);
    EXPECT_EQ(L"Read() - Invalid Param", trace.lines[1].message);
    size_t written = 99;
    // Null data is refused only together with a size: writing 0 bytes from null succeeds and
    // reports 0.
    EXPECT_EQ(neb::NEB_OK, stream->Write(nullptr, 0, &written));
    EXPECT_EQ(0u, written);
}

// ---- memory streams -----------------------------------------------------------------------------

#ifndef NEB_BUILD_STORE

class MemoryStream : public testing::Test {
protected:
    // Each test gets its own fixture and so a new stream with nothing allocated.
    NEBRefPtr<NEBDataStream> m_stream{new neb::NEBDataStreamMemoryImpl()};

    int64_t Position() {
        int64_t position = -1;
        // EXPECT rather than ASSERT, because ASSERT works only in functions that return void.
        // After a failure the -1 is returned, which matches no position that the tests ask for.
        EXPECT_EQ(neb::NEB_OK, m_stream->GetPosition(&position));
        return position;
    }
    int64_t Size() {
        int64_t size = -1;
        EXPECT_EQ(neb::NEB_OK, m_stream->GetSize(&size));
        return size;
    }
};

// A write that ends before the end of the data cuts it there; offsets from the end count back.
TEST_F(MemoryStream, ShortWriteCutsTheDataAndSeekFromTheEndCountsBack) {
    // The URL plays no part, and the other tests of this fixture write without opening at all.
    EXPECT_EQ(neb::NEB_OK, m_stream->Open(L"ignored", 0, 0));
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("0123456789", 10, nullptr));
    EXPECT_EQ(10, Size());
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(0, 4, nullptr));
    size_t written = 0;
    // Two bytes at position 4 end at 6, so bytes 6 to 9 of the former ten are dropped and the size
    // becomes 6.
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("ab", 2, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(6, Size());
    EXPECT_EQ(6, Position());
    char buffer[8];
    size_t count = 99;
    // At its end a memory stream answers NEB_OK with 0 bytes, where a file stream answers NEB_EOF.
    EXPECT_EQ(neb::NEB_OK, m_stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    int64_t position = -1;
    // The offset is subtracted from the end: 6-2=4. A file stream adds it, so there the same call
    // would go past the end.
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(2, 2, &position));
    EXPECT_EQ(4, position);
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(0, 0, nullptr));
    ASSERT_EQ(neb::NEB_OK, m_stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ("0123ab", std::string(buffer, count));
    EXPECT_TRUE(m_stream->IsSeekable());
}

TEST_F(MemoryStream, GapLeftBySeekPastTheEndReadsAsZeros) {
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("ab", 2, nullptr));
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(1, 3, nullptr));  // 5, beyond the data
    char buffer[8];
    size_t count = 99;
    // Reading beyond the data is no error: it gives 0 bytes and leaves the position at 5.
    EXPECT_EQ(neb::NEB_OK, m_stream->Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(5, Position());
    // Lands at 5 and makes the size 6, with the three bytes at 2 to 4 filled with zeros.
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("z", 1, nullptr));
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(0, 0, nullptr));
    ASSERT_EQ(neb::NEB_OK, m_stream->Read(buffer, sizeof(buffer), &count));
    // The length is given because the text holds zero bytes, at which a plain literal would be cut
    // to "ab".
    EXPECT_EQ(std::string("ab\0\0\0z", 6), std::string(buffer, count));
    // Only the low 32 bits of an offset count.
    int64_t position = -1;
    ASSERT_EQ(neb::NEB_OK, m_stream->Seek(0, (int64_t{1} << 32) + 3, &position));
    EXPECT_EQ(3, position);
}

// Sizes are 32-bit: an end beyond them is refused instead of wrapping into a short block.
TEST_F(MemoryStream, WriteBeyond32BitsIsRefused) {
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("abcd", 4, nullptr));
    const char data[32] = {};
    struct Row {
        int64_t position;
        size_t size;
    };
    // The ends are 2^32+16, exactly 2^32 (which would wrap to 0 in 32 bits), a size that alone
    // does not fit, and 2 plus the largest size_t, which wraps to 1 even in 64 bits. The last two
    // sizes go far beyond the 32 bytes of data, so the refusal must come before anything is
    // copied.
    const Row rows[] = {{0xFFFFFFF0, sizeof(data)},
                        {0xFFFFFFFF, 1},
                        {0, size_t{1} << 32},
                        {2, std::numeric_limits<size_t>::max()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.position << " + " << row.size);
        coretest::TraceCapture trace;
        ASSERT_EQ(neb::NEB_OK, m_stream->Seek(0, row.position, nullptr));
        size_t written = 99;
        EXPECT_EQ(neb::NEB_INVALID_PARAM, m_stream->Write(data, row.size, &written));
        // A refused write leaves the count alone here, while the file stream sets it to 0. The
        // four bytes written before stay as well.
        EXPECT_EQ(99u, written);
        EXPECT_EQ(4, Size());
        ASSERT_EQ(1u, trace.lines.size());
        EXPECT_EQ(L"Write() - Stream would exceed 4 GiB", trace.lines[0].message);
    }
}

TEST_F(MemoryStream, RefusalsAndClose) {
    char buffer[4];
    struct Row {
        const char* name;
        std::function<NEB_ERROR()> call;
        NEB_ERROR expected;
        const wchar_t* message;
    };
    // All rows run on the same stream, which stays unallocated: even a write of 0 bytes allocates
    // nothing and is refused. The null checks come first, since reading into null gives
    // NEB_INVALID_PARAM and not NEB_NOT_ALLOCATED.
    const Row rows[] = {
        {"Read unallocated", [&] { return m_stream->Read(buffer, 4, nullptr); }, neb::NEB_NOT_ALLOCATED,
         L"Read() - Stream is not allocated"},
        {"Write nothing to nothing", [&] { return m_stream->Write(buffer, 0, nullptr); }, neb::NEB_NOT_ALLOCATED,
         L"Write() - Stream is not allocated"},
        {"Read null", [&] { return m_stream->Read(nullptr, 4, nullptr); }, neb::NEB_INVALID_PARAM,
         L"Read() - pData==NULL"},
        {"Write null", [&] { return m_stream->Write(nullptr, 4, nullptr); }, neb::NEB_INVALID_PARAM,
         L"Write() - pData==NULL"},
        {"GetPosition null", [&] { return m_stream->GetPosition(nullptr); }, neb::NEB_INVALID_PARAM,
         L"GetPosition() - pPosition==NULL"},
        {"GetSize null", [&] { return m_stream->GetSize(nullptr); }, neb::NEB_INVALID_PARAM,
         L"GetPosition() - pSize==NULL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        coretest::TraceCapture trace;
        EXPECT_EQ(row.expected, row.call());
        ASSERT_EQ(1u, trace.lines.size());
        EXPECT_EQ(L"NEBDataStreamMemoryImpl", trace.lines[0].scope);
        EXPECT_EQ(row.message, trace.lines[0].message);
    }
    ASSERT_EQ(neb::NEB_OK, m_stream->Write("abc", 3, nullptr));
    // Close gives up the data: size and position return to 0, and a read is refused as on a stream
    // that was never written.
    EXPECT_EQ(neb::NEB_OK, m_stream->Close());
    EXPECT_EQ(0, Size());
    EXPECT_EQ(0, Position());
    EXPECT_EQ(neb::NEB_NOT_ALLOCATED, m_stream->Read(buffer, 4, nullptr));
}

#endif  // NEB_BUILD_STORE

}  // namespace
