// The colour-management kernels against their CPU reference, each on its own inputs: the table
// generation for the stretch, vibrance and empty sector sets, the final pass for all eight flag
// combinations, the skin histograms (at several sizes, since they count through local memory),
// their normalisation and the skin table. The pictures are 64 x 32 and 1366 x 768, whose last
// chroma texel of every row is half padding.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ColorManagement/colorstretch.h"
#include "ColorManagement/skintone.h"
#include "cm_test_support.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

namespace {

using cmtest::Buffer;
using cmtest::Read;
using neb::NEBRefPtr;
using neb::compute::ColorSectorParams;
using neb::compute::NEBC_PLANE_UV;
using neb::compute::NEBC_PLANE_Y;
using neb::compute::NEBC_UNSIGNED_INT32;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlaneView;
using neb::compute::NEBCSurface;
using neb::compute::SkinToneGaussian;
using View = NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32>;

// Copies reference records into the type the kernels take, 24 slots for each record. GenerateLUT
// and the reference later get a bare pointer with no count, so the vector must already hold as
// many records as they read.
std::vector<ColorSectorParams> Sectors(const std::vector<neb_test::CmRefSectorParams>& ref) {
    std::vector<ColorSectorParams> sectors(ref.size());
    for (size_t i = 0; i < ref.size(); ++i) std::copy(ref[i].slot, ref[i].slot + 24, sectors[i].slot);
    return sectors;
}
// The way back, without a copy: the same memory is read as reference records, so host and device
// work from identical values. It relies on both record types having the same layout, and the
// pointer is good only while the vector lives and is not resized.
const neb_test::CmRefSectorParams* Ref(const std::vector<ColorSectorParams>& sectors) {
    return reinterpret_cast<const neb_test::CmRefSectorParams*>(sectors.data());
}

// Base fixture for the kernel tests, plain and parameterised. The device comes from VQTest; this
// class adds one object for the stretch kernels and one for the skin kernels. The tests feed the
// same bytes to a kernel and to its CPU counterpart from the test support, then compare what both
// wrote.
class ColorManagementKernelsTest : public vqtest::VQTest {
protected:
    // The order matters: the kernel objects are built on device_, so the device comes first, and
    // the programs are registered before either Init. A failed ASSERT here makes gtest skip the
    // test body but still run TearDown.
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        stretch_ = std::make_unique<neb::compute::ColorStretchKernelsGPU>(device_, nullptr);
        ASSERT_EQ(stretch_->Init(), neb::NEB_OK);
        skin_ = std::make_unique<neb::compute::SkinToneKernelsGPU>(device_, nullptr);
        ASSERT_EQ(skin_->Init(), neb::NEB_OK);
    }
    // The kernel objects were built on the device, so they go before the base class tears down.
    // After a SetUp that stopped early the pointers may be null, and reset does nothing then.
    void TearDown() override {
        stretch_.reset();
        skin_.reset();
        VQTest::TearDown();
    }
    // Both tables of a sector set, from the device.
    void Generate(const std::vector<ColorSectorParams>& sectors, std::vector<uint8_t>* lut,
                  std::vector<uint8_t>* addLut) {
        // The first table has two bytes for each (u, v) pair, the second four. Results leave
        // through pointers because ASSERT_EQ returns without a value and so needs a void function.
        NEBRefPtr<NEBCBuffer> lut16 = Buffer(device_, neb_test::kCmRefLutBytes);
        NEBRefPtr<NEBCBuffer> lut32 = Buffer(device_, neb_test::kCmRefAddLutBytes);
        ASSERT_EQ(stretch_->GenerateLUT(cmtest::Raw(lut16), cmtest::Raw(lut32), sectors.data()), neb::NEB_OK);
        *lut = Read<uint8_t>(device_, lut16);
        *addLut = Read<uint8_t>(device_, lut32);
    }

    std::unique_ptr<neb::compute::ColorStretchKernelsGPU> stretch_;
    std::unique_ptr<neb::compute::SkinToneKernelsGPU> skin_;
};

