// The colour-space conversion filter: its coefficient tables, kernel choice and launch, and its
// four kernels against a CPU reference built from the same tables, on both the shared-view and
// the copying plane paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BLT/bltkernelsgpu.h"
#include "ColorspaceConverter/colorspaceconversion.h"
#include "compat_opencl.h"
#include "framework/picturebuffer.h"
#include "vq_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEB_ERROR;
using neb::NEB_PICTURE_FORMAT;
using neb::NEBRefPtr;
using neb::compute::NEBColorSpaceConversion;
using neb::compute::NEBCSurface;

// The filter as the class built on it completes it, with a settable input format.
class TestConversion : public NEBColorSpaceConversion {
public:
    TestConversion(neb::compute::NEBCDevice* device, NEB_PICTURE_FORMAT input)
        : NEBColorSpaceConversion(device), input(input) {}
    const wchar_t* GetName() override { return name.c_str(); }
    // A null name is stored as the empty string, so GetName has a valid pointer to return in
    // either case. That pointer is good only until the next SetName, which may move the string.
    void SetName(const wchar_t* value) override { name = value ? value : L""; }
    // Counts the notifications, so a test can tell an accepted format change, which reports once,
    // from a refused one, which must not report at all.
    NEB_ERROR OnOutputFormatChanged() override {
        ++changes;
        return neb::NEB_OK;
    }
    NEB_PICTURE_FORMAT GetInputPictureFormat() override { return input; }

    NEB_PICTURE_FORMAT input;
    int changes = 0;
    std::wstring name;
};

using Rows = std::vector<std::vector<float>>;

// Copies four floats of each row into vectors, which compare by value in EXPECT_EQ. The comparison
// is exact, with no tolerance, so an expected table has to hold the very floats the filter
// computes.
Rows CoefficientsOf(const NEBColorSpaceConversion& filter) {
    Rows rows;
    for (const auto& row : filter.GetCoefficients()) rows.push_back({row[0], row[1], row[2], row[3]});
    return rows;
}

// Base of the filter and kernel tests. A failed assertion in SetUp keeps gtest from running the
// test body, so the tests use device_ without checking it again.
class ColorSpaceConversionTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    NEBRefPtr<TestConversion> Filter(NEB_PICTURE_FORMAT input = neb::NEBPF_NV12) {
        return NEBRefPtr<TestConversion>(new TestConversion(device_, input));
    }
};

