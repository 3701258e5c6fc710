// The video-quality primitives end to end, created by their registered names only: a source of
// NV12 1080p pictures, the colour-space converter passing NV12 on, the blit making BGRA 1280 x 720
// and a sink, played to the end of the stream. Once with the pictures in Direct3D 11 textures
// shared with OpenCL, once in host memory with the vendor's image functions switched off. And a
// stage that holds frames back at the end of the stream.
#include <compat_d3d.h>
#include <compat_opencl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "BLT/bltcolormatrices.h"
#include "BLT/bltkernels.h"
#include "blt_reference.h"
#include "blt_test_support.h"
#include "framework/pipelineimpl.h"
#include "framework/resources.h"
#include "picture_pipeline.h"
#include "vq_test_support.h"
#include "vqprimitives.h"

namespace {

using neb::NEBRefPtr;

const int32_t kSrcWidth = 1920, kSrcHeight = 1080, kDstWidth = 1280, kDstHeight = 720;
const int64_t kFrames = 3;

struct ChainCase {
    const char* label;
    neb::NEB_MEMORY_TYPE memory;  // where the source's pictures live
    bool vendorImages;            // the vendor's image functions served
};

const compat_opencl_functions kVendorImageFunctions[] = {COMPAT_OPENCL_PLANE_FROM_IMAGE, COMPAT_OPENCL_CONVERT_IMAGE,
                                                         COMPAT_OPENCL_BUFFER_FROM_IMAGE};

// The source's picture: the blit tests' pattern, whose tolerances the output is held to.
const neb_test::RefNV12& SourcePicture() {
    static const neb_test::RefNV12 picture = blttest::Pattern(kSrcWidth, kSrcHeight);
    return picture;
}
uint8_t SourceLuma(int32_t x, int32_t y) { return SourcePicture().y.At(x, y); }
uint8_t SourceChroma(int32_t x, int32_t y, int32_t c) { return SourcePicture().uv.At(x, y, c); }

// The blit's bilinear scaling and conversion of the source into the whole output, with the
// dynamic range the blit deduces for its output size, within the blit's tolerances.
void ExpectReference(const std::vector<std::vector<uint8_t>>& planes) {
    neb::BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
    record.dynamicRange = neb::BltKernels::DeduceDynamicRange(kDstWidth, kDstHeight);
    neb::BltYuvToRgbTriples triples;
    ASSERT_EQ(neb::BuildYuvToRgbMatrix(record, &triples), neb::NEB_OK);
    float a[12];
    neb::ToMatrix3x4(triples, a);
    neb_test::RefPlane expected(kDstWidth, kDstHeight, 4);
    const neb::NEBFloatRect srcRect(kSrcWidth, kSrcHeight), dstRect(kDstWidth, kDstHeight);
    neb_test::RefNV12ToRGBLinear(SourcePicture(), srcRect, expected, dstRect, 0, a, record.gamma);
    ASSERT_EQ(planes.size(), 1u);
    neb_test::RefPlane got(kDstWidth, kDstHeight, 4);
    got.data = planes[0];
    const blttest::Difference difference = blttest::Compare(got, expected);
    EXPECT_LE(difference.max, 1);
    EXPECT_LE(difference.mean, 0.1);
}

int32_t RefCount(IUnknown* object) {
    object->AddRef();
    return static_cast<int32_t>(object->Release());
}

class VQChainTest : public vqtest::VQTest, public ::testing::WithParamInterface<ChainCase> {
protected:
    void SetUp() override {
        // Before the resources context loads the functions.
        for (compat_opencl_functions group : kVendorImageFunctions)
            compat_opencl_enable_functions(group, GetParam().vendorImages);
        liveBlocks_ = compat_opencl_live_host_blocks();
        liveTextures_ = compat_d3d_live_textures();
    }
    void TearDown() override {
        for (compat_opencl_functions group : kVendorImageFunctions) compat_opencl_enable_functions(group, true);
        if (HasFailure()) {
            for (const auto& line : trace_.traces) std::wcerr << line.scope << L": " << line.message << L"\n";
        }
        VQTest::TearDown();
    }

