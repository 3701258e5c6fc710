// The transform as a player drives it, synchronously and by its events: media types changed
// between frames, drains, and flushes while frames are inside. The real chain, with a filter in
// the denoise filter's place that holds the frame it has while the test says so.
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_helpers.h"
#include "passthrough_primitive.h"
#include "primitive_standin.h"
#include "test_appdata.h"
#include "test_support.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

const wchar_t kDenoise[] = L"Nebwork VQ-Filters|Denoise Filter";

struct Shape {
    UINT32 width, height;
};
constexpr Shape kPlayed{320, 180};

// Holds each frame while told to; the test waits until a frame is held.
class HoldingFilter : public PassThroughPrimitive {
public:
    using PassThroughPrimitive::PassThroughPrimitive;
    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name) {
        return new HoldingFilter(context, name);
    }
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        std::unique_lock<std::mutex> lock(s_lock);
        if (input && !endOfStream) ++s_held;
        s_changed.notify_all();
        s_changed.wait(lock, [] { return !s_holding; });
        lock.unlock();
        return PassThroughPrimitive::Process(slot, input, count, outputs, endOfStream);
    }
    static void Hold(bool holding) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_holding = holding;
        if (!holding) s_held = 0;
        s_changed.notify_all();
    }
    // Until a frame is held, as long as a first frame may take (the chain's kernels may have to
    // be compiled first).
    static bool WaitHeld() {
        std::unique_lock<std::mutex> lock(s_lock);
        return s_changed.wait_for(lock, neb_test::kSlowAnswerLimit, [] { return s_held > 0; });
    }

private:
    static inline std::mutex s_lock;
    static inline std::condition_variable s_changed;
    static inline bool s_holding = false;
    static inline int s_held = 0;
};

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A player's host. Synchronously: ProcessInput until the transform refuses, then ProcessOutput
// until it wants input. Asynchronously: input only for a METransformNeedInput, output only for a
// METransformHaveOutput, every event it takes answered at once, in order. Every output and every
// answer that breaks the contract are kept, in the order they came.
class Player {
public:
    Player(IMFTransform* transform, bool synchronous) : m_transform(transform), m_synchronous(synchronous) {
        if (!synchronous) {
            EXPECT_EQ(S_OK, transform->QueryInterface(IID_PPV_ARGS(&m_events)));
        }
    }

    // Each frame until it is taken, bounded by time (the first frame may wait for the chain's
    // kernels to be compiled).
    void Feed(const std::vector<CComPtr<IMFSample>>& frames) {
        for (const CComPtr<IMFSample>& frame : frames) {
            HRESULT hr = E_FAIL;
            const bool taken = neb_test::WaitForAnswer([&] {
                if (m_synchronous) {
                    hr = m_transform->ProcessInput(0, frame, 0);
                    if (hr != MF_E_NOTACCEPTING) return true;
                    TakeOutputs();
                    return false;
                }
                while (Pump()) {
                }
                if (requests == 0) return false;
                --requests;
                hr = m_transform->ProcessInput(0, frame, 0);
                if (hr != MF_E_NOTACCEPTING) return true;
                faults.push_back("ProcessInput " + Hex(hr) + " after METransformNeedInput");
                return false;
            });
            if (!taken) faults.push_back("a frame not taken in time");
            if (hr != S_OK) faults.push_back("ProcessInput " + Hex(hr));
            if (!taken || hr != S_OK) return;
        }
    }