// A row of the table belongs to one input channel and a column to one output channel, the
// transpose of the reference tables further down. In the constructed table, row 0 is what luma
// adds to red, green and blue, and row 2 is what V adds: 1.37070704 to red, which is 350.901 /
// 256. The fourth column is zero in each expected table.
TEST_F(ColorSpaceConversionTest, CoefficientsFollowProfileAndOutputFormat) {
    struct Case {
        const char* name;
        int64_t outputFormat;  // -1: left at BGRA
        int64_t profile;       // -1: left at 601
        Rows expected;
    };
    // The value -1 can mean "leave the property alone" because the real values used here are zero
    // or more. The loop then makes no SetProperty call for it, which tests the constructor's
    // defaults and not a value that was set again.
    const Case cases[] = {
        {"constructed", -1, -1, {{1, 1, 1, 0}, {0, -0.33645314f, 1.73244536f, 0}, {1.37070704f, -0.698195338f, 0, 0}}},
        {"709 to BGRA",
         -1,
         1,
         {{1.16438282f, 1.16438282f, 1.16438282f, 0},
          {0, -0.213249996f, 2.11240244f, 0},
          {1.79274213f, -0.532910168f, 0, 0}}},
        {"601 to NV12",
         0,
         -1,
         {{0.298999995f, -0.172585934f, 0.511414051f, 0},
          {0.587000012f, -0.338828117f, -0.428246081f, 0},
          {0.114f, 0.511414051f, -0.0831679702f, 0}}},
        {"709 to NV12",
         0,
         1,
         {{0.18258594f, -0.100644529f, 0.439214855f, 0},
          {0.614230454f, -0.338570327f, -0.398941398f, 0},
          {0.0620078109f, 0.439214855f, -0.0402734391f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = Filter();
        // The profile goes in before the output format, so the later format change has to rebuild
        // the table without losing the profile. In "709 to NV12" the first entry must come out as
        // 46.742 / 256 = 0.18258594; with the profile lost it would be 0.298999995.
        if (c.profile >= 0) {
            ASSERT_EQ(filter->SetProperty(L"ColorProfile", c.profile), neb::NEB_OK);
        }
        if (c.outputFormat >= 0) {
            ASSERT_EQ(filter->SetProperty(L"OutputFormat", c.outputFormat), neb::NEB_OK);
        }
        EXPECT_EQ(CoefficientsOf(*filter), c.expected);
        // A profile change alone is no output format change: "709 to BGRA" gets a new table and
        // still expects zero notifications. The default format on the next line, 2, is BGRA.
        EXPECT_EQ(filter->changes, c.outputFormat >= 0 ? 1 : 0);
        EXPECT_EQ(static_cast<int64_t>(filter->GetOutputFormat()), c.outputFormat >= 0 ? c.outputFormat : int64_t{2});
    }
}

TEST_F(ColorSpaceConversionTest, RefusedOutputFormatChangesNothing) {
    auto filter = Filter();
    // Taken before the refused call, so the test compares the table with its own earlier state and
    // needs no literal values.
    const Rows before = CoefficientsOf(*filter);
    EXPECT_NE(filter->SetProperty(L"OutputFormat", int64_t{3}), neb::NEB_OK);
    EXPECT_EQ(filter->GetOutputFormat(), neb::compute::NEBC_SURFACE_BGRA);
    EXPECT_EQ(CoefficientsOf(*filter), before);
    EXPECT_EQ(filter->changes, 0);
    // The refusal does not stick: the same filter still accepts another property afterwards.
    EXPECT_EQ(filter->SetProperty(L"Skip", true), neb::NEB_OK);
}

// The width is already in texels and is rounded up to a multiple of 8. The height is first halved,
// rounding up, and then rounded up to a multiple of 8. So 1080 rows give 540 pairs and 544 items,
// while 1089 rows give 545 pairs and 552 items. Halving without rounding up would give 544 for
// 1089 rows and lose the last one. The multiple of 8 matches the local size, which must divide the
// global size where work groups have to be uniform.
TEST_F(ColorSpaceConversionTest, WorkSizeCoversEveryRowPair) {
    struct Case {
        int32_t width, height;
        size_t globalX, globalY;
    };
    // 480 texels are a 1920-pixel BGRA row; 17 and 1089 rows keep their odd last row.
    const Case cases[] = {{480, 1080, 480, 544}, {5, 17, 8, 16}, {5, 16, 8, 8}, {272, 1089, 272, 552}, {1, 1, 8, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Zeroed first, so a dimension that GetWorkSize left unwritten would show up as 0 against
        // the expected 1 or 8.
        size_t global[3] = {}, local[3] = {};
        NEBColorSpaceConversion::GetWorkSize(c.width, c.height, global, local);
        EXPECT_EQ(std::vector<size_t>(global, global + 3), (std::vector<size_t>{c.globalX, c.globalY, 1}));
        EXPECT_EQ(std::vector<size_t>(local, local + 3), (std::vector<size_t>{8, 8, 1}));
    }
}

// Covers two kinds of refusal. In the first two cases the input format itself is not taken; in the
// last two both formats are known but no kernel joins them. SetProperty accepts each output format
// here, 4 included, so an impossible pair is found only at Init, when input and output are looked
// at together.
TEST_F(ColorSpaceConversionTest, InitRefusesFormatsWithoutKernel) {
    struct Case {
        NEB_PICTURE_FORMAT input;
        int64_t output;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {neb::NEBPF_RGB, 2, L"Init() - input format is not supported."},
        {neb::NEBPF_YUV420P, 0, L"Init() - input format is not supported."},
        {neb::NEBPF_YUYV422, 2, L"Init() - no kernel converts YUY2 to B8G8R8A8."},
        {neb::NEBPF_NV12, 4, L"Init() - no kernel converts NV12 to YUY2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto filter = Filter(c.input);
        ASSERT_EQ(filter->SetProperty(L"OutputFormat", c.output), neb::NEB_OK);
        EXPECT_EQ(filter->Init(), neb::NEB_NOT_SUPPORTED_ON_PLATFORM);
        // Both kinds of refusal return the same error code, so the trace text is what tells which
        // check refused the filter.
        EXPECT_TRUE(Traced(L"NEBColorSpaceConversion", c.trace));
        NEBCSurface* out = nullptr;
        NEBRefPtr<NEBCSurface> in;
        // A real NV12 surface is passed, so Execute has no null input to object to and its answer
        // can only be about the failed Init. The output pointer must stay null, since a caller
        // would otherwise take it for a surface to release.
        ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, 8, 8, 0, 0, nullptr,
                                                             &in),
                  neb::NEB_OK);
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_NOT_INITIALIZED);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ColorSpaceConversionTest, ExecuteWithoutInputIsRefused) {
    auto filter = Filter();
    // Init has to succeed first. Without it Execute would answer NEB_NOT_INITIALIZED, as in the
    // test above, and the check of the null input would not be reached.
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Traced(L"NEBColorSpaceConversion", L"Execute() - Invalid Param"));
}

// A device whose memory factory can make no buffer; everything else is the real device's.
class NoBufferMemory : public neb::NEBInterfaceImpl<neb::compute::NEBCMemoryFactory> {
public:
    // Keeps a counted reference to the real factory, so the factory lives at least as long as this
    // wrapper, which forwards to it.
    explicit NoBufferMemory(neb::compute::NEBCMemoryFactory* real) : m_real(real) {}
    NEB_ERROR CreateSurfaceFromNative(neb::compute::NEBC_SURFACE_FORMAT format, int32_t count, const cl_mem* images,
                                      const int32_t* heights, const int32_t* vpitches, NEBCSurface** out) override {
        return m_real->CreateSurfaceFromNative(format, count, images, heights, vpitches, out);
    }
    NEB_ERROR CreateSurfaceEx(neb::NEBPictureBufferProvider* provider, neb::compute::NEBC_SURFACE_FORMAT format,
                              neb::compute::NEBC_CHANNEL_TYPE channels, int32_t width, int32_t height, int32_t hpitch,
                              int32_t vpitch, const void* data, NEBCSurface** out) override {
        return m_real->CreateSurfaceEx(provider, format, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR CreateSurface(neb::compute::NEBC_SURFACE_FORMAT format, neb::compute::NEBC_CHANNEL_TYPE channels,
                            int32_t width, int32_t height, int32_t hpitch, int32_t vpitch, const void* data,
                            NEBCSurface** out) override {
        return m_real->CreateSurface(format, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR CreateBufferFromNative(cl_mem buffer, neb::compute::NEBCBuffer** out) override {
        return m_real->CreateBufferFromNative(buffer, out);
    }
    // The one call that is not forwarded. It fails without writing to the out pointer, and its
    // error code is the one the test expects Init to hand on unchanged.
    NEB_ERROR CreateBuffer(uint32_t, const void*, neb::compute::NEBCBuffer**) override { return neb::NEB_OPENCL_FAILED; }
    NEB_ERROR CreatePlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channels, int32_t width,
                          int32_t height, int32_t hpitch, int32_t vpitch, const void* data,
                          neb::compute::NEBCPlane** out) override {
        return m_real->CreatePlane(type, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR OnBufferRelease(neb::compute::NEBCBuffer* buffer) override { return m_real->OnBufferRelease(buffer); }

private:
    NEBRefPtr<neb::compute::NEBCMemoryFactory> m_real;
};

// A device that forwards to the real one except for its memory factory. Kernels, context and queue
// are the real device's, so what differs for a filter built on it is the buffer that cannot be
// made.
class NoBufferDevice : public neb::NEBInterfaceImpl<neb::compute::NEBCDevice> {
public:
    explicit NoBufferDevice(neb::compute::NEBCDevice* real)
        : m_real(real), m_memory(new NoBufferMemory(real->GetMemoryFactory())) {}
    NEB_ERROR Flush() override { return m_real->Flush(); }
    NEB_ERROR Finish() override { return m_real->Finish(); }
    // Hands out the one wrapper made in the constructor, so repeated calls give the same factory.
    // Returning the real device's factory here would let buffer creation succeed and defeat the
    // test.
    NEBRefPtr<neb::compute::NEBCMemoryFactory> GetMemoryFactory() override { return m_memory; }
    NEBRefPtr<neb::compute::NEBCKernelFactory> GetKernelFactory() override { return m_real->GetKernelFactory(); }
    NEB_ERROR GetNativeDevice(cl_device_id* device) override { return m_real->GetNativeDevice(device); }
    NEB_ERROR GetNativeContext(cl_context* context) override { return m_real->GetNativeContext(context); }
    NEB_ERROR GetNativeQueue(cl_command_queue* queue) override { return m_real->GetNativeQueue(queue); }
    bool IsProfilingEnabled() override { return m_real->IsProfilingEnabled(); }
    neb::NEBOpenCLImageFunctions* GetOpenCLImageFunctions() override {
        return m_real->GetOpenCLImageFunctions();
    }

private:
    NEBRefPtr<neb::compute::NEBCDevice> m_real;
    NEBRefPtr<neb::compute::NEBCMemoryFactory> m_memory;
};

// The error of CreateBuffer must come back from Init as it is, and the filter must then count as
// not initialized, so that Execute does not run without its coefficients.
TEST_F(ColorSpaceConversionTest, InitFailsWithoutCoefficientBuffer) {
    NEBRefPtr<neb::compute::NEBCDevice> device(new NoBufferDevice(device_));
    NEBRefPtr<TestConversion> filter(new TestConversion(device, neb::NEBPF_NV12));
    EXPECT_EQ(filter->Init(), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"NEBColorSpaceConversion", L"Init() - Create buffer failed"));
    NEBRefPtr<NEBCSurface> in;
    // The surface comes from the real device and not from the wrapper, so the input itself is
    // sound and the refusal of Execute can be laid to the filter's state.
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                         neb::compute::NEBC_UNSIGNED_INT8, 8, 8, 0, 0, nullptr, &in),
              neb::NEB_OK);
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(in, &out), neb::NEB_NOT_INITIALIZED);
    EXPECT_EQ(out, nullptr);
}

// ---- the kernels against the reference ---------------------------------------------------

// A host picture: BGRA (4 bytes a pixel) or NV12 (luma, then interleaved chroma of the
// rounded-up half size).
struct Picture {
    // Rows are packed with no pitch, and the flag nv12 says which of the vectors are filled. A 17
    // x 9 NV12 picture holds 153 luma bytes and 9 x 5 chroma pairs, 90 bytes; as BGRA it holds 612
    // bytes. A default Picture is empty, which is how Convert reports that it has no result.
    int32_t width = 0, height = 0;
    bool nv12 = true;
    std::vector<uint8_t> y, uv, bgra;
    // Counts chroma pairs, not bytes, so a chroma row is twice this long. A width of 17 gives 9
    // pairs and 18 bytes, one byte more than its luma row.
    int32_t ChromaWidth() const { return (width + 1) / 2; }
    int32_t ChromaHeight() const { return (height + 1) / 2; }
};

// Rounds to the nearest integer before clamping, with halves going away from zero: 254.6 becomes
// 255, and -3.2 becomes -3 and then 0. The limits are long literals because lround returns long
// and std::clamp wants one type for all three arguments.
uint8_t Clamp(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// The tables of the two profiles, in 1/256 units: [profile][output][input].
const double kToRgb[2][3][3] = {
    {{256.0, 0.0, 350.901}, {256.0, -86.132, -178.738}, {256.0, 443.506, 0.0}},
    {{298.082, 0.0, 458.942}, {298.082, -54.592, -136.425}, {298.082, 540.775, 0.0}},
};
// The outputs are Y, U, V and the inputs R, G, B. Each chroma row sums to zero, so grey gives
// exactly 128 once the offset is added. The luma row sums to 256 for profile 0, which takes 255 to
// 255, and to 219.859 for profile 1, which takes 255 to 219, or 235 with its offset of 16. Changed
// entries should keep these sums.
const double kToYuv[2][3][3] = {
    {{76.544, 150.272, 29.184}, {-44.182, -86.74, 130.922}, {130.922, -109.631, -21.291}},
    {{46.742, 157.243, 15.874}, {-25.765, -86.674, 112.439}, {112.439, -102.129, -10.31}},
};

// 601 full range, 709 studio range (luma offset 16).
Picture RefToBgra(const Picture& in, int profile) {
    Picture out{in.width, in.height, false, {}, {}, std::vector<uint8_t>(static_cast<size_t>(in.width) * in.height * 4)};
    // Taken off the luma before the matrix. In profile 1 a luma of 16 gives 0 and 235 gives
    // 298.082 / 256 * 219, which rounds to 255; values outside that range are cut off by Clamp.
    const double offset = profile == 0 ? 0.0 : 16.0;
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            // Index of the chroma pair that the whole 2 x 2 block shares, with no filtering
            // between neighbours. For x = 16, y = 3 in a picture 17 wide it is (1 * 9 + 8) * 2 =
            // 34, with U there and V in the next byte.
            const size_t c = (static_cast<size_t>(y / 2) * in.ChromaWidth() + x / 2) * 2;
            const double yuv[3] = {in.y[static_cast<size_t>(y) * in.width + x] - offset, in.uv[c] - 128.0,
                                   in.uv[c + 1] - 128.0};
            uint8_t* pixel = &out.bgra[(static_cast<size_t>(y) * in.width + x) * 4];
            for (int k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (int j = 0; j < 3; ++j) sum += kToRgb[profile][k][j] / 256.0 * yuv[j];
                // The sums come in the order red, green, blue while the bytes lie blue, green,
                // red, so sum k goes to byte 2 - k.
                pixel[2 - k] = Clamp(sum);
            }
            pixel[3] = 255;
        }
    }
    return out;
}

// Chroma from the mean colour of each 2 x 2 block (its pixels inside the picture).
Picture RefToNv12(const Picture& in, int profile) {
    Picture out{in.width, in.height, true, {}, {}, {}};
    out.y.resize(static_cast<size_t>(in.width) * in.height);
    out.uv.resize(static_cast<size_t>(out.ChromaWidth()) * out.ChromaHeight() * 2);
    const double offset = profile == 0 ? 0.0 : 16.0;
    // Reads channel k with 0 as red and 2 as blue, to match the columns of the table. Alpha is
    // never read, so it has no influence on the NV12 reference.
    auto rgb = [&](int32_t x, int32_t y, int k) { return in.bgra[(static_cast<size_t>(y) * in.width + x) * 4 + 2 - k]; };
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            double sum = offset;
            for (int k = 0; k < 3; ++k) sum += kToYuv[profile][0][k] / 256.0 * rgb(x, y, k);
            out.y[static_cast<size_t>(y) * in.width + x] = Clamp(sum);
        }
    }
    for (int32_t cy = 0; cy < out.ChromaHeight(); ++cy) {
        for (int32_t cx = 0; cx < out.ChromaWidth(); ++cx) {
            double mean[3] = {};
            // Counts the pixels that really lie in the block: 4 inside the picture, 2 on an odd
            // edge and 1 in the corner of a picture odd both ways. It cannot be zero, because the
            // rounded-up chroma size gives each block at least its top left pixel.
            int count = 0;
            for (int32_t y = 2 * cy; y < std::min(2 * cy + 2, in.height); ++y) {
                for (int32_t x = 2 * cx; x < std::min(2 * cx + 2, in.width); ++x, ++count) {
                    for (int k = 0; k < 3; ++k) mean[k] += rgb(x, y, k);
                }
            }
            for (int c = 0; c < 2; ++c) {
                // Starts from 128, the code for no colour. The mean goes in unrounded, so the only
                // rounding is the one in Clamp.
                double sum = 128.0;
                for (int k = 0; k < 3; ++k) sum += kToYuv[profile][1 + c][k] / 256.0 * mean[k] / count;
                out.uv[(static_cast<size_t>(cy) * out.ChromaWidth() + cx) * 2 + c] = Clamp(sum);
            }
        }
    }
    return out;
}

