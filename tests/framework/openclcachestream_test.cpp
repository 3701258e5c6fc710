/*
 * Tests how compiled OpenCL programs are kept on disk, byte for byte. A cache file is a run of
 * records, each a tag byte, a four-byte little-endian length and a payload: two text records as a
 * header, then a hash record and a binary record per program. Some tests save through the cache
 * and compare the file; others write a file by hand, often a damaged one, and let the cache index
 * it. The last ones start this same program several times, hold the copies at a locked file and
 * let them append to one file together.
 */
#include "framework/openclcachestream.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "program_cache_test_helpers.h"

namespace fs = std::filesystem;
using cachetest::AppendRecord;
using cachetest::AppendRecordHeader;
using cachetest::Bytes;
using cachetest::ProgramCacheTest;

namespace {

// Builds a new buffer, so a caller may assign the result to one of the parts.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Lowers the file-size limit of the process while it lives, with SIGXFSZ ignored, so that a
// write past the limit writes what fits and then fails instead of ending the process.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the destructor
    // raise the soft one again without special rights.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Ignored before the limit drops, so that no write can meet the limit while the signal
        // would still end the process.
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undone in reverse order: the signal stays ignored until the old limit is back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }
    // False when the limit could not be set. Tests assert it first, since without the limit the
    // write they expect to fail would succeed.
    bool active() const { return active_; }

private:
    rlimit previous_{};
    sighandler_t previousHandler_ = SIG_DFL;
    bool active_ = false;
};

// ---- several processes saving into one cache folder ----------------------------------------

extern "C" char** environ;

// What the test below hands each process it starts (a run of this program that only does the
// saving); without them that run is skipped.
constexpr char kChildFolder[] = "NEB_CACHE_CHILD_FOLDER";
constexpr char kChildDevice[] = "NEB_CACHE_CHILD_DEVICE";
constexpr char kChildVersion[] = "NEB_CACHE_CHILD_VERSION";
constexpr char kChildGate[] = "NEB_CACHE_CHILD_GATE";
// The one variable that differs between the processes; StartSaver adds it, while the caller passes
// the others.
constexpr char kChildIndex[] = "NEB_CACHE_CHILD_INDEX";

// ChildBinary stores the child number plus one in a byte, so this may not go above 255.
constexpr int kSavingProcesses = 6;
constexpr int kSavedPrograms = 24;
constexpr size_t kChildBinaryBase = 16384;  // large enough for appends to overlap in time

std::string SavedProgram(int i) { return "program " + std::to_string(i); }

// Every process builds the same programs, each to a binary of its own: its size tells whose
// it is, and every byte is the process's number plus one.
Bytes ChildBinary(int child, int i) {
    // Child 2 and program 3 give 16384 + 291 + 2 = 16677 bytes, each of value 3.
    return Bytes(kChildBinaryBase + 97 * static_cast<size_t>(i) + static_cast<size_t>(child),
                 static_cast<uint8_t>(child + 1));
}

