// The transform's frame road: messages, input and output through the real transform pipeline,
// with the stream primitives and the demo mode, a pass-through in the blit's place and, where a
// stalled device is needed, a filter that holds its frame until the test lets it go; at the end,
// host frames through the real blit.
#include <compat_opencl.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "frame_helpers.h"
#include "framework/kernelprogramregistry.h"
#include "nebtransformattributes.h"
#include "passthrough_primitive.h"
#include "primitive_standin.h"
#include "test_appdata.h"
#include "test_support.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

const wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
const wchar_t kDenoise[] = L"Nebwork VQ-Filters|Denoise Filter";
constexpr int kWidth = 64, kHeight = 32;

// Holds each frame while stalled; the test waits until a frame is held.
class StallPrimitive : public PassThroughPrimitive {
public:
    using PassThroughPrimitive::PassThroughPrimitive;
    static neb::NEBPrimitive* Create(neb::NEBPipeline* context, const wchar_t* name) {
        return new StallPrimitive(context, name);
    }
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        std::unique_lock<std::mutex> lock(s_lock);
        if (input && !endOfStream) ++s_held;
        s_changed.notify_all();
        s_changed.wait(lock, [] { return !s_stalled; });
        lock.unlock();
        return PassThroughPrimitive::Process(slot, input, count, outputs, endOfStream);
    }

    // Lets go and forgets the frames held so far.
    static void Reset() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_stalled = false;
        s_held = 0;
        s_changed.notify_all();
    }
    static void Stall(bool stalled) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_stalled = stalled;
        s_changed.notify_all();
    }
    // Waits until `frames` frames have reached the filter, as long as a first frame may take
    // (the chain's kernels may have to be compiled first).
    static bool WaitHeld(int frames) {
        std::unique_lock<std::mutex> lock(s_lock);
        return s_changed.wait_for(lock, neb_test::kSlowAnswerLimit, [frames] { return s_held >= frames; });
    }

private:
    static inline std::mutex s_lock;
    static inline std::condition_variable s_changed;
    static inline bool s_stalled = false;
    static inline int s_held = 0;
};

class TransformStreaming : public TransformFixture {
protected:
    void SetUp() override {
        TransformFixture::SetUp();
        StallPrimitive::Reset();
    }
    void TearDown() override {
        StallPrimitive::Reset();
        TransformFixture::TearDown();
    }

    // A transform with the host's device manager and NV12 types of kWidth x kHeight; 6.1 makes
    // it synchronous, else it is asynchronous and unlocked.
    void Configure(DWORD major = 6, DWORD minor = 1) {
        if (major == 6 && minor < 2) {
            Make(major, minor);
        } else {
            MakeUnlocked(major, minor);
        }
        ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
        ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, kWidth, kHeight, 30, 1), 0));
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, kWidth, kHeight, 30, 1), 0));
    }
    void Begin() { ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)); }

    CComPtr<IMFSample> Frame(int index) {
        CComPtr<IMFSample> sample = SampleOf(HostBuffer(kWidth, kHeight, kWidth, kWidth * kHeight * 3 / 2, index));
        sample->SetSampleTime(index * 1000);
        sample->SetSampleDuration(1000);
        return sample;
    }

    // One ProcessOutput; the sample's time in *time when one came.
    HRESULT Output(LONGLONG* time = nullptr, DWORD* status = nullptr, bool* hadSample = nullptr) {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        DWORD ignored = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &ignored);
        if (status) *status = buffer.dwStatus;
        if (hadSample) *hadSample = buffer.pSample != nullptr;
        if (buffer.pSample) {
            if (time) buffer.pSample->GetSampleTime(time);
            buffer.pSample->Release();
        }
        return hr;
    }

    // ProcessOutput as a synchronous host calls it after feeding a frame: again while the worker
    // has not finished it yet (each call waits a little while a frame is in the chain), for as
    // long as the first frame may wait for the runtime to compile the chain's kernels.
    HRESULT NextOutput(LONGLONG* time = nullptr) {
        HRESULT hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
        const bool answered = neb_test::WaitForAnswer([&] {
            hr = Output(time);
            return hr != MF_E_TRANSFORM_NEED_MORE_INPUT;
        });
        if (!answered) {
            ADD_FAILURE() << "no output for the frame fed last after " << neb_test::kSlowAnswerLimit.count() << " s";
        }
        return hr;
    }

    // Every event queued so far.
    std::vector<MediaEventType> Events() {
        CComPtr<IMFMediaEventGenerator> generator;
        EXPECT_EQ(S_OK, transform->QueryInterface(IID_PPV_ARGS(&generator)));
        std::vector<MediaEventType> types;
        for (;;) {
            CComPtr<IMFMediaEvent> event;
            if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) break;
            MediaEventType type = 0;
            event->GetType(&type);
            types.push_back(type);
        }
        return types;
    }

    // The programs come from the cache the end-to-end tests' fixture builds: under the sanitizers
    // building and saving every program again costs each test a minute.
    velotest::TestAppData temp_{"neb-transform-streaming", NEB_TRANSFORM_PROGRAM_SEED};
    // Cases of the real blit let it go.
    std::unique_ptr<PrimitiveStandIn> blit_ =
        std::make_unique<PrimitiveStandIn>(kBlit, &CreateStandIn<&PassThroughPrimitive::Create>);
    PrimitiveStandIn denoise_{kDenoise, &CreateStandIn<&StallPrimitive::Create>};
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
};

