// The display library's client against its stand-in: the EDID presented, the search, the load
// under either name, the timing retries (their waits recorded, never slept), the adapter name
// read within its record, and acquisition across processes with a helper program. Each test runs
// in a fresh process (so the library holder starts empty) with a lock folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compat_loader.h"
#include "compat_qrb_library.h"
#include "compat_sleep.h"
#include "encoder_test_support.h"
#include "platform/os.h"
#include "platform/refptr.h"
#include "qrbclient.h"
#include "wait_for.h"
#include "wireless-encoder/encoder.h"

namespace {

using encodertest::TraceCapture;

class DisplayLibrary : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_locks.path().empty());
        compat_sleep_record(true);
    }
    void TearDown() override { compat_sleep_record(false); }

    // The library's status of a search that throws, or 0 when it found a display.
    static int32_t SearchCode(std::shared_ptr<qrb::RemoteDisplay>* found = nullptr) {
        try {
            std::shared_ptr<qrb::RemoteDisplay> display = FindRemoteDisplay(std::wstring());
            if (found) *found = display;
            return 0;
        } catch (const qrb::qrb_runtime_error& error) {
            EXPECT_STREQ(error.what(), "QRB error occured");
            return error.code;
        }
    }

    platformtest::LockFolder m_locks;
};