// Starts this test program as a saving process; its id, or -1.
pid_t StartSaver(int child, const std::vector<std::pair<std::string, std::string>>& variables) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The filter selects only the saving test, so a started process does not run the starting test
    // and spawn more. The string is not const because argv takes pointers to writable characters.
    std::string filter = "--gtest_filter=CacheStreamChild.*";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    std::vector<std::string> words;
    for (char** e = environ; *e; ++e) {
        const std::string word(*e);
        // Inherited variables of this family are left out, so each name appears once in the new
        // environment, with the value given here.
        if (word.rfind("NEB_CACHE_CHILD_", 0) != 0) words.push_back(word);
    }
    for (const auto& [name, value] : variables) words.push_back(name + "=" + value);
    words.push_back(std::string(kChildIndex) + "=" + std::to_string(child));
    // The pointers are taken only after the last push_back: a growing vector moves its strings,
    // and pointers to their characters taken earlier could dangle.
    std::vector<char*> envp;
    for (std::string& word : words) envp.push_back(word.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and 0 means the process was
    // started.
    return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

struct Record {
    uint8_t tag;
    Bytes payload;
};

// The records of a cache file; false when one runs past its end.
bool SplitRecords(const Bytes& file, std::vector<Record>* records) {
    size_t at = 0;
    while (at < file.size()) {
        // A record needs five bytes for its tag and length. The loop condition keeps at below the
        // size, so the subtraction cannot wrap.
        if (file.size() - at < 5) return false;
        // Lowest byte first: 3, 1, 0, 0 gives 3 + 256 = 259. The top byte is widened before its
        // shift, as a value of 0x80 or more would otherwise reach the sign bit of an int.
        const size_t length = file[at + 1] | file[at + 2] << 8 | file[at + 3] << 16 | size_t(file[at + 4]) << 24;
        // Compares the length with the bytes left instead of adding it to the position. On failure
        // the records split so far stay in the vector.
        if (file.size() - at - 5 < length) return false;
        records->push_back({file[at], Bytes(file.begin() + at + 5, file.begin() + at + 5 + length)});
        at += 5 + length;
    }
    return true;
}

uint64_t HashOf(const Bytes& payload) {
    uint64_t hash = 0;
    // Starts at the last byte, so the first one ends up lowest: {0x34, 0x12} gives 0x1234. It fits
    // the eight-byte payloads of hash records; with more bytes the highest would be shifted out.
    for (size_t i = payload.size(); i-- > 0;) hash = hash << 8 | payload[i];
    return hash;
}

}  // namespace

// Header() and Pair() give the bytes a healthy file is made of, so a test can join them with
// damaged records and compare whole files. A pair takes 18 bytes plus its binary: 5 + 8 for the
// hash record and 5 for the head of the binary record.
class CacheStreamTest : public ProgramCacheTest {
protected:
    neb::OpenCLCacheStream* Stream() { return cache_->GetStream(); }
    // Writes the device's cache file by hand and lets the cache index it again.
    void WriteAndReload(const Bytes& file) {
        cachetest::WriteFileBytes(FileOf(device_), file);
        // Cleared before the reload, so that the traces a test looks at afterwards come from
        // indexing this file.
        trace_->traces.clear();
        ASSERT_EQ(cache_->Reload(), neb::NEB_OK);
    }
    Bytes Header() { return cachetest::HeaderRecords(device_); }
    static Bytes Pair(const std::string& program, const Bytes& binary) {
        return cachetest::PairRecords(Hash(program), binary);
    }
};

TEST_F(CacheStreamTest, TheWriterLaysOutTheHeaderOnceThenOnePairPerEntry) {
    ASSERT_EQ(Put(cache_.get(), "first", device_, {0xA1, 0xA2, 0xA3}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);

    Bytes expected;
    AppendRecord(expected, 0x22, cachetest::Utf16(cachetest::PlatformVersion(device_)));
    AppendRecord(expected, 0x44, cachetest::Utf16(cachetest::DeviceName(device_)));
    // The first pair is spelled out byte by byte, while the second goes through Pair(), so the
    // helper is held to the same layout as the writer.
    expected.push_back(0x33);
    for (uint8_t b : {8, 0, 0, 0}) expected.push_back(b);
    const uint64_t hash = Hash("first");
    // The hash is stored lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(hash >> (8 * i)));
    for (uint8_t b : {0x66, 3, 0, 0, 0, 0xA1, 0xA2, 0xA3}) expected.push_back(b);
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), expected);

    // The second save must append only the new pair: no second header, and "first" is not written
    // again.
    ASSERT_EQ(Put(cache_.get(), "second", device_, {0xB1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), Concat({expected, Pair("second", {0xB1})}));
    // Nothing modified, nothing written.
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), Concat({expected, Pair("second", {0xB1})}));
}

