// The OpenCL blit holder: the NV12 passes against the CPU reference, exact copies and
// rotations, guard bytes, image quality, and the tables, matrices and launches behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BLT/bltcolormatrices.h"
#include "blt_test_support.h"

namespace {

using blttest::Compare;
using blttest::Pattern;
using neb::BltColorAdjustment;
using neb::BltOutputSurface;
using neb::NEBFloatRect;
using neb_test::RefNV12;

// The holder with its tables, matrices and kernels in reach.
class TestKernels : public neb::BltKernelsGPU {
public:
    using BltKernelsGPU::BicubicKernel;
    using BltKernelsGPU::BltKernelsGPU;
    using BltKernelsGPU::m_pCoefficientsAdaptive;
    using BltKernelsGPU::m_pCoefficientsBicubic;
    using BltKernelsGPU::m_pCoefficientsLanczos;
    using BltKernelsGPU::m_pKernelBlitNV12toNV12BicubicY;
    using BltKernelsGPU::m_pKernelBlitNV12toNV12BicubicYUpscale;
    using BltKernelsGPU::m_pKernelBlitNV12toNV12LinearUV;
    using BltKernelsGPU::m_pKernelBlitNV12toNV12LinearY;
    using BltKernelsGPU::m_pYuvToRgbMatrix;
};

// The index is the scaling type as Blt and Reference take it, so the order here must follow those
// numbers. There is no range check: callers pass 0 to 3.
const char* TypeName(int type) {
    static const char* names[] = {"bilinear", "bicubic", "lanczos", "adaptive"};
    return names[type];
}

// The reference of one scaling type: the luma table pass or bilinear, chroma always bilinear.
// Only bilinear turns the picture; the table types leave the rotation aside.
RefNV12 Reference(const RefNV12& src, const NEBFloatRect& srcRect, int32_t width, int32_t height,
                  const NEBFloatRect& dstRect, int type, int32_t rotation = 0, uint8_t guard = 0x55) {
    // Both planes start out filled with the guard value and only the destination rectangle is
    // painted over. Comparing whole planes therefore also checks that the kernels leave the
    // surroundings alone.
    RefNV12 out(width, height, guard, guard);
    std::vector<float> h, v;
    if (type != 0) rotation = 0;
    if (type == 0) {
        neb_test::RefLinear(src.y, srcRect, out.y, dstRect, rotation);
    } else {
        // 1032 floats hold two tables of 516, the horizontal one first. Bicubic weights depend on
        // no size, Lanczos takes both rectangles, and adaptive takes the two scale factors.
        std::vector<float> table(1032);
        if (type == 1) neb::GenerateBicubicTables(table.data());
        if (type == 2) neb::GenerateLanczosTables(&srcRect, &dstRect, table.data());
        if (type == 3) {
            // The factors are destination over source, so 1920 to 1280 passes 0.667 and an upscale
            // passes more than 1.
            neb::GenerateAdaptiveTables(table.data(), dstRect.GetWidth() / srcRect.GetWidth(),
                                        dstRect.GetHeight() / srcRect.GetHeight());
            // The adaptive generator stores half tables, which are expanded to 16 phases of 4 taps
            // before use. The vertical half starts at float 36, which leaves the horizontal one 9
            // rows of 4 taps, enough for phases 0 to 8.
            h = neb_test::ExpandHalfTable(table.data(), 4, 16);
            v = neb_test::ExpandHalfTable(table.data() + 36, 4, 16);
        } else {
            // 128 phases of 4 taps make 512 floats. The vertical table starts at 516 and not at
            // 512, so one row of 4 floats lies between the two ranges and is not used here.
            h.assign(table.begin(), table.begin() + 512);
            v.assign(table.begin() + 516, table.begin() + 516 + 512);
        }
        // The phase count must agree with how h and v were filled above: 16 rows for adaptive, 128
        // for bicubic and Lanczos. A wrong count would index the wrong rows.
        neb_test::RefTable(src.y, srcRect, out.y, dstRect, h.data(), v.data(), 4, type == 3 ? 16 : 128);
    }
    // Chroma has half the luma resolution in both directions, so copies of the rectangles are
    // halved: (102, 54, 1702, 1004) becomes (51, 27, 851, 502). The originals have served the luma
    // pass and stay as they are.
    NEBFloatRect s = srcRect, d = dstRect;
    s.Scale(0.5f, 0.5f);
    d.Scale(0.5f, 0.5f);
    neb_test::RefLinear(src.uv, s, out.uv, d, rotation);
    return out;
}

// Each test gets its own kernel holder. That lets tests wrap kernels or overwrite coefficient
// tables in place without affecting the next test.
class BltKernelsGPUTest : public blttest::BltGpuTest {
protected:
    // The base fixture goes first because the holder is built on its device_. A failed Init is
    // fatal, so the test body does not run on a half-built holder.
    void SetUp() override {
        BltGpuTest::SetUp();
        kernels_.reset(new TestKernels(device_, nullptr));
        ASSERT_EQ(kernels_->Init(), neb::NEB_OK);
    }
    // Queued work may still use the holder's kernels and buffers, so the device is drained before
    // the holder is released, and the holder goes before the base fixture is torn down.
    void TearDown() override {
        if (device_) device_->Finish();
        kernels_.reset();
        BltGpuTest::TearDown();
    }
    // Every scaling type against the reference, within one code (max) and 0.1 (mean) per plane.
    void ExpectMatchesReference(int32_t srcWidth, int32_t srcHeight, const NEBFloatRect& srcRect, int32_t width,
                                int32_t height, const NEBFloatRect& dstRect) {
        const RefNV12 picture = Pattern(srcWidth, srcHeight);
        neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(TypeName(type));
            // A new destination for each type: with a shared one, the pixels of the previous type
            // could hide an area the current one failed to write.
            BltOutputSurface dst;
            Destination(&dst, width, height);
            ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, type, 0, nullptr), neb::NEB_OK);
            const RefNV12 out = Read(&dst, width, height);
            const RefNV12 expected = Reference(picture, srcRect, width, height, dstRect, type);
            // The first element spells out the tuple type and the second, bare braces, is
            // converted to it. The tuples hold pointers, so no plane is copied.
            for (const auto& [name, got, want] : {std::tuple{"luma", &out.y, &expected.y}, {"chroma", &out.uv, &expected.uv}}) {
                const blttest::Difference d = Compare(*got, *want);
                // The two limits catch different errors. A single wrong pixel breaks the maximum
                // but hardly moves the mean, while a plane that is off by one everywhere passes
                // the maximum and fails the mean of 0.1.
                EXPECT_LE(d.max, 1) << name;
                EXPECT_LE(d.mean, 0.1) << name;
            }
        }
    }

    std::unique_ptr<TestKernels> kernels_;
};

