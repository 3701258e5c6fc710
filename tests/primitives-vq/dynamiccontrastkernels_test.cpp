// The dynamic-contrast kernels on the device against their CPU reference, exactly: the shared
// "histogram" program counting four-byte texels, "DCLUT" with its dither and "DCGainUV", on
// 64 x 32, 1366 x 768 (the last texel of a row is half padding) and an odd height, for windows
// starting at 0, 5 and 10 columns and rows. Texels outside the window keep what the output
// held.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DynamicContrast/dynamiccontrastkernels.h"
#include "cm_test_support.h"
#include "dc_reference.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::NEBC_PLANE_UV;
using neb::compute::NEBC_PLANE_Y;
using neb::compute::NEBC_UNSIGNED_INT8;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;
using neb::compute::NEBCTypedPlane;
using LumaPlane = NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8>;
using ChromaPlane = NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8>;

// Outputs and expected planes both start filled with this byte, so a texel written outside the
// window, or left unwritten inside it, shows up as a difference.
const uint8_t kMarker = 0xCD;

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{64, 32}, {1366, 768}, {100, 37}};
// Used as a column and as a row. The references take the column in texels, DivUp(start, 4), so 5
// becomes texel 2 (byte column 8) and 10 becomes texel 3 (byte column 12), while rows stay as
// given.
const int32_t kStarts[] = {0, 5, 10};

// Where two planes of `pitch` bytes a row first differ in the first `rowBytes` of a row (the
// plane's own bytes: what lies past them in the pitch is not kept), and in how many bytes.
std::string Mismatch(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected, int32_t pitch,
                     int32_t rowBytes) {
    if (got.size() != expected.size()) return "sizes differ";
    // got.size() lies above every index, so the first std::min always replaces it, and the
    // divisions below run only once a real index is stored.
    size_t count = 0, first = got.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (static_cast<int32_t>(i % pitch) < rowBytes && got[i] != expected[i]) {
            ++count;
            first = std::min(first, i);
        }
    if (count == 0) return "";
    return std::to_string(count) + " bytes differ, first at row " + std::to_string(first / pitch) + " byte " +
           std::to_string(first % pitch) + ": " + std::to_string(got[first]) + " instead of " +
           std::to_string(expected[first]);
}

// Rounds up: DivUp(1366, 4) is 1369 / 4 = 342 texels, which span 1368 bytes, so the last texel
// holds two picture bytes and two padding bytes. b must not be 0.
uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }
// AlignUp(342, 32) goes through DivUp(342, 32) = 11 and gives 352; a multiple of b stays as it is.
uint32_t AlignUp(uint32_t a, uint32_t b) { return DivUp(a, b) * b; }

class DynamicContrastKernelsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        holder_ = new neb::compute::DynamicContrastGpu(device_, nullptr, nullptr);
        ASSERT_EQ(holder_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        // The holder was created on device_, so its reference is dropped before the base class
        // tears down.
        holder_ = nullptr;
        VQTest::TearDown();
    }
    // The plane seen as the kernels see it: texels of four bytes, the last one of a row whole
    // (a plane's own reads and writes stop at its width).
    NEBRefPtr<NEBCPlane> Texels(NEBCPlane* plane) {
        // The view is counted in texels, not samples: HistogramMatchesTheReference requires it to
        // be DivUp(width, 4) wide.
        NEBRefPtr<NEBCPlane> view;
        EXPECT_EQ(plane->ToPlane(neb::compute::NEBC_PLANE_RGBA, NEBC_UNSIGNED_INT8, &view), neb::NEB_OK);
        return view;
    }
    // A plane of `type` whose texels (padding included) are `fill` or random bytes.
    NEBRefPtr<NEBCPlane> Plane(neb::compute::NEBC_PLANE_TYPE type, int32_t width, int32_t height, uint32_t seed,
                               int fill = -1) {
        // A `fill` of 0 to 255 gives a constant plane and makes the seed irrelevant; a negative
        // one draws bytes from the seed, so each run sees the same picture. The result is null
        // when creation fails, which the callers with random pictures assert on before using it.
        NEBRefPtr<NEBCPlane> plane;
        EXPECT_EQ(device_->GetMemoryFactory()->CreatePlane(type, NEBC_UNSIGNED_INT8, width, height, 0, 0, nullptr,
                                                           &plane),
                  neb::NEB_OK);
        if (!plane) return plane;
        // Sized by the pitch rather than the width, because the bytes are handed over as whole
        // rows.
        std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
        std::mt19937 random(seed);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(fill >= 0 ? fill : random() & 0xFF);
        // Written through the four-byte view, since a copy through the plane itself would stop at
        // its width and leave the last texel's padding undefined, though the kernels read it.
        EXPECT_EQ(Texels(plane)->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        return plane;
    }
    // The image only points into `bytes`, so that vector must outlive it and must not be resized.
    // Its width is in texels while its pitch is in bytes. For a reference that covers partial
    // texels, `bytes` has to be read through Texels as well.
    neb_test::DcRefImage Image(const std::vector<uint8_t>& bytes, NEBCPlane* plane) {
        NEBRefPtr<NEBCPlane> view = Texels(plane);
        neb_test::DcRefImage image;
        image.data = bytes.data();
        image.pitch = plane->GetHPitch();
        image.width = view ? view->GetWidth() : 0;
        image.height = plane->GetHeight();
        return image;
    }
    // startX and startY are in luma columns and rows. The buffer holds 256 counters of 4 bytes,
    // hence 1024.
    std::vector<uint32_t> Histogram(NEBCPlane* luma, int32_t startX, int32_t startY) {
        NEBRefPtr<NEBCBuffer> bins = cmtest::Buffer(device_, 1024);
        // Whatever the buffer held is cleared by the launcher.
        const std::vector<uint32_t> junk(256, 12345u);
        bins->CopyFromSystemMemory(1024, junk.data(), true);
        EXPECT_EQ(holder_->GatherHistogram(LumaPlane(luma), cmtest::Raw(bins), startX, startY), neb::NEB_OK);
        return cmtest::Read<uint32_t>(device_, bins);
    }

    NEBRefPtr<neb::compute::DynamicContrastGpu> holder_;
};

TEST_F(DynamicContrastKernelsTest, HistogramCountsEveryByteOfATexel) {
    NEBRefPtr<NEBCPlane> luma = Plane(NEBC_PLANE_Y, 64, 32, 0, 0);
    std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, luma);
    // Row 3, byte columns 8 to 11: exactly the texel with index 2. A kernel that counted only one
    // byte of a texel would find 200 once instead of four times.
    std::fill_n(bytes.begin() + 3 * luma->GetHPitch() + 8, 4, 200);
    ASSERT_EQ(luma->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    const std::vector<uint32_t> bins = Histogram(luma, 0, 0);
    EXPECT_EQ(bins[200], 4u);
    // 2048 samples less the four changed ones leave 2044 zeros, so nothing is counted twice or
    // skipped.
    EXPECT_EQ(bins[0], 64u * 32u - 4u);
}

TEST_F(DynamicContrastKernelsTest, HistogramMatchesTheReference) {
    for (const Size& size : kSizes) {
        NEBRefPtr<NEBCPlane> luma = Plane(NEBC_PLANE_Y, size.width, size.height, 3);
        ASSERT_TRUE(luma);
        // Read through the view so that the reference counts the same padding bytes in the last
        // texel as the kernel does.
        const std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, Texels(luma));
        const neb_test::DcRefImage image = Image(bytes, luma);
        // Guards the comparison itself: with a width rounded down, the reference would leave out
        // the last, partly padded texel of 1366.
        ASSERT_EQ(image.width, static_cast<int32_t>(DivUp(size.width, 4)));
        for (int32_t start : kStarts) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " from " << start);
            uint32_t expected[256];
            neb_test::RefDCHistogram(image, static_cast<int32_t>(DivUp(start, 4)), start, expected);
            EXPECT_EQ(Histogram(luma, start, start), std::vector<uint32_t>(expected, expected + 256));
            // A window with different column and row starts; with equal ones, swapped arguments
            // would go unnoticed.
            neb_test::RefDCHistogram(image, static_cast<int32_t>(DivUp(start, 4)), 0, expected);
            EXPECT_EQ(Histogram(luma, start, 0), std::vector<uint32_t>(expected, expected + 256));
        }
    }
}