TEST_F(CacheStreamTest, TheFileIsNamedAfterThePlatformVersionAndTheDevice) {
    EXPECT_EQ(std::wstring(Stream()->GetDeviceFileName(device_).c_str()),
              cachetest::Wide(cachetest::CacheFileName(device_)));
    EXPECT_EQ(std::wstring(Stream()->GetFileName(L"Dev", L"OpenCL 1.2").c_str()), L"OpenCL 1.2_Dev.dat");
    // The last argument chooses between two folders; false stands for the one the fixture's cache
    // files lie in.
    EXPECT_EQ(std::wstring(Stream()->GetFilePath(L"Dev", L"OpenCL 1.2", false).c_str()),
              cachetest::Wide((cacheFolder_ / "OpenCL 1.2_Dev.dat").string()));
    // Folder 1 is the process's folder; nothing here reads or writes there.
    Stream()->SetFolder(L"", true);
    EXPECT_TRUE(Stream()->GetFilePath(L"Dev", L"OpenCL 1.2", true).empty());
}

// Slashes and backslashes are refused in either part of the name, and so are two dots in a row
// even without a separator: "Dev.." would give "OpenCL_Dev...dat".
TEST_F(CacheStreamTest, NamesThatWouldLeaveTheFolderMakeNoFile) {
    struct Row {
        const wchar_t* device;
        const wchar_t* version;
    } rows[] = {
        {L"a/b", L"OpenCL 1.2"}, {L"Dev", L"OpenCL 1.2/x"}, {L"..", L"OpenCL 1.2"},
        {L"Dev..", L"OpenCL"},   {L"a\\b", L"OpenCL 1.2"},  {L"Dev", L"../OpenCL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.version << L" | " << row.device);
        trace_->traces.clear();
        EXPECT_TRUE(Stream()->GetFileName(row.device, row.version).empty());
        EXPECT_TRUE(Stream()->GetFilePath(row.device, row.version, false).empty());
        EXPECT_TRUE(Traced(L"refused a file name"));

        // The writer cannot open a file for it and says so; nothing appears anywhere.
        neb::OpenCLCacheStream::ProgramCacheItem item;
        item.deviceName = row.device;
        item.platformVersion = row.version;
        item.binary = {1};
        item.modified = true;
        // The hash is not 0, which Save refuses by itself, so the failure here comes from the
        // name.
        EXPECT_NE(Stream()->Save(7, item), neb::NEB_OK);
        EXPECT_TRUE(Traced(L"OpenCLProgramCacheImpl::Save(): NEBOpenDataStream() failed"));
        // An entry that was not stored stays marked as modified, so it is not taken for saved.
        EXPECT_TRUE(item.modified);
    }
    EXPECT_TRUE(fs::is_empty(cacheFolder_));
    // The cache folder lies directly in this one, so a name with "../" that got through would
    // leave its file here.
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        EXPECT_TRUE(entry.path() == cacheFolder_ || entry.path() == appData_) << entry.path();
    }
}

// The name is used as a plain file name and not as a URL: "%2F" must not turn into a slash, nor
// "?" or "#" cut the name short.
TEST_F(CacheStreamTest, NamesWithUrlCharactersNameTheFileTheySpell) {
    neb::OpenCLCacheStream::ProgramCacheItem item;
    item.deviceName = L"Dev %2F?x=1#%41";
    item.platformVersion = L"OpenCL 1.2 file:";
    item.binary = {1, 2};
    ASSERT_EQ(Stream()->Save(7, item), neb::NEB_OK);
    const fs::path file = cacheFolder_ / "OpenCL 1.2 file:_Dev %2F?x=1#%41.dat";
    ASSERT_TRUE(fs::exists(file));
    item.binary.clear();
    // The binary is the last thing in the file, so its two bytes start at the file size minus 2.
    // It was cleared above, so what is compared has to come from the file.
    item.fileOffset = static_cast<int64_t>(fs::file_size(file)) - 2;
    item.size = 2;
    ASSERT_EQ(Stream()->LoadItem(7, item), neb::NEB_OK);
    EXPECT_EQ(cachetest::FromVector(item.binary), (Bytes{1, 2}));
}