// The factor of 2/3 puts destination pixels between source pixels, so the filter weights matter.
// It is also below the 1.2 limit, so bicubic runs its ordinary kernel.
TEST_F(BltKernelsGPUTest, EveryTypeMatchesTheReferenceDownscaling) {
    ExpectMatchesReference(1920, 1080, NEBFloatRect(1920, 1080), 1280, 720, NEBFloatRect(1280, 720));
}

// 1366 / 640 is about 2.13, beyond the 1.2 limit, so this size exercises the upscaling bicubic
// kernel. The width is also no multiple of four: 1366 = 341 * 4 + 2, so the last texel is only
// half picture.
TEST_F(BltKernelsGPUTest, EveryTypeMatchesTheReferenceUpscaling) {
    ExpectMatchesReference(640, 360, NEBFloatRect(640, 360), 1366, 768, NEBFloatRect(1366, 768));
}

// Rectangles off the four-pixel footprints: the guard bytes around the destination rectangle are
// part of the comparison.
TEST_F(BltKernelsGPUTest, EveryTypeMatchesTheReferenceCropped) {
    // The left edges 102 and 6 and the right edges 1702 and 1206 all lie two pixels into a
    // four-pixel group. All coordinates are even, so the halved chroma rectangles still have
    // whole-number edges.
    ExpectMatchesReference(1920, 1080, NEBFloatRect(102, 54, 1702, 1004), 1280, 720, NEBFloatRect(6, 10, 1206, 710));
}

// A picture's rows may end inside their last four-byte texel, whose rest is row padding holding
// whatever the memory held. Every type reads a position right of the picture as its last pixel or
// U,V pair: a flat picture comes out flat whatever its padding holds, and a pattern comes out the
// same with padding 0 and 255 and matches the reference, which knows no padding. The kernels'
// texture transform spans the planes' whole texels (180 samples for 178) where the reference's
// spans the picture: positions differ by float rounding, which may tip a table phase anywhere in
// the picture, hence two codes.
TEST_F(BltKernelsGPUTest, RowPaddingIsNeverReadAsPicture) {
    for (const blttest::EdgeCase& c : blttest::EdgeCases()) {
        const NEBFloatRect srcRect(c.srcWidth, c.srcHeight), dstRect(c.width, c.height);
        const RefNV12 flat = blttest::Flat(c.srcWidth, c.srcHeight), pattern = Pattern(c.srcWidth, c.srcHeight, 3);
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(c.Name() + " " + TypeName(type));
            // Each call uploads the picture with the given padding byte and blits into a new
            // destination. The status is checked with EXPECT because GoogleTest's ASSERT macros
            // return without a value, which a lambda returning a picture does not allow.
            auto blit = [&](const RefNV12& picture, uint8_t padding) {
                BltOutputSurface dst;
                Destination(&dst, c.width, c.height);
                EXPECT_EQ(kernels_->Blt(Source(picture, padding), &dst, &srcRect, &dstRect, type, c.rotation, nullptr),
                          neb::NEB_OK);
                return Read(&dst, c.width, c.height);
            };
            // Each flat output is compared with a flat picture of the destination size. Padding of
            // 0 or 255 that leaked into the filter would pull the right edge away from the flat
            // value.
            for (const uint8_t padding : {0, 255}) {
                SCOPED_TRACE(testing::Message() << "flat, padding " << int(padding));
                const RefNV12 out = blit(flat, padding);
                EXPECT_LE(Compare(out.y, blttest::Flat(c.width, c.height).y).max, 2) << "luma";
                EXPECT_LE(Compare(out.uv, blttest::Flat(c.width, c.height).uv).max, 2) << "chroma";
            }
            // Both runs do the same arithmetic on the same picture and differ only in the padding
            // byte, so the results must be identical, with no tolerance. Any difference means that
            // padding was read.
            const RefNV12 low = blit(pattern, 0), high = blit(pattern, 255);
            EXPECT_EQ(Compare(low.y, high.y).max, 0) << "luma with other padding";
            EXPECT_EQ(Compare(low.uv, high.uv).max, 0) << "chroma with other padding";
            const RefNV12 expected = Reference(pattern, srcRect, c.width, c.height, dstRect, type, c.rotation);
            // Only the run with padding 255 is compared with the reference, since the checks above
            // already require the other run to be equal to it.
            for (const auto& [name, got, want] : {std::tuple{"luma", &high.y, &expected.y}, {"chroma", &high.uv, &expected.uv}}) {
                const blttest::Difference d = Compare(*got, *want);
                EXPECT_LE(d.max, 2) << name;
                EXPECT_LE(d.mean, 0.1) << name;
            }
        }
    }
}

