// The encoder object against both stand-ins (the display library and the driver's encode
// service): the step machine, the property rules, the capability reads, a whole run, the release
// of a started encoder, injected failures and cancelling from another thread. Each test runs in
// a fresh process with a lock folder of its own; retry waits are recorded, never slept.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compat_jxd_service.h"
#include "compat_loader.h"
#include "compat_qrb_library.h"
#include "compat_sleep.h"
#include "encoderimpl.h"
#include "platform/refptr.h"
#include "wait_for.h"
#include "wireless-encoder/encoder.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBEncoderTQEJXD;
using neb::NEBJxdBuffer;
using neb::NEBRefPtr;
using neb::NEBVariant;

constexpr uint32_t kCreate = 1300, kDestroy = 1301, kSetConfig = 1303, kStart = 1304, kStop = 1305,
                   kQuery = 1307, kCaps = 1309;

std::vector<uint32_t> CallsOf(uint32_t ordinal) {
    std::vector<uint32_t> handles;
    for (const jxdstub_call& call : jxdstub_calls())
        if (call.ordinal == ordinal) handles.push_back(call.handle);
    return handles;
}

// Whether the thread sleeps in the kernel (state S in /proc).
bool Asleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

size_t LoadsOf(const wchar_t* library) {
    size_t loads = 0;
    for (const compat_loader_entry& entry : compat_loader_log())
        loads += entry.call == compat_loader_entry::LOAD && entry.succeeded && entry.library == library ? 1 : 0;
    return loads;
}

std::vector<uint32_t> Ordinals() {
    std::vector<uint32_t> ordinals;
    for (const jxdstub_call& call : jxdstub_calls())
        if (call.ordinal != kQuery && call.ordinal != 1308) ordinals.push_back(call.ordinal);
    return ordinals;
}

class Encoder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_locks.path().empty());
        compat_sleep_record(true);
        neb::NEBCreateEncoderTQEJXD(&encoder);
        ASSERT_TRUE(encoder);
    }
    void TearDown() override {
        encoder = nullptr;
        compat_sleep_record(false);
    }

    neb::NEBEncoderTQEJXDImpl* Impl() { return static_cast<neb::NEBEncoderTQEJXDImpl*>(static_cast<NEBEncoderTQEJXD*>(encoder)); }

    // Walks the encoder up to `step`.
    void Reach(int step) {
        if (step >= 1) {
            ASSERT_EQ(encoder->AcquireDisplay(), neb::NEB_OK);
        }
        if (step >= 2) {
            ASSERT_EQ(encoder->CreateEncoder(), neb::NEB_OK);
        }
        if (step >= 3) {
            ASSERT_EQ(encoder->StartEncode(), neb::NEB_OK);
        }
        ASSERT_EQ(Impl()->CurrentStep(), step);
    }

    // The next piece, asked for again while QueryOutput answers NEB_REPEAT (none yet); NEB_REPEAT
    // when none came within the bound of a slow answer.
    NEB_ERROR NextOutput(NEBRefPtr<NEBJxdBuffer>& buffer) {
        NEB_ERROR err = neb::NEB_REPEAT;
        neb_test::WaitForAnswer([&] { return (err = encoder->QueryOutput(&buffer)) != neb::NEB_REPEAT; });
        return err;
    }

    int64_t Int(const wchar_t* name) {
        int64_t value = -1;
        EXPECT_EQ(encoder->GetProperty(name, &value), neb::NEB_OK) << name;
        return value;
    }

    platformtest::LockFolder m_locks;
    NEBRefPtr<NEBEncoderTQEJXD> encoder;
};