TEST_F(CacheStreamTest, TheLaterRecordOfOneHashWins) {
    // Both pairs of "p" are whole and "q" stands between them, so the later one has to win without
    // disturbing its neighbour.
    WriteAndReload(Concat({Header(), Pair("p", {1}), Pair("q", {5}), Pair("p", {2, 2})}));
    EXPECT_EQ(Get(cache_.get(), "p", device_), (Bytes{2, 2}));
    EXPECT_EQ(Get(cache_.get(), "q", device_), Bytes{5});
    // Indexing alone must not mark entries as modified, or the next save would append what the
    // file already holds.
    EXPECT_FALSE(cache_->IsModified());
}

// Hand-made files, well formed and damaged. Each row names what the reader indexes (program
// -> binary) and whether it stops with a trace line.
TEST_F(CacheStreamTest, DamagedFilesAreReadWithoutHarm) {
    struct Row {
        const char* name;
        Bytes file;
        std::vector<std::pair<std::string, Bytes>> indexed;
        std::vector<std::string> absent;
        const wchar_t* traced;  // null: no trace line of the cache
    };
    Bytes oddText;
    // Three bytes are not a whole number of 16-bit characters. The reader is to pass over such a
    // text and go on.
    AppendRecord(oddText, 0x44, {'D', 0, 'e'});
    Bytes hugeUnknown, hugeBinary, hugeText, shortHash, runningBinary, cutLength, cutTag;
    // As a signed 32-bit number this length is -1, and in 32-bit arithmetic 5 + 0xFFFFFFFF wraps
    // to 4, so a careless bounds check would let it through.
    AppendRecordHeader(hugeUnknown, 0x55, 0xFFFFFFFFu);
    hugeUnknown.push_back(0);
    AppendRecord(hugeBinary, 0x33, cachetest::LE64(Hash("b")));
    AppendRecordHeader(hugeBinary, 0x66, 0xFFFFFFF0u);
    hugeBinary.insert(hugeBinary.end(), 16, 0x77);
    // Even and still positive as a signed 32-bit number, so neither a parity nor a sign check
    // catches it, only the comparison with the bytes left.
    AppendRecordHeader(hugeText, 0x22, 0x7FFFFFFEu);
    AppendRecord(shortHash, 0x33, {1, 2, 3, 4});
    AppendRecord(runningBinary, 0x33, cachetest::LE64(Hash("b")));
    // Announces 100 bytes where only 10 follow.
    AppendRecordHeader(runningBinary, 0x66, 100);
    runningBinary.insert(runningBinary.end(), 10, 0x77);
    // The tag and two of the four length bytes.
    cutLength = {0x33, 8, 0};
    cutTag = {0x33};
    Bytes loneBinary, twoBinaries, unknownTags, zeroHash;
    AppendRecord(loneBinary, 0x66, {9});
    AppendRecord(twoBinaries, 0x33, cachetest::LE64(Hash("b")));
    AppendRecord(twoBinaries, 0x66, {3});
    // The first binary uses up the hash, so this one belongs to nothing and {3} stays.
    AppendRecord(twoBinaries, 0x66, {4});
    AppendRecord(unknownTags, 0x55, {'x', 'y', 'z'});
    AppendRecord(unknownTags, 0x33, cachetest::LE64(Hash("b")));
    // Unknown records may stand between a hash and its binary. This payload is made of binary
    // tags, so a reader that did not skip by length would take them for records.
    AppendRecord(unknownTags, 0x99, {0x66, 0x66});
    AppendRecord(unknownTags, 0x55, {});
    AppendRecord(unknownTags, 0x66, {3, 3});
    // A pair with hash 0 must not stop the reader: the entry after it is still found.
    AppendRecord(zeroHash, 0x33, cachetest::LE64(0));
    AppendRecord(zeroHash, 0x66, {6});
    const wchar_t* pastEnd = L"OpenCLCacheStream::Prepare: record runs past the end of the file";

    // Where the reader stops, what came before the damage stays usable and what follows is absent.
    // Where it can step over a record, the later entries are found too.
    const Row rows[] = {
        {"empty file", {}, {}, {"a"}, nullptr},
        {"header only", Header(), {}, {"a"}, nullptr},
        {"well formed", Concat({Header(), Pair("a", {1}), Pair("b", {2})}), {{"a", {1}}, {"b", {2}}}, {}, nullptr},
        {"no header", Concat({Pair("a", {1})}), {{"a", {1}}}, {}, nullptr},
        {"huge length of an unknown tag", Concat({Header(), Pair("a", {1}), hugeUnknown, Pair("b", {2})}),
         {{"a", {1}}}, {"b"}, pastEnd},
        {"huge length of a binary", Concat({Header(), Pair("a", {1}), hugeBinary}), {{"a", {1}}}, {"b"}, pastEnd},
        {"huge length of a text", Concat({hugeText, Pair("a", {1})}), {}, {"a"}, pastEnd},
        {"odd text length", Concat({Header(), oddText, Pair("a", {1})}), {{"a", {1}}}, {}, nullptr},
        {"hash record of length 4", Concat({Header(), Pair("a", {1}), shortHash, Pair("b", {2})}), {{"a", {1}}},
         {"b"}, L"OpenCLCacheStream::Prepare: size mismatch"},
        {"binary running past the end", Concat({Header(), Pair("a", {1}), runningBinary}), {{"a", {1}}}, {"b"},
         pastEnd},
        {"length field cut short", Concat({Header(), Pair("a", {1}), cutLength}), {{"a", {1}}}, {}, pastEnd},
        {"tag alone", Concat({Header(), Pair("a", {1}), cutTag}), {{"a", {1}}}, {}, pastEnd},
        {"binary without a hash", Concat({Header(), loneBinary, Pair("a", {1})}), {{"a", {1}}}, {}, nullptr},
        {"two binaries after one hash", Concat({Header(), twoBinaries}), {{"b", {3}}}, {}, nullptr},
        {"unknown tags and 0x55 records", Concat({Header(), unknownTags}), {{"b", {3, 3}}}, {}, nullptr},
        {"hash 0", Concat({Header(), zeroHash, Pair("a", {1})}), {{"a", {1}}}, {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteAndReload(row.file);
        if (row.traced) {
            EXPECT_TRUE(Traced(row.traced));
        } else {
            // Records that are merely stepped over are not reported at all.
            EXPECT_TRUE(trace_->traces.empty());
        }
        for (const auto& [program, binary] : row.indexed) {
            EXPECT_EQ(Get(cache_.get(), program, device_), binary) << program;
        }
        for (const std::string& program : row.absent) {
            // Cleared for each program, so that a trace left by the damage itself does not count
            // as an attempted load.
            trace_->traces.clear();
            EXPECT_TRUE(Get(cache_.get(), program, device_).empty()) << program;
            // Not indexed at all: no load was tried.
            EXPECT_TRUE(trace_->traces.empty()) << program;
        }
        EXPECT_FALSE(cache_->IsModified());
    }
}

TEST_F(CacheStreamTest, AFileThatEndsInATornRecordIsCutBackBeforeTheNextAppend) {
    Bytes torn = Concat({Header(), Pair("a", {1})});
    AppendRecord(torn, 0x33, cachetest::LE64(Hash("b")));
    // The hash record of "b" is whole, but its binary record announces 50 bytes and has 20.
    AppendRecordHeader(torn, 0x66, 50);
    torn.insert(torn.end(), 20, 0x77);
    WriteAndReload(torn);
    EXPECT_TRUE(Get(cache_.get(), "b", device_).empty());

    // The program is built again and its binary put and saved.
    ASSERT_EQ(Put(cache_.get(), "b", device_, {2, 2}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_TRUE(Traced(L"ends in a torn record"));
    Bytes expected = Concat({Header(), Pair("a", {1})});
    // Only the torn record, 5 + 20 bytes, is cut away. The whole hash record before it stays, so
    // two hash records of "b" follow each other and the second has the binary.
    AppendRecord(expected, 0x33, cachetest::LE64(Hash("b")));
    expected = Concat({expected, Pair("b", {2, 2})});
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), expected);

    // A new cache knows only what is on disk, while cache_ still holds the binary it was given.
    auto next = MakeCache();
    EXPECT_EQ(Get(next.get(), "a", device_), Bytes{1});
    EXPECT_EQ(Get(next.get(), "b", device_), (Bytes{2, 2}));
}

TEST_F(CacheStreamTest, AFileTheReaderStopsInIsCutBackSoThatWhatIsSavedIsFound) {
    // Whole records, but a hash record of 4 bytes: the reader stops there, so an entry appended
    // after it would never be found and every run would build and append it again.
    Bytes shortHash;
    AppendRecord(shortHash, 0x33, {1, 2, 3, 4});
    WriteAndReload(Concat({Header(), Pair("a", {1}), shortHash, Pair("b", {2})}));
    // The cut falls where the reader stops, so the pair of "b" behind that point goes as well,
    // although it is whole.
    const Bytes kept = Concat({Header(), Pair("a", {1})});

    // What a program run does with its binary: found, or built and saved.
    auto run = [&]() {
        // A new cache per call stands for a new program run, which has only the file to go by.
        auto cache = MakeCache();
        Bytes binary = Get(cache.get(), "c", device_);
        if (binary.empty()) {
            EXPECT_EQ(Put(cache.get(), "c", device_, {3, 3, 3}), neb::NEB_OK);
            EXPECT_EQ(cache->Save(), neb::NEB_OK);
        }
        return binary;
    };
    trace_->traces.clear();
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(Traced(L"holds a hash record of the wrong size"));
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), Concat({kept, Pair("c", {3, 3, 3})}));
    // Later runs find the binary and must leave the file as it is. Without the cut it would grow
    // by one pair each time.
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run(), (Bytes{3, 3, 3}));
        EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), Concat({kept, Pair("c", {3, 3, 3})}));
    }
    auto next = MakeCache();
    EXPECT_EQ(Get(next.get(), "a", device_), Bytes{1});
}