    // Synchronously: every output there is. Asynchronously: answers every queued event.
    void TakeOutputs() {
        if (!m_synchronous) {
            while (Pump()) {
            }
            return;
        }
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER buffer{};
            DWORD status = 0;
            const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
            CComPtr<IMFSample> sample;
            sample.Attach(buffer.pSample);
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
            if (FAILED(hr)) faults.push_back("ProcessOutput " + Hex(hr));
            if (FAILED(hr) || !sample) return;
            outputs.push_back(sample);
        }
    }

    // Asynchronously, answers events until the transform has asked for `count` frames not yet
    // given, bounded by time.
    bool WaitRequests(int count) {
        return neb_test::WaitForAnswer([&] {
            while (Pump()) {
            }
            return requests >= count;
        });
    }

    // Asynchronously, answers events until `count` outputs came, bounded by time.
    bool WaitOutputs(size_t count) {
        return neb_test::WaitForAnswer([&] {
            TakeOutputs();
            return outputs.size() >= count;
        });
    }

    // DRAIN, then (after `sent`, when given) every output until the drain's end.
    void Drain(const std::function<void()>& sent = nullptr) {
        const int completed = drainsCompleted;
        EXPECT_EQ(S_OK, m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
        if (sent) sent();
        if (m_synchronous) {
            TakeOutputs();
            return;
        }
        if (!neb_test::WaitForAnswer([&] {
                while (Pump()) {
                }
                return drainsCompleted > completed;
            }))
            faults.push_back("no METransformDrainComplete in time");
    }

    // FLUSH: the host's requests go with the frames.
    void Flush() {
        EXPECT_EQ(S_OK, m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
        requests = 0;
    }

    // One queued event taken and answered; false when none was queued.
    bool Pump() {
        CComPtr<IMFMediaEvent> event = TakeEvent();
        if (!event) return false;
        MediaEventType type = 0;
        event->GetType(&type);
        Answer(type);
        return true;
    }
    CComPtr<IMFMediaEvent> TakeEvent() {
        CComPtr<IMFMediaEvent> event;
        if (FAILED(m_events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) return nullptr;
        MediaEventType type = 0;
        event->GetType(&type);
        events.push_back(type);
        return event;
    }
    void Answer(MediaEventType type) {
        if (type == METransformNeedInput) ++requests;
        if (type == METransformDrainComplete) ++drainsCompleted;
        if (type != METransformHaveOutput) return;
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD status = 0;
        const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
        CComPtr<IMFSample> sample;
        sample.Attach(buffer.pSample);
        if (FAILED(hr)) faults.push_back("ProcessOutput " + Hex(hr) + " after METransformHaveOutput");
        if (sample) outputs.push_back(sample);
    }

    std::vector<CComPtr<IMFSample>> outputs;
    std::vector<std::string> faults;
    std::vector<MediaEventType> events;  // every event taken, in order
    int requests = 0;
    int drainsCompleted = 0;

private:
    IMFTransform* const m_transform;
    const bool m_synchronous;
    CComPtr<IMFMediaEventGenerator> m_events;
};

LONGLONG TimeOf(IMFSample* sample) {
    LONGLONG time = -1;
    sample->GetSampleTime(&time);
    return time;
}

class TransformStreamingPlayer : public TransformFixture {
protected:
    void SetUp() override {
        TransformFixture::SetUp();
        HoldingFilter::Hold(false);
    }
    void TearDown() override {
        HoldingFilter::Hold(false);
        TransformFixture::TearDown();
    }

    // Makes `call` on a thread of its own while the filter holds its frame: whether it was
    // answered within the wait's bound. The frame is let go and the thread ended either way.
    static bool AnsweredWhileHeld(const std::function<void()>& call) {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        std::thread caller([&] {
            call();
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            answered.notify_all();
        });
        bool inTime;
        {
            std::unique_lock<std::mutex> guard(lock);
            inTime = answered.wait_for(guard, neb_test::kSlowAnswerLimit, [&] { return done; });
        }
        HoldingFilter::Hold(false);
        caller.join();
        return inTime;
    }

    // 6.1 makes the transform synchronous, else it is asynchronous and unlocked.
    void Open(bool synchronous, Shape shape) {
        if (synchronous) {
            Make(6, 1);
        } else {
            MakeUnlocked(10, 0);
        }
        ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
        SetTypes(shape);
    }
    // NV12 in and out at that size: with the stages off, each frame comes out as it went in.
    void SetTypes(Shape shape) {
        CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, shape.width, shape.height, 30, 1);
        input->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, shape.width, shape.height, 30, 1), 0));
    }
    void Message(MFT_MESSAGE_TYPE message) { ASSERT_EQ(S_OK, transform->ProcessMessage(message, 0)); }

    // Frame `index` at that size: its pattern is seeded and its time set by the index.
    static CComPtr<IMFSample> Frame(Shape shape, int index) {
        const int rows = int(shape.height + (shape.height + 1) / 2);
        CComPtr<IMFSample> sample =
            SampleOf(HostBuffer(int(shape.width), int(shape.height), int(shape.width), shape.width * rows, index));
        sample->SetSampleTime(index * 1000);
        sample->SetSampleDuration(1000);
        return sample;
    }

    // Until the output list holds a sample (its have-output event is raised at once after).
    bool WaitOutputListed() {
        return neb_test::WaitForAnswer([&] {
            DWORD flags = 0;
            return SUCCEEDED(transform->GetOutputStatus(&flags)) && flags == MFT_OUTPUT_STATUS_SAMPLE_READY;
        });
    }

    // The host answers an event of a run that a flush ended, once the next frame's output is
    // listed: the answer gets no sample (that frame's output is not taken by it), without an error.
    void ExpectTheFlushedEventAnsweredWithoutASample() {
        ASSERT_TRUE(WaitOutputListed());
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD status = 0;
        EXPECT_EQ(S_OK, transform->ProcessOutput(0, 1, &buffer, &status));
        CComPtr<IMFSample> sample;
        sample.Attach(buffer.pSample);
        EXPECT_FALSE(sample) << "the flushed frame's event took frame " << (sample ? TimeOf(sample) / 1000 : -1);
        EXPECT_EQ(buffer.dwStatus, DWORD(MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE));
    }

    // Each output at its frame's size with its frame's pattern, in the order of `frames` (the
    // frame's index and size); the times are those of the frames.
    void ExpectFrames(const std::vector<CComPtr<IMFSample>>& outputs, const std::vector<std::pair<int, Shape>>& frames) {
        ASSERT_EQ(outputs.size(), frames.size());
        for (size_t i = 0; i < outputs.size(); ++i) {
            const int index = frames[i].first;
            const Shape shape = frames[i].second;
            SCOPED_TRACE(testing::Message() << "output " << i << ", frame " << index);
            EXPECT_EQ(TimeOf(outputs[i]), index * 1000);
            const compat_d3d_pixels pixels = PixelsOf(TextureOf(outputs[i]));
            EXPECT_EQ(pixels.width, shape.width);
            EXPECT_EQ(pixels.height, shape.height);
            if (pixels.width == shape.width && pixels.height == shape.height) {
                EXPECT_EQ(CountWrong(pixels, 0, index), 0);
            }
        }
    }

    velotest::TestAppData temp_{"neb-transform-player", NEB_TRANSFORM_PROGRAM_SEED};
    PrimitiveStandIn denoise_{kDenoise, &CreateStandIn<&HoldingFilter::Create>};
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
};