// Smooth colours well inside the gamut of both profiles, so a round trip is not clipped.
Picture Nv12Pattern(int32_t width, int32_t height) {
    Picture p{width, height, true, {}, {}, {}};
    p.y.resize(static_cast<size_t>(width) * height);
    p.uv.resize(static_cast<size_t>(p.ChromaWidth()) * p.ChromaHeight() * 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(70 + (x * 5 + y * 3) % 110);
    // U and V take turns along i, and the two bytes of a pair differ by 7 or by 33, so exchanged
    // chroma channels would not go unnoticed. The values run from 108 to 147, at most 20 away from
    // neutral.
    for (size_t i = 0; i < p.uv.size(); ++i) p.uv[i] = static_cast<uint8_t>(108 + (i * 7) % 40);
    return p;
}

// The colour channels step at different rates and wrap at 256, which gives strong colours and hard
// edges inside the chroma blocks. A kernel that took one pixel in place of the block's mean would
// differ from the reference. Alpha varies too, which matters for the BGRA copy, where it must
// survive.
Picture BgraPattern(int32_t width, int32_t height) {
    Picture p{width, height, false, {}, {}, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &p.bgra[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<uint8_t>((x * 13 + y * 7) % 256);
            pixel[1] = static_cast<uint8_t>((x * 3 + y * 11) % 256);
            pixel[2] = static_cast<uint8_t>((x * 29 + y * 5) % 256);
            pixel[3] = static_cast<uint8_t>(x + y);
        }
    }
    return p;
}

// Different lengths fail the test through the first check, and the loop then stops at the shorter
// vector, so neither is read past its end. The bytes are promoted to int before the subtraction,
// which keeps negative differences from wrapping.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// The chroma a conversion from BGRA can be held to. With an odd width the last chroma pair's
// block has one column outside the picture; the kernels work on whole four-pixel texels and
// cannot tell the picture's edge from its padding, so that pair is left out.
std::vector<uint8_t> ComparableChroma(const Picture& p) {
    if (p.width % 2 == 0) return p.uv;
    std::vector<uint8_t> kept;
    const size_t row = static_cast<size_t>(p.ChromaWidth()) * 2;
    // Drops the last two bytes, one U and one V, of each row. A width of 17 has rows of 18 bytes,
    // of which 16 are kept. Rows are never dropped, so an odd height is compared down to its last
    // chroma row.
    for (size_t start = 0; start + row <= p.uv.size(); start += row)
        kept.insert(kept.end(), p.uv.begin() + start, p.uv.begin() + start + row - 2);
    return kept;
}

// Runs each kernel test with the two groups of OpenCL functions switched on and switched off. The
// reference and the tolerances are the same for both, so the two plane paths are held to the same
// pixels.
class ColorSpaceKernelTest : public ColorSpaceConversionTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The switches are set before the base SetUp makes the device, so the device and what is
        // created from it come up under the chosen setting. Turned round, the device would be made
        // under the earlier one.
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, GetParam());
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        ColorSpaceConversionTest::SetUp();
    }
    // The device goes first, under the setting it was made with. Both switches are then turned on
    // whatever the parameter was, so a run without them does not leave them off for the tests that
    // follow.
    void TearDown() override {
        ColorSpaceConversionTest::TearDown();
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }

    // The rows at the plane's pitch, `padding` right of them.
    static void Put(neb::compute::NEBCPlane* plane, const std::vector<uint8_t>& rows, int32_t rowBytes,
                    uint8_t padding = 0) {
        ASSERT_NE(plane, nullptr);
        const int32_t pitch = plane->GetHPitch(), height = static_cast<int32_t>(rows.size()) / rowBytes;
        // Covers the whole plane, pitch times height, and starts out filled with the padding
        // value. The picture rows are then laid over it, so the padding stays in what lies right
        // of them and in any rows below them.
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight(), padding);
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(rows.begin() + static_cast<size_t>(y) * rowBytes, rowBytes, bytes.begin() + static_cast<size_t>(y) * pitch);
        ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    }
    static std::vector<uint8_t> Get(neb::compute::NEBCPlane* plane, int32_t rowBytes, int32_t height) {
        std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * height);
        if (!plane) {
            // ADD_FAILURE and not ASSERT, because a fatal assertion can only be used in a function
            // that returns void. The caller gets zeroed rows of the size it asked for and can go
            // on comparing.
            ADD_FAILURE() << "no plane";
            return rows;
        }
        const int32_t pitch = plane->GetHPitch();
        // Reads the plane with its padding and keeps the first rowBytes bytes of each row, so
        // pictures compare equal whatever pitch their planes have.
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(bytes.begin() + static_cast<size_t>(y) * pitch, rowBytes, rows.begin() + static_cast<size_t>(y) * rowBytes);
        return rows;
    }

    // The pitches are passed as zero and read back from the plane in Put, so no test depends on a
    // certain alignment. The padding value is used for NV12 planes only. An empty reference comes
    // back when the surface cannot be made.
    NEBRefPtr<NEBCSurface> Upload(const Picture& p, uint8_t padding = 0) {
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateSurface(
                      p.nv12 ? neb::compute::NEBC_SURFACE_NV12 : neb::compute::NEBC_SURFACE_BGRA,
                      neb::compute::NEBC_UNSIGNED_INT8, p.width, p.height, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        if (!surface) return surface;
        if (p.nv12) {
            Put(surface->GetPlane(neb::compute::NEBC_PLANE_Y), p.y, p.width, padding);
            Put(surface->GetPlane(neb::compute::NEBC_PLANE_UV), p.uv, p.ChromaWidth() * 2, padding);
        } else {
            Put(surface->GetPlane(neb::compute::NEBC_PLANE_BGRA), p.bgra, p.width * 4);
        }
        return surface;
    }
    Picture Download(NEBCSurface* surface, int32_t width, int32_t height) {
        // The conversion is queued on the device, so the queue is finished before the planes are
        // read. The format is taken from the surface itself, while the size comes from the caller,
        // since a plane may be larger than the picture in it.
        device_->Finish();
        Picture p{width, height, surface->GetFormat() == neb::compute::NEBC_SURFACE_NV12, {}, {}, {}};
        if (p.nv12) {
            p.y = Get(surface->GetPlane(neb::compute::NEBC_PLANE_Y), width, height);
            p.uv = Get(surface->GetPlane(neb::compute::NEBC_PLANE_UV), p.ChromaWidth() * 2, p.ChromaHeight());
        } else {
            p.bgra = Get(surface->GetPlane(neb::compute::NEBC_PLANE_BGRA), width * 4, height);
        }
        return p;
    }
    // Runs a fresh filter over `in`.
    Picture Convert(const Picture& in, int64_t outputFormat, int64_t profile) {
        // Both properties are set before Init, so Init already sees the pair of formats it has to
        // find a kernel for.
        auto filter = Filter(in.nv12 ? neb::NEBPF_NV12 : neb::NEBPF_BGRA);
        EXPECT_EQ(filter->SetProperty(L"OutputFormat", outputFormat), neb::NEB_OK);
        EXPECT_EQ(filter->SetProperty(L"ColorProfile", profile), neb::NEB_OK);
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        // Held in a local reference until the function returns, so the source outlives the queued
        // work that Download waits for.
        NEBRefPtr<NEBCSurface> source = Upload(in);
        NEBRefPtr<NEBCSurface> result;
        EXPECT_EQ(filter->Execute(source, &result), neb::NEB_OK);
        if (!result) return Picture{};
        EXPECT_EQ(result->GetFormat(), outputFormat);
        // The result must be a surface of its own even when input and output formats are equal;
        // handing the input back would pass a comparison of bytes.
        EXPECT_NE(static_cast<NEBCSurface*>(result), static_cast<NEBCSurface*>(source));
        return Download(result, in.width, in.height);
    }
};