bool Has(const std::vector<MediaEventType>& events, MediaEventType type) {
    return std::find(events.begin(), events.end(), type) != events.end();
}

TEST_F(TransformStreaming, InputIsRefusedBeforeStreamingAndWithoutASample) {
    Configure();
    EXPECT_EQ(MF_E_NOTACCEPTING, transform->ProcessInput(0, Frame(0), 0));
    Begin();
    EXPECT_EQ(E_POINTER, transform->ProcessInput(0, nullptr, 0)) << "no drain started by accident";
    EXPECT_EQ(S_OK, transform->ProcessInput(0, Frame(0), 0));
    LONGLONG time = -1;
    EXPECT_EQ(S_OK, NextOutput(&time));
    EXPECT_EQ(time, 0);
}

TEST_F(TransformStreaming, OutputNeedsExactlyOneBuffer) {
    Configure();
    Begin();
    MFT_OUTPUT_DATA_BUFFER buffers[2] = {};
    DWORD status = 0;
    EXPECT_EQ(E_INVALIDARG, transform->ProcessOutput(0, 2, buffers, &status));
    EXPECT_EQ(E_INVALIDARG, transform->ProcessOutput(0, 0, buffers, &status));
    EXPECT_EQ(E_POINTER, transform->ProcessOutput(0, 1, nullptr, &status));
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, transform->ProcessOutput(0, 1, buffers, &status));
    EXPECT_EQ(buffers[0].pSample, nullptr);
}

TEST_F(TransformStreaming, AStalledWorkerTakesThreeQueuedFramesAndEachFrameComesOutOnce) {
    Configure();
    Begin();
    StallPrimitive::Stall(true);
    ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(0), 0));
    ASSERT_TRUE(StallPrimitive::WaitHeld(1))
        << "the worker took no frame in " << neb_test::kSlowAnswerLimit.count() << " s";
    for (int frame = 1; frame <= 3; ++frame) EXPECT_EQ(S_OK, transform->ProcessInput(0, Frame(frame), 0)) << frame;
    EXPECT_EQ(MF_E_NOTACCEPTING, transform->ProcessInput(0, Frame(4), 0));
    DWORD flags = 1;
    EXPECT_EQ(S_OK, transform->GetInputStatus(0, &flags));
    EXPECT_EQ(flags, 0u);
    StallPrimitive::Stall(false);

    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    std::multiset<LONGLONG> times;
    for (LONGLONG time = -1; Output(&time) == S_OK; time = -1) times.insert(time);
    EXPECT_EQ(times, (std::multiset<LONGLONG>{0, 1000, 2000, 3000}));
}