    // Creates a primitive by its registered name and sets its properties.
    NEBRefPtr<neb::NEBPrimitive> Create(neb::NEBPipeline* pipeline, const wchar_t* name,
                                        std::initializer_list<std::pair<const wchar_t*, int64_t>> properties) {
        NEBRefPtr<neb::NEBPrimitive> primitive;
        EXPECT_EQ(pipeline->CreatePrimitive(name, &primitive), neb::NEB_OK);
        if (!primitive) return primitive;
        NEBRefPtr<neb::NEBPropertyStorage> storage(primitive);
        for (const auto& property : properties)
            EXPECT_EQ(storage->SetProperty(property.first, property.second), neb::NEB_OK);
        return primitive;
    }

    size_t liveBlocks_ = 0;
    UINT liveTextures_ = 0;
};

TEST_P(VQChainTest, PlaysByNamesToTheEndAndLeavesNothingBehind) {
    const ChainCase& chain = GetParam();
    ID3D11Device* dx11 = nullptr;
    if (chain.memory == neb::NEBMT_SURFACEDX11) {
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dx11,
                                    nullptr, nullptr),
                  S_OK);
    }
    const int32_t deviceRefs = dx11 ? RefCount(dx11) : 0;
    std::vector<std::vector<uint8_t>> planes;
    {
        const NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        ASSERT_TRUE(pipeline);
        // Terminates the pipeline however this scope ends, a failed assertion included, so that no
        // worker runs on. The source and the sink are made after the pipeline so that they go
        // before it, with any picture the sink still holds: a picture goes back to its pipeline's
        // cache.
        pipetest::TestListener listener;
        const pipetest::Listening listening(pipeline, &listener);
        NEBRefPtr<vqtest::PictureSource> source(
            new vqtest::PictureSource(kSrcWidth, kSrcHeight, kFrames, chain.memory, {&SourceLuma, &SourceChroma}));
        NEBRefPtr<vqtest::PictureSink> sink(new vqtest::PictureSink());
        if (dx11) {
            ASSERT_EQ(pipeline->GetResources()->InitRuntimes(nullptr, nullptr, nullptr, dx11), neb::NEB_OK);
        }
        source->pipeline = pipeline;
        neb::RegisterVQPrimitives();
        NEBRefPtr<neb::NEBPrimitive> csc =
            Create(pipeline, L"Nebwork VQ-Filters|Colorspace Converter Filter", {{L"OutputFormat", 0}});
        NEBRefPtr<neb::NEBPrimitive> blt = Create(pipeline, L"Nebwork VQ-Filters|BLT Filter",
                                                  {{L"OutputWidth", kDstWidth},
                                                   {L"OutputHeight", kDstHeight},
                                                   {L"OutputPictureFormat", 2},
                                                   {L"ScalingType", 0}});
        ASSERT_TRUE(csc && blt);
        ASSERT_EQ(pipeline->Connect(0, 1, source, 0, csc, 0), neb::NEB_OK);
        ASSERT_EQ(pipeline->Connect(0, 1, csc, 0, blt, 0), neb::NEB_OK);
        ASSERT_EQ(pipeline->Connect(0, 1, blt, 0, sink, 0), neb::NEB_OK);
        ASSERT_EQ(pipeline->Play(), neb::NEB_OK);
        // A generous bound: the first play builds the programs, slow on a loaded machine.
        ASSERT_TRUE(pipetest::WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; },
                                        neb_test::kSlowAnswerLimit));
        EXPECT_EQ(sink->frames, kFrames);
        {
            std::lock_guard<std::mutex> lock(sink->mutex);
            ASSERT_TRUE(sink->last);
            EXPECT_EQ(sink->last->GetFormat(), neb::NEBPF_BGRA);
            EXPECT_EQ(sink->last->GetWidth(), kDstWidth);
            EXPECT_EQ(sink->last->GetHeight(), kDstHeight);
            planes = vqtest::PlaneRows(sink->last);
            sink->last = nullptr;
        }
        ASSERT_EQ(pipeline->Terminate(), neb::NEB_OK);
        // Only this test holds the primitives now.
        EXPECT_EQ(csc->GetRefCount(), 1);
        EXPECT_EQ(blt->GetRefCount(), 1);
        EXPECT_EQ(source->GetRefCount(), 1);
        EXPECT_EQ(sink->GetRefCount(), 1);
        source->pipeline = nullptr;
    }
    if (dx11) {
        EXPECT_EQ(RefCount(dx11), deviceRefs);
        dx11->Release();
    }
    EXPECT_EQ(compat_opencl_live_host_blocks(), liveBlocks_);
    EXPECT_EQ(compat_d3d_live_textures(), liveTextures_);

    ExpectReference(planes);
}