TEST_F(CacheStreamTest, AWriteThatFailsPartWayLeavesTheFileAtItsOldLength) {
    ASSERT_EQ(Put(cache_.get(), "a", device_, {1, 1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    const fs::path file = FileOf(device_);
    const Bytes before = cachetest::ReadFileBytes(file);

    const Bytes big(64, 0x5A);
    ASSERT_EQ(Put(cache_.get(), "b", device_, big), neb::NEB_OK);
    trace_->traces.clear();
    {
        // The pair takes 82 bytes and only 10 fit, so the write breaks off inside the hash record.
        // The limit ends with the block, before the save that has to succeed.
        FileSizeLimit limit(before.size() + 10);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(cache_->Save(), neb::NEB_FAIL) << "the entry is not in the file";
    }
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::SaveItem() failed"));
    EXPECT_TRUE(Traced(L"OpenCLProgramCacheImpl::Save(): Write() failed"));
    // This trace would mean that the partial record was left in the file.
    EXPECT_FALSE(Traced(L"could not cut"));
    EXPECT_EQ(cachetest::ReadFileBytes(file), before);
    // The failed entry stays modified, which is what makes the next save try it again.
    EXPECT_TRUE(cache_->IsModified());

    // The next save appends a pair that a new reader finds.
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_FALSE(cache_->IsModified());
    EXPECT_EQ(cachetest::ReadFileBytes(file), Concat({before, Pair("b", big)}));
    auto next = MakeCache();
    EXPECT_EQ(Get(next.get(), "a", device_), (Bytes{1, 1}));
    EXPECT_EQ(Get(next.get(), "b", device_), big);
}

TEST_F(CacheStreamTest, AHeaderWriteThatFailsLeavesAnEmptyFile) {
    ASSERT_EQ(Put(cache_.get(), "a", device_, {1}), neb::NEB_OK);
    {
        // Room for the five leading bytes of the first text record and two bytes of its text, so
        // not even one header record is whole.
        FileSizeLimit limit(7);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(cache_->Save(), neb::NEB_FAIL) << "the entry is not in the file";
    }
    EXPECT_TRUE(Traced(L"OpenCLProgramCacheImpl::Save(): Write() failed"));
    // Part of a header must not stay: the next save writes a full header because it finds the file
    // empty.
    EXPECT_EQ(fs::file_size(FileOf(device_)), 0u);
    EXPECT_TRUE(cache_->IsModified());
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_)), Concat({Header(), Pair("a", {1})}));
}