// The forms without rectangles take the whole pictures of source and destination, without the row
// padding where a picture's rows end inside their last four-byte texel.
TEST_F(BltKernelsGPUTest, WholePictureFormsLeaveTheRowPaddingOut) {
    // 178 = 44 * 4 + 2 and 250 = 62 * 4 + 2, so the rows of source and destination both end
    // halfway through a texel. A form that took the plane width for the picture width would scale
    // 180 samples and shift the whole result.
    const RefNV12 picture = Pattern(178, 146, 3);
    const auto src = Source(picture, 255);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        Destination(&dst, 250, 202);
        ASSERT_EQ(kernels_->Blt(src, &dst, type), neb::NEB_OK);
        // Reading back with the picture size leaves out the extra samples of the wider destination
        // planes, so the planes have the same size as the expected ones.
        const RefNV12 out = Read(&dst, 250, 202);
        const RefNV12 expected = Reference(picture, NEBFloatRect(178, 146), 250, 202, NEBFloatRect(250, 202), type);
        for (const auto& [name, got, want] : {std::tuple{"luma", &out.y, &expected.y}, {"chroma", &out.uv, &expected.uv}}) {
            const blttest::Difference d = Compare(*got, *want);
            EXPECT_LE(d.max, 2) << name;
            EXPECT_LE(d.mean, 0.1) << name;
        }
    }
}

// A 1:1 request without rotation maps every pixel onto one source pixel: it is a copy of the
// rectangle, made without a kernel, and the bytes around the destination rectangle stay. A
// source rectangle reaching past the picture (its edge repeats), also only into the row padding
// of its last four-byte texels, or a rotation still filters.
TEST_F(BltKernelsGPUTest, OneToOneRequestsCopyTheRectangleWithoutAKernel) {
    int launches = 0;
    // The kernel pointer is taken by reference, so the holder's own member is replaced and later
    // Blt calls go through the counting wrapper, which passes the work on to the real kernel.
    auto count = [&](neb::NEBRefPtr<neb::compute::NEBCKernel>& kernel) {
        kernel = new blttest::ForwardingKernel(kernel, &launches);
    };
    // All four scaling kernels are wrapped, both bicubic variants included. A launch through one
    // left out would go uncounted and look like a copy.
    count(kernels_->m_pKernelBlitNV12toNV12LinearY);
    count(kernels_->m_pKernelBlitNV12toNV12LinearUV);
    count(kernels_->m_pKernelBlitNV12toNV12BicubicY);
    count(kernels_->m_pKernelBlitNV12toNV12BicubicYUpscale);
    const RefNV12 picture = Pattern(130, 70, 11);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture, 255);
    // Source and destination rectangles have the same size in every row, so only position, picture
    // edge and rotation decide. The picture is 130 wide: a source up to 140 passes its edge by 10
    // columns, one up to 132 by just the 2 padding columns.
    const struct {
        const char* name;
        NEBFloatRect srcRect, dstRect;
        int32_t rotation;
        bool copied;
    } rows[] = {
        {"whole picture", {0, 0, 130, 70}, {0, 0, 130, 70}, 0, true},
        {"moved rectangle", {2, 4, 66, 36}, {6, 30, 70, 62}, 0, true},
        {"source past the edge", {100, 40, 140, 70}, {0, 0, 40, 30}, 0, false},
        {"source into the row padding", {0, 0, 132, 70}, {0, 0, 132, 70}, 0, false},
        {"turned", {0, 0, 130, 70}, {0, 0, 130, 70}, 180, false},
    };
    for (const auto& row : rows) {
        for (int type = 0; type < 4; ++type) {
            // Only bilinear turns the picture. For the table types the turned row would be a plain
            // 1:1 request, which does not fit its expected result.
            if (row.rotation != 0 && type != 0) continue;
            SCOPED_TRACE(std::string(row.name) + " " + TypeName(type));
            BltOutputSurface dst;
            // 132 is the widest destination rectangle among the rows. For the narrower ones the
            // rest of the surface keeps its guard bytes and is compared with them.
            Destination(&dst, 132, 70);
            launches = 0;
            ASSERT_EQ(kernels_->Blt(src, &dst, &row.srcRect, &row.dstRect, type, row.rotation, nullptr), neb::NEB_OK);
            // Launches are counted from zero for each request, so this holds in both directions: a
            // copy must launch nothing, and a filtered request must launch at least one kernel.
            EXPECT_EQ(launches == 0, row.copied);
            const RefNV12 out = Read(&dst);
            if (row.copied) {
                // At 1:1 on whole pixels bilinear gives each source pixel back unchanged, so type
                // 0 serves as the expected copy for all four types, guard bytes included. The
                // comparison is exact because a copy has no rounding.
                const RefNV12 expected = Reference(picture, row.srcRect, 132, 70, row.dstRect, 0);
                EXPECT_EQ(out.y.data, expected.y.data);
                EXPECT_EQ(out.uv.data, expected.uv.data);
            } else {
                const RefNV12 expected = Reference(picture, row.srcRect, 132, 70, row.dstRect, type, row.rotation);
                // These requests go through the kernels' texture transform, whose positions can
                // differ from the reference by float rounding, hence two codes instead of
                // equality.
                EXPECT_LE(Compare(out.y, expected.y).max, 2);
                EXPECT_LE(Compare(out.uv, expected.uv).max, 2);
            }
        }
    }
}