struct RetypeCase {
    const char* name;
    bool synchronous;
    Shape to;
    bool afterDrain;    // the frames before the change end with a completed drain
    bool frameInside;   // the change comes while a frame before it is held inside the chain
    bool startMessage;  // the host sends MFT_MESSAGE_NOTIFY_START_OF_STREAM after the change
    // After the drain the host starts the next stream (MFT_MESSAGE_NOTIFY_START_OF_STREAM), then
    // changes the types, begins streaming and sends its DRAIN right after the new frames, while
    // the end of the frames before the change is still inside.
    bool startedBeforeChange = false;
};

void PrintTo(const RetypeCase& c, std::ostream* os) { *os << c.name; }

class TransformStreamingRetype : public TransformStreamingPlayer, public testing::WithParamInterface<RetypeCase> {};

// Types set between frames, without a message, apply to every frame after them: each frame
// comes out whole at the size of the types it was given under, none is dropped.
TEST_P(TransformStreamingRetype, ATypeSetBetweenFramesAppliesToTheFramesAfterIt) {
    const RetypeCase& c = GetParam();
    Open(c.synchronous, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, c.synchronous);
    std::vector<std::pair<int, Shape>> expected;
    if (c.frameInside) {
        // An asynchronous host still has a request left for the next frame.
        HoldingFilter::Hold(true);
        player.Feed({Frame(kPlayed, 0)});
        ASSERT_TRUE(HoldingFilter::WaitHeld()) << "the worker took no frame in time";
        expected = {{0, kPlayed}};
    } else {
        player.Feed({Frame(kPlayed, 0), Frame(kPlayed, 1)});
        if (c.afterDrain) {
            player.Drain();
            if (c.startedBeforeChange) {
                // What the drained stream asked for ended with it; the next one asks anew.
                player.TakeOutputs();
                player.requests = 0;
                Message(MFT_MESSAGE_NOTIFY_START_OF_STREAM);
                if (!c.synchronous) {
                    ASSERT_TRUE(player.WaitRequests(2));
                }
            }
        } else {
            ASSERT_TRUE(player.WaitOutputs(2)) << "the frames before the change did not come out";
        }
        expected = {{0, kPlayed}, {1, kPlayed}};
    }

    SetTypes(c.to);
    if (c.startMessage) Message(MFT_MESSAGE_NOTIFY_START_OF_STREAM);
    if (c.startedBeforeChange) {
        Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
        HoldingFilter::Hold(true);
        player.Feed({Frame(c.to, 2), Frame(c.to, 3)});
        player.Drain([] { HoldingFilter::Hold(false); });
    } else {
        player.Feed({Frame(c.to, 2)});
        HoldingFilter::Hold(false);
        player.Feed({Frame(c.to, 3)});
        player.Drain();
    }
    expected.push_back({2, c.to});
    expected.push_back({3, c.to});

    EXPECT_EQ(player.faults, std::vector<std::string>{});
    ExpectFrames(player.outputs, expected);
    for (const auto& line : trace_.traces) EXPECT_EQ(line.message.find(L"Drop frame"), std::wstring::npos);
    CComPtr<IMFMediaType> output;
    ASSERT_EQ(S_OK, transform->GetOutputCurrentType(0, &output));
    UINT32 width = 0, height = 0;
    MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &width, &height);
    EXPECT_EQ(width, c.to.width);
    EXPECT_EQ(height, c.to.height);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TransformStreamingRetype,
    testing::Values(RetypeCase{"SyncGrows", true, {640, 360}, false, false, false},
                    RetypeCase{"SyncShrinks", true, {160, 90}, false, false, false},
                    RetypeCase{"AsyncGrows", false, {640, 360}, false, false, false},
                    RetypeCase{"AsyncShrinks", false, {160, 90}, false, false, false},
                    RetypeCase{"SyncGrowsAfterADrain", true, {640, 360}, true, false, false},
                    RetypeCase{"SyncShrinksAfterADrain", true, {160, 90}, true, false, false},
                    RetypeCase{"SyncGrowsWithAFrameInside", true, {640, 360}, false, true, false},
                    RetypeCase{"AsyncShrinksWithAFrameInside", false, {160, 90}, false, true, false},
                    // A start of stream while frames are inside does not hand them the new types.
                    RetypeCase{"SyncGrowsWithAFrameInsideAndAStart", true, {640, 360}, false, true, true},
                    RetypeCase{"AsyncShrinksWithAFrameInsideAndAStart", false, {160, 90}, false, true, true},
                    RetypeCase{"SyncGrowsAfterADrainsStart", true, {640, 360}, true, false, false, true},
                    RetypeCase{"AsyncShrinksAfterADrainsStart", false, {160, 90}, true, false, false, true}),
    [](const testing::TestParamInfo<RetypeCase>& info) { return std::string(info.param.name); });