TEST_F(CacheStreamTest, SaveItemRefusesWhatItCannotWrite) {
    neb::OpenCLCacheStream::ProgramCacheItem item;
    item.deviceName = L"Dev";
    item.platformVersion = L"OpenCL 1.2";
    item.binary = {1};
    item.modified = true;
    // Three refusals in turn: no stream to write to, a hash of 0, and further down an empty
    // binary.
    EXPECT_EQ(Stream()->SaveItem(nullptr, 5, &item), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::SaveItem() failed"));
    EXPECT_EQ(Stream()->Save(0, item), neb::NEB_INVALID_PARAM);
    item.binary.clear();
    EXPECT_EQ(Stream()->Save(5, item), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(item.modified);
    // The refusals wrote no torn record: a header, then nothing.
    Bytes header;
    AppendRecord(header, 0x22, cachetest::Utf16("OpenCL 1.2"));
    AppendRecord(header, 0x44, cachetest::Utf16("Dev"));
    // The two Save calls opened the file before refusing the entry. The second found it no longer
    // empty, so there is one header and not two.
    EXPECT_EQ(cachetest::ReadFileBytes(cacheFolder_ / "OpenCL 1.2_Dev.dat"), header);
}

TEST_F(CacheStreamTest, LoadItemFailsOnAMissingFileOrAShortRead) {
    neb::OpenCLCacheStream::ProgramCacheItem item;
    item.deviceName = L"Dev";
    item.platformVersion = L"OpenCL 1.2";
    // With the eight-byte file written below, three bytes remain from offset 5: reading 4 falls
    // short, and reading 3 just fits.
    item.fileOffset = 5;
    item.size = 4;
    EXPECT_NE(Stream()->LoadItem(1, item), neb::NEB_OK);
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::LoadItem(): NEBOpenDataStream() failed"));

    cachetest::WriteFileBytes(cacheFolder_ / "OpenCL 1.2_Dev.dat", {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_NE(Stream()->LoadItem(1, item), neb::NEB_OK);
    // A short read leaves the binary empty and does not hand out the bytes it did get.
    EXPECT_TRUE(item.binary.empty());
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::Read(): Read() failed"));
    item.size = 3;
    EXPECT_EQ(Stream()->LoadItem(1, item), neb::NEB_OK);
    EXPECT_EQ(cachetest::FromVector(item.binary), (Bytes{5, 6, 7}));
}

// Programs started together on a cold cache build the same programs and save them at once.
// Each entry must end in the file once and whole, and be found by the next reader.
TEST_F(CacheStreamTest, ProcessesSavingTheSameProgramsAtOnceStoreEachOnce) {
    // The processes wait at a gate (a file this test holds locked) until all are started.
    const fs::path gate = temp_.path() / "gate";
    // Close-on-exec matters here: a flock lock belongs to the open file, so a child that inherited
    // this descriptor would keep the gate locked after the parent closes its own.
    const int gateFd = open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(gateFd, 0);
    // Taken before the first process starts, so none can get through early.
    ASSERT_EQ(flock(gateFd, LOCK_EX), 0);
    const std::vector<std::pair<std::string, std::string>> variables = {
        {kChildFolder, cacheFolder_.string()},
        {kChildDevice, cachetest::DeviceName(device_)},
        {kChildVersion, cachetest::PlatformVersion(device_)},
        {kChildGate, gate.string()},
    };
    std::vector<pid_t> savers;
    for (int child = 0; child < kSavingProcesses; ++child) savers.push_back(StartSaver(child, variables));
    // Closing the only descriptor drops the lock and opens the gate.
    close(gateFd);
    for (pid_t pid : savers) {
        // Checked before waiting, because waitpid takes -1 to mean any child.
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A process that skipped its test would also exit with 0; the record count below shows
        // that the entries were really written.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a saving process failed: " << status;
    }

    std::vector<Record> records;
    ASSERT_TRUE(SplitRecords(cachetest::ReadFileBytes(FileOf(device_)), &records)) << "the file ends in a torn record";
    // 2 + 2 * 24 = 50 records. A second header or a program stored twice would raise the count.
    ASSERT_EQ(records.size(), 2u + 2u * kSavedPrograms) << "one header, then one pair per program";
    EXPECT_EQ(records[0].tag, 0x22);
    EXPECT_EQ(records[1].tag, 0x44);
    std::set<uint64_t> hashes;
    for (size_t r = 2; r + 1 < records.size(); r += 2) {
        ASSERT_EQ(records[r].tag, 0x33) << r;
        ASSERT_EQ(records[r + 1].tag, 0x66) << r;
        // insert reports false for a hash seen before, that is, for a program that two processes
        // both appended.
        EXPECT_TRUE(hashes.insert(HashOf(records[r].payload)).second) << "saved twice: record " << r;
    }
    ASSERT_EQ(cache_->Reload(), neb::NEB_OK);
    for (int i = 0; i < kSavedPrograms; ++i) {
        SCOPED_TRACE(SavedProgram(i));
        EXPECT_TRUE(hashes.count(Hash(SavedProgram(i))));
        const Bytes binary = Get(cache_.get(), SavedProgram(i), device_);
        // Takes the size apart again: 16677 bytes for program 3 gives 16677 - 16384 - 291 = child
        // 2. The arithmetic is signed, so a binary that was not found, with size 0, gives a
        // negative number and fails the range check.
        const int child = static_cast<int>(binary.size()) - static_cast<int>(kChildBinaryBase + 97 * size_t(i));
        ASSERT_TRUE(child >= 0 && child < kSavingProcesses) << binary.size();
        // All bytes carry the same child's value, so appends of two processes that ran into each
        // other would show.
        EXPECT_EQ(binary, ChildBinary(child, i)) << "one process's binary, whole";
    }
}

// Run by the test above as a process of its own; skipped otherwise.
TEST(CacheStreamChild, SavesEveryProgram) {
    const char* folder = std::getenv(kChildFolder);
    const char* gate = std::getenv(kChildGate);
    const char* index = std::getenv(kChildIndex);
    if (!folder || !gate || !index) GTEST_SKIP() << "started by ProcessesSavingTheSameProgramsAtOnceStoreEachOnce";
    const int child = std::atoi(index);
    const int gateFd = open(gate, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gateFd, 0);
    // Waits until the starting process lets go of its exclusive lock. Shared locks do not exclude
    // each other, so all waiting processes pass at once.
    ASSERT_EQ(flock(gateFd, LOCK_SH), 0);
    close(gateFd);

    neb::OpenCLCacheStream stream(nullptr);
    // Nothing is indexed before saving, so it falls to Save itself to notice that another process
    // has already stored a program.
    stream.SetFolder(cachetest::Wide(folder).c_str(), false);
    for (int i = 0; i < kSavedPrograms; ++i) {
        neb::OpenCLCacheStream::ProgramCacheItem item;
        item.deviceName = cachetest::Wide(std::getenv(kChildDevice)).c_str();
        item.platformVersion = cachetest::Wide(std::getenv(kChildVersion)).c_str();
        item.binary = cachetest::ToVector(ChildBinary(child, i));
        item.modified = true;
        const std::string program = SavedProgram(i);
        // The hash has to be the one the starting test computes with Hash(), since it looks the
        // entries up by it. Save must also succeed when another process was first: every process
        // goes through all 24 programs, yet each is stored once.
        ASSERT_EQ(stream.Save(neb::OpenCLProgramCacheImpl::ProgramHash(program.data(), program.size(), ""), item),
                  neb::NEB_OK)
            << program;
        // The mark is cleared even if the entry in the file came from another process, as there is
        // then nothing left to write.
        EXPECT_FALSE(item.modified);
    }
}