struct Size {
    int32_t width, height;
};
// Odd widths and heights, widths that are no multiple of four, and pictures of 16k + 1 rows.
const Size kSizes[] = {{16, 8}, {20, 17}, {36, 33}, {18, 11}, {17, 9}};

TEST_P(ColorSpaceKernelTest, Nv12ToBgraMatchesTheReference) {
    for (const auto& size : kSizes) {
        for (int profile : {0, 1}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " profile " +
                         std::to_string(profile));
            const Picture in = Nv12Pattern(size.width, size.height);
            const Picture out = Convert(in, neb::compute::NEBC_SURFACE_BGRA, profile);
            // Allows one code of difference for rounding in the kernel. The way back below starts
            // from the kernel's own output, so the rounding of both directions adds up and two
            // codes are allowed there. Chroma survives the trip because the four pixels of a block
            // were made from one pair, and their mean leads back to it.
            EXPECT_LE(MaxDifference(out.bgra, RefToBgra(in, profile).bgra), 1);
            // The round trip comes back close.
            const Picture back = Convert(out, neb::compute::NEBC_SURFACE_NV12, profile);
            EXPECT_LE(MaxDifference(back.y, in.y), 2);
            EXPECT_LE(MaxDifference(ComparableChroma(back), ComparableChroma(in)), 2);
        }
    }
}

