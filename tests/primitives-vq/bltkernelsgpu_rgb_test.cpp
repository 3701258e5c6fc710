// The OpenCL blit holder's BGRA outputs: NV12 to BGRA for every scaling type, dynamic range and
// rotation, and BGRA to BGRA, against the CPU reference; exact copies, flat fields, guard bytes,
// image quality, and the copying path of the destination view.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BLT/bltcolormatrices.h"
#include "blt_test_support.h"
#include "compat_opencl.h"

namespace {

using blttest::Compare;
using blttest::Pattern;
using neb::BltColorAdjustment;
using neb::BltOutputSurface;
using neb::NEBFloatRect;
using neb_test::RefNV12;
using neb_test::RefPlane;

const char* TypeName(int type) {
    static const char* names[] = {"bilinear", "bicubic", "lanczos", "adaptive"};
    return names[type];
}

// The full-row tables of a table-driven type (1 bicubic, 2 Lanczos, 3 adaptive) and its phases.
struct Tables {
    Tables(int type, const NEBFloatRect& srcRect, const NEBFloatRect& dstRect) {
        std::vector<float> table(1032);
        if (type == 1) neb::GenerateBicubicTables(table.data());
        if (type == 2) neb::GenerateLanczosTables(&srcRect, &dstRect, table.data());
        if (type == 3) {
            neb::GenerateAdaptiveTables(table.data(), dstRect.GetWidth() / srcRect.GetWidth(),
                                        dstRect.GetHeight() / srcRect.GetHeight());
            h = neb_test::ExpandHalfTable(table.data(), 4, 16);
            v = neb_test::ExpandHalfTable(table.data() + 36, 4, 16);
            phases = 16;
        } else {
            h.assign(table.begin(), table.begin() + 512);
            v.assign(table.begin() + 516, table.begin() + 516 + 512);
        }
    }
    std::vector<float> h, v;
    int32_t phases = 128;
};

// Matrix A of a record whose range is set.
std::vector<float> MatrixA(const BltColorAdjustment& record) {
    neb::BltYuvToRgbTriples triples;
    EXPECT_EQ(neb::BuildYuvToRgbMatrix(record, &triples), neb::NEB_OK);
    std::vector<float> a(12);
    neb::ToMatrix3x4(triples, a.data());
    return a;
}

RefPlane ReferenceNV12ToRGB(const RefNV12& src, const NEBFloatRect& srcRect, int32_t width, int32_t height,
                            const NEBFloatRect& dstRect, int type, int32_t rotation, const BltColorAdjustment& record,
                            uint8_t guard) {
    RefPlane out(width, height, 4, guard);
    const std::vector<float> a = MatrixA(record);
    if (type == 0) {
        neb_test::RefNV12ToRGBLinear(src, srcRect, out, dstRect, rotation, a.data(), record.gamma);
    } else {
        const Tables t(type, srcRect, dstRect);
        neb_test::RefNV12ToRGBTable(src, srcRect, out, dstRect, rotation, t.h.data(), t.v.data(), t.phases, a.data(),
                                    record.gamma);
    }
    return out;
}

class BltKernelsRgbTest : public blttest::BltGpuTest {
protected:
    void SetUp() override {
        BltGpuTest::SetUp();
        kernels_.reset(new neb::BltKernelsGPU(device_, nullptr));
        ASSERT_EQ(kernels_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        if (device_) device_->Finish();
        kernels_.reset();
        BltGpuTest::TearDown();
    }
    neb::NEBRefPtr<neb::compute::NEBCSurface> SourceBGRA(const RefPlane& picture) {
        neb::NEBRefPtr<neb::compute::NEBCSurface> surface;
        EXPECT_EQ(memory_->CreateSurface(neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_UNSIGNED_INT8,
                                         picture.width, picture.height, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        if (surface) Upload(surface->GetPlane(0), picture);
        return surface;
    }
    void DestinationBGRA(BltOutputSurface* out, int32_t width, int32_t height, uint8_t guard = 0x55) {
        ASSERT_EQ(out->Create(width, height, neb::compute::NEBC_SURFACE_BGRA, neb::compute::NEBC_UNSIGNED_INT8, device_,
                              0, nullptr),
                  neb::NEB_OK);
        Upload(out->m_pSurface->GetPlane(0), RefPlane(width, height, 4, guard));
    }
    RefPlane ReadBGRA(BltOutputSurface* out) {
        device_->Finish();
        return Download(out->m_pSurface->GetPlane(0), out->GetWidth(), out->GetHeight(), 4);
    }
    // Within one code (two with gamma) per channel, mean within 0.1, alpha 255 where written.
    static void ExpectClose(const RefPlane& got, const RefPlane& want, int allowed = 1) {
        const blttest::Difference d = Compare(got, want);
        EXPECT_LE(d.max, allowed);
        EXPECT_LE(d.mean, 0.1);
    }
    // Alpha 255 where a pixel's centre lies inside `rect`, the guard elsewhere.
    static void ExpectWrittenInside(const RefPlane& out, const NEBFloatRect& rect, uint8_t guard) {
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x) {
                const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
                const bool inside =
                    cx >= rect.GetLeft() && cx < rect.GetRight() && cy >= rect.GetTop() && cy < rect.GetBottom();
                EXPECT_EQ(out.At(x, y, 3), inside ? 255 : guard) << x << "," << y;
            }
    }

    std::unique_ptr<neb::BltKernelsGPU> kernels_;
};

TEST_F(BltKernelsRgbTest, Nv12ToBgraMatchesTheReferenceForEveryTypeRangeAndRotation) {
    const RefNV12 picture = Pattern(64, 48);
    const auto src = Source(picture);
    ASSERT_TRUE(src);
    const NEBFloatRect srcRect(64, 48), dstRect(4, 2, 44, 34);
    for (int type = 0; type < 4; ++type) {
        for (int32_t range = 0; range < 4; ++range) {
            for (int32_t rotation : {0, 90, 180, 270}) {
                SCOPED_TRACE(testing::Message() << TypeName(type) << " range " << range << " rotation " << rotation);
                BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
                record.dynamicRange = range;
                BltOutputSurface dst;
                DestinationBGRA(&dst, 48, 36);
                ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, type, rotation, &record), neb::NEB_OK);
                ExpectClose(ReadBGRA(&dst),
                            ReferenceNV12ToRGB(picture, srcRect, 48, 36, dstRect, type, rotation, record, 0x55));
            }
        }
    }
}

// A picture's rows may end inside their last four-byte texel, whose rest is row padding holding
// whatever the memory held. Every type reads a position right of the picture as its last pixel or
// U,V pair: a flat picture comes out as one colour whatever its padding holds, and a pattern comes
// out the same with padding 0 and 255 and matches the reference, which knows no padding. The
// kernels' texture transform spans the planes' whole texels (180 samples for 178) where the
// reference's spans the picture: positions differ by float rounding, which may tip a table phase
// or a nearest pair anywhere in the picture, hence two codes.
TEST_F(BltKernelsRgbTest, RowPaddingIsNeverReadAsPicture) {
    for (const blttest::EdgeCase& c : blttest::EdgeCases()) {
        const NEBFloatRect srcRect(c.srcWidth, c.srcHeight), dstRect(c.width, c.height);
        const RefNV12 flat = blttest::Flat(c.srcWidth, c.srcHeight), pattern = Pattern(c.srcWidth, c.srcHeight, 3);
        BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
        record.dynamicRange = neb::BltKernels::DeduceDynamicRange(c.width, c.height);
        const std::vector<float> a = MatrixA(record);
        const auto rgb = neb_test::RefYuvToRgb(a.data(), 1.0f, blttest::kFlatY, blttest::kFlatU, blttest::kFlatV);
        RefPlane flatOut(c.width, c.height, 4, 255);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                for (int32_t ch = 0; ch < 3; ++ch) flatOut.At(x, y, ch) = neb_test::RoundCode(rgb[2 - ch]);
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(c.Name() + " " + TypeName(type));
            auto blit = [&](const RefNV12& picture, uint8_t padding) {
                BltOutputSurface dst;
                DestinationBGRA(&dst, c.width, c.height);
                EXPECT_EQ(kernels_->Blt(Source(picture, padding), &dst, &srcRect, &dstRect, type, c.rotation, nullptr),
                          neb::NEB_OK);
                return ReadBGRA(&dst);
            };
            for (const uint8_t padding : {0, 255}) {
                SCOPED_TRACE(testing::Message() << "flat, padding " << int(padding));
                EXPECT_LE(Compare(blit(flat, padding), flatOut).max, 2);
            }
            const RefPlane low = blit(pattern, 0), high = blit(pattern, 255);
            EXPECT_EQ(Compare(low, high).max, 0) << "with other padding";
            ExpectClose(high,
                        ReferenceNV12ToRGB(pattern, srcRect, c.width, c.height, dstRect, type, c.rotation, record, 0x55),
                        2);
        }
    }
}