// A drain on a stalled device: ProcessOutput waits for every frame before it says "no more".
TEST_F(TransformStreaming, ASynchronousDrainDeliversEveryFrameThenRunsAgain) {
    Configure();
    Begin();
    StallPrimitive::Stall(true);
    for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(frame), 0));
    ASSERT_TRUE(StallPrimitive::WaitHeld(1))
        << "the worker took no frame in " << neb_test::kSlowAnswerLimit.count() << " s";
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    EXPECT_EQ(HRESULT(0x80040001), transform->ProcessInput(0, Frame(9), 0)) << "no input while draining";
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        StallPrimitive::Stall(false);
    });
    std::vector<LONGLONG> times;
    HRESULT hr;
    for (LONGLONG time = -1; (hr = Output(&time)) == S_OK; time = -1) times.push_back(time);
    release.join();
    EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 1000}));
    EXPECT_TRUE(Events().empty()) << "no events in synchronous mode";

    // Running again without a new streaming message.
    EXPECT_EQ(S_OK, transform->ProcessInput(0, Frame(5), 0));
    LONGLONG time = -1;
    EXPECT_EQ(S_OK, NextOutput(&time));
    EXPECT_EQ(time, 5000);
}

// A synchronous drain waits for a slow frame as long as a cold start may take (minutes, while the
// runtime compiles the chain's kernels), and for a stuck chain only up to the bound, so the host
// is never hung; the frame it gave up on still comes later. The drain's wait reads the test's
// clock on the host's thread, so this case is left out of the thread-checking run, where each
// start of the transform costs minutes.
using TransformDrain = TransformStreaming;

TEST_F(TransformDrain, WaitsMinutesForASlowFrameButNotForAStuckOne) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    Configure();
    Begin();
    const auto start = std::chrono::steady_clock::now();
    int looks = 0;
    // Slow: a minute goes by at each look until the frame is let go, three minutes into the
    // drain; then a second a look, so that the frame has all the time it needs to come through.
    object->drainClock = [&] {
        if (++looks == 3) StallPrimitive::Stall(false);
        return start + minutes(std::min(looks, 3)) + seconds(std::max(looks - 3, 0));
    };
    StallPrimitive::Stall(true);
    ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(0), 0));
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    LONGLONG time = -1;
    EXPECT_EQ(S_OK, Output(&time));
    EXPECT_EQ(time, 0);
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output()) << "the drain's end";

    // Stuck: every look is past the bound.
    object->drainClock = [&] { return start + ++looks * (TestTransform::kDrainWait + minutes(1)); };
    StallPrimitive::Stall(true);
    ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(1), 0));
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    bool hadSample = true;
    EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, Output(nullptr, nullptr, &hadSample));
    EXPECT_FALSE(hadSample);
    object->drainClock = nullptr;
    StallPrimitive::Stall(false);
    time = -1;
    EXPECT_EQ(S_OK, Output(&time));
    EXPECT_EQ(time, 1000);
}

TEST_F(TransformStreaming, AnAsynchronousDrainEndsWithItsEventAndAnEmptyBuffer) {
    Configure(10, 0);
    Begin();
    for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(frame), 0));
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    std::vector<LONGLONG> times;
    DWORD status = 0;
    bool hadSample = true;
    for (int calls = 0; calls < 10; ++calls) {
        LONGLONG time = -1;
        ASSERT_EQ(S_OK, Output(&time, &status, &hadSample));
        if (!hadSample) break;
        times.push_back(time);
    }
    EXPECT_FALSE(hadSample);
    EXPECT_EQ(status, DWORD(MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE));
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 1000}));
    EXPECT_TRUE(Has(Events(), METransformDrainComplete));
    EXPECT_EQ(E_UNEXPECTED, Output()) << "nothing more to give";
}

TEST_F(TransformStreaming, ADrainWithoutAPipelineCompletesAtOnce) {
    Configure(10, 0);
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    EXPECT_EQ(Events(), std::vector<MediaEventType>{METransformDrainComplete});
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_MARKER, 0));
    EXPECT_TRUE(Events().empty()) << "markers raise nothing";
}

TEST_F(TransformStreaming, FlushAndEndOfStreamStopTheRoadAndAStartOpensItAgain) {
    Configure();
    struct Case {
        MFT_MESSAGE_TYPE stop;
        MFT_MESSAGE_TYPE start;
    };
    const Case cases[] = {{MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING},
                          {MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_NOTIFY_START_OF_STREAM}};
    Begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(1), 0));
        EXPECT_EQ(S_OK, transform->ProcessMessage(c.stop, 0));
        EXPECT_EQ(MF_E_NOTACCEPTING, transform->ProcessInput(0, Frame(2), 0));
        EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0));
        EXPECT_EQ(S_OK, transform->ProcessMessage(c.start, 0));
        EXPECT_EQ(S_OK, transform->ProcessInput(0, Frame(3), 0));
        LONGLONG time = -1;
        EXPECT_EQ(S_OK, NextOutput(&time));
        EXPECT_EQ(time, 3000) << "the frame before the stop is gone";
    }
}