TEST_P(ColorSpaceKernelTest, BgraToNv12MatchesTheReference) {
    for (const auto& size : kSizes) {
        for (int profile : {0, 1}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " profile " +
                         std::to_string(profile));
            const Picture in = BgraPattern(size.width, size.height);
            const Picture out = Convert(in, neb::compute::NEBC_SURFACE_NV12, profile);
            const Picture ref = RefToNv12(in, profile);
            EXPECT_LE(MaxDifference(out.y, ref.y), 1);
            EXPECT_LE(MaxDifference(ComparableChroma(out), ComparableChroma(ref)), 1);
        }
    }
}

// No tolerance and no cut chroma column here, even for odd widths: a copy does no averaging, so
// the last pair is as exact as the others. Alpha is compared as well, unlike a conversion from
// NV12, which sets it to 255.
TEST_P(ColorSpaceKernelTest, SameFormatKernelsCopyExactly) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Picture nv12 = Nv12Pattern(size.width, size.height);
        const Picture nv12Out = Convert(nv12, neb::compute::NEBC_SURFACE_NV12, 1);
        EXPECT_EQ(nv12Out.y, nv12.y);
        EXPECT_EQ(nv12Out.uv, nv12.uv);
        const Picture bgra = BgraPattern(size.width, size.height);
        EXPECT_EQ(Convert(bgra, neb::compute::NEBC_SURFACE_BGRA, 0).bgra, bgra.bgra);
    }
}