// (step reached, operation) -> result, and the step after it.
TEST_F(Encoder, StepMachine) {
    struct Operation {
        const char* name;
        std::function<NEB_ERROR(NEBEncoderTQEJXD*)> call;
        NEB_ERROR results[4];  // at steps 0..3
        int moves[4];          // the step after a success at steps 0..3
    } operations[] = {
        {"AcquireDisplay", [](NEBEncoderTQEJXD* e) { return e->AcquireDisplay(); }, {neb::NEB_OK, neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED}, {1, 1, 2, 3}},
        {"CreateEncoder", [](NEBEncoderTQEJXD* e) { return e->CreateEncoder(); }, {neb::NEB_NOT_INITIALIZED, neb::NEB_OK, neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED}, {0, 2, 2, 3}},
        {"StartEncode", [](NEBEncoderTQEJXD* e) { return e->StartEncode(); }, {neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_OK, neb::NEB_ALREADY_INITIALIZED}, {0, 1, 3, 3}},
        {"StopEncode", [](NEBEncoderTQEJXD* e) { return e->StopEncode(); }, {neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED, neb::NEB_OK}, {0, 1, 2, 2}},
        {"DestroyEncoder", [](NEBEncoderTQEJXD* e) { return e->DestroyEncoder(); }, {neb::NEB_ALREADY_INITIALIZED, neb::NEB_ALREADY_INITIALIZED, neb::NEB_OK, neb::NEB_NOT_INITIALIZED}, {0, 1, 1, 3}},
        {"ReleaseDisplay", [](NEBEncoderTQEJXD* e) { return e->ReleaseDisplay(); }, {neb::NEB_ALREADY_INITIALIZED, neb::NEB_OK, neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED}, {0, 0, 2, 3}},
        {"CancelQueryOutput", [](NEBEncoderTQEJXD* e) { return e->CancelQueryOutput(); }, {neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_OK}, {0, 1, 2, 3}},
        {"UpdateConfig", [](NEBEncoderTQEJXD* e) { return e->UpdateConfig(); }, {neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_OK}, {0, 1, 2, 3}},
        {"QueryOutput without an address", [](NEBEncoderTQEJXD* e) { return e->QueryOutput(nullptr); }, {neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_NOT_INITIALIZED, neb::NEB_INVALID_POINTER}, {0, 1, 2, 3}},
    };
    for (const Operation& operation : operations) {
        for (int step = 0; step <= 3; ++step) {
            SCOPED_TRACE(std::string(operation.name) + " at step " + std::to_string(step));
            SetUp();
            Reach(step);
            EXPECT_EQ(operation.call(encoder), operation.results[step]);
            EXPECT_EQ(Impl()->CurrentStep(), operation.results[step] == neb::NEB_OK ? operation.moves[step] : step);
            TearDown();
        }
    }
}

TEST_F(Encoder, QueryOutputBeforeStartAndAfterStop) {
    NEBRefPtr<NEBJxdBuffer> buffer;
    EXPECT_EQ(encoder->QueryOutput(&buffer), neb::NEB_NOT_INITIALIZED);
    Reach(3);
    ASSERT_EQ(encoder->StopEncode(), neb::NEB_OK);
    EXPECT_EQ(encoder->QueryOutput(&buffer), neb::NEB_NOT_INITIALIZED);
    EXPECT_FALSE(buffer);
}

