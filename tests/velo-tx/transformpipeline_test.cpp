// The transform pipeline over the real pipeline and factory, with the stream primitives and a
// pass-through stand-in in the blit's place: the chain it builds, its states and answers, filter
// properties by name, the picture-buffer provider, and its reads racing a rebuild. Then the chain
// the video-quality registration gives, with the real blit: frames through it byte for byte on
// every copy path, and the demo mode's split.
#include "transformpipeline.h"

#include <gtest/gtest.h>

#include <compat_opencl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "BLT/bltprimitive.h"
#include "core_test_objects.h"
#include "devicemanagerholder.h"
#include "frame_helpers.h"
#include "instream.h"
#include "outstream.h"
#include "passthrough_primitive.h"
#include "primitive_standin.h"
#include "stream_callbacks.h"
#include "test_appdata.h"
#include "test_pipeline.h"
#include "test_support.h"
#include "velotx_test_devices.h"
#include "wait_for.h"

using namespace neb;
using namespace velotest;

namespace {

const wchar_t kBlit[] = L"Nebwork VQ-Filters|BLT Filter";
const wchar_t kDemoMode[] = L"VELO-TX|Demo mode";
const wchar_t kInStream[] = L"VELO-TX|In stream";
// The stages whose own defaults change the picture (stabilisation, dynamic contrast, edge
// enhancement), switched off as the transform's attribute defaults switch them off: the chains
// here are built without those attributes, and must pass their frames through unchanged.
void SkipAsTheTransformDoes(TransformPipeline& pipeline) {
    for (const wchar_t* stage : {L"Nebwork VQ-Filters|Still Pix Ver.2 Filter", L"Nebwork VQ-Filters|Dynamic Contrast Filter",
                                 L"Nebwork VQ-Filters|Edge Enhancement Filter"})
        EXPECT_EQ(pipeline.SetFilterProperty(stage, L"Skip", NEBVariant(true)), NEB_OK);
}

// The OpenCL runtime's compiler sets up a signal stack of its own on the thread that first opens
// the runtime; the address checker cannot give that stack back when the thread ends. Tests that
// build on a second thread open the runtime on the test's thread first.
void OpenTheRuntimeHere(ID3D11Device* device) {
    NEBRefPtr<NEBPipeline> pipeline = NewPipeline(nullptr, device);
    cl_command_queue queue = nullptr;
    ASSERT_EQ(pipeline->GetResources()->GetOpenCLCommandQueue(&queue), NEB_OK);
}

// The chain's next output. The first frame may wait for the runtime to compile the chain's
// kernels; each call waits up to 100 ms itself.
bool NextSample(TransformPipeline& pipeline, CComPtr<IMFSample>& sample) {
    return neb_test::WaitForAnswer([&] {
        pipeline.GetOutput(&sample, 100);
        return sample.p != nullptr;
    });
}

// What the chain gives after a drain, up to its end marker: NEB_EOF once that came; the last
// result when it did not come in time.
NEB_ERROR DrainToTheEnd(TransformPipeline& pipeline) {
    NEB_ERROR last = NEB_OK;
    const bool ended = neb_test::WaitForAnswer([&] {
        CComPtr<IMFSample> end;
        last = pipeline.GetOutput(&end, 100);
        return last == NEB_EOF;
    });
    if (!ended) ADD_FAILURE() << "no end of the drain after " << neb_test::kSlowAnswerLimit.count() << " s";
    return last;
}

// GetPendingOutput with a third of the test's limit as its bound, as the test's other waits. It
// answers NEB_OK without a sample both when the chain holds nothing more and when its bound has
// passed; only a call that returned before its bound says the former, so the time it took is
// measured to tell the two apart (not how soon it ended: bench/transform_pipeline_bench.cpp).
struct PendingAnswer {
    NEB_ERROR result;
    bool endedByItsBound;
};
PendingAnswer AskForPendingOutput(TransformPipeline& pipeline, CComPtr<IMFSample>& sample) {
    // The call cuts the time left to its deadline down to whole milliseconds and gives up once
    // that reaches zero, so a call that sat out its bound comes back up to (not including) a
    // millisecond before it. A call that ended because the chain was idle comes back within one
    // of its slices, far sooner than the bound less that millisecond.
    constexpr std::chrono::milliseconds kRoundedOff{1};
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(neb_test::kSlowAnswerLimit);
    const auto start = std::chrono::steady_clock::now();
    const NEB_ERROR result = pipeline.GetPendingOutput(&sample, static_cast<uint32_t>(bound.count()));
    return {result, std::chrono::steady_clock::now() - start >= bound - kRoundedOff};
}

class TransformPipelineTest : public ::testing::Test {
protected:
    TransformPipelineTest() {
        compat_d3d_reset();
    }