// After METransformDrainComplete the transform asks for nothing until the host starts the next
// stream; then it takes frames again.
TEST_F(TransformStreamingPlayer, AnAsynchronousDrainAsksForNoInputBeforeTheNextStart) {
    Open(false, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, false);
    player.Feed({Frame(kPlayed, 0), Frame(kPlayed, 1)});
    player.Drain();
    ASSERT_EQ(player.drainsCompleted, 1);
    // A stopped pipeline has no worker that could ask.
    EXPECT_FALSE(object->m_pipeline.IsRunning());
    player.TakeOutputs();
    const size_t drained = player.events.size();
    for (size_t i = 0; i < player.events.size(); ++i) {
        if (player.events[i] != METransformDrainComplete) continue;
        for (size_t after = i + 1; after < drained; ++after)
            EXPECT_NE(player.events[after], METransformNeedInput) << "event " << after;
    }
    player.requests = 0;

    Message(MFT_MESSAGE_NOTIFY_START_OF_STREAM);
    player.Feed({Frame(kPlayed, 2)});
    player.Drain();
    EXPECT_EQ(player.faults, std::vector<std::string>{});
    ExpectFrames(player.outputs, {{0, kPlayed}, {1, kPlayed}, {2, kPlayed}});
}

// Each DRAIN is answered with a METransformDrainComplete of its own: two in a row while frames
// are inside, and one more after the drain has ended.
TEST_F(TransformStreamingPlayer, EveryDrainHasItsOwnDrainComplete) {
    Open(false, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, false);
    player.Feed({Frame(kPlayed, 0)});
    Message(MFT_MESSAGE_COMMAND_DRAIN);
    player.Drain();
    // The drain's end queues what it owes at once.
    player.TakeOutputs();
    EXPECT_EQ(player.drainsCompleted, 2);
    player.Drain();
    player.TakeOutputs();
    EXPECT_EQ(player.drainsCompleted, 3);
    EXPECT_EQ(player.faults, std::vector<std::string>{});
    ExpectFrames(player.outputs, {{0, kPlayed}});
}