// The result is compared with the source picture itself, without the reference in between. 324 is
// a multiple of four, so the rows have no padding and the byte vectors can be compared directly.
TEST_F(BltKernelsGPUTest, EveryTypeCopiesExactlyAtOneToOne) {
    const RefNV12 picture = Pattern(324, 242, 3);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        Destination(&dst, 324, 242);
        ASSERT_EQ(kernels_->Blt(src, &dst, type), neb::NEB_OK);
        const RefNV12 out = Read(&dst);
        EXPECT_EQ(out.y.data, picture.y.data);
        EXPECT_EQ(out.uv.data, picture.uv.data);
    }
}

// Into the whole picture of the destination, whose planes are wider (1368 samples: whole
// four-byte texels).
TEST_F(BltKernelsGPUTest, FlatFieldsStayFlatToTheEdges) {
    // U is 100 and V is 150, so swapped chroma channels would show, which equal values would hide.
    RefNV12 flat(640, 360, 77, 0);
    for (size_t i = 0; i < flat.uv.data.size(); ++i) flat.uv.data[i] = i % 2 ? 150 : 100;
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(flat);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        Destination(&dst, 1366, 768);
        ASSERT_EQ(kernels_->Blt(src, &dst, type), neb::NEB_OK);
        const RefNV12 out = Read(&dst, 1366, 768);
        // Equality holds only if the weights of each phase add up to one after rounding and the
        // border repeats the edge pixel. A darker or brighter seam at the edges would fail here.
        EXPECT_EQ(out.y.data, std::vector<uint8_t>(out.y.data.size(), 77));
        for (size_t i = 0; i < out.uv.data.size(); ++i) ASSERT_EQ(out.uv.data[i], i % 2 ? 150 : 100) << i;
    }
}

// Turned clockwise by 90: destination (x, y) takes source (y, H - 1 - x).
TEST_F(BltKernelsGPUTest, RotationsAreExactPermutations) {
    const int32_t w = 64, h = 32;
    const RefNV12 picture = Pattern(w, h, 5);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    for (int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        // Quarter turns swap the sides: the 64x32 source needs a 32x64 destination for 90 and 270
        // degrees, while 180 keeps the size.
        const bool turned = angle != 180;
        const int32_t dw = turned ? h : w, dh = turned ? w : h;
        BltOutputSurface dst;
        Destination(&dst, dw, dh);
        ASSERT_EQ(kernels_->Blt(src, &dst, neb::BltRotationAngle(angle)), neb::NEB_OK);
        const RefNV12 out = Read(&dst);
        // Maps a destination pixel back to its source pixel. Sizes come from the plane passed in,
        // so the same formulas serve luma and the half-size chroma. Destination (0, 0) of the luma
        // takes source (0, 31) at 90 degrees, (63, 31) at 180 and (63, 0) at 270.
        auto source = [&](const neb_test::RefPlane& plane, int32_t x, int32_t y, int32_t c) {
            const int32_t pw = plane.width, ph = plane.height;
            if (angle == 90) return plane.At(y, ph - 1 - x, c);
            if (angle == 180) return plane.At(pw - 1 - x, ph - 1 - y, c);
            return plane.At(pw - 1 - y, x, c);
        };
        for (const auto& [got, from] : {std::pair{&out.y, &picture.y}, {&out.uv, &picture.uv}}) {
            for (int32_t y = 0; y < got->height; ++y) {
                for (int32_t x = 0; x < got->width; ++x) {
                    // The channel index is the same on both sides: a turn moves U,V pairs as a
                    // whole and must not swap the two within a pair.
                    for (int32_t c = 0; c < got->channels; ++c)
                        ASSERT_EQ(got->At(x, y, c), source(*from, x, y, c)) << x << "," << y;
                }
            }
        }
    }
}