    void UseDevice() {
        holder_.SetDXGIDeviceManager(manager_);
        pipeline_.SetDeviceManagerHolder(&holder_);
    }

    // The programs come from the cache the end-to-end tests' fixture builds.
    velotest::TestAppData temp_{"neb-transform", NEB_TRANSFORM_PROGRAM_SEED};
    // The factory knows the in-stream, the out-stream and the blit's stand-in.
    PrimitiveStandIn demoMode_{kDemoMode, nullptr};
    PrimitiveStandIn blit_{kBlit, &CreateStandIn<&PassThroughPrimitive::Create>};
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
    DeviceManagerHolder holder_;
    TransformPipeline pipeline_;
};

}  // namespace

// A chain of three in table order, over which host frames flow into pool-like texture samples.
TEST_F(TransformPipelineTest, FramesFlowThroughAChainOfThree) {
    UseDevice();
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    SkipAsTheTransformDoes(pipeline_);
    EXPECT_EQ(pipeline_.FindPrimitive(L"VELO-TX|In stream"), 0);
    EXPECT_EQ(pipeline_.FindPrimitive(kBlit), 12);
    EXPECT_EQ(pipeline_.FindPrimitive(L"VELO-TX|Out stream"), 13);
    EXPECT_EQ(pipeline_.FindPrimitive(L"VELO-TX|Demo mode"), -1);
    NEBRefPtr<FakeOutCallback> out(new FakeOutCallback());
    out->makeSample = [this] { return SampleOf(TextureBuffer(NewTexture(device_, 64, 32))); };
    NEBRefPtr<FakeInCallback> in(new FakeInCallback());
    ASSERT_EQ(pipeline_.SetInStreamCallback(in), NEB_OK);
    ASSERT_EQ(pipeline_.SetOutputCallback(out), NEB_OK);
    ASSERT_EQ(pipeline_.SetInputSize(64, 32, 64), NEB_OK);
    ASSERT_EQ(pipeline_.Start(), NEB_OK);
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(pipeline_.SubmitInput(SampleOf(HostBuffer(64, 32, 64, 64 * 48, frame))), NEB_OK);
        CComPtr<IMFSample> sample;
        ASSERT_TRUE(NextSample(pipeline_, sample)) << "no output for frame " << frame << " after "
                                                    << neb_test::kSlowAnswerLimit.count() << " s";
        CComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
        CComPtr<IMFDXGIBuffer> dxgi;
        ASSERT_EQ(buffer->QueryInterface(__uuidof(IMFDXGIBuffer), reinterpret_cast<void**>(&dxgi)), S_OK);
        CComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(dxgi->GetResource(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)), S_OK);
        EXPECT_EQ(CountWrong(PixelsOf(texture), 0, frame), 0);
        // Every submitted frame is out: the wait for more ends with nothing once the chain is idle,
        // not by its bound (which, sat out for each frame, would take the test past its limit).
        CComPtr<IMFSample> more;
        const PendingAnswer answer = AskForPendingOutput(pipeline_, more);
        EXPECT_EQ(answer.result, NEB_OK);
        EXPECT_FALSE(more);
        ASSERT_FALSE(answer.endedByItsBound)
            << "the wait for more output sat out its " << neb_test::kSlowAnswerLimit.count()
            << " s: the chain never counted as idle, with every frame out";
    }
    // A frame still in the chain is waited for.
    ASSERT_EQ(pipeline_.SubmitInput(SampleOf(HostBuffer(64, 32, 64, 64 * 48, 5))), NEB_OK);
    CComPtr<IMFSample> pending;
    const PendingAnswer answer = AskForPendingOutput(pipeline_, pending);
    EXPECT_EQ(answer.result, NEB_OK);
    EXPECT_TRUE(pending) << (answer.endedByItsBound ? "none in " : "none, though the wait ended before its ")
                         << neb_test::kSlowAnswerLimit.count() << " s";
    EXPECT_GT(in->requests, 0);
    ASSERT_EQ(pipeline_.Drain(), NEB_OK);
    EXPECT_EQ(DrainToTheEnd(pipeline_), NEB_EOF);
    pipeline_.Terminate();
    pipeline_.Flush();
}