// A flush (a seek) while a frame's METransformHaveOutput is queued or already taken by the
// host: every event the host takes is answered without an error, nothing from before the flush
// comes out, and the next frame's output comes for its own event.
struct FlushCase {
    const char* name;
    bool eventTaken;  // the host took the flushed frame's event before the flush
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class TransformStreamingFlush : public TransformStreamingPlayer, public testing::WithParamInterface<FlushCase> {};

TEST_P(TransformStreamingFlush, EveryEventAfterAFlushIsAnsweredWithItsOwnOutput) {
    const FlushCase& c = GetParam();
    Open(false, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, false);
    player.Feed({Frame(kPlayed, 0)});
    ASSERT_TRUE(WaitOutputListed());
    bool taken = false;
    if (c.eventTaken) {
        ASSERT_TRUE(neb_test::WaitForAnswer([&] {
            CComPtr<IMFMediaEvent> event = player.TakeEvent();
            return event && player.events.back() == METransformHaveOutput;
        }));
        taken = true;
    }
    player.Flush();
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    player.Feed({Frame(kPlayed, 1)});
    if (taken) {
        ASSERT_NO_FATAL_FAILURE(ExpectTheFlushedEventAnsweredWithoutASample());
    }
    player.Drain();
    EXPECT_EQ(player.faults, std::vector<std::string>{});
    ExpectFrames(player.outputs, {{1, kPlayed}});
}

INSTANTIATE_TEST_SUITE_P(Events, TransformStreamingFlush,
                         testing::Values(FlushCase{"Queued", false}, FlushCase{"TakenByTheHost", true}),
                         [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// The host answers a flushed frame's event while a later drain waits for a frame held inside:
// the answer comes at once, holding nothing a flush needs.
TEST_F(TransformStreamingPlayer, AFlushedFramesEventIsAnsweredAtOnceDuringALaterDrain) {
    Open(false, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, false);
    player.Feed({Frame(kPlayed, 0)});
    ASSERT_TRUE(WaitOutputListed());
    ASSERT_TRUE(neb_test::WaitForAnswer([&] {
        CComPtr<IMFMediaEvent> event = player.TakeEvent();
        return event && player.events.back() == METransformHaveOutput;
    }));
    player.Flush();
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    HoldingFilter::Hold(true);
    player.Feed({Frame(kPlayed, 1)});
    ASSERT_TRUE(HoldingFilter::WaitHeld());
    Message(MFT_MESSAGE_COMMAND_DRAIN);

    HRESULT hr = E_FAIL;
    bool hadSample = true;
    const bool inTime = AnsweredWhileHeld([&] {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD status = 0;
        hr = transform->ProcessOutput(0, 1, &buffer, &status);
        hadSample = buffer.pSample != nullptr;
        if (buffer.pSample) buffer.pSample->Release();
    });
    EXPECT_TRUE(inTime) << "the answer waited for the drain's frame";
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(hadSample);
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
}

}  // namespace

namespace {

// A synchronous ProcessOutput waits for a drain's frame held inside; meanwhile another thread's
// message is answered at once: the wait holds no lock that the message needs.
TEST_F(TransformStreamingPlayer, ADrainsWaitForAFrameLetsOtherCallsThrough) {
    Open(true, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    HoldingFilter::Hold(true);
    ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(kPlayed, 0), 0));
    ASSERT_TRUE(HoldingFilter::WaitHeld());
    Message(MFT_MESSAGE_COMMAND_DRAIN);

    std::mutex lock;
    std::condition_variable changed;
    int looks = 0;
    // The drain's wait reads its clock once before it waits and once after each wait.
    object->drainClock = [&] {
        std::lock_guard<std::mutex> guard(lock);
        ++looks;
        changed.notify_all();
        return std::chrono::steady_clock::now();
    };
    HRESULT outputResult = E_FAIL;
    LONGLONG time = -1;
    std::thread host([&] {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD status = 0;
        outputResult = transform->ProcessOutput(0, 1, &buffer, &status);
        if (buffer.pSample) {
            buffer.pSample->GetSampleTime(&time);
            buffer.pSample->Release();
        }
    });
    bool waiting;
    {
        std::unique_lock<std::mutex> guard(lock);
        waiting = changed.wait_for(guard, neb_test::kSlowAnswerLimit, [&] { return looks >= 2; });
    }
    EXPECT_TRUE(waiting) << "ProcessOutput never waited for the drain's frame";
    const bool inTime = waiting && AnsweredWhileHeld([&] {
        EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0));
    });
    HoldingFilter::Hold(false);
    host.join();
    object->drainClock = nullptr;
    EXPECT_TRUE(inTime) << "the message waited for the drain's frame";
    EXPECT_EQ(outputResult, S_OK);
    EXPECT_EQ(time, 0);
}

}  // namespace