// Independent of the reference: a smooth pattern scaled 1920 -> 1280 against its own values at
// the destination pixel centres.
TEST_F(BltKernelsGPUTest, EveryTypeScalesASmoothPatternAboveFortyFiveDecibels) {
    const double kPi = 3.14159265358979;
    // Values stay between 68 and 188, so nothing clips, and a period of 24 pixels is long enough
    // to survive the reduction by 1.5.
    auto pattern = [&](double x, double y) {
        return 128.0 + 60.0 * std::sin(2 * kPi * x / 24.0) * std::cos(2 * kPi * y / 24.0);
    };
    RefNV12 picture(1920, 1080);
    for (int32_t y = 0; y < 1080; ++y) {
        // Rounded rather than truncated: a plain cast would darken the input by half a code on
        // average and count as error below.
        for (int32_t x = 0; x < 1920; ++x) picture.y.At(x, y) = static_cast<uint8_t>(std::lround(pattern(x, y)));
    }
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(TypeName(type));
        BltOutputSurface dst;
        Destination(&dst, 1280, 720);
        ASSERT_EQ(kernels_->Blt(src, &dst, type), neb::NEB_OK);
        const RefNV12 out = Read(&dst);
        double squared = 0.0;
        for (int32_t y = 0; y < 720; ++y) {
            for (int32_t x = 0; x < 1280; ++x) {
                // Pixel centres are mapped, not corners: destination 0 lies at source 0.5 * 1.5 -
                // 0.5 = 0.25 and destination 1 at 1.75. Without the half-pixel terms the expected
                // picture would be shifted by a quarter pixel.
                const double e = out.y.At(x, y) - pattern((x + 0.5) * 1.5 - 0.5, (y + 0.5) * 1.5 - 0.5);
                squared += e * e;
            }
        }
        // 45 dB for 8-bit values corresponds to a mean squared error of about 2.06, or roughly 1.4
        // codes RMS. That includes the rounding of both input and output, since the expected
        // values are unrounded.
        const double psnr = 10.0 * std::log10(255.0 * 255.0 / (squared / (1280.0 * 720.0)));
        EXPECT_GE(psnr, 45.0);
    }
}

TEST_F(BltKernelsGPUTest, LanczosSmoothsACheckerboardAtThreeTenths) {
    RefNV12 board(1920, 1080);
    for (int32_t y = 0; y < 1080; ++y) {
        // The checkerboard changes at every pixel, the finest detail a picture can hold. A filter
        // that is too narrow for the reduction would turn it into visible patterns instead of
        // grey.
        for (int32_t x = 0; x < 1920; ++x) board.y.At(x, y) = (x + y) % 2 ? 255 : 0;
    }
    BltOutputSurface dst;
    // 576 / 1920 and 324 / 1080 are both 0.3. The even mix of 0 and 255 is 127.5, so the tolerance
    // admits the codes 125 to 130.
    Destination(&dst, 576, 324);
    ASSERT_EQ(kernels_->Blt(Source(board), &dst, 2), neb::NEB_OK);
    const RefNV12 out = Read(&dst);
    for (int32_t y = 0; y < 324; ++y) {
        for (int32_t x = 0; x < 576; ++x) ASSERT_NEAR(out.y.At(x, y), 127.5, 3.0) << x << "," << y;
    }
}