TEST_F(TransformStreaming, AManagerOfferingNeitherInterfaceIsRefused) {
    Configure();
    CComPtr<IMFAttributes> neither;
    ASSERT_EQ(S_OK, MFCreateAttributes(&neither, 1));
    EXPECT_EQ(E_FAIL, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(neither.p)));
    bool traced = false;
    for (const auto& line : trace_.traces) {
        traced |= line.message == L"ProcessMessage : MFT_MESSAGE_SET_D3D_MANAGER  incorrect device. return E_FAIL";
    }
    EXPECT_TRUE(traced);
    EXPECT_FALSE(object->m_deviceManagers.HasDX11Manager()) << "the manager held before is gone";
    EXPECT_FALSE(object->m_deviceManagers.HasDX9Manager());
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0));
    EXPECT_TRUE(object->m_deviceManagers.HasDX11Manager()) << "null keeps what is held";
}

TEST_F(TransformStreaming, WithoutAManagerTheVendorsDefaultAdapterServes) {
    Make(6, 1);
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    EXPECT_EQ(S_OK, transform->ProcessInput(0, Frame(0), 0));
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));

    Drop();
    UseAnotherVendorsAdapter();
    Make(6, 1);
    EXPECT_EQ(HRESULT(0x8004002A), transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    EXPECT_EQ(MF_E_NOTACCEPTING, transform->ProcessInput(0, Frame(0), 0));
}

TEST_F(TransformStreaming, TheProgramsAreBuiltOnceAtTheFirstStart) {
    const velotest::TestAppData empty{"neb-transform-empty-cache"};
    Configure();
    const uint64_t before = neb::programregistry::GetProgramCounts().builtFromImage;
    Begin();
    const uint64_t afterFirst = neb::programregistry::GetProgramCounts().builtFromImage;
    EXPECT_GT(afterFirst, before) << "an empty cache is filled before the first frame";
    ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
    Begin();
    Begin();
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, afterFirst);
}

TEST_F(TransformStreaming, StatisticsArePublishedEveryThirtiethOutput) {
    Configure();
    Begin();
    neb::NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(neb::NEB_OK, object->m_pipeline.GetPerformanceCounter(L"VELO-TX|Out stream", &counter));
    UINT32 published[3] = {};
    const GUID keys[3] = {VT_ATTRIBUTE_PROCESS_AVERAGE_TIME, VT_ATTRIBUTE_PROCESS_MIN_TIME, VT_ATTRIBUTE_PROCESS_MAX_TIME};
    for (int frame = 1; frame <= 60; ++frame) {
        SCOPED_TRACE(frame);
        if (frame == 45) counter->AddValue(L"PipeTime", 5'000'000'000);  // one frame of five seconds
        ASSERT_EQ(S_OK, transform->ProcessInput(0, Frame(frame), 0));
        ASSERT_EQ(S_OK, NextOutput());
        if (frame == 29) {
            EXPECT_EQ(Uint32Of(attributes, keys[2]), 0xDEADBEEF) << "nothing before the 30th";
        }
        if (frame == 59) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Uint32Of(attributes, keys[i]), published[i]) << "kept until the 60th";
        }
        if (frame % 30 != 0) continue;
        int32_t metric = 0;
        while (std::wstring(counter->GetMetricName(metric)) != L"PipeTime") ++metric;
        const uint64_t calls = counter->GetMetricCallCount(metric);
        const uint64_t expected[3] = {uint64_t(counter->GetMetricTotal(metric)) / calls,
                                      uint64_t(counter->GetMetricMin(metric)),
                                      uint64_t(counter->GetMetricMax(metric))};
        for (int i = 0; i < 3; ++i) {
            published[i] = Uint32Of(attributes, keys[i]);
            EXPECT_EQ(published[i], UINT32(expected[i] / 1000000)) << i;
        }
    }
    EXPECT_EQ(Uint32Of(attributes, VT_ATTRIBUTE_PROCESS_MAX_TIME), 5000u);
}

}  // namespace