// At 1:1 the converter's NV12 to BGRA agrees with the blit's bilinear one where their matrices are
// the same: profile 601 with the blit's dynamic range 1, profile 709 with its range 2. Every luma
// code is met under a few flat chromas: the blit filters chroma where the converter takes each
// pixel's pair, which only flat chroma makes the same.
TEST_P(ColorSpaceKernelTest, Nv12ToBgraAgreesWithTheBlit) {
    const int32_t width = 32, height = 16;
    neb::BltKernelsGPU blit(device_, nullptr);
    ASSERT_EQ(blit.Init(), neb::NEB_OK);
    const neb::NEBFloatRect rect(width, height);
    const struct {
        int64_t profile;
        int32_t range;
    } pairs[] = {{0, 1}, {1, 2}};
    const uint8_t chromas[][2] = {{128, 128}, {90, 170}, {200, 60}, {16, 240}};
    for (const auto& pair : pairs) {
        for (const auto& chroma : chromas) {
            SCOPED_TRACE(testing::Message() << "profile " << pair.profile << " chroma " << int(chroma[0]) << ","
                                            << int(chroma[1]));
            Picture in = Nv12Pattern(width, height);
            // The cast wraps at 256, so the 512 luma bytes of a 32 x 16 picture run through each
            // code from 0 to 255 twice.
            for (size_t i = 0; i < in.y.size(); ++i) in.y[i] = static_cast<uint8_t>(i);
            for (size_t i = 0; i < in.uv.size(); ++i) in.uv[i] = chroma[i % 2];
            const Picture converted = Convert(in, neb::compute::NEBC_SURFACE_BGRA, pair.profile);
            NEBRefPtr<NEBCSurface> source = Upload(in);
            neb::BltOutputSurface out;
            ASSERT_EQ(out.Create(width, height, neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_UNSIGNED_INT8,
                                 device_, 0, nullptr),
                      neb::NEB_OK);
            // Starts from the default record and changes only the range, so the blit applies no
            // other adjustment that could separate the two results.
            neb::BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
            record.dynamicRange = pair.range;
            ASSERT_EQ(blit.Blt(source, &out, &rect, &rect, neb::BLT_SCALING_BILINEAR, 0, &record), neb::NEB_OK);
            device_->Finish();
            // Compares four bytes a pixel, so the two paths have to agree on alpha as well as on
            // colour.
            EXPECT_LE(MaxDifference(converted.bgra, Get(out.m_pSurface->GetPlane(0), width * 4, height)), 1);
        }
    }
    // The queue is emptied before the blit kernels are torn down, so none is still in use when
    // Terminate runs.
    device_->Finish();
    blit.Terminate();
}