namespace {

// The out-stream's frame times in milliseconds, cut to 32 bits as the statistics are published;
// its counter comes with the start.
void ExpectPipeTimeStatistics(TransformPipeline& pipeline) {
    TransformPipeline::PipeTimeStatistics statistics{1, 1, 1};
    EXPECT_EQ(pipeline.GetPipeTimeStatistics(nullptr), NEB_INVALID_PARAM);
    ASSERT_EQ(pipeline.GetPipeTimeStatistics(&statistics), NEB_OK);
    EXPECT_EQ(statistics.averageMs, 0u);  // no calls yet: the total over 1
    NEBRefPtr<NEBPerformanceCounter> counter;
    ASSERT_EQ(pipeline.GetPerformanceCounter(L"VELO-TX|Out stream", &counter), NEB_OK);
    for (int64_t nanoseconds : {2'000'000, 4'500'000, 9'999'999}) counter->AddValue(L"PipeTime", nanoseconds);
    ASSERT_EQ(pipeline.GetPipeTimeStatistics(&statistics), NEB_OK);
    EXPECT_EQ(statistics.averageMs, 5u);  // 16499999 / 3 ns
    EXPECT_EQ(statistics.minimumMs, 2u);
    EXPECT_EQ(statistics.maximumMs, 9u);
    counter->AddValue(L"PipeTime", 5'000'000'000'000'000);  // 5e9 ms: past 32 bits
    ASSERT_EQ(pipeline.GetPipeTimeStatistics(&statistics), NEB_OK);
    EXPECT_EQ(statistics.maximumMs, static_cast<uint32_t>(5'000'000'000u));
    EXPECT_EQ(statistics.averageMs, static_cast<uint32_t>((5'000'000'000'000'000 + 16'499'999) / 4 / 1'000'000));
}

}  // namespace

TEST_F(TransformPipelineTest, StatesAndAnswers) {
    NEBRefPtr<NEBPipeline> first, second;
    EXPECT_EQ(pipeline_.SubmitInput(nullptr), NEB_NOT_INITIALIZED);  // nothing built
    TransformPipeline::PipeTimeStatistics statistics{};
    EXPECT_EQ(pipeline_.GetPipeTimeStatistics(&statistics), NEB_INVALID_PARAM);  // no chain
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    EXPECT_EQ(pipeline_.GetPipeTimeStatistics(&statistics), NEB_FAIL);  // no counter before the start
    pipeline_.GetPipeline(&first);
    ASSERT_EQ(pipeline_.Create(), NEB_OK);  // built once
    pipeline_.GetPipeline(&second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(pipeline_.SubmitInput(nullptr), NEB_NOT_INITIALIZED);  // before Start
    ASSERT_EQ(pipeline_.Start(), NEB_OK);
    EXPECT_TRUE(pipeline_.IsRunning());
    ExpectPipeTimeStatistics(pipeline_);
    EXPECT_EQ(pipeline_.Start(), NEB_WRONG_STATE);
    EXPECT_EQ(pipeline_.Drain(), NEB_OK);
    EXPECT_TRUE(pipeline_.IsDraining());
    EXPECT_EQ(pipeline_.SubmitInput(nullptr), NEB_FAIL);  // after Drain
    EXPECT_EQ(pipeline_.Terminate(), NEB_OK);
    EXPECT_EQ(pipeline_.SubmitInput(nullptr), NEB_NOT_INITIALIZED);  // after Terminate
    ASSERT_EQ(pipeline_.Start(), NEB_OK);
    EXPECT_FALSE(pipeline_.IsDraining());
    EXPECT_EQ(pipeline_.Flush(), NEB_OK);
    EXPECT_EQ(pipeline_.SubmitInput(nullptr), NEB_NOT_INITIALIZED);  // after Flush
    // After a flush neither stream is reachable until the next build.
    EXPECT_EQ(pipeline_.SetInputSize(1, 1, 1), NEB_NOT_INITIALIZED);
    EXPECT_EQ(pipeline_.GetOutput(nullptr, 0), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(pipeline_.IsInputFull());
    EXPECT_TRUE(pipeline_.IsOutputEmpty());
    ASSERT_EQ(pipeline_.Start(), NEB_OK);
    EXPECT_EQ(pipeline_.SetInputSize(1, 1, 1), NEB_OK);
    pipeline_.Terminate();
    pipeline_.Flush();
}

TEST_F(TransformPipelineTest, DrainWithoutAnInStreamStillDrains) {
    const PrimitiveStandIn noInStream(kInStream, nullptr);
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    EXPECT_EQ(pipeline_.FindPrimitive(L"VELO-TX|In stream"), -1);
    EXPECT_EQ(pipeline_.Drain(), NEB_OK);
    EXPECT_TRUE(pipeline_.IsDraining());
    EXPECT_EQ(pipeline_.SetInStreamCallback(nullptr), NEB_NOT_INITIALIZED);
    pipeline_.Flush();
}

TEST_F(TransformPipelineTest, FilterPropertiesByName) {
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    EXPECT_EQ(pipeline_.SetFilterProperty(L"velo-tx|IN STREAM", L"QueueSize", NEBVariant(int64_t{5})), NEB_OK);
    EXPECT_EQ(pipeline_.GetInputQueueSize(), 5);
    EXPECT_EQ(pipeline_.SetFilterProperty(L"VELO-TX|In stream", L"QueueSize", NEBVariant()), NEB_INVALID_PARAM);
    EXPECT_EQ(pipeline_.SetFilterProperty(L"No such filter", L"QueueSize", NEBVariant(int64_t{2})), NEB_INVALID_PARAM);
    NEBVariant value;
    EXPECT_EQ(pipeline_.GetFilterProperty(L"VELO-TX|In stream", L"QueueSize", &value), NEB_OK);
    EXPECT_EQ(value.int64Val, 5);
    pipeline_.Flush();
}

// Without any Direct3D device interop counts as usable: the blit gets the provider.
TEST_F(TransformPipelineTest, ProviderIsInstalledWithoutADevice) {
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    NEBRefPtr<FakeOutCallback> out(new FakeOutCallback());
    ASSERT_EQ(pipeline_.SetOutputCallback(out), NEB_OK);
    NEBVariant provider;
    ASSERT_EQ(pipeline_.GetFilterProperty(kBlit, L"SurfaceProvider", &provider), NEB_OK);
    EXPECT_FALSE(provider.Empty());
    pipeline_.Flush();
}

TEST_F(TransformPipelineTest, ProviderAnswers) {
    NEBRefPtr<NEBPipeline> pipeline = NewPipeline(nullptr, device_);
    CComPtr<ID3D11Device> other = NewD3D11Device();
    struct Row {
        const char* name;
        ID3D11Device* device;  // null: the pool has no sample
        DXGI_FORMAT format;
        NEB_ERROR expected;
    } rows[] = {
        {"sample on the device", device_, DXGI_FORMAT_NV12, NEB_OK},
        {"sample on another device", other, DXGI_FORMAT_NV12, static_cast<NEB_ERROR>(66)},
        {"no sample", nullptr, DXGI_FORMAT_NV12, static_cast<NEB_ERROR>(66)},
        {"sample that cannot be wrapped", device_, DXGI_FORMAT_B8G8R8X8_UNORM, NEB_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        trace_.traces.clear();
        NEBRefPtr<FakeOutCallback> out(new FakeOutCallback());
        CComPtr<IMFSample> sample;
        if (row.device) sample = SampleOf(TextureBuffer(NewTexture(row.device, 64, 32, row.format)));
        if (sample) out->makeSample = [&] { return sample; };
        NEBRefPtr<NEBPictureBufferProvider> provider(new NEBPictureBufferProviderImpl(out, pipeline));
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(provider->GetBuffer(NEBMT_IMAGEOPENCL, NEBPF_NV12, 64, 32, 0, 0, &picture), row.expected);
        EXPECT_EQ(bool(picture), row.expected == NEB_OK);
        if (picture) {
            EXPECT_EQ(NEBRefPtr<NEBBuffer>(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
            NEBRefPtr<NEBPropertyStorage> properties(picture);
            EXPECT_TRUE(properties->HasProperty(L"OutputMFSample"));
        }
        bool traced = false;
        for (const auto& line : trace_.traces)
            traced |= line.scope == L"NEBPictureBufferProviderImpl" &&
                      line.message == L"MFBufferToNEBBuffer() returned error hr=0x80070057";
        EXPECT_EQ(traced, row.expected == NEB_FAIL);
    }
}

// A failed build keeps nothing: the next start builds the chain.
TEST_F(TransformPipelineTest, StartAfterAFailedCreateBuilds) {
    UseAnotherVendorsAdapter();
    DeviceManagerHolder other;
    CComPtr<ID3D11Device> foreign = NewD3D11Device();
    other.SetDXGIDeviceManager(NewDXGIManager(foreign));
    pipeline_.SetDeviceManagerHolder(&other);
    EXPECT_EQ(pipeline_.Create(), NEB_NOT_SUPPORTED_ON_PLATFORM);
    EXPECT_EQ(pipeline_.Start(), NEB_NOT_SUPPORTED_ON_PLATFORM);
    EXPECT_FALSE(pipeline_.IsRunning());
    compat_d3d_reset();
    CComPtr<ID3D11Device> supported = NewD3D11Device();
    holder_.SetDXGIDeviceManager(NewDXGIManager(supported));
    pipeline_.SetDeviceManagerHolder(&holder_);
    ASSERT_EQ(pipeline_.Start(), NEB_OK);
    EXPECT_TRUE(pipeline_.IsRunning());
    EXPECT_EQ(pipeline_.FindPrimitive(L"VELO-TX|Out stream"), 13);
    EXPECT_FALSE(pipeline_.IsDeviceChanged());
    pipeline_.Terminate();
    pipeline_.Flush();
}

// Two transforms building at once both get the whole chain.
TEST_F(TransformPipelineTest, TwoPipelinesBuiltAtOnceBothGetTheChain) {
    OpenTheRuntimeHere(device_);
    TransformPipeline second;
    std::thread other([&] { EXPECT_EQ(second.Create(), NEB_OK); });
    EXPECT_EQ(pipeline_.Create(), NEB_OK);
    other.join();
    for (TransformPipeline* p : {&pipeline_, &second}) {
        EXPECT_EQ(p->FindPrimitive(L"VELO-TX|In stream"), 0);
        EXPECT_EQ(p->FindPrimitive(kBlit), 12);
        EXPECT_EQ(p->FindPrimitive(L"VELO-TX|Out stream"), 13);
        p->Flush();
    }
}

// Reads of the input and output state race rebuilds (checked by ThreadSanitizer).
TEST_F(TransformPipelineTest, ThreadStateReadsRaceCreateAndFlush) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            pipeline_.IsInputFull();
            pipeline_.IsOutputEmpty();
        }
    });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pipeline_.Create(), NEB_OK);
        EXPECT_EQ(pipeline_.Flush(), NEB_OK);
    }
    done = true;
    reader.join();
}

// Writes by name from a host thread while the chain is rebuilt, every other time without the
// in-stream: a lookup and its use must see the same chain, or the write reaches an empty row.
TEST_F(TransformPipelineTest, ThreadPropertyWritesRaceRebuildsWithAndWithoutTheStage) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            pipeline_.SetFilterProperty(kInStream, L"QueueSize", NEBVariant(int64_t{3}));
            NEBVariant value;
            pipeline_.GetFilterProperty(kInStream, L"QueueSize", &value);
            NEBRefPtr<NEBPerformanceCounter> counter;
            pipeline_.GetPerformanceCounter(kInStream, &counter);
        }
    });
    for (int i = 0; i < 4; ++i) {
        if (i % 2) {
            NEBPrimitivesFactory::Instance()->UnregisterPrimitive(&NEBInStreamImpl::Create);
        } else if (i > 0) {
            NEBPrimitivesFactory::Instance()->RegisterPrimitive(kInStream, &NEBInStreamImpl::Create);
        }
        EXPECT_EQ(pipeline_.Create(), NEB_OK);
        EXPECT_EQ(pipeline_.FindPrimitive(kInStream) >= 0, i % 2 == 0);
        EXPECT_EQ(pipeline_.Flush(), NEB_OK);
    }
    NEBPrimitivesFactory::Instance()->RegisterPrimitive(kInStream, &NEBInStreamImpl::Create);  // as it was
    done = true;
    writer.join();
}

// ---- the real chain ------------------------------------------------------------------------------

namespace {

const wchar_t kDemo[] = L"VELO-TX|Demo mode";

// The transform pipeline with the chain the video-quality registration gives: the stream
// primitives, the demo mode and the real blit.
class TransformChainTest : public ::testing::Test {
protected:
    TransformChainTest() {
        compat_d3d_reset();
        holder_.SetDXGIDeviceManager(manager_);
        pipeline_.SetDeviceManagerHolder(&holder_);
    }
    ~TransformChainTest() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true);
        if (HasFailure()) {
            for (const auto& line : trace_.traces) std::wcerr << line.scope << L": " << line.message << L"\n";
        }
    }