namespace {

// Types changed twice while a frame is held inside, each time followed by a frame: each of the
// three frames comes out under the types it was given under. The asynchronous host has requests
// for both new frames while the first is held, and both are taken.
TEST_F(TransformStreamingPlayer, TwoChangesWhileAFrameIsInsideApplyEachToItsOwnFrames) {
    const Shape grown{640, 360}, shrunk{160, 90};
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        Open(synchronous, kPlayed);
        Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
        Player player(transform, synchronous);
        HoldingFilter::Hold(true);
        // An idle transform asks for two frames, and for one more when it takes the first.
        if (!synchronous) {
            ASSERT_TRUE(player.WaitRequests(2));
        }
        player.Feed({Frame(kPlayed, 0)});
        ASSERT_TRUE(HoldingFilter::WaitHeld()) << "the worker took no frame in time";
        if (!synchronous) {
            ASSERT_TRUE(player.WaitRequests(2));
        }
        SetTypes(grown);
        player.Feed({Frame(grown, 1)});
        SetTypes(shrunk);
        if (synchronous) HoldingFilter::Hold(false);
        player.Feed({Frame(shrunk, 2)});
        HoldingFilter::Hold(false);
        player.Feed({Frame(shrunk, 3)});
        player.Drain();
        EXPECT_EQ(player.faults, std::vector<std::string>{});
        ExpectFrames(player.outputs, {{0, kPlayed}, {1, grown}, {2, shrunk}, {3, shrunk}});
    }
}

}  // namespace