TEST_F(BltKernelsRgbTest, Nv12ToBgraColourSettingsMatchTheReference) {
    const RefNV12 picture = Pattern(64, 32, 3);
    const auto src = Source(picture);
    const NEBFloatRect rect(64, 32);
    struct Case {
        const char* name;
        BltColorAdjustment record;
        int allowed;
    };
    const Case cases[] = {
        {"brightness", {30.0f, 1.0f, 0.0f, 1.0f, 1.0f, 2}, 1},
        {"contrast and saturation", {0.0f, 1.4f, 0.0f, 0.6f, 1.0f, 3}, 1},
        {"hue", {0.0f, 1.0f, -25.0f, 1.0f, 1.0f, 0}, 1},
        {"gamma", {0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 1}, 2},
    };
    for (const Case& c : cases) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << TypeName(type));
            BltOutputSurface dst;
            DestinationBGRA(&dst, 48, 24);
            const NEBFloatRect dstRect(48, 24);
            ASSERT_EQ(kernels_->Blt(src, &dst, &rect, &dstRect, type, 0, &c.record), neb::NEB_OK);
            ExpectClose(ReadBGRA(&dst), ReferenceNV12ToRGB(picture, rect, 48, 24, dstRect, type, 0, c.record, 0x55),
                        c.allowed);
        }
    }
}