// A picture's rows may end inside their last four-byte texel, whose rest is row padding holding
// whatever the memory held. The output is a picture as wide as the input's, and none of it comes
// from the padding: with other padding the output plane is the same, every byte of its rows.
TEST_P(ColorSpaceKernelTest, RowPaddingIsNeverReadAsPicture) {
    // Each width leaves a remainder of 2 when divided by 4: 178 is 44 whole texels and two bytes.
    // The last luma texel is thus half picture and half padding, the place where a kernel could
    // pick padding up.
    for (const auto& size : {Size{178, 146}, Size{22, 18}, Size{18, 11}}) {
        for (const int64_t format : {neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_SURFACE_NV12}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " to format " +
                         std::to_string(format));
            const Picture in = Nv12Pattern(size.width, size.height);
            std::vector<uint8_t> planes[2];
            // The two extreme byte values make a leak from the padding as large as it can be. The
            // rest of the input is identical, so a difference between the two outputs can only
            // stem from the padding.
            for (const uint8_t padding : {0, 255}) {
                auto filter = Filter(neb::NEBPF_NV12);
                ASSERT_EQ(filter->SetProperty(L"OutputFormat", format), neb::NEB_OK);
                ASSERT_EQ(filter->Init(), neb::NEB_OK);
                NEBRefPtr<NEBCSurface> result;
                ASSERT_EQ(filter->Execute(Upload(in, padding), &result), neb::NEB_OK);
                ASSERT_TRUE(result);
                neb::NEBInterface* held = nullptr;
                ASSERT_EQ(result->GetPictureBuffer(&held), neb::NEB_OK);
                const NEBRefPtr<neb::NEBPictureBuffer> picture(held);
                // The raw pointer came with a reference of its own, which is given back here; the
                // reference pointer made just before keeps the picture alive.
                held->Release();
                ASSERT_TRUE(picture);
                // The picture must report the true width, 178, and not the 180 pixels that its
                // whole texels cover.
                EXPECT_EQ(picture->GetWidth(), size.width);
                device_->Finish();
                // BGRA output has no padding of its own: its whole rows are picture.
                const NEBRefPtr<neb::compute::NEBCPlane> first = result->GetPlane(static_cast<int32_t>(0));
                // For BGRA the row is as long as the plane is wide, so pixels beyond the picture's
                // width would be compared too. For NV12 it stops at the picture's width, as the
                // output's own padding may hold anything.
                const int32_t rowBytes = format == neb::compute::NEBC_SURFACE_BGRA ? first->GetWidth() * 4 : size.width;
                planes[padding ? 1 : 0] = Get(first, rowBytes, size.height);
            }
            EXPECT_EQ(MaxDifference(planes[0], planes[1]), 0);
        }
    }
}