// Setting a property: by group, by usage and by range, before and after the driver encoder exists.
TEST_F(Encoder, SetPropertyRules) {
    struct Case {
        const wchar_t* name;
        NEBVariant value;
        NEB_ERROR before;  // at step 0
        NEB_ERROR after;   // at step 2
    } cases[] = {
        {L"Width", NEBVariant(int64_t{1280}), neb::NEB_INVALID_PARAM, neb::NEB_WRONG_STATE},
        {L"FPS Numerator", NEBVariant(int64_t{60}), neb::NEB_INVALID_PARAM, neb::NEB_WRONG_STATE},
        {L"Generic Support", NEBVariant(true), neb::NEB_JXD_READ_ONLY_PROPERTY, neb::NEB_JXD_READ_ONLY_PROPERTY},
        {L"Low Latency Support", NEBVariant(false), neb::NEB_JXD_READ_ONLY_PROPERTY, neb::NEB_JXD_READ_ONLY_PROPERTY},
        {L"Profile", NEBVariant(int64_t{77}), neb::NEB_WRONG_STATE, neb::NEB_WRONG_STATE},
        {L"Feedbacks", NEBVariant(int64_t{8}), neb::NEB_OK, neb::NEB_WRONG_STATE},
        {L"Feedbacks", NEBVariant(int64_t{33}), neb::NEB_INVALID_PARAM, neb::NEB_WRONG_STATE},
        {L"IDR Period", NEBVariant(int64_t{60}), neb::NEB_NOT_INITIALIZED, neb::NEB_OK},
        {L"IDR Period", NEBVariant(int64_t{6001}), neb::NEB_NOT_INITIALIZED, neb::NEB_INVALID_PARAM},
        {L"Rate Control Method", NEBVariant(int64_t{1}), neb::NEB_NOT_INITIALIZED, neb::NEB_WRONG_STATE},
        {L"QP I", NEBVariant(int64_t{30}), neb::NEB_NOT_INITIALIZED, neb::NEB_WRONG_STATE},
        {L"VBV Buffer Size", NEBVariant(int64_t{1000}), neb::NEB_NOT_INITIALIZED, neb::NEB_WRONG_STATE},
        {L"Wait Frame Max", NEBVariant(int64_t{100}), neb::NEB_OK, neb::NEB_OK},
        {L"Wait Frame Max", NEBVariant(L"soon"), neb::NEB_INVALID_PARAM, neb::NEB_INVALID_PARAM},
        {L"No Such Property", NEBVariant(int64_t{1}), neb::NEB_NOT_FOUND, neb::NEB_NOT_FOUND},
    };
    for (int step : {0, 2}) {
        SetUp();
        Reach(step);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)) + " at step " + std::to_string(step));
            EXPECT_EQ(encoder->SetProperty(c.name, static_cast<const neb::NEBVARIANT&>(c.value)),
                      step == 0 ? c.before : c.after);
        }
        EXPECT_EQ(encoder->SetProperty(nullptr, int64_t{1}), neb::NEB_INVALID_POINTER);
        TearDown();
    }
}

TEST_F(Encoder, TimingReadsOnlyOnceTheEncoderExists) {
    int64_t width = 0;
    for (int step = 0; step <= 1; ++step) {
        SetUp();
        Reach(step);
        for (const wchar_t* name : {L"Width", L"Height", L"FPS Numerator", L"FPS Denominator"})
            EXPECT_EQ(encoder->GetProperty(name, &width), neb::NEB_NOT_INITIALIZED) << step;
        TearDown();
    }
    SetUp();
    Reach(2);
    EXPECT_EQ(Int(L"Width"), 1920);
    EXPECT_EQ(Int(L"Height"), 1080);
    EXPECT_EQ(Int(L"FPS Numerator"), 148500000);
    EXPECT_EQ(Int(L"FPS Denominator"), 2475000);
}