TEST_F(BltKernelsRgbTest, BilinearAtOneToOneMatchesTheReferenceExactly) {
    const RefNV12 picture = Pattern(64, 32, 5);
    const NEBFloatRect rect(64, 32);
    BltOutputSurface dst;
    DestinationBGRA(&dst, 64, 32);
    ASSERT_EQ(kernels_->Blt(Source(picture), &dst, &rect, &rect, 0, 0, nullptr), neb::NEB_OK);
    BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
    record.dynamicRange = neb::BltKernels::DeduceDynamicRange(64, 32);
    EXPECT_EQ(Compare(ReadBGRA(&dst), ReferenceNV12ToRGB(picture, rect, 64, 32, rect, 0, 0, record, 0x55)).max, 0);
}

TEST_F(BltKernelsRgbTest, FlatFieldsStayFlat) {
    const RefNV12 picture(48, 32, 90, 150);
    const auto src = Source(picture);
    const NEBFloatRect srcRect(48, 32), dstRect(70, 50);
    for (int type = 0; type < 4; ++type) {
        for (int32_t rotation : {0, 90}) {
            SCOPED_TRACE(testing::Message() << TypeName(type) << " rotation " << rotation);
            BltOutputSurface dst;
            DestinationBGRA(&dst, 70, 50);
            ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, type, rotation, nullptr), neb::NEB_OK);
            const RefPlane out = ReadBGRA(&dst);
            for (int32_t c = 0; c < 4; ++c) {
                int lo = 255, hi = 0;
                for (int32_t y = 0; y < 50; ++y)
                    for (int32_t x = 0; x < 70; ++x) {
                        lo = std::min<int>(lo, out.At(x, y, c));
                        hi = std::max<int>(hi, out.At(x, y, c));
                    }
                EXPECT_EQ(lo, hi) << "channel " << c;
                if (c == 3) {
                    EXPECT_EQ(lo, 255);
                }
            }
        }
    }
}

// In dynamic range 1 a grey picture converts to R = G = B = Y: the NV12 paths' smooth pattern
// test holds per channel.
TEST_F(BltKernelsRgbTest, EveryTypeScalesAGreyPatternAboveFortyFiveDecibels) {
    const double kPi = 3.14159265358979;
    auto pattern = [&](double x, double y) {
        return 128.0 + 60.0 * std::sin(2 * kPi * x / 24.0) * std::cos(2 * kPi * y / 24.0);
    };
    RefNV12 picture(1920, 1080);
    for (int32_t y = 0; y < 1080; ++y)
        for (int32_t x = 0; x < 1920; ++x) picture.y.At(x, y) = static_cast<uint8_t>(std::lround(pattern(x, y)));
    const auto src = Source(picture);
    BltColorAdjustment record = neb::kDefaultBltColorAdjustment;
    record.dynamicRange = 1;
    const NEBFloatRect srcRect(1920, 1080), dstRect(1280, 720);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        DestinationBGRA(&dst, 1280, 720);
        ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, type, 0, &record), neb::NEB_OK);
        const RefPlane out = ReadBGRA(&dst);
        for (int32_t c = 0; c < 3; ++c) {
            double squared = 0.0;
            for (int32_t y = 0; y < 720; ++y)
                for (int32_t x = 0; x < 1280; ++x) {
                    const double e = out.At(x, y, c) - pattern((x + 0.5) * 1.5 - 0.5, (y + 0.5) * 1.5 - 0.5);
                    squared += e * e;
                }
            EXPECT_GE(10.0 * std::log10(255.0 * 255.0 / (squared / (1280.0 * 720.0))), 45.0) << "channel " << c;
        }
    }
}