// The end of a pipeline's stream: the stabilization filter, which holds frames back, hands them
// on before the end reaches the sink, over a queued link as over a synchronous one; every frame
// arrives once, in order, with its own time.
class TimedSink : public vqtest::PictureSink {
public:
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        if (input) {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(input->GetPts());
        }
        return PictureSink::Process(slot, input, count, outputs, endOfStream);
    }
    std::vector<int64_t> times;
};

class VQStreamEnd : public vqtest::VQTest {};

TEST_F(VQStreamEnd, HeldFramesReachTheSinkBeforeTheEnd) {
    const int64_t kFrames = 5;
    for (int32_t threadMode : {0, 1}) {
        SCOPED_TRACE(threadMode);
        const NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
        ASSERT_TRUE(pipeline);
        // Terminates the pipeline however this pass ends, a failed assertion included; the source
        // and the sink, made after it, go before it (as VQChainTest's).
        pipetest::TestListener listener;
        const pipetest::Listening listening(pipeline, &listener);
        NEBRefPtr<vqtest::PictureSource> source(new vqtest::PictureSource(160, 96, kFrames));
        NEBRefPtr<TimedSink> sink(new TimedSink());
        source->pipeline = pipeline;
        neb::RegisterVQPrimitives();
        NEBRefPtr<neb::NEBPrimitive> stabilizer;
        ASSERT_EQ(pipeline->CreatePrimitive(L"Nebwork VQ-Filters|Still Pix Ver.2 Filter", &stabilizer), neb::NEB_OK);
        ASSERT_TRUE(stabilizer);
        ASSERT_EQ(pipeline->Connect(0, 1, source, 0, stabilizer, 0), neb::NEB_OK);
        ASSERT_EQ(pipeline->Connect(threadMode, 2, stabilizer, 0, sink, 0), neb::NEB_OK);
        ASSERT_EQ(pipeline->Play(), neb::NEB_OK);
        ASSERT_TRUE(pipetest::WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; },
                                        neb_test::kSlowAnswerLimit));
        std::vector<int64_t> expected;
        for (int64_t k = 0; k < kFrames; ++k) expected.push_back(source->startTime + k * pipetest::kFrame25);
        {
            std::lock_guard<std::mutex> lock(sink->mutex);
            EXPECT_EQ(sink->times, expected);
            sink->last = nullptr;  // its memory goes back to the pipeline's cache
        }
        ASSERT_EQ(pipeline->Terminate(), neb::NEB_OK);
        source->pipeline = nullptr;
    }
}

// A stage's output is a picture of the input's own size. The planes of a picture whose width is not
// a multiple of 4 are whole texels wide (180 for 178 pixels); an output made at the plane's width
// would hand the next stage two columns of row padding as picture, and the blit would scale them
// into the output.
class SizeSink : public vqtest::PictureSink {
public:
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        const neb::NEBRefPtr<neb::NEBPictureBuffer> picture(input);
        if (picture) {
            std::lock_guard<std::mutex> lock(mutex);
            sizes.emplace_back(picture->GetWidth(), picture->GetHeight());
        }
        return PictureSink::Process(slot, input, count, outputs, endOfStream);
    }
    std::vector<std::pair<int32_t, int32_t>> sizes;
};

struct StageCase {
    const char* label;
    const wchar_t* name;
    std::vector<std::pair<const wchar_t*, int64_t>> properties;
    neb::NEB_FRAME_TYPE frameType = neb::NEBFT_FRAME_PROGRESSIVE;
    int64_t outputsPerFrame = 1;  // a deinterlacer gives one a field
};

void PrintTo(const StageCase& c, std::ostream* out) { *out << c.label; }