// "Usage" carries "Profile" with it, and only the client's own store is told to listeners.
TEST_F(Encoder, UsageForcesTheProfile) {
    struct Listener : neb::NEBPropertyStorageListener {
        void OnPropertyChanged(const wchar_t* name) override { names.push_back(name); }
        std::vector<std::wstring> names;
    } listener;
    encoder->RegisterListener(&listener);
    ASSERT_EQ(encoder->SetProperty(L"Usage", int64_t{1}), neb::NEB_OK);
    EXPECT_EQ(Int(L"Profile"), 66);
    EXPECT_TRUE(encoder->HasProperty(L"Profile"));
    EXPECT_EQ(listener.names, std::vector<std::wstring>{L"Usage"});
    for (int64_t profile : {66, 77, 100}) EXPECT_EQ(encoder->SetProperty(L"Profile", profile), neb::NEB_OK) << profile;
    EXPECT_EQ(encoder->SetProperty(L"Profile", int64_t{101}), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(Int(L"Profile"), 100);
    ASSERT_EQ(encoder->SetProperty(L"Usage", int64_t{2}), neb::NEB_OK);
    EXPECT_EQ(Int(L"Profile"), 66);
    EXPECT_EQ(Impl()->Properties().CreateInput().profile, 66u);
    encoder->UnregisterListener(&listener);
}

// "Bitrate" carries "VBV Buffer Size" with it; the limits are the level rule's.
TEST_F(Encoder, BitrateSetsTheVbvSize) {
    Reach(2);
    const neb::NEBPropertyInfo* info = nullptr;
    ASSERT_EQ(encoder->GetPropertyInfo(L"Bitrate", &info), neb::NEB_OK);
    const int64_t maximum = info->maxValue.int64Val;
    ASSERT_GT(maximum, 2000000);
    const int64_t vbvBefore = Int(L"VBV Buffer Size");
    ASSERT_EQ(encoder->SetProperty(L"Bitrate", int64_t{2000000}), neb::NEB_OK);
    EXPECT_EQ(Impl()->Properties().Config().bitrate, 2000000u);
    const uint32_t vbv = Impl()->Properties().Config().vbvBufferSize;
    EXPECT_EQ(Int(L"VBV Buffer Size"), static_cast<int64_t>(vbv));
    EXPECT_NE(Int(L"VBV Buffer Size"), vbvBefore);
    EXPECT_EQ(encoder->SetProperty(L"Bitrate", maximum + 1), neb::NEB_INVALID_PARAM);
}

// The three capabilities are asked of the driver at every read, with the encoder's handle once
// it exists.
TEST_F(Encoder, CapabilitiesAskTheDriverEachTime) {
    const uint32_t ids[] = {1, 4};
    jxdstub_set_capabilities(ids, 2);
    bool value = true;
    for (int read = 0; read < 2; ++read) {
        ASSERT_EQ(encoder->GetProperty(L"Generic Support", &value), neb::NEB_OK);
        EXPECT_FALSE(value);
    }
    ASSERT_EQ(encoder->GetProperty(L"Wireless Display Support", &value), neb::NEB_OK);
    EXPECT_TRUE(value);
    EXPECT_EQ(CallsOf(kCaps), (std::vector<uint32_t>{0, 0, 0}));
    Reach(2);
    ASSERT_EQ(encoder->GetProperty(L"Low Latency Support", &value), neb::NEB_OK);
    EXPECT_TRUE(value);
    EXPECT_EQ(CallsOf(kCaps).back(), CallsOf(kCreate).back()) << "the encoder's handle";
    jxdstub_fail(kCaps, 9);
    value = false;
    EXPECT_EQ(encoder->GetProperty(L"Low Latency Support", &value), neb::NEB_FAIL);
    EXPECT_FALSE(value) << "left untouched";
}

TEST_F(Encoder, CapabilityReadWithoutTheServiceFails) {
    compat_loader_refuse(L"zrvqxs32.dll", true);
    bool value = false;
    EXPECT_EQ(encoder->GetProperty(L"Generic Support", &value), neb::NEB_FAIL);
}

TEST_F(Encoder, ClearSendsTheDefaultsToARunningEncoder) {
    Reach(3);
    ASSERT_EQ(encoder->SetProperty(L"IDR Period", int64_t{60}), neb::NEB_OK);
    const size_t sends = CallsOf(kSetConfig).size();
    EXPECT_EQ(encoder->Clear(), neb::NEB_OK);
    EXPECT_EQ(Int(L"IDR Period"), 300);
    EXPECT_EQ(Impl()->Properties().Config().idrPeriod, 300u);
    EXPECT_EQ(CallsOf(kSetConfig).size(), sends + 1);
}

TEST_F(Encoder, AnswersItsFacesAndCodes) {
    for (neb::NEBIID iid : {neb::NEBInterface::IID(), NEBEncoderTQEJXD::IID(), neb::NEBPropertyStorage::IID(),
                            neb::NEBPropertyStorageEx::IID()}) {
        void* face = nullptr;
        ASSERT_EQ(encoder->QueryInterface(iid, &face), neb::NEB_OK);
        Impl()->Release();
    }
    void* face = nullptr;
    EXPECT_EQ(encoder->QueryInterface(NEBJxdBuffer::IID(), &face), neb::NEB_NO_INTERFACE);
    EXPECT_STREQ(NEBEncoderTQEJXD::IID(), L"\"NEBEncoderTQEJXD\"");
    EXPECT_EQ(encoder->GetPropertiesInfoCount(), 31u);
    for (int code : {301, 302, 303, 304}) {
        wchar_t text[32] = {};
        neb::nebGetErrorText(static_cast<NEB_ERROR>(code), text, 32);
        EXPECT_STREQ(text, L"NEB Error") << code;
    }
    neb::NEBCreateEncoderTQEJXD(nullptr);  // nothing to write to, nothing happens
}

// A run at 1200 frames per second: 120 frames in a tenth of a second. The picture is 100 pixels
// wide, inside its horizontal total of 110.
TEST_F(Encoder, WholeRunAgainstBothLibraries) {
    qrbstub_set_timing(100, 1080, 110, 1125, 14850);
    Reach(1);
    EXPECT_EQ(qrbstub_count(QRBSTUB_ACQUIRE), 1u);
    ASSERT_EQ(encoder->CreateEncoder(), neb::NEB_OK);
    EXPECT_EQ(qrbstub_count(QRBSTUB_TIMING), 1u);
    ASSERT_EQ(encoder->StartEncode(), neb::NEB_OK);
    const uint32_t handle = CallsOf(kCreate).at(0);
    for (uint32_t frame = 1; frame <= 120; ++frame) {
        NEBRefPtr<NEBJxdBuffer> buffer;
        ASSERT_EQ(NextOutput(buffer), neb::NEB_OK) << "frame " << frame;
        uint8_t* data = nullptr;
        ASSERT_EQ(buffer->GetData(&data), neb::NEB_OK);
        ASSERT_GT(buffer->GetSize(), 0);
        ASSERT_EQ(data[0], jxdstub_expected_byte(frame, 0, 0)) << frame;
    }
    std::vector<uint32_t> frames;
    for (uint32_t frame = 1; frame <= 120; ++frame) frames.push_back(frame);
    EXPECT_EQ(jxdstub_reclaimed(handle), frames) << "every frame once, in order";
    ASSERT_EQ(encoder->UpdateConfig(), neb::NEB_OK);
    EXPECT_EQ(jxdstub_configs(handle).size(), 2u);
    EXPECT_EQ(Impl()->Properties().Config().validMask, 0u);

    ASSERT_EQ(encoder->StopEncode(), neb::NEB_OK);
    EXPECT_EQ(CallsOf(kDestroy).size(), 0u);
    ASSERT_EQ(encoder->DestroyEncoder(), neb::NEB_OK);
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE), 0u) << "the display outlives the driver encoder";
    ASSERT_EQ(encoder->ReleaseDisplay(), neb::NEB_OK);
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE), 1u);
    EXPECT_TRUE(qrbstub_held().empty());

    EXPECT_EQ(Ordinals(), (std::vector<uint32_t>{kCreate, kSetConfig, kStart, kSetConfig, kStop, kDestroy}));
    const auto reports = jxdstub_destroy_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].unreclaimed.empty());
    EXPECT_EQ(reports[0].badReclaims, 0u);
}