namespace {

// Host frames of any width through the real frame road: tight rows in plain and 2-D buffers,
// every frame out byte-exact in its output texture; interlaced frames through the deinterlace
// filter. Frames are fed as a host feeds them: when the transform does not accept a frame, an
// output is taken first.
struct FrameShape {
    int width, height;
};

// Interlaced host frames through the deinterlace filter. Each field writes its own index into its
// luma rows, so an output's field is read from its rows: every output carries the time of the
// field it shows. Bob shows every field as it comes; the directional algorithm shows each field
// two fields later, the last two when the stream is drained.
struct DeinterlacedCase {
    const char* name;
    FrameShape shape;
    bool bottomFirst;
    UINT32 deinterlacing;  // 2 bob, 3 directional
};

class TransformHostFrames : public TransformStreaming {
public:
    using Shape = FrameShape;

protected:
    // NV12 types of that size (interlace mode 2 progressive, 3 interleaved upper field first, 4
    // lower first); 6.1 makes the transform synchronous, else it is asynchronous and unlocked.
    // Without the host's manager the transform takes a device of its own, as a host handing over
    // samples in host memory has it.
    void ConfigureShape(Shape shape, bool synchronous, UINT32 interlaceMode = 2, bool hostManager = true) {
        if (synchronous) {
            Make(6, 1);
        } else {
            MakeUnlocked(10, 0);
        }
        synchronous_ = synchronous;
        if (hostManager) {
            ASSERT_EQ(S_OK,
                      transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
        }
        SetTypes(shape, interlaceMode);
    }
    void SetTypes(Shape shape, UINT32 interlaceMode = 2) {
        CComPtr<IMFMediaType> input = VideoType(MFVideoFormat_NV12, shape.width, shape.height, 30, 1);
        input->SetUINT32(MF_MT_INTERLACE_MODE, interlaceMode);
        ASSERT_EQ(S_OK, transform->SetInputType(0, input, 0));
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, shape.width, shape.height, 30, 1), 0));
    }

    // An NV12 frame at a pitch of exactly its width, in a plain or a 2-D host buffer.
    static CComPtr<IMFSample> TightFrame(Shape shape, bool twoD, int seed, LONGLONG time, LONGLONG duration) {
        CComPtr<IMFMediaBuffer> buffer;
        const int rows = shape.height + (shape.height + 1) / 2;
        if (twoD) {
            Host2DBuffer* host = new Host2DBuffer(shape.width, rows);
            FillNV12(host->Data(), shape.width, shape.height, shape.width, seed);
            buffer = host;
        } else {
            buffer = HostBuffer(shape.width, shape.height, shape.width, DWORD(shape.width) * rows, seed);
        }
        CComPtr<IMFSample> sample = SampleOf(buffer);
        sample->SetSampleTime(time);
        sample->SetSampleDuration(duration);
        return sample;
    }

    // Feeds the frames, then drains; every output in the order it came.
    std::vector<CComPtr<IMFSample>> Run(const std::vector<CComPtr<IMFSample>>& frames) {
        return FeedAndDrain(transform, synchronous_, frames);
    }
    static LONGLONG TimeOf(IMFSample* sample) {
        LONGLONG time = -1;
        sample->GetSampleTime(&time);
        return time;
    }

    // Tight rows, plain and 2-D, each frame out byte-exact and in order.
    void ExpectEveryFrameExact(bool synchronous, Shape shape) {
        {
            for (bool twoD : {false, true}) {
                SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << (twoD ? " 2-D" : " plain"));
                ConfigureShape(shape, synchronous);
                Begin();
                std::vector<CComPtr<IMFSample>> frames;
                for (int i = 0; i < 2; ++i) frames.push_back(TightFrame(shape, twoD, i, 1000 * i, 1000));
                const std::vector<CComPtr<IMFSample>> outputs = Run(frames);
                ASSERT_EQ(outputs.size(), frames.size());
                for (size_t i = 0; i < outputs.size(); ++i) {
                    EXPECT_EQ(TimeOf(outputs[i]), LONGLONG(1000 * i));
                    EXPECT_EQ(CountWrong(PixelsOf(TextureOf(outputs[i])), 0, static_cast<int>(i)), 0) << "frame " << i;
                }
                for (const auto& line : trace_.traces) EXPECT_EQ(line.message.find(L"Drop frame"), std::wstring::npos);
            }
        }
    }

    // Interlaced frames of that case through the deinterlace filter, each output showing its
    // field exactly.
    void ExpectFieldsShown(const DeinterlacedCase& c);

    bool synchronous_ = true;
};

}  // namespace