TEST_F(DynamicContrastKernelsTest, TablePassMatchesTheReference) {
    std::mt19937 random(8);
    std::vector<float> table(256), identity(256);
    for (int j = 0; j < 256; ++j) {
        // Each entry is its index shifted by -20.00 to +19.99 in steps of 0.01, so entries have
        // fractions for the dither to decide and may fall below 0 or above 255 near the ends.
        table[j] = static_cast<float>(j) + static_cast<float>(random() % 4000) / 100.0f - 20.0f;
        identity[j] = static_cast<float>(j);
    }
    // An entry exactly between two levels, the case HalfWayEntryRoundsByTheDither looks at alone.
    table[99] = 99.5f;
    for (const Size& size : kSizes) {
        NEBRefPtr<NEBCPlane> luma = Plane(NEBC_PLANE_Y, size.width, size.height, 4);
        ASSERT_TRUE(luma);
        const std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, Texels(luma));
        const neb_test::DcRefImage image = Image(bytes, luma);
        // The reference's dither depends on these two sizes as well as on the position. The first
        // is the row's texel count rounded up to 32: 16 gives 32, 25 gives 32 and 342 gives 352.
        const uint32_t s0 = AlignUp(DivUp(size.width, 4), 32), s1 = 128;
        // Only picture bytes are compared: `out` is read through the plane itself, whose reads
        // stop at its width, so the rest of the last texel is not meaningful in `got`.
        const int32_t rowBytes = size.width;
        for (int32_t start : kStarts) {
            for (const std::vector<float>* lut : {&table, &identity}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " from " << start
                                                << (lut == &identity ? " identity" : " table"));
                // A new output for each run; a reused one would still hold the previous window's
                // result where the marker is expected.
                NEBRefPtr<NEBCPlane> out = Plane(NEBC_PLANE_Y, size.width, size.height, 0, kMarker);
                NEBRefPtr<NEBCBuffer> lutBuffer = cmtest::Buffer(device_, 1024, lut->data());
                ASSERT_EQ(holder_->ApplyFloatLUT(cmtest::Raw(lutBuffer), LumaPlane(luma), LumaPlane(out), start, start),
                          neb::NEB_OK);
                std::vector<uint8_t> expected(bytes.size(), kMarker);
                neb_test::RefDCLut(image, lut->data(), static_cast<int32_t>(DivUp(start, 4)), start, s0, s1,
                                   expected.data(), image.pitch);
                const std::vector<uint8_t> got = cmtest::PlaneBytes(device_, out);
                EXPECT_EQ(Mismatch(got, expected, image.pitch, rowBytes), "");
                // Whole-number entries leave the dither nothing to decide, so the luma must come
                // back unchanged. This holds only for the window from 0, as later starts leave
                // marker bytes in front.
                if (lut == &identity && start == 0) {
                    EXPECT_EQ(Mismatch(got, bytes, image.pitch, rowBytes), "");
                }
            }
        }
    }
    // The scratch histogram is cleared.
    EXPECT_EQ(cmtest::Read<uint32_t>(device_, holder_->GetScratchHistogram().Get()), std::vector<uint32_t>(256, 0u));
}

// Every sample 99 through the entry 99.5: the dither byte of each lane decides.
TEST_F(DynamicContrastKernelsTest, HalfWayEntryRoundsByTheDither) {
    std::vector<float> table(256);
    for (int j = 0; j < 256; ++j) table[j] = static_cast<float>(j);
    table[99] = 99.5f;
    NEBRefPtr<NEBCPlane> luma = Plane(NEBC_PLANE_Y, 64, 32, 0, 99);
    NEBRefPtr<NEBCPlane> out = Plane(NEBC_PLANE_Y, 64, 32, 0, kMarker);
    NEBRefPtr<NEBCBuffer> lutBuffer = cmtest::Buffer(device_, 1024, table.data());
    ASSERT_EQ(holder_->ApplyFloatLUT(cmtest::Raw(lutBuffer), LumaPlane(luma), LumaPlane(out), 0, 0), neb::NEB_OK);
    const std::vector<uint8_t> got = cmtest::PlaneBytes(device_, out);
    int ups = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            float dither[4];
            // One call yields the four lanes of a texel, so x / 4 picks the texel and x % 4 the
            // lane. 32 is the 16 texels of a row rounded up as in the table test.
            neb_test::RefDCDither(static_cast<uint32_t>(x / 4), static_cast<uint32_t>(y), 32, 128, dither);
            const uint8_t value = got[static_cast<size_t>(y) * out->GetHPitch() + x];
            // 99.5 plus a dither of 0.5 reaches 100 and rounds up; any smaller dither leaves 99.
            EXPECT_EQ(value, dither[x % 4] >= 0.5f ? 100 : 99) << x << "," << y;
            ups += value == 100;
        }
    // More than 512 and fewer than 1536 of the 2048 samples must round up. A constant dither would
    // give 0 or 2048, even if kernel and reference agreed on it.
    EXPECT_GT(ups, 64 * 32 / 4);
    EXPECT_LT(ups, 64 * 32 * 3 / 4);
}