TEST_F(DisplayLibrary, EdidIsTheTableWithBothChecksums) {
    const std::array<uint8_t, qrb::kEdidSize> edid = qrb::BuildEdid();
    struct Row {
        size_t offset;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {0, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {8, {0x6A, 0x56, 0x01, 0xA0, 0x01, 0x00, 0x00, 0x00, 0x01, 0x16, 0x01, 0x03, 0x80, 144, 81, 0x78, 0xEA}},
        {25, {0x0D, 0xC9, 0xA0, 0x57, 0x47, 0x98, 0x27, 0x12, 0x48, 0x4C, 0x20, 0x00, 0x00}},
        {38, std::vector<uint8_t>(16, 0x01)},
        {54, {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0xA0, 0x2A, 0x53, 0x00, 0x00, 0x1E}},
        {72, {0x00, 0x00, 0x00, 0xFC, 0x00, 'Z', 'R', 'V', ' ', 'W', 'i', 'r', 'e', 'l', 'e', 's', 's', 0x0A}},
        {90, {0x00, 0x00, 0x00, 0x10, 0x00}},
        {95, std::vector<uint8_t>(13, 0x00)},
        {108, {0x00, 0x00, 0x00, 0x10, 0x00}},
        {113, std::vector<uint8_t>(13, 0x00)},
        {126, {0x01}},
        {128, {0x02, 0x03, 0x00, 0x70, 0x49, 16, 31, 32, 4, 19, 60, 3, 18, 1, 0x23, 0x09, 0x06, 0x01, 0xE2, 0x00, 0xAA}},
        {149, std::vector<uint8_t>(106, 0x00)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        EXPECT_EQ(std::vector<uint8_t>(edid.begin() + row.offset, edid.begin() + row.offset + row.bytes.size()), row.bytes);
    }
    for (size_t block : {0, 128})
        EXPECT_EQ(std::accumulate(edid.begin() + block, edid.begin() + block + 128, 0u) % 256, 0u) << block;
}

// The library takes the record as built (it checks every byte and both checksums), keeps the
// EDID, and the release gives the display and the owner mutex back.
TEST_F(DisplayLibrary, AcquiresAndReleasesTheWirelessDisplay) {
    std::shared_ptr<qrb::RemoteDisplay> display;
    ASSERT_EQ(SearchCode(&display), 0);
    const std::array<uint8_t, qrb::kEdidSize> edid = qrb::BuildEdid();
    EXPECT_EQ(qrbstub_edid(), std::vector<uint8_t>(edid.begin(), edid.end()));
    EXPECT_EQ(display->AdapterName(), L"ZRV Adapter 0");
    ASSERT_EQ(qrbstub_held().size(), 1u);
    EXPECT_EQ(qrbstub_held()[0].handle, display->Handle());
    void* owner = neb_open_mutex(qrb::kOwnerMutexName);
    EXPECT_NE(owner, nullptr) << "the owner mutex exists while the display is held";
    if (owner) neb_delete_mutex(owner);

    const int32_t handle = display->Handle();
    display.reset();
    const std::vector<qrbstub_call> calls = qrbstub_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, QRBSTUB_RELEASE);
    EXPECT_EQ(calls.back().handle, handle);
    EXPECT_EQ(calls.back().status, 0);
    EXPECT_TRUE(qrbstub_held().empty());
    EXPECT_EQ(neb_open_mutex(qrb::kOwnerMutexName), nullptr);
}

// Library failures on the search path throw the library's status, or -1 when there is none.
TEST_F(DisplayLibrary, SearchFailuresThrowTheirCode) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t code;
    } cases[] = {
        {"no wireless display", [] { qrbstub_set_wireless_display(false); }, -1},
        {"no adapters", [] { qrbstub_set_adapter_count(0); }, -1},
        {"adapter count fails", [] { qrbstub_fail(QRBSTUB_ADAPTER_COUNT, 41); }, 41},
        {"adapter records fail", [] { qrbstub_fail(QRBSTUB_ADAPTER_INFO, 42); }, 42},
        {"display records fail", [] { qrbstub_fail(QRBSTUB_DISPLAY_INFO, 43); }, -1},
        {"acquire refused", [] { qrbstub_fail(QRBSTUB_ACQUIRE, 44, 0, QRBSTUB_ALWAYS); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrbstub_reset();
        qrbstub_set_adapter_count(1);
        c.arrange();
        EXPECT_EQ(SearchCode(), c.code);
        EXPECT_TRUE(qrbstub_held().empty());
    }
}

// The records' total size is an int32 argument: a count whose records it cannot express is
// refused before anything is allocated or asked for, and traced.
TEST_F(DisplayLibrary, AdapterCountBeyondTheRecordsSizeIsRefused) {
    constexpr int32_t kLargestUsable = INT32_MAX / 1572;
    for (const int32_t count : {kLargestUsable + 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        qrbstub_clear_calls();
        qrbstub_set_adapter_count(count);
        TraceCapture trace;
        EXPECT_EQ(SearchCode(), -1);
        EXPECT_EQ(qrbstub_count(QRBSTUB_ADAPTER_INFO), 0u);
        EXPECT_TRUE(trace.Has(L"adapter count " + std::to_wstring(count) + L" refused")) << trace.lines.size();
    }
}

// A name that fills its record to the end without a NUL is read up to the end and no further,
// and the adapter filter compares with it.
TEST_F(DisplayLibrary, AdapterNameIsReadWithinItsRecord) {
    const std::string name(1572 - 536, 'N');
    qrbstub_set_adapter_name(name);
    std::shared_ptr<qrb::RemoteDisplay> display = FindRemoteDisplay(std::wstring(name.begin(), name.end()));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->AdapterName(), std::wstring(name.begin(), name.end()));
    display.reset();
    EXPECT_THROW(FindRemoteDisplay(L"another adapter"), qrb::qrb_runtime_error);
}

TEST_F(DisplayLibrary, SecondNameAloneLoadsWithoutATrace) {
    compat_loader_refuse(L"ubxqrbxx.dll", true);
    TraceCapture trace;
    std::shared_ptr<qrb::RemoteDisplay> display;
    EXPECT_EQ(SearchCode(&display), 0);
    EXPECT_TRUE(trace.lines.empty());
    bool loadedSecond = false;
    for (const compat_loader_entry& entry : compat_loader_log())
        loadedSecond = loadedSecond || (entry.call == compat_loader_entry::LOAD && entry.succeeded &&
                                        entry.library == L"ubxqrbxy.dll");
    EXPECT_TRUE(loadedSecond);
    EXPECT_EQ(qrbstub_count(QRBSTUB_CREATE), 0u) << "the first name's copy stays untouched";
}

TEST_F(DisplayLibrary, NeitherNameIsTracedAndTriedAgainNextTime) {
    compat_loader_refuse(L"ubxqrbxx.dll", true);
    compat_loader_refuse(L"ubxqrbxy.dll", true);
    {
        TraceCapture trace;
        EXPECT_EQ(SearchCode(), -1);
        EXPECT_TRUE(trace.Has(L"LoadLibrary() - Unable to load QRB library, err 126")) << trace.lines.size();
    }
    compat_loader_refuse(L"ubxqrbxx.dll", false);
    compat_loader_refuse(L"ubxqrbxy.dll", false);
    EXPECT_EQ(SearchCode(), 0);
    EXPECT_EQ(qrbstub_count(QRBSTUB_CREATE), 1u);
}

// Failed tries wait 100 ms more each time (recorded, not slept); an answer without a clock or a
// total, or with a negative one, or whose active width or height is not between 1 and its total,
// is a failed try as well.
TEST_F(DisplayLibrary, TimingRetriesWithGrowingWaits) {
    std::vector<DWORD> twenty;
    for (DWORD wait = 100; wait <= 2000; wait += 100) twenty.push_back(wait);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<DWORD> waits;
        int32_t code;  // 0: the timing is read
    } cases[] = {
        {"at once", [] {}, {}, 0},
        {"two failures", [] { qrbstub_fail(QRBSTUB_TIMING, 7, 0, 2); }, {100, 200}, 0},
        {"a zero field at 12", [] { qrbstub_zero_timing_field(12, 1); }, {100}, 0},
        {"twenty failures", [] { qrbstub_fail(QRBSTUB_TIMING, 7, 0, QRBSTUB_ALWAYS); }, twenty, 7},
        {"zero field always", [] { qrbstub_zero_timing_field(8, 100); }, twenty, -1},
        {"zero clock", [] { qrbstub_set_timing(1920, 1080, 2200, 1125, 0); }, twenty, -1},
        {"clock above 327.67 MHz", [] { qrbstub_set_timing(1920, 1080, 2200, 1125, -32000); }, twenty, -1},
        {"zero horizontal total", [] { qrbstub_set_timing(1920, 1080, 0, 1125, 14850); }, twenty, -1},
        {"zero vertical total", [] { qrbstub_set_timing(1920, 1080, 2200, 0, 14850); }, twenty, -1},
        {"zero width", [] { qrbstub_set_timing(0, 1080, 2200, 1125, 14850); }, twenty, -1},
        {"negative width", [] { qrbstub_set_timing(-5, 1080, 2200, 1125, 14850); }, twenty, -1},
        {"negative height", [] { qrbstub_set_timing(1920, -1, 2200, 1125, 14850); }, twenty, -1},
        {"zero height", [] { qrbstub_set_timing(1920, 0, 2200, 1125, 14850); }, twenty, -1},
        {"width beyond its total", [] { qrbstub_set_timing(2201, 1080, 2200, 1125, 14850); }, twenty, -1},
        {"height beyond its total", [] { qrbstub_set_timing(1920, 1126, 2200, 1125, 14850); }, twenty, -1},
        {"a zero width, then a good answer", [] { qrbstub_zero_timing_field(28, 1); }, {100}, 0},
        {"a zero height twice, then a good answer", [] { qrbstub_zero_timing_field(36, 2); }, {100, 200}, 0},
    };
    std::shared_ptr<qrb::RemoteDisplay> display;
    ASSERT_EQ(SearchCode(&display), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrbstub_set_timing(1920, 1080, 2200, 1125, 14850);
        qrbstub_fail(QRBSTUB_TIMING, 0, 0, 0);
        qrbstub_zero_timing_field(0, 0);
        c.arrange();
        compat_sleep_record(true);
        int32_t code = 0;
        qrb::TargetTiming timing{};
        try {
            timing = display->GetTargetTiming();
        } catch (const qrb::qrb_runtime_error& error) {
            code = error.code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(compat_sleep_log(), c.waits);
        if (c.code != 0) continue;
        EXPECT_EQ(timing.width, 1920u);
        EXPECT_EQ(timing.height, 1080u);
        EXPECT_EQ(timing.fpsNumerator, 148500000u);
        EXPECT_EQ(timing.fpsDenominator, 2475000u);
    }
    EXPECT_EQ(std::accumulate(twenty.begin(), twenty.end(), 0u), 21000u);
}

// A thread that ended owning the acquisition mutex left it abandoned: the acquisition's wait
// reports that at once, and a second wait within the same time takes the mutex.
TEST_F(DisplayLibrary, AbandonedAcquisitionMutexIsTakenOver) {
    void* abandoned = nullptr;
    std::thread([&abandoned] { abandoned = neb_create_mutex(1, qrb::kAcquisitionMutexName); }).join();
    ASSERT_NE(abandoned, nullptr);
    std::shared_ptr<qrb::RemoteDisplay> display;
    EXPECT_EQ(SearchCode(&display), 0);
    display.reset();
    EXPECT_TRUE(qrbstub_held().empty());
    neb_delete_mutex(abandoned);
}

// ---- across processes ----------------------------------------------------------------------

class DisplayAcrossProcesses : public DisplayLibrary {
protected:
    // A helper process with the display library loaded.
    static bool Ready(platformtest::ChildProcess& helper) { return helper.Running() && helper.Ask("ready") == "ready"; }
};

TEST_F(DisplayAcrossProcesses, DisplayOfALiveProcessIsSkipped) {
    platformtest::ChildProcess holder(NEB_QRB_DISPLAY_HOLDER);
    ASSERT_TRUE(Ready(holder));
    ASSERT_EQ(holder.Ask("acquire"), "acquired");
    EXPECT_EQ(SearchCode(), -1);
    neb::NEBRefPtr<neb::NEBEncoderTQEJXD> encoder;
    neb::NEBCreateEncoderTQEJXD(&encoder);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->AcquireDisplay(), neb::NEB_JXD_DISPLAY_FAILED);
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE_ALL), 0u) << "the owner mutex was found";
    ASSERT_EQ(qrbstub_held().size(), 1u);
    EXPECT_EQ(qrbstub_held()[0].pid, holder.Pid());

    ASSERT_EQ(holder.Ask("release"), "released");
    EXPECT_EQ(SearchCode(), 0);
}

