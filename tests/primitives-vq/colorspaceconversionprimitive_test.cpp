// The colour-space conversion primitive: connection, negotiation, status texts, processing, and
// real pipelines of a picture source, one or two converters and a sink.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ColorspaceConverter/colorspaceconversionprimitive.h"
#include "compat_d3d.h"
#include "compute/picturesurfacehelpers.h"
#include "fake_pipeline.h"
#include "framework/resourcesimpl.h"
#include "framework/buffercache.h"
#include "framework/medianames.h"
#include "framework/picturebuffer.h"
#include "picture_pipeline.h"
#include "pipeline_test_objects.h"
#include "vq_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBRefPtr;
using neb::compute::NEBColorspaceConversionPrimitive;
using vqtest::ChromaAt;
using vqtest::LumaAt;
using vqtest::PictureSink;
using vqtest::PictureSource;
using vqtest::Video;

// Fetches the description anew on each call, which the test for handed-out copies relies on. The
// slot's general description is turned into a video one, so it suits only primitives whose output
// is video.
NEBRefPtr<neb::NEBVideoSlotDescription> OutputOf(neb::NEBPrimitive* primitive) {
    NEBRefPtr<neb::NEBSlotDescription> description;
    EXPECT_EQ(primitive->GetOutputSlotDescription(0, &description), neb::NEB_OK);
    return NEBRefPtr<neb::NEBVideoSlotDescription>(description);
}

// The buffer starts zeroed, so the result is an empty string if the call writes nothing. The text
// is copied into the returned string before the buffer goes out of scope.
std::wstring StatusOf(neb::NEBPrimitive* primitive) {
    wchar_t text[512] = {};
    primitive->GetErrorDescription(text, 512);
    return text;
}

// Makes no device of its own, unlike the filter's fixture: the primitive is given a pipeline and
// works from that. Member initialization creates the pipeline before SetUp runs.
class ColorspacePrimitiveTest : public vqtest::VQTest {
protected:
    void SetUp() override { neb::RegisterVQPrograms(); }
    void TearDown() override {
        // The pipeline is stopped before the base class cleans up, so its primitives are not left
        // running through the rest of the teardown, even when a test ended early on a failed
        // assertion.
        if (pipeline_) pipeline_->Terminate();
        VQTest::TearDown();
    }
    NEBRefPtr<NEBColorspaceConversionPrimitive> Make(const wchar_t* name = L"csc") {
        NEBRefPtr<NEBColorspaceConversionPrimitive> primitive(
            new NEBColorspaceConversionPrimitive(pipeline_, L"Colorspace Converter Filter", -1, -1));
        primitive->SetName(name);
        return primitive;
    }
    // Allocates a real host picture and asks for its size, so the tests need not write down how
    // rows are aligned. On failure it returns -1, which no real size can equal.
    int64_t HostSize(neb::NEB_PICTURE_FORMAT format, int32_t width, int32_t height) {
        NEBRefPtr<neb::NEBPictureBuffer> picture;
        EXPECT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(neb::NEBMT_HOST, format, width, height, 0, 0, &picture),
                  neb::NEB_OK);
        return picture ? NEBRefPtr<neb::NEBBuffer>(picture)->GetSize() : -1;
    }

    NEBRefPtr<neb::NEBPipelineImpl> pipeline_ = pipetest::NewPipeline();
};

TEST_F(ColorspacePrimitiveTest, ConnectedNv12OffersBgraOfTheSameSize) {
    auto csc = Make();
    EXPECT_EQ(csc->GetErrorCode(), neb::NEB_NOT_INITIALIZED);
    ASSERT_EQ(csc->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 1920, 1080)), neb::NEB_OK);
    // Downstream names neither a format nor a size, so the choice is the converter's: its default
    // output format at the size of the input.
    EXPECT_EQ(csc->ConnectOutputSlot(0, Video(neb::NEBPF_UNKNOWN, 0, 0)), neb::NEB_OK);
    EXPECT_EQ(csc->GetErrorCode(), neb::NEB_OK);
    auto output = OutputOf(csc);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->GetFormat(), neb::NEBPF_BGRA);
    EXPECT_EQ(output->GetWidth(), 1920);
    EXPECT_EQ(output->GetHeight(), 1080);
    EXPECT_EQ(output->GetValue64(), HostSize(neb::NEBPF_BGRA, 1920, 1080));
    EXPECT_EQ(StatusOf(csc), L"Video color space convert:  NV12 -> BGRA");
    EXPECT_TRUE(Traced(L"Colorspace Converter Filter", L"csc : Video color space convert:  NV12 -> BGRA"));
    // The description handed out is a copy.
    output->SetWidth(5);
    EXPECT_EQ(OutputOf(csc)->GetWidth(), 1920);
    EXPECT_EQ(csc->GetInputPictureFormat(), neb::NEBPF_NV12);
}