namespace {

// A host's BeginGetEvent callback that takes its event (EndGetEvent) only when the test says so.
class HeldEventCallback : public IMFAsyncCallback {
public:
    explicit HeldEventCallback(IMFMediaEventGenerator* events) : m_events(events) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, __uuidof(IMFAsyncCallback)) || IsEqualIID(riid, __uuidof(IUnknown))) {
            AddRef();
            *object = static_cast<IMFAsyncCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_invoked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_go; });
        m_result = m_events->EndGetEvent(result, &m_event);
        m_done = true;
        m_changed.notify_all();
        return S_OK;
    }

    bool WaitInvoked() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, neb_test::kSlowAnswerLimit, [this] { return m_invoked; });
    }
    // Lets the callback take its event; the event's type, 0 when it took none in time.
    MediaEventType Take() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_go = true;
        m_changed.notify_all();
        MediaEventType type = 0;
        if (m_changed.wait_for(lock, neb_test::kSlowAnswerLimit, [this] { return m_done; }) && SUCCEEDED(m_result) &&
            m_event)
            m_event->GetType(&type);
        return type;
    }

private:
    IMFMediaEventGenerator* const m_events;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_invoked = false, m_go = false, m_done = false;
    HRESULT m_result = E_FAIL;
    CComPtr<IMFMediaEvent> m_event;
};

// A host that waits for events with BeginGetEvent is told of a frame's output, and a flush ends
// the frame's run before the host's EndGetEvent takes the event: the host's answer to it gets no
// sample, without an error, and the next frame's output comes for its own event.
TEST_F(TransformStreamingPlayer, AnEventTakenAcrossAFlushIsAnsweredWithoutASample) {
    Open(false, kPlayed);
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    Player player(transform, false);
    HoldingFilter::Hold(true);
    player.Feed({Frame(kPlayed, 0)});
    ASSERT_TRUE(HoldingFilter::WaitHeld()) << "the worker took no frame in time";
    // The worker asked for more before it took the frame; nothing comes until the frame is out.
    player.TakeOutputs();
    CComPtr<IMFMediaEventGenerator> events;
    ASSERT_EQ(S_OK, transform->QueryInterface(IID_PPV_ARGS(&events)));
    HeldEventCallback callback(events);
    ASSERT_EQ(S_OK, events->BeginGetEvent(&callback, nullptr));
    HoldingFilter::Hold(false);
    ASSERT_TRUE(callback.WaitInvoked()) << "no event for the frame's output";
    player.Flush();
    ASSERT_EQ(callback.Take(), MediaEventType(METransformHaveOutput));

    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    player.Feed({Frame(kPlayed, 1)});
    ASSERT_NO_FATAL_FAILURE(ExpectTheFlushedEventAnsweredWithoutASample());
    player.Drain();
    EXPECT_EQ(player.faults, std::vector<std::string>{});
    ExpectFrames(player.outputs, {{1, kPlayed}});
}

}  // namespace