TEST_F(DynamicContrastKernelsTest, ChromaGainMatchesTheReference) {
    for (const Size& size : kSizes) {
        // An odd luma height keeps its last chroma row: 37 rows give 19.
        const int32_t rows = (size.height + 1) / 2;
        NEBRefPtr<NEBCPlane> chroma = Plane(NEBC_PLANE_UV, size.width / 2, rows, 5);
        ASSERT_TRUE(chroma);
        const std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, Texels(chroma));
        const neb_test::DcRefImage image = Image(bytes, chroma);
        // The chroma plane is counted in UV pairs of two bytes: 1366 columns make 683 pairs, again
        // 1366 bytes, so the last texel is half padding here too.
        const int32_t rowBytes = size.width / 2 * 2;
        for (int32_t start : kStarts) {
            for (float gain : {1.0f, 0.8f, 1.2f, 1.06f}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " from " << start << " gain "
                                                << gain);
                NEBRefPtr<NEBCPlane> out = Plane(NEBC_PLANE_UV, size.width / 2, rows, 0, kMarker);
                ASSERT_EQ(holder_->GainUV(ChromaPlane(chroma), ChromaPlane(out), gain, start, start), neb::NEB_OK);
                std::vector<uint8_t> expected(bytes.size(), kMarker);
                // The start column counts bytes, not pairs: 5 becomes texel 2, which is the fifth
                // UV pair of the row.
                neb_test::RefDCGainUV(image, gain, static_cast<int32_t>(DivUp(start, 4)), start, expected.data(),
                                      image.pitch);
                const std::vector<uint8_t> got = cmtest::PlaneBytes(device_, out);
                EXPECT_EQ(Mismatch(got, expected, image.pitch, rowBytes), "");
                // A gain of 1 must return each sample exactly, but only where the window covers
                // the whole plane.
                if (gain == 1.0f && start == 0) {
                    EXPECT_EQ(Mismatch(got, bytes, image.pitch, rowBytes), "");
                }
            }
        }
    }
}

TEST_F(DynamicContrastKernelsTest, ChromaGainOfKnownBytes) {
    NEBRefPtr<NEBCPlane> chroma = Plane(NEBC_PLANE_UV, 32, 8, 0, 128);
    std::vector<uint8_t> bytes = cmtest::PlaneBytes(device_, chroma);
    bytes[0] = 228;
    bytes[1] = 20;
    ASSERT_EQ(chroma->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    NEBRefPtr<NEBCPlane> out = Plane(NEBC_PLANE_UV, 32, 8, 0, kMarker);
    ASSERT_EQ(holder_->GainUV(ChromaPlane(chroma), ChromaPlane(out), 1.2f, 0, 0), neb::NEB_OK);
    const std::vector<uint8_t> got = cmtest::PlaneBytes(device_, out);
    // Gain works on the distance from 128: 228 is 100 above, 100 * 1.2 = 120, giving 248. The 20
    // beside it is 108 below, and 128 - 129.6 = -1.6 is clamped to 0 rather than wrapping. The
    // neutral 128 stays.
    EXPECT_EQ(got[0], 248);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 128);
}

TEST_F(DynamicContrastKernelsTest, SecondInitAfterTerminateRemakesOnlyTheScratchBuffer) {
    ASSERT_EQ(holder_->Terminate(), neb::NEB_OK);
    // Terminate must let go of the scratch buffer, and the same object must be usable again after
    // another Init.
    EXPECT_FALSE(holder_->GetScratchHistogram());
    ASSERT_EQ(holder_->Init(), neb::NEB_OK);
    EXPECT_TRUE(holder_->GetScratchHistogram());
}

}  // namespace