// Each refusal has to leave three things that agree: the code returned, the code stored in the
// primitive and the text a user reads. A fresh primitive for each case keeps an earlier error from
// showing in a later one.
TEST_F(ColorspacePrimitiveTest, InputConnectionFailures) {
    NEBRefPtr<neb::NEBAudioSlotDescription> audio;
    ASSERT_EQ(neb::NEBCreateAudioSlotDescription(&audio), neb::NEB_OK);
    struct Case {
        const char* name;
        NEBRefPtr<neb::NEBSlotDescription> description;
        NEB_ERROR result;
        std::wstring status;
    };
    const Case cases[] = {
        {"audio", NEBRefPtr<neb::NEBSlotDescription>(audio), neb::NEB_STREAM_TYPE_NOT_SUPPORTED,
         L"Input connection failed; Stream \"AUDIO\" not supported; should be: \"VIDEO\""},
        {"zero width", NEBRefPtr<neb::NEBSlotDescription>(Video(neb::NEBPF_NV12, 0, 1080)),
         neb::NEB_INVALID_RESOLUTION, L"Input connection failed: Invalid resolution: (0x1080)"},
        {"codec", NEBRefPtr<neb::NEBSlotDescription>(Video(neb::NEBPF_NV12, 64, 64, neb::NEB_CODEC_ID_H264)),
         neb::NEB_CODEC_NOT_SUPPORTED, L"Input connection failed; Codec \"H264\" not supported; should be: \"RAWVIDEO\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto csc = Make();
        EXPECT_EQ(csc->ConnectInputSlot(0, c.description), c.result);
        EXPECT_EQ(csc->GetErrorCode(), c.result);
        EXPECT_EQ(StatusOf(csc), c.status);
        // The output is refused with the input's code.
        EXPECT_EQ(csc->ConnectOutputSlot(0, Video(neb::NEBPF_UNKNOWN, 0, 0)), c.result);
    }
    auto csc = Make();
    // A wrong slot index is refused without being stored as the primitive's error. The output
    // connection after it answers NEB_NOT_INITIALIZED and not NEB_INVALID_PARAM, unlike the
    // failures in the loop, whose codes are passed on. An audio output is refused for its stream
    // type even though no input is connected.
    EXPECT_EQ(csc->ConnectInputSlot(1, Video(neb::NEBPF_NV12, 64, 64)), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(csc->ConnectOutputSlot(0, Video(neb::NEBPF_UNKNOWN, 0, 0)), neb::NEB_NOT_INITIALIZED);
    EXPECT_EQ(csc->ConnectOutputSlot(0, audio), neb::NEB_STREAM_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(csc->GetInputSlotDescription(1, nullptr), neb::NEB_INVALID_PARAM);
}

// Connecting checks the stream type, size and codec but lets an unsuitable picture format through;
// the filter refuses it at Init. Terminate must still succeed after that failed Init.
TEST_F(ColorspacePrimitiveTest, RgbInputConnectsButInitRefusesIt) {
    auto csc = Make();
    ASSERT_EQ(csc->ConnectInputSlot(0, Video(neb::NEBPF_RGB, 64, 64)), neb::NEB_OK);
    EXPECT_EQ(csc->Init(), neb::NEB_NOT_SUPPORTED_ON_PLATFORM);
    EXPECT_TRUE(Traced(L"NEBColorSpaceConversion", L"Init() - input format is not supported."));
    EXPECT_EQ(csc->Terminate(), neb::NEB_OK);
    EXPECT_EQ(csc->GetPerformanceCounter(), nullptr);
}

TEST_F(ColorspacePrimitiveTest, ProcessWithoutWork) {
    auto csc = Make();
    ASSERT_EQ(csc->ConnectInputSlot(0, Video(neb::NEBPF_NV12, 64, 64)), neb::NEB_OK);
    ASSERT_EQ(csc->Init(), neb::NEB_OK);
    NEBRefPtr<neb::NEBBuffer> frame = pipetest::MakeFrame(0, 1);
    neb::NEBBuffer* out = nullptr;
    // End of stream answers at once, even with an input that is no picture.
    EXPECT_EQ(csc->Process(0, frame, 1, &out, true), neb::NEB_EOF);
    EXPECT_EQ(out, nullptr);
    // No input and no end of stream is not an error: the call succeeds and leaves the output null,
    // so a caller must check the pointer and not only the code.
    EXPECT_EQ(csc->Process(0, nullptr, 1, &out, false), neb::NEB_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(csc->Terminate(), neb::NEB_OK);
}

TEST_F(ColorspacePrimitiveTest, QueryInterface) {
    auto csc = Make();
    for (const char* iid : {"NEBPrimitive", "NEBUnknown", "NEBCFilter", "NEBPropertyStorage", "NEBPropertyStorageEx"}) {
        SCOPED_TRACE(iid);
        void* face = nullptr;
        EXPECT_EQ(csc->QueryInterface(iid, &face), neb::NEB_OK);
        EXPECT_NE(face, nullptr);
        // Each successful query adds a reference. It is given back through csc because the
        // interface pointer is untyped here.
        if (face) csc->Release();
    }
    void* face = nullptr;
    EXPECT_EQ(csc->QueryInterface("NEBCSurface", &face), neb::NEB_NO_INTERFACE);
    // The creator's primitive: any input format, no output format before negotiation.
    neb::NEBPrimitive* made = nullptr;
    ASSERT_EQ(neb::compute::NEBCreateColorspaceConversionPrimitive(pipeline_, L"Nebwork VQ-Filters|Colorspace Converter Filter",
                                                                   &made),
              neb::NEB_OK);
    // The creator returns a pointer that already carries a reference. The holder takes its own and
    // the Release below gives the first one back, so the primitive goes away with the holder.
    NEBRefPtr<neb::NEBPrimitive> held(made);
    made->Release();
    EXPECT_STREQ(held->GetID(), L"Nebwork VQ-Filters|Colorspace Converter Filter");
    EXPECT_EQ(held->GetErrorCode(), neb::NEB_NOT_INITIALIZED);
    EXPECT_EQ(held->GetInputSlotCount(), 1);
    EXPECT_EQ(held->GetOutputSlotCount(), 1);
    NEBRefPtr<neb::NEBSlotDescription> input;
    ASSERT_EQ(held->GetInputSlotDescription(0, &input), neb::NEB_OK);
    EXPECT_EQ(NEBRefPtr<neb::NEBVideoSlotDescription>(input)->GetFormat(), neb::NEBPF_UNKNOWN);
    EXPECT_EQ(OutputOf(held)->GetFormat(), neb::NEBPF_UNKNOWN);
}

// Records, at each DX11 lock and unlock, whether the input was still in its texture and whether
// the output had been made.
class LockRecordingResources : public neb::NEBResourcesImpl {
public:
    // The event is noted before the call is forwarded, so it shows the state at the moment the
    // lock is asked for. A lock taken while no input is set is recorded as plain "lock".
    NEB_ERROR LockDX11() override {
        events.push_back(std::string("lock") + (input && input->GetMemoryType() == neb::NEBMT_SURFACEDX11 ? " texture" : ""));
        return NEBResourcesImpl::LockDX11();
    }
    NEB_ERROR UnlockDX11() override {
        events.push_back(std::string("unlock") + (output && *output ? " output" : ""));
        return NEBResourcesImpl::UnlockDX11();
    }
    // Neither pointer owns anything. The second one points at the caller's variable and not at a
    // buffer, so an unlock can see whether Process has already written its result there.
    neb::NEBBuffer* input = nullptr;
    neb::NEBBuffer** output = nullptr;
    std::vector<std::string> events;
};

TEST_F(ColorspacePrimitiveTest, Direct3D11InputHoldsTheLockAcrossTheConversion) {
    const int32_t width = 32, height = 16;
    ID3D11Device* dx11 = nullptr;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dx11, nullptr,
                      nullptr);
    ASSERT_NE(dx11, nullptr);
    NEBRefPtr<LockRecordingResources> resources(new LockRecordingResources());
    // The recording resources carry the Direct3D device into the pipeline, so the locks taken for
    // textures pass through the overrides above.
    ASSERT_EQ(resources->InitRuntimes(nullptr, nullptr, nullptr, dx11), neb::NEB_OK);
    {
        NEBRefPtr<neb_test::FakePipeline> pipeline(new neb_test::FakePipeline(resources));
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_NV12;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ID3D11Texture2D* texture = nullptr;
        ASSERT_EQ(dx11->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        NEBRefPtr<neb::NEBPictureBuffer> picture;
        // Allocated with no memory type, so the picture has a format and size first and gets its
        // storage by attaching the texture. The size given there is 32 * 16 * 3 / 2 = 768 bytes:
        // 512 of luma and 256 of chroma.
        ASSERT_EQ(pipeline->GetBufferCache()->AllocPictureBuffer(neb::NEBMT_UNKNOWN, neb::NEBPF_NV12, width, height, 0, 0,
                                                                 &picture),
                  neb::NEB_OK);
        NEBRefPtr<neb::NEBBuffer> input(picture);
        ASSERT_EQ(input->Attach(neb::NEBMT_SURFACEDX11, width * height * 3 / 2, texture), neb::NEB_OK);
        texture->Release();

        NEBRefPtr<NEBColorspaceConversionPrimitive> csc(
            new NEBColorspaceConversionPrimitive(pipeline, L"Colorspace Converter Filter", -1, -1));
        ASSERT_EQ(csc->ConnectInputSlot(0, Video(neb::NEBPF_NV12, width, height)), neb::NEB_OK);
        ASSERT_EQ(csc->Init(), neb::NEB_OK);
        neb::NEBBuffer* out = nullptr;
        // Set after Init and right before Process. The first event must read "lock texture", so
        // the test also requires that nothing took the lock earlier, which would have been noted
        // without the texture.
        resources->input = input;
        resources->output = &out;
        EXPECT_EQ(csc->Process(0, input, 1, &out, false), neb::NEB_OK);
        ASSERT_NE(out, nullptr);
        // Taken while the input was still the texture, let go once the output existed (the picture
        // helpers may lock again inside).
        ASSERT_GE(resources->events.size(), 2u);
        EXPECT_EQ(resources->events.front(), "lock texture");
        EXPECT_EQ(resources->events.back(), "unlock output");
        NEBRefPtr<neb::NEBPictureBuffer> result(out);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->GetFormat(), neb::NEBPF_BGRA);
        out->Release();
        NEBRefPtr<neb::compute::NEBCDevice> device = neb::compute::NEBGetComputeDevice(pipeline);
        // The conversion may still be queued, so the device is finished before the primitive is
        // terminated. The inner scope then drops the picture, primitive and pipeline before the
        // resources and the Direct3D device they depend on.
        if (device) device->Finish();
        csc->Terminate();
    }
    resources->Terminate();
    dx11->Release();
}

// source -> converter(s) -> sink on the real pipeline.
class ColorspacePipelineTest : public ColorspacePrimitiveTest {
protected:
    // Links the chain from the source downwards. The order matters, because a converter refuses an
    // output connection until its input is connected, and the format it offers follows from that
    // input. Each converter in turn becomes the upstream end of the next link.
    void Build(std::vector<NEBRefPtr<NEBColorspaceConversionPrimitive>> converters, int64_t frames = 3) {
        source_ = new PictureSource(kWidth, kHeight, frames);
        source_->pipeline = pipeline_;
        neb::NEBPrimitive* upstream = source_;
        for (auto& converter : converters) {
            ASSERT_EQ(pipeline_->Connect(0, 1, upstream, 0, converter, 0), neb::NEB_OK);
            upstream = converter;
        }
        ASSERT_EQ(pipeline_->Connect(0, 1, upstream, 0, sink_, 0), neb::NEB_OK);
    }
    void Run() {
        ASSERT_EQ(pipeline_->Play(), neb::NEB_OK);
        // A generous bound: the first play builds the program, slow on a loaded machine.
        ASSERT_TRUE(pipetest::WaitFor([&] { return pipeline_->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; },
                                        neb_test::kSlowAnswerLimit));
        // Matches the default frame count of Build. A test that asks for another count cannot use
        // Run as it stands.
        EXPECT_EQ(sink_->frames, 3);
    }
    // The sink's last picture in host memory: its format and the bytes of each plane's rows.
    std::vector<std::vector<uint8_t>> Planes(neb::NEB_PICTURE_FORMAT expected) {
        // The lock is held while the planes are read, so the sink cannot replace its last picture
        // in the meantime.
        std::lock_guard<std::mutex> lock(sink_->mutex);
        neb::NEBPictureBuffer* picture = sink_->last;
        if (!picture) {
            ADD_FAILURE() << "no picture";
            return {};
        }
        EXPECT_EQ(picture->GetFormat(), expected);
        EXPECT_EQ(picture->GetWidth(), kWidth);
        EXPECT_EQ(picture->GetHeight(), kHeight);
        return vqtest::PlaneRows(picture);
    }

    // An even width, so no chroma column hangs over the edge and all of them can be compared. The
    // height is odd, so the last luma row has a chroma row to itself: 17 rows of luma and 9 of
    // chroma.
    static constexpr int32_t kWidth = 36, kHeight = 17;
    NEBRefPtr<PictureSource> source_;
    NEBRefPtr<PictureSink> sink_ = new PictureSink();
};

TEST_F(ColorspacePipelineTest, Nv12ToBgra) {
    auto csc = Make();
    Build({csc});
    Run();
    const auto planes = Planes(neb::NEBPF_BGRA);
    ASSERT_EQ(planes.size(), 1u);
    // Profile 601, full range: grey chroma gives grey pixels of the luma; here a spot check of
    // the first pixel against the table.
    const double y = LumaAt(0, 0), u = ChromaAt(0, 0, 0) - 128.0, v = ChromaAt(0, 0, 1) - 128.0;
    EXPECT_NEAR(planes[0][2], y + 350.901 / 256 * v, 1.0);
    EXPECT_NEAR(planes[0][1], y - 86.132 / 256 * u - 178.738 / 256 * v, 1.0);
    EXPECT_NEAR(planes[0][0], y + 443.506 / 256 * u, 1.0);
    EXPECT_EQ(planes[0][3], 255);
}

TEST_F(ColorspacePipelineTest, Nv12ToBgraAndBack) {
    auto there = Make(L"there");
    auto back = Make(L"back");
    // Set before the chain is built, so the link to the sink is negotiated as NV12 from the start.
    // The status text checked below is complete once the links are made, before the pipeline
    // plays.
    ASSERT_EQ(back->SetProperty(L"OutputFormat", int64_t{0}), neb::NEB_OK);
    Build({there, back});
    EXPECT_EQ(StatusOf(back), L"Video color space convert:  BGRA -> NV12");
    Run();
    const auto planes = Planes(neb::NEBPF_NV12);
    ASSERT_EQ(planes.size(), 2u);
    int most = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) most = std::max(most, std::abs(planes[0][y * kWidth + x] - LumaAt(x, y)));
    // Rounds the chroma rows up for the odd height. The width needs no rounding, and y * kWidth /
    // 2 is exact: 18 pairs a row, two bytes each.
    for (int32_t y = 0; y < (kHeight + 1) / 2; ++y)
        for (int32_t x = 0; x < kWidth / 2; ++x)
            for (int32_t c = 0; c < 2; ++c)
                most = std::max(most, std::abs(planes[1][(y * kWidth / 2 + x) * 2 + c] - ChromaAt(x, y, c)));
    EXPECT_LE(most, 2);
}

// The pipeline never plays here: setting the property alone must carry the new format over the
// existing link to the sink and into the primitive's own output description.
TEST_F(ColorspacePipelineTest, OutputFormatChangeRenegotiatesTheLink) {
    auto csc = Make();
    Build({csc});
    {
        // Each lock sits in a block of its own and is released before SetProperty. The new offer
        // reaches the sink during that call, and a sink that takes its mutex to record it would
        // wait forever if the test still held it.
        std::lock_guard<std::mutex> lock(sink_->mutex);
        ASSERT_FALSE(sink_->offered.empty());
        EXPECT_EQ(sink_->offered.back(), neb::NEBPF_BGRA);
    }
    ASSERT_EQ(csc->SetProperty(L"OutputFormat", int64_t{0}), neb::NEB_OK);
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        EXPECT_EQ(sink_->offered.back(), neb::NEBPF_NV12);
    }
    EXPECT_EQ(OutputOf(csc)->GetFormat(), neb::NEBPF_NV12);
}

}  // namespace