TEST_F(BltKernelsGPUTest, AdjustmentMatchesTheReferenceForEachColourSetting) {
    const RefNV12 picture = Pattern(1920, 1080, 7);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    const NEBFloatRect srcRect(1920, 1080), dstRect(1280, 720);
    // The scaling pass alone, as the adjustment's input: the adjustment is compared on its own.
    BltOutputSurface plain;
    Destination(&plain, 1280, 720);
    ASSERT_EQ(kernels_->Blt(src, &plain, &srcRect, &dstRect, 0, 0, nullptr), neb::NEB_OK);
    const RefNV12 scaled = Read(&plain);
    // The neutral record is 0, 1, 0, 1, 1, and each row moves one setting or a small group away
    // from it. The gamma rows are allowed two codes because they take the longer path through RGB
    // with a gamma step.
    const struct {
        const char* name;
        BltColorAdjustment record;
        int tolerance;
    } rows[] = {
        {"brightness", {10, 1, 0, 1, 1, neb::BltDynamicRange(-1)}, 1},
        {"contrast", {0, 0.8f, 0, 1, 1, neb::BltDynamicRange(-1)}, 1},
        {"hue", {0, 1, 30, 1, 1, neb::BltDynamicRange(0)}, 1},
        {"saturation", {0, 1, 0, 1.4f, 1, neb::BltDynamicRange(-1)}, 1},
        {"studio range", {-5, 1.1f, 0, 1, 1, neb::BltDynamicRange(3)}, 1},
        {"gamma", {0, 1, 0, 1, 0.8f, neb::BltDynamicRange(-1)}, 2},
        {"gamma above one", {5, 1, 10, 1, 1.2f, neb::BltDynamicRange(1)}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BltOutputSurface dst;
        Destination(&dst, 1280, 720);
        ASSERT_EQ(kernels_->Blt(src, &dst, &srcRect, &dstRect, 0, 0, &row.record), neb::NEB_OK);
        const RefNV12 out = Read(&dst);
        BltColorAdjustment record = row.record;
        // The reference needs a definite range, so an automatic one is resolved here from the
        // destination size, using the holder's own rule.
        if (record.dynamicRange.IsAuto()) record.dynamicRange = neb::BltKernels::DeduceDynamicRange(1280, 720);
        // The guard value matches the destination's fill, as the adjustment test for a smaller
        // rectangle relies on too.
        RefNV12 expected(1280, 720, 0x55, 0x55);
        neb_test::RefAdjustColors(scaled, expected, dstRect, record);
        for (const auto& [name, got, want] : {std::tuple{"luma", &out.y, &expected.y}, {"chroma", &out.uv, &expected.uv}}) {
            const blttest::Difference d = Compare(*got, *want);
            EXPECT_LE(d.max, row.tolerance) << name;
            EXPECT_LE(d.mean, 0.1) << name;
        }
    }
}

TEST_F(BltKernelsGPUTest, AdjustmentWritesOnlyInsideItsRectangle) {
    const RefNV12 picture = Pattern(320, 240, 9);
    const BltColorAdjustment record = {10, 1.2f, 0, 1, 1, neb::BltDynamicRange(0)};
    // The source is reduced to 240x124 at an offset, so the scaling pass and the adjustment pass
    // both have to respect a rectangle that touches no side of the surface.
    const NEBFloatRect srcRect(320, 240), dstRect(10, 6, 250, 130);
    BltOutputSurface dst;
    Destination(&dst, 320, 240);
    ASSERT_EQ(kernels_->Blt(Source(picture), &dst, &srcRect, &dstRect, 1, 0, &record), neb::NEB_OK);
    const RefNV12 out = Read(&dst);
    for (int32_t y = 0; y < 240; ++y) {
        for (int32_t x = 0; x < 320; ++x) {
            // Right and bottom edges are exclusive: column 249 belongs to the rectangle and column
            // 250 must still hold the guard byte.
            const bool inside = x >= 10 && x < 250 && y >= 6 && y < 130;
            if (inside) continue;
            ASSERT_EQ(out.y.At(x, y), 0x55) << x << "," << y;
            // One chroma sample covers 2x2 luma pixels, so it is checked once per block, at the
            // even position. The rectangle's edges are even, so no chroma sample lies half inside.
            if (x % 2 == 0 && y % 2 == 0) {
                ASSERT_EQ(out.uv.At(x / 2, y / 2, 0), 0x55) << x << "," << y;
            }
        }
    }
}

TEST_F(BltKernelsGPUTest, LaunchGeometry) {
    const size_t local8[3] = {8, 8, 1}, local16[3] = {16, 16, 1};
    size_t global[3];
    // 1920 / 4 = 480 is already a multiple of 8, yet 488 is expected: the width gets room for one
    // more item before rounding up. A rectangle that starts inside a texel needs it, as columns 6
    // to 1205 touch 301 texels and not 300. The height 1080 = 135 * 8 stays.
    TestKernels::LinearGlobalSize(1920, 1080, local8, global);
    EXPECT_EQ(global[0], 488u);
    EXPECT_EQ(global[1], 1080u);
    // With groups of 16, the width goes from 480 to 496 in the same way, and 1080 is rounded up to
    // 1088 = 68 * 16.
    TestKernels::BicubicGlobalSize(1920, 1080, global);
    EXPECT_EQ(global[0], 496u);
    EXPECT_EQ(global[1], 1088u);
    // The adjustment works on larger blocks: 1920 / 8 = 240 becomes 256, and 1080 / 2 = 540 is
    // rounded up to 544.
    TestKernels::AdjustGlobalSize(1920, 1080, local16, global);
    EXPECT_EQ(global[0], 256u);
    EXPECT_EQ(global[1], 544u);
    EXPECT_EQ(global[2], 1u);
    // The group sizes compiled into the kernels have to agree with the 8 and 16 used for rounding
    // above, because OpenCL rejects a launch whose local size differs from the one a kernel
    // declares.
    size_t declared[3] = {0, 0, 0};
    ASSERT_EQ(kernels_->m_pKernelBlitNV12toNV12LinearY->GetCompileWorkgroupSize(declared), neb::NEB_OK);
    EXPECT_EQ(declared[0], 8u);
    ASSERT_EQ(kernels_->m_pKernelBlitNV12toNV12BicubicYUpscale->GetCompileWorkgroupSize(declared), neb::NEB_OK);
    EXPECT_EQ(declared[0], 16u);
}

TEST_F(BltKernelsGPUTest, UpscalingKernelBeyondOnePointTwo) {
    // 1200 / 1000 is exactly the limit and keeps the ordinary kernel; 1201 / 1000 is the first
    // whole width past it.
    const NEBFloatRect src(1000, 100), at(1200, 100), beyond(1201, 100);
    EXPECT_EQ(kernels_->BicubicKernel(&src, &at), kernels_->m_pKernelBlitNV12toNV12BicubicY);
    EXPECT_EQ(kernels_->BicubicKernel(&src, &beyond), kernels_->m_pKernelBlitNV12toNV12BicubicYUpscale);
    // The height grows tenfold here while the width stays the same, and the ordinary kernel is
    // still chosen: vertical growth alone does not switch.
    const NEBFloatRect tall(1000, 1000);
    EXPECT_EQ(kernels_->BicubicKernel(&src, &tall), kernels_->m_pKernelBlitNV12toNV12BicubicY);
}

// Writes a marker over a table so that a rebuild shows.
void Poison(neb::compute::NEBCBuffer* buffer) {
    // The marker -7 is far from any filter weight, so it cannot be mistaken for a rebuilt table.
    // The write blocks, so the marker is in place before the next blit is issued.
    std::vector<float> marker(buffer->GetSize() / sizeof(float), -7.0f);
    ASSERT_EQ(buffer->CopyFromSystemMemory(buffer->GetSize(), marker.data(), true), neb::NEB_OK);
}
// Looking at the first float is enough, since a rebuild writes the table from its start. If the
// read fails, first stays 0 and the buffer counts as not poisoned, with the failure recorded by
// EXPECT.
bool Poisoned(neb::compute::NEBCBuffer* buffer) {
    float first = 0;
    EXPECT_EQ(buffer->CopyToSystemMemory(sizeof(first), 0, &first, true), neb::NEB_OK);
    return first == -7.0f;
}

TEST_F(BltKernelsGPUTest, TablesAreRebuiltOnlyForTheirOwnSizes) {
    const RefNV12 picture = Pattern(256, 128);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    BltOutputSurface small, large;
    Destination(&small, 128, 64);
    Destination(&large, 192, 96);
    // s1 halves the picture and s2 scales it by 0.75, so the size-dependent tables differ between
    // the two destinations.
    const NEBFloatRect whole(256, 128), s1(128, 64), s2(192, 96);
    // Lanczos and adaptive alternate on one size: neither table is built again.
    ASSERT_EQ(kernels_->Blt(src, &small, &whole, &s1, 2, 0, nullptr), neb::NEB_OK);
    ASSERT_EQ(kernels_->Blt(src, &small, &whole, &s1, 3, 0, nullptr), neb::NEB_OK);
    ASSERT_EQ(kernels_->Blt(src, &small, &whole, &s1, 1, 0, nullptr), neb::NEB_OK);
    // Poisoned only after each type has run once, so all three tables are already built for s1.
    // From here on the blits may filter with marker values; their pictures are never read, only
    // the tables.
    Poison(kernels_->m_pCoefficientsLanczos);
    Poison(kernels_->m_pCoefficientsAdaptive);
    Poison(kernels_->m_pCoefficientsBicubic);
    ASSERT_EQ(kernels_->Blt(src, &small, &whole, &s1, 2, 0, nullptr), neb::NEB_OK);
    ASSERT_EQ(kernels_->Blt(src, &small, &whole, &s1, 3, 0, nullptr), neb::NEB_OK);
    EXPECT_TRUE(Poisoned(kernels_->m_pCoefficientsLanczos));
    EXPECT_TRUE(Poisoned(kernels_->m_pCoefficientsAdaptive));
    // Adaptive for a new size rebuilds only its own table; Lanczos then rebuilds for that size.
    ASSERT_EQ(kernels_->Blt(src, &large, &whole, &s2, 3, 0, nullptr), neb::NEB_OK);
    EXPECT_FALSE(Poisoned(kernels_->m_pCoefficientsAdaptive));
    EXPECT_TRUE(Poisoned(kernels_->m_pCoefficientsLanczos));
    ASSERT_EQ(kernels_->Blt(src, &large, &whole, &s2, 2, 0, nullptr), neb::NEB_OK);
    // 1032 floats are the 4128 bytes read back below. The indices compared fall in both halves: 0,
    // 5 and 300 in the horizontal table, 516 and 700 in the vertical one.
    std::vector<float> expected(1032), table(1032);
    neb::GenerateLanczosTables(&whole, &s2, expected.data());
    ASSERT_EQ(kernels_->m_pCoefficientsLanczos->CopyToSystemMemory(4128, 0, table.data(), true), neb::NEB_OK);
    for (int i : {0, 5, 300, 516, 700}) EXPECT_EQ(table[i], expected[i]) << i;
    // The bicubic table is built once, whatever the sizes.
    ASSERT_EQ(kernels_->Blt(src, &large, &whole, &s2, 1, 0, nullptr), neb::NEB_OK);
    EXPECT_TRUE(Poisoned(kernels_->m_pCoefficientsBicubic));
}

TEST_F(BltKernelsGPUTest, MatrixAIsUploadedOncePerRecord) {
    const RefNV12 picture = Pattern(128, 64);
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(picture);
    BltOutputSurface dst;
    Destination(&dst, 128, 64);
    // A gamma other than 1 sends the request through RGB, the path that uses this matrix on its
    // own. With gamma 1 the composite matrix would run instead.
    const BltColorAdjustment record = {0, 1, 0, 1, 1.5f, neb::BltDynamicRange(0)};
    ASSERT_EQ(kernels_->Blt(src, &dst, &record), neb::NEB_OK);
    // If the same record were uploaded again, the marker would vanish. It has to survive the
    // second blit, and the picture made with it is not looked at.
    Poison(kernels_->m_pYuvToRgbMatrix);
    ASSERT_EQ(kernels_->Blt(src, &dst, &record), neb::NEB_OK);
    EXPECT_TRUE(Poisoned(kernels_->m_pYuvToRgbMatrix));
    // Only the dynamic range changes, which is enough to make it a different record and force a
    // new upload.
    BltColorAdjustment other = record;
    other.dynamicRange = neb::BltDynamicRange(2);
    ASSERT_EQ(kernels_->Blt(src, &dst, &other), neb::NEB_OK);
    EXPECT_FALSE(Poisoned(kernels_->m_pYuvToRgbMatrix));
    float a[12], expected[12];
    neb::BltYuvToRgbTriples triples;
    // The expected matrix is built by the same functions from the changed record, so the twelve
    // floats must match exactly. This also shows that the upload used the new range and not the
    // old one.
    ASSERT_EQ(neb::BuildYuvToRgbMatrix(other, &triples), neb::NEB_OK);
    neb::ToMatrix3x4(triples, expected);
    ASSERT_EQ(kernels_->m_pYuvToRgbMatrix->CopyToSystemMemory(sizeof(a), 0, a, true), neb::NEB_OK);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], expected[i]) << i;
}