    // Plays the chain, asking for pool-like NV12 texture samples of the frame's size.
    void Start(int width, int height) {
        ASSERT_EQ(pipeline_.Create(), NEB_OK);
        SkipAsTheTransformDoes(pipeline_);
        out_->makeSample = [this, width, height] {
            return SampleOf(TextureBuffer(NewTexture(device_, width, height)));
        };
        ASSERT_EQ(pipeline_.SetInStreamCallback(in_), NEB_OK);
        ASSERT_EQ(pipeline_.SetOutputCallback(out_), NEB_OK);
        ASSERT_EQ(pipeline_.SetInputSize(width, height, width), NEB_OK);
        ASSERT_EQ(pipeline_.Start(), NEB_OK);
    }
    // Submits one sample and waits for what comes out of the chain for it. A generous bound: the
    // first frame builds the blit's programs, slow on a loaded machine.
    CComPtr<IMFSample> Through(IMFSample* sample) {
        EXPECT_EQ(pipeline_.SubmitInput(sample), NEB_OK);
        CComPtr<IMFSample> output;
        EXPECT_TRUE(NextSample(pipeline_, output))
            << "no output after " << neb_test::kSlowAnswerLimit.count() << " s";
        return output;
    }
    // Drains to the end marker, stops and releases the pipeline.
    void Finish() {
        ASSERT_EQ(pipeline_.Drain(), NEB_OK);
        EXPECT_EQ(DrainToTheEnd(pipeline_), NEB_EOF);
        pipeline_.Terminate();
        pipeline_.Flush();
    }