// A new output format after Init takes effect at the next Execute, kernel and arguments alike;
// the input frame is left as it was.
TEST_P(ColorSpaceKernelTest, OutputFormatChangedAfterInitChoosesTheKernelAgain) {
    const Picture in = Nv12Pattern(20, 9);
    auto filter = Filter(neb::NEBPF_NV12);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    // Init has already run for BGRA, the default, and is not called again. Execute has to notice
    // the change by itself; with the earlier kernel still in use the result would not be an NV12
    // copy of the input.
    ASSERT_EQ(filter->SetProperty(L"OutputFormat", int64_t{0}), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> source = Upload(in);
    NEBRefPtr<NEBCSurface> result;
    ASSERT_EQ(filter->Execute(source, &result), neb::NEB_OK);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetFormat(), neb::compute::NEBC_SURFACE_NV12);
    const Picture out = Download(result, in.width, in.height);
    EXPECT_EQ(out.y, in.y);
    EXPECT_EQ(out.uv, in.uv);
    const Picture kept = Download(source, in.width, in.height);
    EXPECT_EQ(kept.y, in.y);
    EXPECT_EQ(kept.uv, in.uv);
}

// Runs the whole set twice and names the runs Shared for true and Copied for false, so a failure
// shows at once which plane path it belongs to.
INSTANTIATE_TEST_SUITE_P(Views, ColorSpaceKernelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shared" : "Copied"; });

}  // namespace
