/*
 * Checks a cache of compiled OpenCL binaries that lives in memory and in one file per device,
 * keyed by a hash of program and options together with the device name. The usual path is Put,
 * Save, then a second cache object over the same folder whose Get has to read the file, so a pass
 * cannot come from the first object's memory. Many tests also follow the modified flag: storing a
 * new binary sets it, a successful save or export of that binary clears it, and a failed one
 * leaves it set. Process-wide state such as environment variables, the shared instance and the
 * OpenCL device list is put in place before the calls that depend on it.
 */
#include "framework/openclprogramcache.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../platform/fork_while_busy.h"
#include "../platform/wait_for.h"
#include "compat_opencl.h"
#include "program_cache_test_helpers.h"

namespace fs = std::filesystem;
using cachetest::Bytes;
using cachetest::ProgramCacheTest;

namespace {

// A kernel that really compiles, needed where a binary is built and loaded again. Other tests
// store arbitrary bytes such as {1}, which the cache accepts without trying to build them.
const char kSource[] = "__kernel void twice(__global int* v) { size_t i = get_global_id(0); v[i] *= 2; }";

}  // namespace

// The options are hashed straight after the program with no separator, so "abc" with no options,
// "ab" with "c" and "" with "abc" share one hash. With no bytes at all the result is the FNV-1a
// offset basis.
TEST(ProgramHash, IsFnv1aOverTheProgramBytesThenTheOptions) {
    struct Row {
        const char* program;
        const char* options;
        uint64_t hash;
    } rows[] = {
        {"", "", 0xCBF29CE484222325ull},
        {"abc", "", 0xE71FA2190541574Bull},
        {"ab", "c", 0xE71FA2190541574Bull},
        {"", "abc", 0xE71FA2190541574Bull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.program) + "|" + row.options);
        const std::string program = row.program;
        EXPECT_EQ(neb::OpenCLProgramCacheImpl::ProgramHash(program.data(), program.size(), row.options), row.hash);
    }
    // Bytes above 0x7F count as unsigned: 0xFF differs from what a sign-extended byte would give.
    const uint8_t high = 0xFF;
    // One round written out: XOR the byte into the offset basis, then multiply by the FNV prime
    // modulo 2^64. A sign-extended 0xFF would XOR in 64 one-bits and change the upper bytes too.
    EXPECT_EQ(neb::OpenCLProgramCacheImpl::ProgramHash(&high, 1, ""), (0xCBF29CE484222325ull ^ 0xFF) * 0x100000001B3ull);
}

// Shows through Put and Get what the hash implies: an entry stored as "ab" plus "c" is found as
// "abc" with no options, while a change in either part misses. A miss shows up as an empty result.
TEST_F(ProgramCacheTest, AHandleFindsTheEntryOfTheSameBytesAndOptions) {
    ASSERT_EQ(Put(cache_.get(), "ab", device_, {1, 2, 3}, "c"), neb::NEB_OK);
    EXPECT_EQ(Get(cache_.get(), "abc", device_), (Bytes{1, 2, 3}));
    EXPECT_EQ(Get(cache_.get(), "ab", device_, "c"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(Get(cache_.get(), "ab", device_, "d").empty());
    EXPECT_TRUE(Get(cache_.get(), "abd", device_).empty());
}

TEST_F(ProgramCacheTest, PutKeepsTheFirstBinaryAndMarksTheCacheModifiedUntilSaved) {
    EXPECT_FALSE(cache_->IsModified());
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1}), neb::NEB_OK);
    EXPECT_TRUE(cache_->IsModified());
    // A second Put for the same key reports success yet changes nothing: the following Get still
    // gives {1}, not {2}. Superseding a loaded binary takes Replace on a cache reference.
    EXPECT_EQ(Put(cache_.get(), "p", device_, {2}), neb::NEB_OK);
    EXPECT_EQ(Get(cache_.get(), "p", device_), Bytes{1});
    EXPECT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_FALSE(cache_->IsModified());
    EXPECT_TRUE(fs::exists(FileOf(device_)));
}