    velotest::TestAppData temp_{"neb-transform-chain", NEB_TRANSFORM_PROGRAM_SEED};
    coretest::TraceCapture trace_;
    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
    DeviceManagerHolder holder_;
    TransformPipeline pipeline_;
    NEBRefPtr<FakeInCallback> in_ = new FakeInCallback();
    NEBRefPtr<FakeOutCallback> out_ = new FakeOutCallback();
};

}  // namespace

// Two transforms starting at once both build the chain with the blit the registration made.
TEST_F(TransformChainTest, TwoThreadsBuildingAtOnceBothGetTheRealBlit) {
    OpenTheRuntimeHere(device_);
    TransformPipeline second;
    second.SetDeviceManagerHolder(&holder_);
    std::thread other([&] { EXPECT_EQ(second.Create(), NEB_OK); });
    EXPECT_EQ(pipeline_.Create(), NEB_OK);
    other.join();
    for (TransformPipeline* p : {&pipeline_, &second}) {
        EXPECT_EQ(p->FindPrimitive(L"VELO-TX|In stream"), 0);
        EXPECT_EQ(p->FindPrimitive(kDemo), 3);
        EXPECT_EQ(p->FindPrimitive(kBlit), 12);
        EXPECT_EQ(p->FindPrimitive(L"VELO-TX|Out stream"), 13);
        // The converter is registered but not a stage of the transform.
        EXPECT_EQ(p->FindPrimitive(L"Nebwork VQ-Filters|Colorspace Converter Filter"), -1);
        NEBRefPtr<NEBPipeline> built;
        p->GetPipeline(&built);
        ASSERT_TRUE(built);
        NEBPrimitive* blit = nullptr;
        for (int32_t i = 0; i < built->GetPrimitiveCount(); ++i) {
            NEBRefPtr<NEBPrimitive> primitive;
            built->GetPrimitive(i, &primitive);
            if (primitive && std::wstring(primitive->GetID()) == kBlit) blit = primitive;
        }
        EXPECT_TRUE(dynamic_cast<BltPrimitive*>(blit));
        p->Flush();
    }
}