// A pixel is written when its centre lies inside the rectangle: whole, fractional, narrower than
// a work item's four pixels, and without any pixel centre (nothing written).
TEST_F(BltKernelsRgbTest, WritesOnlyInsideTheDestinationRectangle) {
    const RefNV12 picture = Pattern(32, 32);
    const NEBFloatRect srcRect(32, 32);
    const NEBFloatRect rects[] = {{5, 3, 21, 17}, {5.6f, 3.2f, 20.4f, 16.5f}, {9, 3, 11, 17}, {5.6f, 3, 6.4f, 17}};
    for (const NEBFloatRect& dstRect : rects) {
        for (int type = 0; type < 2; ++type) {
            SCOPED_TRACE(testing::Message() << TypeName(type) << " " << dstRect.GetLeft() << "," << dstRect.GetTop()
                                            << "," << dstRect.GetRight() << "," << dstRect.GetBottom());
            BltOutputSurface dst;
            DestinationBGRA(&dst, 30, 20, 0x33);
            ASSERT_EQ(kernels_->Blt(Source(picture), &dst, &srcRect, &dstRect, type, 90, nullptr), neb::NEB_OK);
            ExpectWrittenInside(ReadBGRA(&dst), dstRect, 0x33);
        }
    }
}

// BGRA to BGRA, on the sharing path and where the destination view is a copy.
class BltKernelsRgbToRgbTest : public BltKernelsRgbTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, GetParam());
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, GetParam());
        BltKernelsRgbTest::SetUp();
    }
    void TearDown() override {
        BltKernelsRgbTest::TearDown();
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
    }
};

INSTANTIATE_TEST_SUITE_P(Functions, BltKernelsRgbToRgbTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sharing" : "Copying"; });

TEST_P(BltKernelsRgbToRgbTest, MatchesTheReference) {
    RefPlane picture(40, 30, 4);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int32_t c = 0; c < 4; ++c)
                picture.At(x, y, c) = static_cast<uint8_t>(128 + 100 * std::sin(0.3 * x + 0.2 * y + c));
    const auto src = SourceBGRA(picture);
    ASSERT_TRUE(src);
    const NEBFloatRect srcRect(2, 2, 38, 28), dstRect(1, 1, 57, 41);
    for (int type = 1; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        DestinationBGRA(&dst, 60, 44);
        ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, type, 90, nullptr), neb::NEB_OK);
        RefPlane expected(60, 44, 4, 0x55);
        const Tables t(type, srcRect, dstRect);
        neb_test::RefRGBToRGBTable(picture, srcRect, expected, dstRect, t.h.data(), t.v.data(), t.phases);
        ExpectClose(ReadBGRA(&dst), expected);
    }
    // No bilinear for BGRA; Auto is bicubic.
    BltOutputSurface dst;
    DestinationBGRA(&dst, 60, 44);
    EXPECT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, 0, 0, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, -1, 0, nullptr), neb::NEB_OK);
    EXPECT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, 4, 0, nullptr), neb::NEB_INVALID_PARAM);
}

}  // namespace

// The BGRA table pass stores unconditionally, each work item clamped into the pixels it writes: a
// pixel is written when its centre lies inside the rectangle (whole, fractional, narrower than a
// work group, none at all), on the sharing path and where the destination view is a copy.
TEST_P(BltKernelsRgbToRgbTest, WritesOnlyInsideTheDestinationRectangle) {
    RefPlane picture(24, 24, 4, 0x80);
    const auto src = SourceBGRA(picture);
    ASSERT_TRUE(src);
    const NEBFloatRect srcRect(24, 24);
    const NEBFloatRect rects[] = {{5, 3, 21, 17}, {5.6f, 3.2f, 20.4f, 16.5f}, {9, 3, 11, 17}, {5.6f, 3, 6.4f, 17}};
    for (const NEBFloatRect& dstRect : rects) {
        SCOPED_TRACE(testing::Message() << dstRect.GetLeft() << "," << dstRect.GetTop() << "," << dstRect.GetRight()
                                        << "," << dstRect.GetBottom());
        BltOutputSurface dst;
        DestinationBGRA(&dst, 30, 20, 0x33);
        ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, 1, 0, nullptr), neb::NEB_OK);
        ExpectWrittenInside(ReadBGRA(&dst), dstRect, 0x33);
    }
}