// Widths of 2 more than a multiple of 4 (1366, 854, 178), where the picture's plane is wider than
// the frame's row.
class TransformHostFrameWidths : public TransformHostFrames, public testing::WithParamInterface<int> {
protected:
    static Shape ShapeOf(int index) {
        const Shape shapes[] = {{1366, 768}, {854, 480}, {178, 146}};
        return shapes[index];
    }
};

TEST_P(TransformHostFrameWidths, SynchronousTightFramesComeOutByteExact) { ExpectEveryFrameExact(true, ShapeOf(GetParam())); }

TEST_P(TransformHostFrameWidths, AsynchronousTightFramesComeOutByteExact) {
    ExpectEveryFrameExact(false, ShapeOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Widths, TransformHostFrameWidths, testing::Values(0, 1, 2));

TEST_F(TransformHostFrames, AFrameThatDoesNotFitIsRefusedAtProcessInputWithItsCode) {
    const Shape shape{1366, 768};
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        ConfigureShape(shape, synchronous);
        Begin();
        const DWORD tight = DWORD(shape.width) * (shape.height + shape.height / 2);
        CComPtr<IMFSample> short1D = SampleOf(HostBuffer(shape.width, shape.height, shape.width, tight - 1, 1));
        CComPtr<IMFSample> short2D = SampleOf(new Host2DBuffer(shape.width, shape.height + shape.height / 2 - 1));
        trace_.traces.clear();
        EXPECT_EQ(E_INVALIDARG, transform->ProcessInput(0, short1D, 0));
        EXPECT_EQ(E_INVALIDARG, transform->ProcessInput(0, short2D, 0));
        bool traced = false;
        for (const auto& line : trace_.traces) traced |= line.message.find(L"does not fit") != std::wstring::npos;
        EXPECT_TRUE(traced);
        // Nothing was queued: the next frame is the first out.
        const std::vector<CComPtr<IMFSample>> outputs = Run({TightFrame(shape, false, 4, 4000, 1000)});
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(TimeOf(outputs[0]), 4000);
        EXPECT_EQ(CountWrong(PixelsOf(TextureOf(outputs[0])), 0, 4), 0);
    }
}

void TransformHostFrames::ExpectFieldsShown(const DeinterlacedCase& c) {
    const int frames = 3;
    const LONGLONG start = 10000000, duration = 333667;
    const auto fieldValue = [](int field) { return static_cast<BYTE>(16 + 7 * field); };
    {
        SCOPED_TRACE(c.name);
        const auto parityOf = [&c](int field) { return (field % 2) ^ (c.bottomFirst ? 1 : 0); };
        const auto timeOf = [&](int field) { return start + (field / 2) * duration + (field % 2) * (duration / 2); };
        ConfigureShape(c.shape, false, 7);
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_DEINTERLACING, c.deinterlacing));
        ASSERT_EQ(S_OK, attributes->SetUINT32(VT_ATTRIBUTE_PULLDOWN_DETECTION_ENABLE, 0));
        Begin();
        std::vector<CComPtr<IMFSample>> inputs;
        for (int frame = 0; frame < frames; ++frame) {
            CComPtr<IMFSample> sample = TightFrame(c.shape, false, 0, start + frame * duration, duration);
            CComPtr<IMFMediaBuffer> buffer;
            ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &buffer));
            BYTE* data = nullptr;
            ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
            for (int y = 0; y < c.shape.height; ++y) {
                const int field = 2 * frame + (y % 2 == parityOf(2 * frame) ? 0 : 1);
                std::memset(data + size_t(y) * c.shape.width, fieldValue(field), c.shape.width);
            }
            std::memset(data + size_t(c.shape.height) * c.shape.width, 128, size_t(c.shape.height / 2) * c.shape.width);
            buffer->Unlock();
            sample->SetUINT32(MFSampleExtension_Interlaced, 1);
            sample->SetUINT32(MFSampleExtension_BottomFieldFirst, c.bottomFirst ? 1 : 0);
            inputs.push_back(sample);
        }
        std::vector<int> shown;
        for (const CComPtr<IMFSample>& out : Run(inputs)) {
            int field = -1;
            for (int f = 0; f < 2 * frames; ++f) {
                if (timeOf(f) == TimeOf(out)) field = f;
            }
            ASSERT_GE(field, 0) << "time " << TimeOf(out);
            const compat_d3d_pixels pixels = PixelsOf(TextureOf(out));
            const compat_d3d_plane& luma = pixels.planes[0];
            int wrong = 0;
            for (int y = parityOf(field); y < c.shape.height; y += 2) {
                for (int x = 0; x < c.shape.width; ++x)
                    wrong += pixels.data[luma.offset + size_t(y) * luma.row_pitch + x] != fieldValue(field);
            }
            EXPECT_EQ(wrong, 0) << "field " << field;
            shown.push_back(field);
        }
        // Every field, whichever the algorithm.
        std::vector<int> expected;
        for (int f = 0; f < 2 * frames; ++f) expected.push_back(f);
        EXPECT_EQ(shown, expected);
    }
}