// Gamma exactly 1 takes the composite matrix; the next float above 1 goes through RGB with gamma.
TEST_F(BltKernelsGPUTest, GammaOneRunsTheFastKernel) {
    // Luma 16 with U 16 and V 240 is the darkest studio level with chroma at its extremes, a
    // combination no real RGB colour produces.
    RefNV12 red(64, 32, 16, 0);
    for (size_t i = 0; i < red.uv.data.size(); ++i) red.uv.data[i] = i % 2 ? 240 : 16;
    neb::NEBRefPtr<neb::compute::NEBCSurface> src = Source(red);
    BltColorAdjustment record = {1, 1, 0, 1, 1, neb::BltDynamicRange(0)};
    BltOutputSurface fast, full;
    Destination(&fast, 64, 32);
    Destination(&full, 64, 32);
    ASSERT_EQ(kernels_->Blt(src, &fast, &record), neb::NEB_OK);
    // The next float is about 1.00000012, far too close to 1 for the gamma curve itself to change
    // a code. A difference between the two pictures therefore comes from the path taken.
    record.gamma = std::nextafter(1.0f, 2.0f);
    ASSERT_EQ(kernels_->Blt(src, &full, &record), neb::NEB_OK);
    // This colour leaves the RGB cube far: only the full path clips it before converting back.
    const RefNV12 a = Read(&fast), b = Read(&full);
    EXPECT_NE(a.uv.data, b.uv.data);
}