// Get shows a miss as an empty result, so a stored empty binary could not be told from no entry.
// Put refuses it with a trace and leaves the modified flag alone.
TEST_F(ProgramCacheTest, AnEmptyBinaryIsRefused) {
    EXPECT_EQ(Put(cache_.get(), "p", device_, {}), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"empty binary"));
    EXPECT_FALSE(cache_->IsModified());
}

// With nothing to write, both calls succeed without creating even a file that holds only header
// records.
TEST_F(ProgramCacheTest, SaveOfAnEmptyCacheTouchesNoFile) {
    EXPECT_EQ(cache_->Save(), neb::NEB_OK);
    EXPECT_EQ(cache_->Flush(), neb::NEB_OK);
    EXPECT_TRUE(fs::is_empty(cacheFolder_));
}

TEST_F(ProgramCacheTest, ARealDeviceBinaryComesBackFromTheFileAndBuilds) {
    const Bytes binary = cachetest::BuildBinary(device_, kSource);
    ASSERT_FALSE(binary.empty());
    ASSERT_EQ(Put(cache_.get(), kSource, device_, binary), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);

    // A separate cache object starts without the entry in memory, so the bytes compared below come
    // from the file.
    auto later = MakeCache();
    const Bytes loaded = Get(later.get(), kSource, device_);
    EXPECT_EQ(loaded, binary);
    EXPECT_TRUE(cachetest::BinaryBuilds(device_, loaded, kSource));
    // Loading from the file is not a change; if it set the flag, a run that only reads would write
    // at its end.
    EXPECT_FALSE(later->IsModified());
}

TEST_F(ProgramCacheTest, AnEntryLoadedOnceStaysInMemory) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {7, 8}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    auto later = MakeCache();
    EXPECT_EQ(Get(later.get(), "p", device_), (Bytes{7, 8}));
    // With the file gone, the second Get can only be answered from the bytes the first one kept in
    // memory.
    fs::remove(FileOf(device_));
    EXPECT_EQ(Get(later.get(), "p", device_), (Bytes{7, 8}));
}

TEST_F(ProgramCacheTest, UnsavedEntriesAreFlushedWhenTheCacheEnds) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {5}), neb::NEB_OK);
    // No Save was called, so destroying the cache is the only step that can write the entry. The
    // next cache has to be made after this line to find it.
    cache_.reset();
    auto later = MakeCache();
    EXPECT_EQ(Get(later.get(), "p", device_), Bytes{5});
}

// The process's cache is flushed when the process ends, but a forked child's copy is the
// parent's: the child's exit() writes nothing of it.
TEST_F(ProgramCacheTest, AForkedChildsExitWritesNothingOfTheParentsCache) {
    // This test needs the child to end through exit(), which runs static destructors and atexit
    // handlers, unlike _exit().
    if (!platformtest::kChildExitCheckable) GTEST_SKIP() << "a child's exit() fails its sanitizer's checks";
    neb::OpenCLProgramCacheImpl* const process = neb::OpenCLProgramCacheImpl::Instance();
    // The instance outlives this test, so its folder is kept as a string object and handed back at
    // the end.
    const neb::neb_wstring previous = process->GetCacheFolder();
    ASSERT_EQ(process->SetCacheFolder((temp_.path() / "process").wstring().c_str()), neb::NEB_OK);
    // Left unsaved on purpose: without a pending entry the child would have nothing to write and
    // the check on the file would prove nothing.
    ASSERT_EQ(Put(process, "p", device_, {5}), neb::NEB_OK);
    platformtest::ForkGate gate;
    EXPECT_EQ("", platformtest::ForkWhileBusy(gate, [&] { gate.Hold(); }, [] {}, platformtest::ChildEnd::kExit));
    EXPECT_FALSE(fs::exists(FileOf(device_, temp_.path() / "process")));
    // The entry goes unsaved, and the folder is the process's own again.
    process->Reload();
    process->SetCacheFolder(previous.c_str());
}