TEST_F(DisplayAcrossProcesses, DisplayOfAKilledHolderIsFreedOnce) {
    platformtest::ChildProcess holder(NEB_QRB_DISPLAY_HOLDER);
    ASSERT_TRUE(Ready(holder));
    ASSERT_EQ(holder.Ask("acquire"), "acquired");
    holder.Kill();
    ASSERT_EQ(qrbstub_held().size(), 1u) << "the library still counts the display as held";

    std::shared_ptr<qrb::RemoteDisplay> display;
    EXPECT_EQ(SearchCode(&display), 0);
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE_ALL), 1u);
    ASSERT_EQ(qrbstub_held().size(), 1u);
    EXPECT_EQ(qrbstub_held()[0].pid, static_cast<int32_t>(getpid()));
}

// The first process pauses inside the library after taking the display, before its owner mutex
// exists; the second, asking meanwhile, must wait for it and then find the owner, never free the
// display and take it too.
TEST_F(DisplayAcrossProcesses, TwoAcquiringAtOnceEndWithOneOwner) {
    platformtest::ChildProcess first(NEB_QRB_DISPLAY_HOLDER);
    platformtest::ChildProcess second(NEB_QRB_DISPLAY_HOLDER);
    ASSERT_TRUE(Ready(first));
    ASSERT_TRUE(Ready(second));
    ASSERT_EQ(first.Ask("pause 400"), "ok");
    first.Send("acquire");
    // Wait until the first holds the display in the library (bounded, so a broken helper fails).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qrbstub_held().empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(qrbstub_held().size(), 1u);

    EXPECT_EQ(second.Ask("acquire"), "failed -1");
    EXPECT_EQ(first.Answer(), "acquired");
    const std::vector<qrbstub_held_display> held = qrbstub_held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].pid, first.Pid());
}