// The last release of a started encoder stops, destroys and releases in that order; a buffer the
// client still holds keeps its bytes.
TEST_F(Encoder, ReleasedWhileStartedUndoesEveryStep) {
    Reach(3);
    NEBRefPtr<NEBJxdBuffer> buffer;
    ASSERT_EQ(NextOutput(buffer), neb::NEB_OK);
    qrbstub_clear_calls();
    jxdstub_clear_calls();
    encoder = nullptr;
    EXPECT_EQ(Ordinals(), (std::vector<uint32_t>{kStop, kDestroy}));
    EXPECT_EQ(qrbstub_count(QRBSTUB_RELEASE), 1u);
    EXPECT_TRUE(qrbstub_held().empty());
    uint8_t* data = nullptr;
    ASSERT_EQ(buffer->GetData(&data), neb::NEB_OK);
    for (int32_t i = 0; i < buffer->GetSize(); ++i) ASSERT_EQ(data[i], jxdstub_expected_byte(1, 0, i)) << i;
}

// A failure at a step gives its code and leaves the step where it was.
TEST_F(Encoder, InjectedFailures) {
    struct Case {
        const char* name;
        int step;  // reached before the operation
        std::function<void()> inject;
        std::function<NEB_ERROR(NEBEncoderTQEJXD*)> call;
        NEB_ERROR result;
    } cases[] = {
        {"acquire refused", 0, [] { qrbstub_fail(QRBSTUB_ACQUIRE, 8, 0, QRBSTUB_ALWAYS); },
         [](NEBEncoderTQEJXD* e) { return e->AcquireDisplay(); }, neb::NEB_JXD_DISPLAY_FAILED},
        {"no wireless display", 0, [] { qrbstub_set_wireless_display(false); },
         [](NEBEncoderTQEJXD* e) { return e->AcquireDisplay(); }, neb::NEB_JXD_DISPLAY_FAILED},
        {"timing never read", 1, [] { qrbstub_fail(QRBSTUB_TIMING, 8, 0, QRBSTUB_ALWAYS); },
         [](NEBEncoderTQEJXD* e) { return e->CreateEncoder(); }, neb::NEB_JXD_DISPLAY_FAILED},
        {"negative active width", 1, [] { qrbstub_set_timing(-5, 1080, 2200, 1125, 14850); },
         [](NEBEncoderTQEJXD* e) { return e->CreateEncoder(); }, neb::NEB_JXD_DISPLAY_FAILED},
        {"zero active height", 1, [] { qrbstub_set_timing(1920, 0, 2200, 1125, 14850); },
         [](NEBEncoderTQEJXD* e) { return e->CreateEncoder(); }, neb::NEB_JXD_DISPLAY_FAILED},
        {"create refused", 1, [] { jxdstub_fail(kCreate, 5); },
         [](NEBEncoderTQEJXD* e) { return e->CreateEncoder(); }, neb::NEB_ENCODER_CREATE_FAILED},
        {"config refused at start", 2, [] { jxdstub_fail(kSetConfig, 5); },
         [](NEBEncoderTQEJXD* e) { return e->StartEncode(); }, neb::NEB_SET_CONFIG_FAILED},
        {"start refused", 2, [] { jxdstub_fail(kStart, 5); },
         [](NEBEncoderTQEJXD* e) { return e->StartEncode(); }, neb::NEB_JXD_START_FAILED},
        {"config refused at update", 3, [] { jxdstub_fail(kSetConfig, 5); },
         [](NEBEncoderTQEJXD* e) { return e->UpdateConfig(); }, neb::NEB_SET_CONFIG_FAILED},
        {"query failed", 3, [] { jxdstub_fail(kQuery, 5, 0, JXDSTUB_ALWAYS); },
         [](NEBEncoderTQEJXD* e) {
             NEBRefPtr<NEBJxdBuffer> buffer;
             return e->QueryOutput(&buffer);
         },
         neb::NEB_JXD_QUERY_OUTPUT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Reach(c.step);
        c.inject();
        EXPECT_EQ(c.call(encoder), c.result);
        EXPECT_EQ(Impl()->CurrentStep(), c.step);
        TearDown();
        qrbstub_reset();
        jxdstub_fail(kCreate, 0, 0, 0);
        jxdstub_fail(kSetConfig, 0, 0, 0);
        jxdstub_fail(kStart, 0, 0, 0);
        jxdstub_fail(kQuery, 0, 0, 0);
    }
}

// CancelQueryOutput may come from any thread: while the client walks the encoder up and down
// again and again, a cancel answers 0 while encoding and 11 at every other step, and never reads
// what a step is taking down.
TEST_F(Encoder, CancelFromAnotherThreadWhileTheStepsGoUpAndDown) {
    std::atomic<bool> done{false};
    std::atomic<int> cancelled{0}, refused{0}, other{0};
    std::thread canceller([&] {
        while (!done.load()) {
            const NEB_ERROR err = encoder->CancelQueryOutput();
            std::atomic<int>& count = err == neb::NEB_OK ? cancelled : err == neb::NEB_NOT_INITIALIZED ? refused : other;
            ++count;
        }
    });
    [&] {  // the canceller is joined whatever fails here
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(encoder->AcquireDisplay(), neb::NEB_OK);
            ASSERT_EQ(encoder->CreateEncoder(), neb::NEB_OK);
            ASSERT_EQ(encoder->StartEncode(), neb::NEB_OK);
            NEBRefPtr<NEBJxdBuffer> buffer;
            const NEB_ERROR err = encoder->QueryOutput(&buffer);
            EXPECT_TRUE(err == neb::NEB_OK || err == neb::NEB_REPEAT) << err;
            ASSERT_EQ(encoder->StopEncode(), neb::NEB_OK);
            ASSERT_EQ(encoder->DestroyEncoder(), neb::NEB_OK);
            ASSERT_EQ(encoder->ReleaseDisplay(), neb::NEB_OK);
        }
    }();
    done = true;
    canceller.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(refused.load(), 0);
}