// Follows an entry that is indexed but whose bytes are damaged. Get must fail cleanly, Put must
// then store a new binary despite the rule that the first one stays, and the saved file must be
// readable by the next run.
TEST_F(ProgramCacheTest, AnEntryWhoseRecordCannotBeLoadedIsReplacedByPut) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1, 2, 3, 4}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    auto later = MakeCache();
    // The file loses the binary's last bytes after it was indexed.
    const fs::path file = FileOf(device_);
    // The binary record comes last in the file, so cutting 2 bytes leaves 2 of its 4. The cut has
    // to follow MakeCache(), because the case under test is an index that was right when it was
    // read.
    fs::resize_file(file, fs::file_size(file) - 2);

    EXPECT_TRUE(Get(later.get(), "p", device_).empty());
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::Read(): Read() failed"));
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::LoadItem(): LoadItem() failed"));
    // Unlike a second Put over a loadable entry, this one takes effect: the flag is set and Get
    // returns the new bytes.
    ASSERT_EQ(Put(later.get(), "p", device_, {9, 9}), neb::NEB_OK);
    EXPECT_TRUE(later->IsModified());
    EXPECT_EQ(Get(later.get(), "p", device_), (Bytes{9, 9}));
    ASSERT_EQ(later->Save(), neb::NEB_OK);

    // The writer cut the torn binary record off before appending (its hash record is whole and
    // stays), so the next run reads the new pair.
    Bytes expected = cachetest::HeaderRecords(device_);
    // The file is compared byte for byte: header records, the old hash record (tag 0x33 with the
    // hash in 8 little-endian bytes), then a complete hash and binary pair for {9, 9}. The hash of
    // "p" therefore appears twice, and the reader has to cope with the first one having no binary
    // after it.
    cachetest::AppendRecord(expected, 0x33, cachetest::LE64(Hash("p")));
    const Bytes pair = cachetest::PairRecords(Hash("p"), {9, 9});
    expected.insert(expected.end(), pair.begin(), pair.end());
    EXPECT_EQ(cachetest::ReadFileBytes(file), expected);
    auto next = MakeCache();
    EXPECT_EQ(Get(next.get(), "p", device_), (Bytes{9, 9}));
}

// Covers a binary that loads without error but is of no use to the caller. Put would keep it, so
// the caller goes through the entry's reference and Replace.
TEST_F(ProgramCacheTest, ReplaceSupersedesABinaryThatDoesNotBuild) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    auto later = MakeCache();
    // Loads the old binary first, so Replace acts on an entry that is already in memory and came
    // from the file.
    ASSERT_EQ(Get(later.get(), "p", device_), Bytes{1});
    neb::NEBRefPtr<neb::OpenCLCacheRef> ref =
        later->GetCacheRef(cachetest::ToVector(cachetest::TextBytes("p")), device_, "");
    ASSERT_TRUE(ref);
    ASSERT_EQ(ref->Replace(cachetest::ToVector({2, 2})), neb::NEB_OK);
    EXPECT_TRUE(later->IsModified());
    ASSERT_EQ(later->Save(), neb::NEB_OK);

    auto next = MakeCache();
    // The file was first saved with {1}; a new cache has to come up with the replacement and not
    // the earlier record.
    EXPECT_EQ(Get(next.get(), "p", device_), (Bytes{2, 2}));
}

// A reload would drop the unsaved entry and clear the flag, as a move to another folder does.
// Naming the current folder again must therefore leave both as they are.
TEST_F(ProgramCacheTest, SetCacheFolderWithTheCurrentFolderDoesNotReload) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1}), neb::NEB_OK);
    EXPECT_EQ(cache_->SetCacheFolder(cachetest::Wide(cacheFolder_.string()).c_str()), neb::NEB_OK);
    EXPECT_TRUE(cache_->IsModified());
    EXPECT_EQ(Get(cache_.get(), "p", device_), Bytes{1});
}