TEST_F(ColorManagementKernelsTest, LUTGenerationMatchesTheReference) {
    neb_test::CmRefSectorParams none[neb_test::kCmRefSectors];
    const struct {
        const char* name;
        std::vector<neb_test::CmRefSectorParams> sectors;
    } sets[] = {
        {"stretch", neb_test::RefCMStretchSectors()},
        {"vibrance", neb_test::RefCMVibranceSectors(1.1f)},
        {"vibrance at full gain", neb_test::RefCMVibranceSectors(1.25f)},
        {"no region", std::vector<neb_test::CmRefSectorParams>(none, none + neb_test::kCmRefSectors)},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.name);
        const std::vector<ColorSectorParams> sectors = Sectors(set.sectors);
        std::vector<uint8_t> lut, addLut, refLut, refAddLut;
        Generate(sectors, &lut, &addLut);
        // The reference reads the converted records through Ref, not set.sectors, so both sides
        // start from the same memory.
        neb_test::RefCMLUTGeneration(&refLut, &refAddLut, Ref(sectors));
        int offByOne = 0, worse = 0;
        for (size_t entry = 0; entry < 65536; ++entry) {
            // The bytes are promoted to int before the subtraction, so 127 against 128 gives -1
            // and a distance of 1, not 255. Taking the larger of the two distances counts an entry
            // once even when both its bytes are off.
            const int d = std::max(std::abs(lut[2 * entry] - refLut[2 * entry]),
                                   std::abs(lut[2 * entry + 1] - refLut[2 * entry + 1]));
            offByOne += d == 1;
            worse += d > 1;
        }
        EXPECT_EQ(worse, 0);
        // 65 of 65536 entries is just under 0.1 percent: rounding may differ in a few places, but
        // not as a pattern.
        EXPECT_LE(offByOne, 65);
        // Regions and luma code exact. The blending factor is a truncated quotient, which for a
        // lone region of small weight lies within a float's last bit of 255; there the host's
        // arcsine (one unit in the last place off the nearest float at times) can tip it by one.
        int blendOffByOne = 0, otherwise = 0;
        for (size_t entry = 0; entry < 65536; ++entry) {
            for (int b = 0; b < 4; ++b) {
                const int d = std::abs(addLut[4 * entry + b] - refAddLut[4 * entry + b]);
                // Byte 2 of an entry is the blending factor, the one byte with any slack. A
                // distance of 1 there lands in blendOffByOne; a distance of 2 there, or of 1 in
                // byte 0, 1 or 3, lands in otherwise, which must stay zero.
                blendOffByOne += b == 2 && d == 1;
                otherwise += (b != 2 && d != 0) || d > 1;
            }
        }
        EXPECT_EQ(otherwise, 0);
        EXPECT_LE(blendOffByOne, 32);
        // Stores the count in the test report even when the check passes, so a drift towards the
        // limit of 32 can be seen. The set's name keeps the keys of the four sets apart.
        RecordProperty(std::string("blendOffByOne_") + set.name, blendOffByOne);
    }
}

// The stretch records boost nothing: their table gives every pair back.
TEST_F(ColorManagementKernelsTest, StretchRecordsOfInitGiveTheIdentityTable) {
    neb::compute::ColorStretchAlgorithm algorithm;
    ASSERT_EQ(algorithm.Init(device_, nullptr), neb::NEB_OK);
    // A copy of the records, so the later use does not depend on the algorithm's own storage after
    // Terminate. The tables are still made by the fixture's stretch_, not by this object.
    std::vector<ColorSectorParams> sectors(algorithm.GetStretchSectors(),
                                           algorithm.GetStretchSectors() + neb::compute::kColorSectors);
    std::vector<uint8_t> lut, addLut;
    Generate(sectors, &lut, &addLut);
    int different = 0;
    // The first component picks the row of 256 entries: u = 1, v = 2 is entry 258, so bytes 516
    // and 517 must hold 1 and 2. Unlike the comparison with the reference, no rounding slack is
    // given here.
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) different += lut[2 * (u * 256 + v)] != u || lut[2 * (u * 256 + v) + 1] != v;
    EXPECT_EQ(different, 0);
    ASSERT_EQ(algorithm.Terminate(), neb::NEB_OK);
}