TEST_F(Encoder, CancelFromAnotherThreadEndsAWaitingQuery) {
    Reach(3);
    ASSERT_EQ(encoder->SetProperty(L"Wait Frame Max", int64_t{100000}), neb::NEB_OK);  // 100 seconds
    ASSERT_EQ(encoder->UpdateConfig(), neb::NEB_OK);
    jxdstub_set_latency(1000000000);  // no frame for 100 seconds
    std::atomic<bool> ended{false};
    std::thread canceller([&] {
        // Once the query polls, a cancel reaches it; one issued before it began to wait is forgotten.
        while (!ended.load()) {
            if (CallsOf(kQuery).size() >= 2) encoder->CancelQueryOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    NEBRefPtr<NEBJxdBuffer> buffer;
    EXPECT_EQ(encoder->QueryOutput(&buffer), neb::NEB_REPEAT);
    ended = true;
    canceller.join();
    EXPECT_FALSE(buffer);
}

// A cancel that comes once QueryOutput has begun ends it, also while the call still copies the
// bytes of the piece the client holds: the call is held in the frame's reclaim, which comes right
// after the copy, while another thread cancels. A cancel made before a call has no effect on it.
TEST_F(Encoder, CancelFromAnotherThreadWhileTheHeldPieceIsCopied) {
    Reach(3);
    NEBRefPtr<NEBJxdBuffer> held;
    ASSERT_EQ(NextOutput(held), neb::NEB_OK);

    jxdstub_hold(1308, true);
    std::atomic<NEB_ERROR> result{neb::NEB_FAIL};
    NEBRefPtr<NEBJxdBuffer> next;
    std::thread client([&] { result = encoder->QueryOutput(&next); });
    const bool inside = neb_test::WaitFor([] { return jxdstub_waiting(1308) == 1; });
    EXPECT_EQ(encoder->CancelQueryOutput(), neb::NEB_OK);
    jxdstub_hold(1308, false);
    client.join();
    ASSERT_TRUE(inside) << "the query never reclaimed the held piece's frame";
    EXPECT_EQ(result.load(), neb::NEB_REPEAT) << "the cancel was forgotten";
    EXPECT_FALSE(next);
    uint8_t* data = nullptr;
    ASSERT_EQ(held->GetData(&data), neb::NEB_OK);
    for (int32_t i = 0; i < held->GetSize(); ++i) ASSERT_EQ(data[i], jxdstub_expected_byte(1, 0, i)) << "copied";

    // That cancel was spent on that call, and one made before a call is forgotten.
    EXPECT_EQ(encoder->CancelQueryOutput(), neb::NEB_OK);
    ASSERT_EQ(encoder->QueryOutput(&next), neb::NEB_OK);
    ASSERT_EQ(next->GetData(&data), neb::NEB_OK);
    EXPECT_EQ(data[0], jxdstub_expected_byte(2, 0, 0));
}

// Two encoder objects, each on a client thread of its own, whose first AcquireDisplay comes at
// once. The first is held inside the display library's creation until the second has come: into
// a creation of its own (a second load, whose end would tear down the first), or asleep, waiting
// for the first's load to end, as it blocks nowhere else on its way. The library is loaded once
// and the display has one holder.
TEST_F(Encoder, TwoClientThreadsAcquireTheirFirstDisplayAtOnce) {
    NEBRefPtr<NEBEncoderTQEJXD> second;
    neb::NEBCreateEncoderTQEJXD(&second);
    ASSERT_TRUE(second);
    qrbstub_hold(QRBSTUB_CREATE, true);
    std::atomic<NEB_ERROR> results[2] = {{neb::NEB_FAIL}, {neb::NEB_FAIL}};
    std::atomic<pid_t> secondThread{0};
    std::thread firstClient([&] { results[0] = encoder->AcquireDisplay(); });
    const bool firstInside = neb_test::WaitFor([] { return qrbstub_waiting(QRBSTUB_CREATE) == 1; });
    std::thread secondClient([&] {
        secondThread = ThisThread();
        results[1] = second->AcquireDisplay();
    });
    const bool secondCame = neb_test::WaitFor([&] {
        return qrbstub_waiting(QRBSTUB_CREATE) == 2 || (secondThread.load() != 0 && Asleep(secondThread.load()));
    });
    qrbstub_hold(QRBSTUB_CREATE, false);
    firstClient.join();
    secondClient.join();
    ASSERT_TRUE(firstInside) << "the first never created the library";
    EXPECT_TRUE(secondCame);
    EXPECT_EQ(qrbstub_count(QRBSTUB_CREATE), 1u);
    EXPECT_EQ(qrbstub_count(QRBSTUB_DESTROY), 0u);
    EXPECT_EQ(LoadsOf(L"ubxqrbxx.dll"), 1u);
    const int holders = (results[0] == neb::NEB_OK) + (results[1] == neb::NEB_OK);
    EXPECT_EQ(holders, 1);
    EXPECT_TRUE(results[0] == neb::NEB_JXD_DISPLAY_FAILED || results[1] == neb::NEB_JXD_DISPLAY_FAILED);
    EXPECT_EQ(qrbstub_held().size(), 1u);
}

// Two encoder objects, each with a wireless display of its own (two adapters), on client threads
// of their own, load the encode service at once: the first, at its first capability read, is held
// inside the library's first load until the second, at its creation, has come and sleeps, waiting
// for that load (or for the loader, to load it a second time), as it blocks nowhere else on its
// way. The service is loaded once and both encoders run.
TEST_F(Encoder, TwoClientThreadsLoadTheEncodeServiceAtOnce) {
    qrbstub_set_adapter_count(2);
    NEBRefPtr<NEBEncoderTQEJXD> second;
    neb::NEBCreateEncoderTQEJXD(&second);
    ASSERT_TRUE(second);
    ASSERT_EQ(encoder->AcquireDisplay(), neb::NEB_OK);
    ASSERT_EQ(second->AcquireDisplay(), neb::NEB_OK);
    jxdstub_hold_attach(true);
    std::atomic<NEB_ERROR> read{neb::NEB_FAIL}, created{neb::NEB_FAIL};
    std::atomic<pid_t> secondThread{0};
    std::thread firstClient([&] {
        bool generic = true;
        read = encoder->GetProperty(L"Generic Support", &generic);
    });
    const bool firstInside = neb_test::WaitFor([] { return jxdstub_attach_waiting(); });
    std::thread secondClient([&] {
        secondThread = ThisThread();
        created = second->CreateEncoder();
    });
    const bool secondCame = neb_test::WaitFor([&] { return secondThread.load() != 0 && Asleep(secondThread.load()); });
    jxdstub_hold_attach(false);
    firstClient.join();
    secondClient.join();
    ASSERT_TRUE(firstInside) << "the first never loaded the service";
    EXPECT_TRUE(secondCame);
    EXPECT_EQ(read.load(), neb::NEB_OK);
    EXPECT_EQ(created.load(), neb::NEB_OK);
    EXPECT_EQ(LoadsOf(L"zrvqxs32.dll"), 1u);
    ASSERT_EQ(encoder->CreateEncoder(), neb::NEB_OK);
    EXPECT_EQ(encoder->StartEncode(), neb::NEB_OK);
    EXPECT_EQ(second->StartEncode(), neb::NEB_OK);
    EXPECT_EQ(CallsOf(kStart).size(), 2u);
}

}  // namespace