TEST_F(BltKernelsGPUTest, RefusedWorkSizesAreTracedAndTheLaunchStillCounts) {
    // Only the luma kernel is wrapped, and it refuses its execution settings while still
    // forwarding launches. The chroma kernel stays untouched, so exactly one trace is expected.
    auto* refusing = new blttest::ForwardingKernel(kernels_->m_pKernelBlitNV12toNV12LinearY);
    refusing->refuseSettings = true;
    kernels_->m_pKernelBlitNV12toNV12LinearY = refusing;
    const RefNV12 picture = Pattern(64, 32);
    BltOutputSurface dst;
    Destination(&dst, 64, 32);
    // Traces from building the holder and the surfaces are dropped so that the count below covers
    // this one request.
    trace_.traces.clear();
    // Turned, so that the request filters rather than copies.
    EXPECT_EQ(kernels_->Blt(Source(picture), &dst, neb::BltRotationAngle(180)), neb::NEB_OK);
    EXPECT_EQ(trace_.traces.size(), 1u);
    EXPECT_TRUE(Traced(L"BltKernelsGPU", L"m_pKernelBlitNV12toNV12LinearY SetExecutionSettings failed"));
    const RefNV12 out = Read(&dst);
    for (int32_t y = 0; y < 32; ++y) {
        // The half turn maps (x, y) to (63 - x, 31 - y). Checking the pixels proves that the
        // launch really took place after the refusal, and not just that Blt returned success.
        for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(out.y.At(x, y), picture.y.At(63 - x, 31 - y)) << x << "," << y;
    }
}

}  // namespace