struct ChainFrames {
    const char* label;
    bool textures;  // input samples over Direct3D 11 textures, else host memory
    bool sharing;   // OpenCL sharing with Direct3D 11 served
};

class TransformChainFramesTest : public TransformChainTest, public ::testing::WithParamInterface<ChainFrames> {};

// Fifty frames through in-stream, blit and out-stream at 1:1 come out byte for byte into the pool's
// samples; once the pipeline is released, no OpenCL host block and no texture it made is left.
TEST_P(TransformChainFramesTest, FiftyFramesByteExactAndNothingLeft) {
    const int width = 320, height = 180, frames = 50;
    compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, GetParam().sharing);
    const size_t blocks = compat_opencl_live_host_blocks();
    const UINT textures = compat_d3d_live_textures();
    Start(width, height);
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        CComPtr<IMFSample> input;
        if (GetParam().textures) {
            CComPtr<ID3D11Texture2D> texture = NewTexture(device_, width, height);
            FillPixels(PixelsOf(texture), 0, frame);
            input = SampleOf(TextureBuffer(texture));
        } else {
            input = SampleOf(HostBuffer(width, height, width, width * height * 3 / 2, frame));
        }
        CComPtr<IMFSample> output = Through(input);
        ASSERT_TRUE(output);
        CComPtr<ID3D11Texture2D> texture = TextureOf(output);
        ASSERT_TRUE(texture);
        EXPECT_EQ(CountWrong(PixelsOf(texture), 0, frame), 0);
    }
    Finish();
    EXPECT_EQ(compat_opencl_live_host_blocks(), blocks);
    EXPECT_EQ(compat_d3d_live_textures(), textures);
}