class TransformDeinterlacedFrames : public TransformHostFrames, public testing::WithParamInterface<DeinterlacedCase> {};

TEST_P(TransformDeinterlacedFrames, OutputsCarryTheTimesOfTheFieldsTheyShow) { ExpectFieldsShown(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Clips, TransformDeinterlacedFrames,
                         testing::Values(DeinterlacedCase{"bob 1366 x 768", {1366, 768}, false, 2},
                                         DeinterlacedCase{"directional 1366 x 768", {1366, 768}, false, 3},
                                         DeinterlacedCase{"directional 720 x 480 bottom first", {720, 480}, true,
                                                          3}));

// The real blit in the pass-through's place, with the vendor's image functions (views and
// conversions of images) or, when a case switches them off, the copying fallbacks.
class TransformRealBlit : public TransformHostFrames {
protected:
    TransformRealBlit() { blit_.reset(); }
    void TearDown() override {
        TransformHostFrames::TearDown();
        UseVendorImages(true);
    }
    static void UseVendorImages(bool on) {
        for (compat_opencl_functions group :
             {COMPAT_OPENCL_PLANE_FROM_IMAGE, COMPAT_OPENCL_CONVERT_IMAGE, COMPAT_OPENCL_BUFFER_FROM_IMAGE})
            compat_opencl_enable_functions(group, on);
    }
};

struct CopyCase {
    const char* name;
    bool synchronous;
    bool hostManager;   // false: the transform's own device, for samples in host memory
    bool vendorImages;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class TransformExactCopies : public TransformRealBlit, public testing::WithParamInterface<CopyCase> {};

// NV12 in and out at one size with every stage off is a copy, byte for byte, at every width and
// height: where the width is no multiple of 4 the picture's planes are wider than the frame
// (whole 4-byte texels), and only the frame is the blit's source. Plain and 2-D host buffers;
// one transform takes every size, its types changed between streams.
TEST_P(TransformExactCopies, EqualSizesComeOutByteExact) {
    const CopyCase& c = GetParam();
    UseVendorImages(c.vendorImages);
    const Shape shapes[] = {{1366, 768}, {854, 146}, {178, 2}, {2, 768}};
    ConfigureShape(shapes[0], c.synchronous, 2, c.hostManager);
    int seed = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height);
        if (&shape != shapes) SetTypes(shape);
        Begin();
        const std::vector<CComPtr<IMFSample>> frames = {TightFrame(shape, false, seed, 0, 1000),
                                                        TightFrame(shape, true, seed + 1, 1000, 1000)};
        const std::vector<CComPtr<IMFSample>> outputs = Run(frames);
        ASSERT_EQ(outputs.size(), frames.size());
        for (size_t i = 0; i < outputs.size(); ++i)
            EXPECT_EQ(CountWrong(PixelsOf(TextureOf(outputs[i])), 0, seed + static_cast<int>(i)), 0)
                << (i == 0 ? "plain" : "2-D");
        seed += 2;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TransformExactCopies,
                         // The Windows version picks the mode: 7 synchronous, 10 asynchronous.
                         testing::Values(CopyCase{"HostMemoryAsOnWindows7", true, false, true},
                                         CopyCase{"HostManagerAsOnWindows10", false, true, true},
                                         CopyCase{"CopyingFallbacksAsOnWindows7", true, true, false}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(TransformRealBlit, BobFieldsAt1366ComeOutExact) {
    ExpectFieldsShown(DeinterlacedCase{"bob 1366 x 768", {1366, 768}, false, 2});
}