struct Size {
    int32_t width, height;
};
// Gives names such as "1366x768". gtest accepts only letters, digits and underscores in these
// names, and they must differ within a suite, so two equal sizes in one list would clash.
std::string SizeName(const testing::TestParamInfo<Size>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Takes the device and kernels from the fixture and the picture size from WithParamInterface, so
// SetUp runs afresh for each size.
class ColorManagementApplyLutTest : public ColorManagementKernelsTest, public testing::WithParamInterface<Size> {};

TEST_P(ColorManagementApplyLutTest, EveryFlagCombinationMatchesTheReference) {
    const Size size = GetParam();
    NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, noisetest::RandomPicture(size.width, size.height, 5));
    ASSERT_TRUE(surface);
    // The views read both planes as 32-bit texels: one texel is four luma pixels, or two chroma
    // pairs. That is why widths below are divided by four.
    View uvView(surface->GetPlane(NEBC_PLANE_UV)), yView(surface->GetPlane(NEBC_PLANE_Y));
    ASSERT_EQ(uvView.GetResult(), neb::NEB_OK);
    ASSERT_EQ(yView.GetResult(), neb::NEB_OK);
    const int32_t yPitch = surface->GetPlane(NEBC_PLANE_Y)->GetHPitch();
    const int32_t uvPitch = surface->GetPlane(NEBC_PLANE_UV)->GetHPitch();
    const int32_t texels = uvView->GetWidth(), rows = uvView->GetHeight();
    // The width is rounded up to whole texels: 1366 gives 1369 / 4 = 342, which spans 1368 bytes,
    // two more than the picture has. A width of 64 gives exactly 16.
    ASSERT_EQ(texels, (size.width + 3) / 4);
    // Both planes are read back with their pitch, so the reference sees the bytes the device sees,
    // padding included, and not a tightly packed copy.
    const std::vector<uint8_t> yBytes = cmtest::PlaneBytes(device_, surface->GetPlane(NEBC_PLANE_Y));
    const std::vector<uint8_t> uvBytes = cmtest::PlaneBytes(device_, surface->GetPlane(NEBC_PLANE_UV));

    // The vibrance tables at full gain, and a skin table that moves every pair a little.
    const std::vector<ColorSectorParams> sectors = Sectors(neb_test::RefCMVibranceSectors(1.25f));
    std::vector<uint8_t> lut, addLut;
    Generate(sectors, &lut, &addLut);
    std::vector<uint8_t> skin(neb_test::kCmRefLutBytes);
    std::mt19937 random(9);
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            // The offset runs from -3 to 3. It is cast to int before the sum so that a negative
            // result stays negative and is clamped: u = 1 with offset -3 gives -2, stored as 0.
            // Without the clamp it would wrap to 254.
            skin[2 * (u * 256 + v)] = static_cast<uint8_t>(std::clamp(u + static_cast<int>(random() % 7) - 3, 0, 255));
            skin[2 * (u * 256 + v) + 1] = static_cast<uint8_t>(std::clamp(v + static_cast<int>(random() % 7) - 3, 0, 255));
        }
    NEBRefPtr<NEBCBuffer> lut16 = Buffer(device_, lut.size(), lut.data());
    NEBRefPtr<NEBCBuffer> lut32 = Buffer(device_, addLut.size(), addLut.data());
    NEBRefPtr<NEBCBuffer> skinLut = Buffer(device_, skin.size(), skin.data());
    ColorSectorParams global{};
    const neb_test::CmRefSectorParams refGlobal = neb_test::RefCMGlobalParams();
    std::copy(refGlobal.slot, refGlobal.slot + 24, global.slot);

    // Each bit is one switch: flags = 5 is skin tone and blue stretch without the table. The input
    // buffers are shared by the eight runs, while the outputs are made anew so no run can inherit
    // the bytes of the one before.
    for (int flags = 0; flags < 8; ++flags) {
        const bool skinTone = flags & 1, table = flags & 2, blue = flags & 4;
        SCOPED_TRACE(testing::Message() << "skin " << skinTone << " table " << table << " blue " << blue);
        NEBRefPtr<NEBCBuffer> outY = Buffer(device_, yBytes.size());
        NEBRefPtr<NEBCBuffer> outUV = Buffer(device_, uvBytes.size());
        // Mind the argument order: the outputs go chroma first, the pitches luma first. The device
        // call takes pitches and the column range in bytes, where the reference below takes the
        // same quantities divided by four, in texels.
        ASSERT_EQ(stretch_->ApplyLUT(cmtest::Raw(outUV), cmtest::Raw(outY), yPitch, uvPitch, cmtest::Raw(skinLut), cmtest::Raw(lut16), cmtest::Raw(lut32),
                                     sectors.data(), global, uvView.Get(), yView.Get(), skinTone, table, blue, 0,
                                     yPitch, 0, rows),
                  neb::NEB_OK);
        const std::vector<uint8_t> y = Read<uint8_t>(device_, outY), uv = Read<uint8_t>(device_, outUV);
        std::vector<uint8_t> refY(yBytes.size()), refUV(uvBytes.size());
        // The luma image has twice as many rows as the chroma image, since one chroma row serves
        // two luma rows. Both outputs are sized like the input planes, so the pitches still fit.
        neb_test::RefCMApplyLut(&refUV, &refY, lut.data(), skin.data(), addLut.data(), Ref(sectors),
                                cmtest::Image(uvBytes, uvPitch, texels, rows),
                                cmtest::Image(yBytes, yPitch, texels, 2 * rows), skinTone, table, blue, uvPitch / 4,
                                yPitch / 4, 0, yPitch / 4, 0, rows);
        // The tables run over the full pitch, but the comparison is given the picture's own width.
        // For chroma the width in bytes is again size.width, as width / 2 pairs take two bytes
        // each; only the rows are halved.
        const cmtest::Difference dy = cmtest::Compare(y, refY, yPitch, size.width, size.height);
        const cmtest::Difference duv = cmtest::Compare(uv, refUV, uvPitch, size.width, size.height / 2);
        EXPECT_LE(dy.most, 1);
        EXPECT_LE(duv.most, 1);
        EXPECT_LE(dy.mean, 0.02);
        EXPECT_LE(duv.mean, 0.02);
        // With no flag set the pass must be an exact copy. With any flag set the chroma must
        // differ somewhere from the input, so that agreement with the reference cannot come from
        // both sides having done nothing.
        if (flags == 0) {
            EXPECT_EQ(cmtest::Compare(y, yBytes, yPitch, size.width, size.height).most, 0);
            EXPECT_EQ(cmtest::Compare(uv, uvBytes, uvPitch, size.width, size.height / 2).most, 0);
        } else {
            EXPECT_GT(cmtest::Compare(uv, uvBytes, uvPitch, size.width, size.height / 2).mean, 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ColorManagementApplyLutTest, testing::Values(Size{64, 32}, Size{1366, 768}),
                         SizeName);

// A picture of skin-like and other pairs whose hue and saturation lie at least 0.01 from a
// whole number, and whose luma blocks are random.
neb_test::RefNV12 HistogramPicture(int32_t width, int32_t height, uint32_t seed) {
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            const double hue = cmtest::HueOf(u, v), saturation = cmtest::SaturationOf(u, v);
            // Counts are compared exactly, so pairs near a bin edge are dropped. A hue of 133.995
            // has the fraction 0.995 and goes, because a tiny rounding difference could put it in
            // 133 on one side and 134 on the other.
            const double hueFraction = hue - std::floor(hue), satFraction = saturation - std::floor(saturation);
            if (hueFraction < 0.01 || hueFraction > 0.99 || satFraction < 0.01 || satFraction > 0.99) continue;
            // Strong saturation is kept only for hues from 90 to 160: saturation 80 at hue 200 is
            // dropped, at hue 120 it stays, and saturation 40 stays at either hue.
            if (saturation > 70 && (hue < 90 || hue > 160)) continue;  // mostly pairs that count
            pairs.emplace_back(static_cast<uint8_t>(u), static_cast<uint8_t>(v));
        }
    neb_test::RefNV12 picture(width, height);
    std::mt19937 random(seed);
    // Luma ranges from 60 to 199, drawn for every pixel on its own, so the four pixels over one
    // chroma pair differ.
    for (auto& byte : picture.y.data) byte = static_cast<uint8_t>(60 + random() % 140);
    for (size_t i = 0; i + 1 < picture.uv.data.size(); i += 2) {
        const auto& pair = pairs[random() % pairs.size()];
        picture.uv.data[i] = pair.first;
        picture.uv.data[i + 1] = pair.second;
    }
    return picture;
}

class ColorManagementHistogramTest : public ColorManagementKernelsTest, public testing::WithParamInterface<Size> {};

TEST_P(ColorManagementHistogramTest, CountsAreExact) {
    const Size size = GetParam();
    NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, HistogramPicture(size.width, size.height, 3));
    ASSERT_TRUE(surface);
    View uvView(surface->GetPlane(NEBC_PLANE_UV)), yView(surface->GetPlane(NEBC_PLANE_Y));
    const int32_t yPitch = surface->GetPlane(NEBC_PLANE_Y)->GetHPitch();
    const int32_t uvPitch = surface->GetPlane(NEBC_PLANE_UV)->GetHPitch();
    const int32_t texels = uvView->GetWidth(), rows = uvView->GetHeight();
    const std::vector<uint8_t> yBytes = cmtest::PlaneBytes(device_, surface->GetPlane(NEBC_PLANE_Y));
    const std::vector<uint8_t> uvBytes = cmtest::PlaneBytes(device_, surface->GetPlane(NEBC_PLANE_UV));
    // The padding half of the last texel holds no pair; it stays out of the count.
    const int32_t whole = size.width % 4 == 0 ? texels : texels - 1;

    // Created without data, and it has to start at zero just like the reference vector, or the
    // exact comparison below could not hold.
    NEBRefPtr<NEBCBuffer> counters = Buffer(device_, neb_test::kCmRefCounters * 4);
    std::vector<uint32_t> reference(neb_test::kCmRefCounters, 0);
    // Twice: the kernel adds to what the counters hold.
    for (int run = 0; run < 2; ++run) {
        // The column range ends at whole, not texels: for 1366 that is 341, so 1364 of the pixels
        // in a row are counted. The reference gets the same range, and adds up over both runs in
        // the same way.
        ASSERT_EQ(skin_->HistogramCollection(uvView.Get(), yView.Get(), cmtest::Raw(counters), 0, whole, 0, rows),
                  neb::NEB_OK);
        neb_test::RefCMHistogramCollection(reference.data(), cmtest::Image(uvBytes, uvPitch, texels, rows),
                                           cmtest::Image(yBytes, yPitch, texels, 2 * rows), 0, whole, 0, rows);
    }
    const std::vector<uint32_t> counts = Read<uint32_t>(device_, counters);
    EXPECT_TRUE(counts == reference);
    uint64_t hue = 0;
    // The first 256 counters are the hue histogram. Their sum over both runs must exceed a floor,
    // 51 for 64 x 32 (2048 / 40), so two empty histograms cannot pass as equal.
    for (int i = 0; i < 256; ++i) hue += counts[i];
    EXPECT_GT(hue, static_cast<uint64_t>(size.width * size.height / 40));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ColorManagementHistogramTest,
                         testing::Values(Size{64, 32}, Size{200, 60}, Size{640, 360}, Size{1366, 768}), SizeName);