INSTANTIATE_TEST_SUITE_P(Paths, TransformChainFramesTest,
                         ::testing::Values(ChainFrames{"HostSharing", false, true},
                                           ChainFrames{"HostCopying", false, false},
                                           ChainFrames{"TexturesSharing", true, true},
                                           ChainFrames{"TexturesCopying", true, false}),
                         [](const ::testing::TestParamInfo<ChainFrames>& info) { return info.param.label; });

// With the demo mode on, the left half of every plane shows the frame as it entered the demo
// stage, the right half what the blit made of it (here brighter).
TEST_F(TransformChainTest, DemoModePutsTheUnprocessedFrameOnTheLeft) {
    const int width = 64, height = 32;
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    ASSERT_EQ(pipeline_.SetFilterProperty(kDemo, L"DemoMode", NEBVariant(true)), NEB_OK);
    ASSERT_EQ(pipeline_.SetFilterProperty(kBlit, L"Brightness", NEBVariant(40.0)), NEB_OK);
    Start(width, height);
    CComPtr<IMFSample> output = Through(SampleOf(HostBuffer(width, height, width, width * height * 3 / 2, 3)));
    ASSERT_TRUE(output);
    const compat_d3d_pixels pixels = PixelsOf(TextureOf(output));
    ASSERT_EQ(pixels.plane_count, 2u);
    for (UINT p = 0; p < pixels.plane_count; ++p) {
        SCOPED_TRACE(p);
        const compat_d3d_plane& plane = pixels.planes[p];
        const UINT rowBytes = plane.width * plane.bytes_per_sample;
        int leftWrong = 0, rightBrighter = 0;
        for (UINT y = 0; y < plane.height; ++y) {
            const BYTE* row = pixels.data + plane.offset + size_t(y) * plane.row_pitch;
            for (UINT x = 0; x < rowBytes; ++x) {
                if (x < rowBytes / 2)
                    leftWrong += row[x] != PatternByte(p, y, x, 3);
                else
                    rightBrighter += p == 0 && row[x] > PatternByte(p, y, x, 3);
            }
        }
        EXPECT_EQ(leftWrong, 0);
        // Brightness raises the luma of the processed half (where it is not at its top already).
        if (p == 0) {
            EXPECT_GT(rightBrighter, static_cast<int>(plane.height * rowBytes / 4));
        }
    }
    Finish();
}