class VQStageSize : public vqtest::VQTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(VQStageSize, EveryOutputHasTheInputsOwnSize) {
    const int32_t kWidth = 178, kHeight = 146;
    const int64_t kStageFrames = 3;
    const NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    ASSERT_TRUE(pipeline);
    // Terminates the pipeline however the test ends, a failed assertion included; the source and
    // the sink, made after it, go before it (as VQChainTest's).
    pipetest::TestListener listener;
    const pipetest::Listening listening(pipeline, &listener);
    NEBRefPtr<vqtest::PictureSource> source(new vqtest::PictureSource(kWidth, kHeight, kStageFrames));
    source->frameType = GetParam().frameType;
    NEBRefPtr<SizeSink> sink(new SizeSink());
    source->pipeline = pipeline;
    neb::RegisterVQPrimitives();
    NEBRefPtr<neb::NEBPrimitive> stage;
    ASSERT_EQ(pipeline->CreatePrimitive(GetParam().name, &stage), neb::NEB_OK);
    ASSERT_TRUE(stage);
    NEBRefPtr<neb::NEBPropertyStorage> storage(stage);
    for (const auto& property : GetParam().properties)
        EXPECT_EQ(storage->SetProperty(property.first, property.second), neb::NEB_OK);
    ASSERT_EQ(pipeline->Connect(0, 1, source, 0, stage, 0), neb::NEB_OK);
    ASSERT_EQ(pipeline->Connect(0, 1, stage, 0, sink, 0), neb::NEB_OK);
    ASSERT_EQ(pipeline->Play(), neb::NEB_OK);
    ASSERT_TRUE(pipetest::WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; },
                                    neb_test::kSlowAnswerLimit));
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        const std::vector<std::pair<int32_t, int32_t>> expected(kStageFrames * GetParam().outputsPerFrame,
                                                                {kWidth, kHeight});
        EXPECT_EQ(sink->sizes, expected);
        sink->last = nullptr;
    }
    ASSERT_EQ(pipeline->Terminate(), neb::NEB_OK);
    source->pipeline = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, VQStageSize,
    // Cadence detection hands on a frame it cannot weave as a copy, for the deinterlacer to split.
    ::testing::Values(StageCase{"CadenceDetection", L"Nebwork VQ-Filters|Cadence Detection Filter", {},
                                neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 1},
                      StageCase{"Bob", L"Nebwork VQ-Filters|Deinterlace Filter", {{L"DeinterlaceAlgorithm", 0}},
                                neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, 2},
                      StageCase{"Directional", L"Nebwork VQ-Filters|Deinterlace Filter",
                                {{L"DeinterlaceAlgorithm", 1}}, neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST, 2},
                      StageCase{"Weave", L"Nebwork VQ-Filters|Deinterlace Filter", {{L"DeinterlaceAlgorithm", 2}},
                                neb::NEBFT_FIELD_INTERLEAVED_ODD_FIRST, 2},
                      StageCase{"Stabilization", L"Nebwork VQ-Filters|Still Pix Ver.2 Filter", {}},
                      StageCase{"Denoise", L"Nebwork VQ-Filters|Denoise Filter", {}},
                      StageCase{"Deblocking", L"Nebwork VQ-Filters|Deblocking Filter", {}},
                      StageCase{"MosquitoNoise", L"Nebwork VQ-Filters|Mosquito Noise Removal Filter", {}},
                      StageCase{"FalseContour", L"Nebwork VQ-Filters|False Contour Removal Filter", {}},
                      StageCase{"ColorManagement",
                                L"Nebwork VQ-Filters|Color Management Filter",
                                {{L"ColorVibranceEnable", 1}, {L"SkinToneEnable", 1}, {L"BlueStretchEnable", 1}}},
                      StageCase{"DynamicContrast", L"Nebwork VQ-Filters|Dynamic Contrast Filter", {}},
                      StageCase{"EdgeEnhancement", L"Nebwork VQ-Filters|Edge Enhancement Filter", {}},
                      StageCase{"DetailEnhancement", L"Nebwork VQ-Filters|Detail Enhance Filter", {}},
                      StageCase{"ColorspaceConverter", L"Nebwork VQ-Filters|Colorspace Converter Filter",
                                {{L"OutputFormat", 0}}}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(Memory, VQChainTest,
                         ::testing::Values(ChainCase{"TexturesSharing", neb::NEBMT_SURFACEDX11, true},
                                           ChainCase{"HostWithoutVendorImages", neb::NEBMT_HOST, false}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.label; });

}  // namespace