TEST_F(ColorManagementKernelsTest, HistNormDividesAndClearsEveryCounter) {
    std::vector<uint32_t> counters(neb_test::kCmRefCounters);
    std::mt19937 random(4);
    // Values reach 399999, far above the 65535 that a 16-bit output entry can hold, so the way
    // large results are fitted into 16 bits has to agree with the reference as well.
    for (auto& c : counters) c = random() % 400000;
    for (int32_t factor : {1, 3, 7}) {
        SCOPED_TRACE(factor);
        // Uploaded again for each factor because the kernel clears its input; a shared buffer
        // would give the second factor nothing but zeros. The reference works on a copy for the
        // same reason.
        NEBRefPtr<NEBCBuffer> input = Buffer(device_, counters.size() * 4, counters.data());
        // A fill pattern instead of zeros, so an output entry the kernel fails to write shows up
        // as a mismatch.
        std::vector<uint16_t> pattern(neb_test::kCmRefNormEntries, 0xBEEF);
        NEBRefPtr<NEBCBuffer> output = Buffer(device_, pattern.size() * 2, pattern.data());
        ASSERT_EQ(skin_->HistNorm(cmtest::Raw(input), cmtest::Raw(output), factor), neb::NEB_OK);
        std::vector<uint32_t> refInput = counters;
        std::vector<uint16_t> refOutput(neb_test::kCmRefNormEntries);
        neb_test::RefCMHistNorm(refInput.data(), refOutput.data(), factor);
        EXPECT_TRUE(Read<uint16_t>(device_, output) == refOutput);
        EXPECT_TRUE(Read<uint32_t>(device_, input) == std::vector<uint32_t>(neb_test::kCmRefCounters, 0u));
    }
}