// BGRA output goes straight into the pool's samples: the blit asks the provider for each frame's
// sample and renders into its texture, and the out-stream hands that very sample out uncopied.
TEST_F(TransformChainTest, BlitRendersBgraIntoThePoolsSamples) {
    const int width = 64, height = 32, frames = 3;
    ASSERT_EQ(pipeline_.Create(), NEB_OK);
    ASSERT_EQ(pipeline_.SetFilterProperty(kBlit, L"OutputPictureFormat", NEBVariant(int64_t{2})), NEB_OK);
    Start(width, height);
    std::vector<IMFSample*> made;
    out_->makeSample = [&] {
        CComPtr<IMFSample> sample = SampleOf(TextureBuffer(NewTexture(device_, width, height, DXGI_FORMAT_B8G8R8A8_UNORM)));
        made.push_back(sample);
        return sample;
    };
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        // A grey frame: every pixel comes out the same grey, opaque.
        CComPtr<IMFMediaBuffer> buffer = HostBuffer(width, height, width, width * height * 3 / 2);
        BYTE* data = nullptr;
        ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        std::memset(data, 100, width * height);
        std::memset(data + width * height, 128, width * height / 2);
        buffer->Unlock();
        CComPtr<IMFSample> output = Through(SampleOf(buffer));
        ASSERT_TRUE(output);
        ASSERT_EQ(made.size(), static_cast<size_t>(frame + 1));
        EXPECT_EQ(static_cast<IMFSample*>(output), made.back());
        const compat_d3d_pixels pixels = PixelsOf(TextureOf(output));
        ASSERT_EQ(pixels.plane_count, 1u);
        int wrong = 0;
        const BYTE* first = pixels.data + pixels.planes[0].offset;
        EXPECT_GT(first[0], 0);
        for (UINT y = 0; y < pixels.planes[0].height; ++y) {
            const BYTE* row = first + size_t(y) * pixels.planes[0].row_pitch;
            for (UINT x = 0; x < pixels.planes[0].width; ++x) {
                const BYTE* pixel = row + 4 * x;
                wrong += pixel[0] != first[0] || pixel[1] != first[0] || pixel[2] != first[0] || pixel[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    Finish();
}