TEST_F(ProgramCacheTest, SetCacheFolderWithAnotherFolderCreatesItAndDropsUnsavedEntries) {
    ASSERT_EQ(Put(cache_.get(), "saved", device_, {1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    ASSERT_EQ(Put(cache_.get(), "unsaved", device_, {2}), neb::NEB_OK);

    // Two levels that do not exist yet, so the call has to create the parent folder as well.
    const fs::path other = temp_.path() / "other" / "deeper";
    EXPECT_EQ(cache_->SetCacheFolder(cachetest::Wide(other.string()).c_str()), neb::NEB_OK);
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_EQ(std::wstring(cache_->GetCacheFolder().c_str()), cachetest::Wide(other.string()));
    EXPECT_FALSE(cache_->IsModified());
    // Even the saved entry is not found here, since its file is in the first folder: a move drops
    // the whole index, not just what was unsaved.
    EXPECT_TRUE(Get(cache_.get(), "saved", device_).empty());
    EXPECT_TRUE(Get(cache_.get(), "unsaved", device_).empty());

    // Back in the first folder, what was saved there is found again.
    EXPECT_EQ(cache_->SetCacheFolder(cachetest::Wide(cacheFolder_.string()).c_str()), neb::NEB_OK);
    EXPECT_EQ(Get(cache_.get(), "saved", device_), Bytes{1});
    // The move discarded this entry without writing it to either folder, so going back does not
    // recover it.
    EXPECT_TRUE(Get(cache_.get(), "unsaved", device_).empty());
}

TEST_F(ProgramCacheTest, TheDefaultFolderIsClCacheBelowTheApplicationData) {
    for (const wchar_t* folder : {static_cast<const wchar_t*>(nullptr), L""}) {
        SCOPED_TRACE(folder ? "empty" : "null");
        // Moves away from the default before each round. Without this the second round would start
        // in the folder the first one had set and would pass even if the empty string were
        // ignored.
        ASSERT_EQ(cache_->SetCacheFolder(cachetest::Wide(cacheFolder_.string()).c_str()), neb::NEB_OK);
        EXPECT_EQ(cache_->SetCacheFolder(folder), neb::NEB_OK);
        const fs::path expected = appData_ / "ZRV" / "cl.cache";
        EXPECT_EQ(fs::path(cache_->GetCacheFolder().c_str()).lexically_normal(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
    }
    // A new cache starts there as well.
    neb::OpenCLProgramCacheImpl fresh;
    EXPECT_EQ(fs::path(fresh.GetCacheFolder().c_str()).lexically_normal(), appData_ / "ZRV" / "cl.cache");
}

// Removes every variable the default folder could be derived from here. The call then reports
// NEB_NOT_FOUND and leaves the folder in use unchanged instead of clearing it.
TEST_F(ProgramCacheTest, WithoutAnApplicationDataFolderTheFolderStaysAsItWas) {
    cachetest::ScopedEnvironment appData("APPDATA", nullptr), dataHome("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
    EXPECT_EQ(cache_->SetCacheFolder(nullptr), neb::NEB_NOT_FOUND);
    EXPECT_TRUE(Traced(L"no application-data folder"));
    EXPECT_EQ(std::wstring(cache_->GetCacheFolder().c_str()), cachetest::Wide(cacheFolder_.string()));
}

// The folder lies below a plain file, so it can be neither made nor written (by root neither).
TEST_F(ProgramCacheTest, AFolderThatCannotBeWrittenFailsTheSaveAndKeepsTheEntriesModified) {
    const fs::path file = temp_.path() / "plain";
    cachetest::WriteFileBytes(file, {1});
    // Setting the folder succeeds even though it cannot be created; the failure only appears when
    // Save tries to open a file in it.
    ASSERT_EQ(cache_->SetCacheFolder(cachetest::Wide((file / "cache").string()).c_str()), neb::NEB_OK);
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1}), neb::NEB_OK);
    ASSERT_EQ(Put(cache_.get(), "q", device_, {2}), neb::NEB_OK);

    EXPECT_NE(cache_->Save(), neb::NEB_OK);
    EXPECT_TRUE(Traced(L"OpenCLProgramCacheImpl::Save(): NEBOpenDataStream() failed"));
    // After a failed save the flag must stay set, or the entries would count as written and a
    // later flush would skip them.
    EXPECT_TRUE(cache_->IsModified());
    EXPECT_NE(cache_->Flush(), neb::NEB_OK);
    EXPECT_NE(cache_->ExportTo(nullptr, cachetest::Wide((file / "export").string()).c_str()), neb::NEB_OK);
    EXPECT_TRUE(cache_->IsModified());

    // Into a folder that can be written, both go.
    const fs::path target = temp_.path() / "export";
    // A null device name exports the entries of whichever device they belong to. This success
    // clears the flag although the cache's own folder still cannot be written.
    EXPECT_EQ(cache_->ExportTo(nullptr, cachetest::Wide(target.string()).c_str()), neb::NEB_OK);
    EXPECT_FALSE(cache_->IsModified());
    auto later = MakeCache(target);
    EXPECT_EQ(Get(later.get(), "p", device_), Bytes{1});
    EXPECT_EQ(Get(later.get(), "q", device_), Bytes{2});
}

// An export writes what is held in memory. An entry known only from the index has no bytes to
// write: it is traced as a failed item, yet the call still returns NEB_OK and the other entries go
// out.
TEST_F(ProgramCacheTest, ExportToWritesOnlyEntriesInMemoryAndRestoresTheFolder) {
    ASSERT_EQ(Put(cache_.get(), "on-disk", device_, {1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    auto cache = MakeCache();  // holds "on-disk" indexed, never loaded
    ASSERT_EQ(Put(cache.get(), "in-memory", device_, {2, 2}), neb::NEB_OK);

    const fs::path target = temp_.path() / "export";
    EXPECT_EQ(cache->ExportTo(nullptr, cachetest::Wide(target.string()).c_str()), neb::NEB_OK);
    // The export writes to another folder but must leave the cache pointing at its own, or later
    // loads and saves would go to the target.
    EXPECT_EQ(std::wstring(cache->GetCacheFolder().c_str()), cachetest::Wide(cacheFolder_.string()));
    EXPECT_TRUE(Traced(L"OpenCLCacheStream::SaveItem() failed"));

    Bytes expected = cachetest::HeaderRecords(device_);
    const Bytes pair = cachetest::PairRecords(Hash("in-memory"), {2, 2});
    expected.insert(expected.end(), pair.begin(), pair.end());
    // An exact comparison shows that "on-disk" left no trace in the target, not even a hash record
    // without its binary.
    EXPECT_EQ(cachetest::ReadFileBytes(FileOf(device_, target)), expected);
    // What was exported is in a file now, though not in the cache's own folder.
    EXPECT_FALSE(cache->IsModified());
}

// The name acts as a filter. One that matches no device is not an error: nothing is written and
// the entry stays modified, so it can still be exported or saved afterwards.
TEST_F(ProgramCacheTest, ExportToNamesTheDeviceWhoseEntriesGo) {
    ASSERT_EQ(Put(cache_.get(), "p", device_, {1}), neb::NEB_OK);
    const fs::path target = temp_.path() / "export";
    EXPECT_EQ(cache_->ExportTo(L"no such device", cachetest::Wide(target.string()).c_str()), neb::NEB_OK);
    EXPECT_FALSE(fs::exists(FileOf(device_, target)));
    EXPECT_TRUE(cache_->IsModified());

    const std::wstring name = cachetest::Wide(cachetest::DeviceName(device_));
    EXPECT_EQ(cache_->ExportTo(name.c_str(), cachetest::Wide(target.string()).c_str()), neb::NEB_OK);
    EXPECT_TRUE(fs::exists(FileOf(device_, target)));
    // The matching export wrote to the target alone; the cache's own folder still has no file for
    // the device.
    EXPECT_FALSE(fs::exists(FileOf(device_)));
}

TEST_F(ProgramCacheTest, GatherCLDeviceNamesFollowsTheDeviceList) {
    // Starts with an old name in the list, so the size check below fails if the function appends
    // instead of starting afresh.
    neb::neb_vector<neb::neb_wstring> names{L"stale"};
    EXPECT_EQ(neb::GatherCLDeviceNames(names), neb::NEB_OK);
    const std::vector<cl_device_id> devices = cachetest::VendorDevices();
    ASSERT_EQ(names.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(std::wstring(names[i].c_str()), cachetest::Wide(cachetest::DeviceName(devices[i])));
    }
}

// ResetStream acts like a move to the same folder with a forced reload: saved entries are indexed
// again, unsaved ones are lost.
TEST_F(ProgramCacheTest, ANewStreamKeepsTheFolderAndReindexesIt) {
    ASSERT_EQ(Put(cache_.get(), "saved", device_, {1}), neb::NEB_OK);
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    ASSERT_EQ(Put(cache_.get(), "unsaved", device_, {2}), neb::NEB_OK);
    cache_->ResetStream();
    EXPECT_EQ(std::wstring(cache_->GetCacheFolder().c_str()), cachetest::Wide(cacheFolder_.string()));
    EXPECT_EQ(Get(cache_.get(), "saved", device_), Bytes{1});
    EXPECT_TRUE(Get(cache_.get(), "unsaved", device_).empty());
}

TEST_F(ProgramCacheTest, ThreadsShareTheCacheUnderItsLock) {
    constexpr int kThreads = 4, kEntries = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEntries; ++i) {
                // The keys are distinct, "0:0" to "3:19", so the 80 entries never compete and the
                // rule that the first binary stays cannot affect the outcome.
                const std::string program = std::to_string(t) + ":" + std::to_string(i);
                Put(cache_.get(), program, device_, {static_cast<uint8_t>(t), static_cast<uint8_t>(i)});
                // Each thread saves at i = 0, 5, 10 and 15, so writes to the file overlap with
                // other threads' Put and Get calls.
                if (i % 5 == 0) cache_->Save();
                Get(cache_.get(), program, device_);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Writes whatever was added after the last save inside the threads. The check then uses a new
    // cache, so a record damaged by interleaved writes would show up as wrong or absent bytes.
    ASSERT_EQ(cache_->Save(), neb::NEB_OK);
    auto later = MakeCache();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEntries; ++i) {
            const std::string program = std::to_string(t) + ":" + std::to_string(i);
            EXPECT_EQ(Get(later.get(), program, device_), (Bytes{static_cast<uint8_t>(t), static_cast<uint8_t>(i)}))
                << program;
        }
    }
}

// A host moves the cache between two folders (a settings page) on two threads while a third reads
// the folder and a fourth loads a program from it (the transform starting). Each folder's file
// holds its own binary of the program, at its own position, so a load that took the entries of
// one folder and the file of the other would give wrong bytes or none. Under ThreadSanitizer a
// folder read or moved outside the cache's lock is reported however the rounds fall.
TEST_F(ProgramCacheTest, AFolderMovedWhileOthersReadAndLoadIsSeenWholeOnEitherSide) {
    const fs::path a = temp_.path() / "a", b = temp_.path() / "b";
    // The binaries differ in length as well as content, so a result can be matched to one folder.
    const Bytes inA{1, 1, 1}, inB{2, 2};
    {
        auto cache = MakeCache(a);
        ASSERT_EQ(Put(cache.get(), "p", device_, inA), neb::NEB_OK);
        ASSERT_EQ(cache->Save(), neb::NEB_OK);
        cache = MakeCache(b);
        // This 40-byte entry is saved before "p" is added, which puts the record of "p" further
        // into b's file than it is in a's.
        ASSERT_EQ(Put(cache.get(), "before p", device_, Bytes(40, 7)), neb::NEB_OK);
        ASSERT_EQ(cache->Save(), neb::NEB_OK);
        ASSERT_EQ(Put(cache.get(), "p", device_, inB), neb::NEB_OK);
        ASSERT_EQ(cache->Save(), neb::NEB_OK);
    }
    const std::wstring folderA = cachetest::Wide(a.string()), folderB = cachetest::Wide(b.string());
    ASSERT_EQ(cache_->SetCacheFolder(folderA.c_str()), neb::NEB_OK);

    constexpr int kRounds = 100;
    // Limits the run by time as well as by rounds, so a slow or instrumented build does fewer
    // moves instead of running long.
    const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(
                                                                  std::chrono::seconds(2), neb_test::kSlowAnswerLimit);
    std::atomic<int> moversLeft{2};
    std::atomic<int> moves{0}, reads{0}, loads{0}, badFolders{0}, badLoads{0};
    // The two movers visit the folders in opposite order, so the folder one of them sets is often
    // changed by the other in between. Each round counts two moves, at most 200 for each mover.
    auto mover = [&](const std::wstring& first, const std::wstring& second) {
        for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
            cache_->SetCacheFolder(first.c_str());
            cache_->SetCacheFolder(second.c_str());
            moves += 2;
        }
        --moversLeft;
    };
    std::vector<std::thread> threads;
    threads.emplace_back(mover, folderA, folderB);
    threads.emplace_back(mover, folderB, folderA);
    threads.emplace_back([&] {
        // The body runs before the condition is tested, so there is at least one read even if both
        // movers have already finished. The loading thread below does the same.
        do {
            const neb::neb_wstring folder = cache_->GetCacheFolder();
            if (folder != folderA.c_str() && folder != folderB.c_str()) ++badFolders;
            ++reads;
        } while (moversLeft > 0);
    });
    threads.emplace_back([&] {
        do {
            const Bytes loaded = Get(cache_.get(), "p", device_);
            if (loaded != inA && loaded != inB) ++badLoads;
            ++loads;
        } while (moversLeft > 0);
    });
    for (std::thread& thread : threads) thread.join();

    // Guards against an empty pass: if the deadline had passed before the first round, the zero
    // counts below would say nothing.
    EXPECT_GT(moves, 0);
    EXPECT_EQ(badFolders, 0) << "of " << reads << " reads";
    EXPECT_EQ(badLoads, 0) << "of " << loads << " loads";
    // A folder string read while it was being changed could have led to a directory with a mixed
    // name. Only a, b and the fixture's two folders may exist.
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "a" || name == "b" || name == "cache" || name == "appdata")
            << "a folder was made: " << name;
    }
}

TEST_F(ProgramCacheTest, OnlyTheVendorsPlatformsGiveDevices) {
    compat_opencl_set_vendor_platform(99);  // no platform reports the vendor
    const std::vector<cl_device_id> none = cachetest::VendorDevices();
    // The vendor platform is restored before anything is checked, so the stored result is judged
    // with the setting already back in place for later code.
    compat_opencl_set_vendor_platform(0);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(cachetest::VendorDevices().empty());
}

// The order has to be the same whatever the width of wchar_t, hence the comparison by UTF-16 code
// units. Each row lists the smaller ID first, and the three checks together require a strict
// ordering, as sorted containers do.
TEST(ProgramCacheItemID, OrdersByHashThenByDeviceNameInUtf16CodeUnits) {
    using ID = neb::OpenCLProgramCacheImpl::ProgramCacheItemID;
    struct Row {
        ID a;
        ID b;
    } rows[] = {
        {{1, L"b"}, {2, L"a"}},
        {{0xFFFFFFFFFFFFFFFFull - 1, L"z"}, {0xFFFFFFFFFFFFFFFFull, L"a"}},
        {{5, L"a"}, {5, L"b"}},
        {{5, L"a"}, {5, L"ab"}},
        // A character above U+FFFF is a surrogate pair (0xD800...) in UTF-16: before U+E000.
        {{5, L"\U0001F600"}, {5, L"\uE000"}},
        {{5, L"\uD7FF"}, {5, L"\U0001F600"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a.hash << " " << row.a.deviceName.c_str());
        EXPECT_TRUE(row.a < row.b);
        EXPECT_FALSE(row.b < row.a);
        EXPECT_FALSE(row.a < row.a);
    }
}

TEST(ProgramCacheInstance, IsOneCacheInTheApplicationDataFolder) {
    platformtest::TempFolder temp("neb-program-cache");
    // Set before Instance() is called, because the shared cache is expected to have its folder
    // below this path.
    cachetest::ScopedEnvironment appData("APPDATA", (temp.path() / "appdata").c_str());
    neb::OpenCLProgramCacheImpl* cache = neb::OpenCLProgramCacheImpl::Instance();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache, neb::OpenCLProgramCacheImpl::Instance());
    EXPECT_EQ(fs::path(cache->GetCacheFolder().c_str()).lexically_normal(), temp.path() / "appdata" / "ZRV" / "cl.cache");
    EXPECT_NE(cache->GetStream(), nullptr);
    // Leaves nothing to flush into the folder that goes with this test.
    EXPECT_FALSE(cache->IsModified());
}

// The runtime reads its device list once per process: this test sets it before any OpenCL call,
// which holds when it runs alone (as CTest runs every test).
TEST(ProgramCacheDevices, TwoDevicesGetTwoCacheFiles) {
    cachetest::ScopedEnvironment deviceList("POCL_DEVICES", "pthread basic");
    platformtest::TempFolder temp("neb-program-cache");
    cachetest::ScopedEnvironment appData("APPDATA", (temp.path() / "appdata").c_str());
    const std::vector<cl_device_id> devices = cachetest::VendorDevices();
    // With several tests in the run, too few devices may only mean that OpenCL was started
    // earlier, so the test is skipped. When it runs alone that excuse is gone and the assertion
    // below fails instead.
    if (devices.size() < 2 && testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        GTEST_SKIP() << "OpenCL was started before this test could choose its devices";
    }
    ASSERT_EQ(devices.size(), 2u);
    // Files and entries are told apart by device name, so two devices with equal names would make
    // the rest of the test meaningless.
    ASSERT_NE(cachetest::DeviceName(devices[0]), cachetest::DeviceName(devices[1]));

    const fs::path folder = temp.path() / "cache";
    {
        neb::OpenCLProgramCacheImpl cache;
        cache.SetCacheFolder(cachetest::Wide(folder.string()).c_str());
        for (size_t i = 0; i < devices.size(); ++i) {
            // Both devices use the same hash, 42, with the binaries {1} and {2}. Only the device
            // can keep the entries apart, in memory and on disk.
            ASSERT_EQ(cache.Put(devices[i], 42, cachetest::ToVector({static_cast<uint8_t>(i + 1)})), neb::NEB_OK);
        }
        ASSERT_EQ(cache.Save(), neb::NEB_OK);
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);

    neb::OpenCLProgramCacheImpl later;
    later.SetCacheFolder(cachetest::Wide(folder.string()).c_str());
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(cachetest::DeviceName(devices[i]));
        EXPECT_TRUE(fs::exists(folder / cachetest::CacheFileName(devices[i])));
        neb::NEBByteVector binary;
        later.Get(devices[i], 42, binary);
        // The bytes show which device's entry was returned: {1} for the first and {2} for the
        // second. A lookup by hash alone would give the same binary twice.
        EXPECT_EQ(cachetest::FromVector(binary), Bytes{static_cast<uint8_t>(i + 1)});
    }
}