// Another process is stopped inside its own acquisition, holding the acquisition mutex, with the
// display taken in the library and no owner mutex made yet. An acquisition here, with three
// wireless displays to try, gives up after one wait for it (shortened here), and a display that
// acquired nothing lets go without waiting at all: each bound below is under three waits, where
// waiting for each display, again after the time-out, or once more to let go takes more.
TEST_F(DisplayAcrossProcesses, AcquireWhileAStoppedProcessHoldsTheAcquisitionMutex) {
    constexpr uint32_t kWaitMs = 500;
    struct Arranged {  // undone for the tests that share the process under some sanitizers
        uint32_t previous = qrb::SetAcquisitionWait(kWaitMs);
        ~Arranged() {
            qrb::SetAcquisitionWait(previous);
            qrbstub_set_adapter_count(1);
        }
    } arranged;
    platformtest::ChildProcess holder(NEB_QRB_DISPLAY_HOLDER);
    ASSERT_TRUE(Ready(holder));
    ASSERT_EQ(holder.Ask("pause 600000"), "ok");
    holder.Send("acquire");
    ASSERT_TRUE(neb_test::WaitFor([] { return !qrbstub_held().empty(); })) << "the holder never took the display";
    ASSERT_EQ(kill(holder.Pid(), SIGSTOP), 0);
    qrbstub_clear_calls();
    qrbstub_set_adapter_count(3);

    neb::NEBRefPtr<neb::NEBEncoderTQEJXD> encoder;
    neb::NEBCreateEncoderTQEJXD(&encoder);
    ASSERT_TRUE(encoder);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(encoder->AcquireDisplay(), neb::NEB_JXD_DISPLAY_FAILED);
    const Clock::duration acquiring = Clock::now() - start;
    EXPECT_GE(acquiring, std::chrono::milliseconds(kWaitMs)) << "it did not wait for the acquisition in progress";
    EXPECT_LT(acquiring, std::chrono::milliseconds(3 * kWaitMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(acquiring).count() << " ms";
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE_ALL), 0u) << "the display in the middle of its acquisition was freed";

    const Clock::time_point made = Clock::now();
    { qrb::RemoteDisplay nothing(0, qrb::DisplayId{}, L"ZRV Adapter 0"); }
    const Clock::duration lettingGo = Clock::now() - made;
    EXPECT_LT(lettingGo, std::chrono::milliseconds(kWaitMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(lettingGo).count() << " ms";

    const std::vector<qrbstub_held_display> held = qrbstub_held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].pid, holder.Pid());
    holder.Kill();
}

}  // namespace