TEST_F(ColorManagementKernelsTest, UVCorrectionMatchesTheReference) {
    // Normalised histograms with a hue peak at 134 degrees and a saturation peak at 32.
    std::vector<uint16_t> hist(neb_test::kCmRefNormEntries, 0);
    for (int i = 0; i < 256; ++i) {
        // Hue takes entries 0 to 255, saturation 256 to 511. The hue curve is 400 at index 134 and
        // falls to 75 ten degrees away, as 400 * exp(-100 / 60) is 75.5 and the cast truncates.
        hist[i] = static_cast<uint16_t>(400.0 * std::exp(-(i - 134.0) * (i - 134.0) / 60.0));
        hist[256 + i] = static_cast<uint16_t>(300.0 * std::exp(-(i - 32.0) * (i - 32.0) / 50.0));
    }
    NEBRefPtr<NEBCBuffer> normalised = Buffer(device_, hist.size() * 2, hist.data());
    std::vector<uint8_t> identity(neb_test::kCmRefLutBytes);
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            identity[2 * (u * 256 + v)] = static_cast<uint8_t>(u);
            identity[2 * (u * 256 + v) + 1] = static_cast<uint8_t>(v);
        }
    // The braces fill the Gaussians by position: position, amplitude, variance, error. The first,
    // a, sits near the hue peak and b near the saturation peak, so swapping them would still
    // compile but test something else.
    const struct {
        const char* name;
        SkinToneGaussian a, b;
        float gain, scale;
        int32_t factor;
    } cases[] = {
        {"skin model", {134.0f, 800.0f, 25.0f, 0.5f}, {32.0f, 600.0f, 30.0f, 1.0f}, 50.0f, 1.1f, 2},
        {"weak and untrusted", {140.0f, 300.0f, 15.0f, 0.7f}, {28.0f, 200.0f, 36.0f, 3.0f}, 1.0f, 0.9f, 1},
        {"no position", {0.0f, 800.0f, 25.0f, 0.5f}, {32.0f, 600.0f, 30.0f, 1.0f}, 50.0f, 1.0f, 1},
        {"no amplitudes", {134.0f, 0.0f, 25.0f, 0.5f}, {32.0f, 0.0f, 30.0f, 1.0f}, 50.0f, 1.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A table that is not the identity, so that an entry left alone shows.
        std::vector<uint8_t> before(identity.size());
        for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + 3);
        // Made anew for each case, since the kernel writes its result into this same buffer.
        NEBRefPtr<NEBCBuffer> table = Buffer(device_, before.size(), before.data());
        // A row of the table is 256 pairs of two bytes, hence the pitch of 512. The reference
        // takes it in 32-bit units, 128.
        ASSERT_EQ(skin_->UVCorrection(cmtest::Raw(table), cmtest::Raw(normalised), c.factor, 512, c.gain, c.scale, c.a, c.b),
                  neb::NEB_OK);
        const std::vector<uint8_t> after = Read<uint8_t>(device_, table);
        std::vector<uint8_t> reference = before;
        const neb_test::CmRefGaussian a{c.a.position, c.a.amplitude, c.a.variance, c.a.error};
        const neb_test::CmRefGaussian b{c.b.position, c.b.amplitude, c.b.variance, c.b.error};
        neb_test::RefCMUVCorrection(&reference, hist.data(), c.factor, 128, c.gain, c.scale, a, b);
        const cmtest::Difference d = cmtest::Compare(after, reference, 512, 512, 256);
        EXPECT_LE(d.most, 1);
        EXPECT_LE(d.mean, 0.02);
        // With both amplitudes zero there is nothing to fit, and the table must come back
        // untouched, not reset to the identity.
        if (c.a.amplitude == 0.0f && c.b.amplitude == 0.0f) {
            EXPECT_TRUE(after == before);
        }
        // This check and the one for "no position" are chosen by the case's name, so renaming a
        // case drops its check without any failure.
        if (std::string(c.name) == "skin model") {
            EXPECT_GT(cmtest::Compare(after, identity, 512, 512, 256).mean, 0.0);
        }
        // A hue position of zero differs from zero amplitudes: here the whole table is rewritten,
        // and with the identity.
        if (std::string(c.name) == "no position") {
            EXPECT_TRUE(after == identity);
        }
    }
}

}  // namespace
