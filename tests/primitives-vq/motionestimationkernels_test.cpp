// The motion-estimation kernels against their CPU references: the block search bit for bit on
// small level pairs, the pyramid down-scaler within one code, the coefficient tables against a
// double-precision formula, the three model kernels against the host implementation, and the
// kernels no step launches (the binomial scaler, the half-pel planes and the half-pel
// refinement) bit for bit on small and odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "StillpixVer2/MotionEstimation/measuremotion.h"
#include "StillpixVer2/MotionEstimation/motionsearch.h"
#include "StillpixVer2/MotionEstimation/scaling.h"
#include "me_reference.h"
#include "me_test_support.h"
#include "vq_test_support.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MELocation;
using neb::compute::MEPlan;
using neb::compute::MVELEMENT;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCKernel;
using neb::compute::NEBCPlane;
using neb::compute::SADInfo;
using neb_test::MeRefPlane;

// Helpers for running one kernel on byte planes held in plain buffers. A test fills its inputs,
// sets the arguments by index, calls Launch, and compares the buffer it reads back with the
// reference. Destinations start out patterned, so that a write outside the picture shows.
class MotionEstimationKernelsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    // A byte plane as the kernels take it: a buffer of its bytes, padding included.
    NEBRefPtr<NEBCBuffer> PlaneBuffer(const MeRefPlane& plane) { return metest::Buffer(device_, plane.bytes); }
    // A destination plane whose every byte, padding included, holds the pattern 0xA5.
    static MeRefPlane Patterned(int32_t width, int32_t height) {
        MeRefPlane plane(width, height);
        std::fill(plane.bytes.begin(), plane.bytes.end(), 0xA5);
        return plane;
    }
    // The constructor supplies size and pitch, then the buffer's bytes replace the contents whole.
    // The buffer must therefore come from a plane of the same width and height, or rows would be
    // read at the wrong pitch.
    static MeRefPlane ReadPlane(NEBCBuffer* buffer, int32_t width, int32_t height) {
        MeRefPlane plane(width, height);
        plane.bytes = metest::Read<uint8_t>(buffer);
        return plane;
    }
    // A launch rounded up to whole work groups of lx x ly items.
    void Launch(NEBCKernel* kernel, int32_t width, int32_t height, size_t lx, size_t ly) {
        // The global size must be a multiple of the local size. A plane of 75 x 41 with groups of
        // 32 x 2 launches 96 x 42 items, so some items lie outside the plane and must write
        // nothing.
        const size_t global[2] = {(static_cast<size_t>(width) + lx - 1) / lx * lx,
                                  (static_cast<size_t>(height) + ly - 1) / ly * ly};
        const size_t local[2] = {lx, ly};
        ASSERT_EQ(kernel->SetExecutionSettings(2, nullptr, global, local), neb::NEB_OK);
        ASSERT_EQ(kernel->Execute(), neb::NEB_OK);
    }
    // The destination's bytes, the padding right of each row included, as the reference's with
    // the pattern left in the padding.
    static void ExpectPlaneEqual(const MeRefPlane& actual, const MeRefPlane& reference) {
        // The reference's pixels are laid over a patterned plane, so the expected padding is 0xA5
        // whatever the reference left in its own. Both planes must have the same size, as the
        // bytes are compared by plain index.
        MeRefPlane expected = Patterned(reference.width, reference.height);
        for (int32_t y = 0; y < reference.height; ++y)
            for (int32_t x = 0; x < reference.width; ++x) expected.At(x, y) = reference.At(x, y);
        // Differences are counted and reported once, instead of one failure for each byte.
        int64_t wrong = 0;
        for (size_t i = 0; i < expected.bytes.size(); ++i) wrong += actual.bytes[i] != expected.bytes[i];
        EXPECT_EQ(wrong, 0);
    }
};

// Random bytes: every six-tap sum, negative and above 255 ones included, turns up.
MeRefPlane Noise(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    MeRefPlane plane(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) plane.At(x, y) = static_cast<uint8_t>(random());
    return plane;
}

// One level pair for the block search. When flat is set, both levels are overwritten with one
// value and the shift has no effect.
struct SearchCase {
    const char* name;
    int32_t width, height;
    double shiftX, shiftY;  // of the content from the previous to the current level
    bool flat;
    int32_t blockCountX, blockCountY;
    std::vector<MELocation> locations;  // empty: block origins shifted by half the range
};

TEST_F(MotionEstimationKernelsTest, SearchEqualsTheReference) {
    // The third case moves the content by 16 pixels, as far as the window reaches. In the fourth,
    // the block at x = 112 with a start vector of 30 covers columns 142 to 173 of a plane 150
    // wide. The last has start positions far beyond the plane, so the clamping of coordinates is
    // compared as well.
    const std::vector<SearchCase> cases = {
        {"textured, shifted 5 right and 3 up", 160, 128, 5, -3, false, 4, 3, {}},
        {"flat", 160, 128, 0, 0, true, 4, 3, {}},
        {"best match on the window's limit", 160, 128, 16, 16, false, 4, 3, {}},
        {"window past the plane", 150, 100, 2, 1, false, 2, 2,
         {{112, 60, 30, 20}, {0, 0, -30, -25}, {136, 84, 12, 9}, {-20, 70, -6, 30}}},
        {"locations far outside", 160, 128, 1, 1, false, 2, 1, {{100000, -5000, 7, -9}, {-300, 4000, -40, 41}}},
    };
    neb::compute::MotionSearchGPU search(device_, nullptr);
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The texture is 64 pixels larger and the crops start near 32, which leaves room for
        // shifts in both directions. A shift of 5 to the right crops at 27.
        const MeRefPlane texture = metest::Texture(c.width + 64, c.height + 64, 11);
        MeRefPlane prevHost = metest::Crop(texture, c.width, c.height, 32, 32);
        MeRefPlane nextHost = metest::Crop(texture, c.width, c.height, 32 - c.shiftX, 32 - c.shiftY);
        if (c.flat) {
            std::fill(prevHost.bytes.begin(), prevHost.bytes.end(), 90);
            std::fill(nextHost.bytes.begin(), nextHost.bytes.end(), 90);
        }
        NEBRefPtr<NEBCPlane> prev = metest::Upload(device_, prevHost);
        NEBRefPtr<NEBCPlane> next = metest::Upload(device_, nextHost);
        ASSERT_TRUE(prev && next);

        // The plan is filled by hand with the level's size and block counts, so the search can be
        // tested without the pyramid and its planning.
        MEPlan plan;
        plan.width = static_cast<uint32_t>(c.width);
        plan.height = static_cast<uint32_t>(c.height);
        plan.blockCountX = static_cast<uint32_t>(c.blockCountX);
        plan.blockCountY = static_cast<uint32_t>(c.blockCountY);
        plan.blockCountTotal = plan.blockCountX * plan.blockCountY;
        std::vector<MELocation> locations = c.locations;
        if (c.locations.empty()) {
            // Block origins keep 16 pixels from the left and top edges, half the range of 32, so
            // that the window of an unshifted block starts inside the level.
            for (int32_t by = 0; by < c.blockCountY; ++by)
                for (int32_t bx = 0; bx < c.blockCountX; ++bx) locations.push_back({32 * bx + 16, 32 * by + 16, 0, 0});
        }
        // For four blocks across this is (4 * 32 + 32) / 4 = 40. The map itself has room for one
        // more block column and row than the plan has: 1024 * 5 * 4 entries for 4 x 3 blocks.
        const int32_t widthSADMap = (c.blockCountX * 32 + 32) / 4;
        // Entries no block writes keep this pattern.
        std::vector<uint32_t> map(static_cast<size_t>(32 * 32) * (c.blockCountX + 1) * (c.blockCountY + 1),
                                  0xA5A5A5A5u);
        NEBRefPtr<NEBCBuffer> locationBuffer = metest::Buffer(device_, locations);
        NEBRefPtr<NEBCBuffer> sadInfo = metest::Buffer(device_, std::vector<SADInfo>(plan.blockCountTotal));
        NEBRefPtr<NEBCBuffer> sadMap = metest::Buffer(device_, map);
        // The device buffers are filled before the reference runs, since the reference later
        // writes into the host's map.
        ASSERT_EQ(search.Search(sadInfo, sadMap, prev, next, &plan, locationBuffer), neb::NEB_OK);
        const std::vector<SADInfo> records = metest::Read<SADInfo>(sadInfo);
        const std::vector<uint32_t> deviceMap = metest::Read<uint32_t>(sadMap);

        std::vector<neb_test::MeRefLocation> refLocations;
        // The reference has its own record types, so the locations are copied field by field.
        for (const MELocation& l : locations) refLocations.push_back({l.x, l.y, l.dx, l.dy});
        std::vector<neb_test::MeRefSADInfo> expected;
        // The reference reads the planes back from the device, so both sides work on the same
        // pixels. It writes into map, which still holds the pattern; entries that neither side
        // touches therefore compare equal.
        neb_test::RefMotionSearch(metest::Download(next), metest::Download(prev), refLocations, c.blockCountX,
                                  c.blockCountY, widthSADMap, 32, &expected, &map);
        // The loop indexes both lists by the same number, so a difference in length has to end the
        // test here.
        ASSERT_EQ(records.size(), expected.size());
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "block " << i);
            const SADInfo& r = records[i];
            const neb_test::MeRefSADInfo& e = expected[i];
            EXPECT_EQ(r.bestSAD, e.bestSAD);
            EXPECT_EQ(r.nextBestSAD, e.nextBestSAD);
            EXPECT_EQ(r.maxSAD, e.maxSAD);
            EXPECT_EQ(r.atLimit, e.atLimit);
            EXPECT_EQ(r.dx, e.dx);
            EXPECT_EQ(r.dy, e.dy);
            EXPECT_EQ(r.x, e.x);
            EXPECT_EQ(r.y, e.y);
            // The order best, next best, maximum is checked on its own, because the weight of a
            // vector is later computed from differences of these fields.
            EXPECT_LE(r.bestSAD, r.nextBestSAD);
            EXPECT_LE(r.nextBestSAD, r.maxSAD);
        }
        // Compared as one condition, so that a mismatch does not print thousands of map entries.
        EXPECT_TRUE(deviceMap == map);
        // What each case is about.
        if (c.flat) {
            for (const SADInfo& r : records) EXPECT_EQ(std::make_pair(r.dx, r.dy), std::make_pair(0, 0));
        } else if (c.locations.empty()) {
            // Index blockCountX + 1 is the block in column 1, row 1, which has neighbours on all
            // sides in a 4 x 3 grid. Vectors count half pixels back to the previous level: a shift
            // of (5, -3) gives (-10, 6).
            const SADInfo& inner = records[static_cast<size_t>(c.blockCountX + 1)];
            EXPECT_EQ(inner.dx, static_cast<int32_t>(-2 * c.shiftX));
            EXPECT_EQ(inner.dy, static_cast<int32_t>(-2 * c.shiftY));
            // A shift of 16 gives -32, the outermost candidate. The search must find it and also
            // mark it, since a better match may lie beyond the window.
            if (c.shiftX == 16) {
                EXPECT_EQ(inner.atLimit, 1);
            }
        }
    }
}

TEST_F(MotionEstimationKernelsTest, ScalingStaysWithinOneCodeAndEqualSizeCopies) {
    neb::compute::ScalingGPU scaling(device_, nullptr);
    struct Step {
        int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    };
    // The first three steps scale down as a pyramid does, with an odd width of 113 in the last of
    // them. The fourth has equal sizes and must copy the source exactly.
    const Step steps[] = {{640, 360, 452, 256}, {452, 256, 226, 128}, {226, 128, 113, 64}, {200, 96, 200, 96}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.srcWidth << "x" << step.srcHeight << " to " << step.dstWidth << "x"
                                        << step.dstHeight);
        NEBRefPtr<NEBCPlane> src = metest::Upload(device_, metest::Texture(step.srcWidth, step.srcHeight, 3));
        NEBRefPtr<NEBCPlane> dst;
        ASSERT_EQ(device_->GetMemoryFactory()->CreatePlane(neb::compute::NEBC_PLANE_Y,
                                                           neb::compute::NEBC_UNSIGNED_INT8, step.dstWidth,
                                                           step.dstHeight, 0, 0, nullptr, &dst),
                  neb::NEB_OK);
        ASSERT_EQ(scaling.Scale(dst, src), neb::NEB_OK);
        // The table is read after Scale, when it holds the coefficients for this step. Giving the
        // device's own table to the reference leaves the filter arithmetic as the thing compared;
        // the tables have a test of their own.
        const std::vector<float> table = metest::Read<float>(scaling.GetCoefficients());
        const MeRefPlane source = metest::Download(src);
        const MeRefPlane expected = neb_test::RefScalingBicubic(source, step.dstWidth, step.dstHeight, table.data());
        const MeRefPlane actual = metest::Download(dst);
        int64_t equal = 0, worst = 0;
        for (int32_t y = 0; y < step.dstHeight; ++y)
            for (int32_t x = 0; x < step.dstWidth; ++x) {
                const int64_t d = std::abs(actual.At(x, y) - expected.At(x, y));
                equal += d == 0;
                worst = std::max(worst, d);
                // Comparing widths is enough to pick the copying step, as no other step in the
                // list keeps its width.
                if (step.srcWidth == step.dstWidth) {
                    ASSERT_EQ(actual.At(x, y), source.At(x, y));
                }
            }
        EXPECT_LE(worst, 1);
        // One code of difference is allowed, but only for one pixel in a thousand: at 113 x 64,
        // 7232 pixels, no more than 7 may differ.
        EXPECT_GE(static_cast<double>(equal), 0.999 * step.dstWidth * step.dstHeight);
    }
}

TEST_F(MotionEstimationKernelsTest, BinomialScalingEqualsTheReference) {
    struct Step {
        int32_t srcWidth, srcHeight, dstWidth, dstHeight, step;
    };
    // Destination sizes are rounded up: 75 x 41 at step 2 gives 38 x 21, and 33 x 17 at step 3
    // gives 11 x 6. The single pixel at step 2 makes the filter take its neighbours from outside
    // the picture.
    const Step steps[] = {{64, 32, 32, 16, 2}, {75, 41, 38, 21, 2}, {33, 17, 11, 6, 3}, {7, 5, 7, 5, 1}, {1, 1, 1, 1, 2}};
    NEBRefPtr<NEBCKernel> kernel = Kernel("Scaling", neb::ProgramIdStillpixVer2ScalingCL);
    ASSERT_TRUE(kernel);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.srcWidth << "x" << s.srcHeight << " step " << s.step);
        const MeRefPlane src = Noise(s.srcWidth, s.srcHeight, 21);
        NEBRefPtr<NEBCBuffer> in = PlaneBuffer(src), out = PlaneBuffer(Patterned(s.dstWidth, s.dstHeight));
        // A temporary plane is built just to learn the pitch that the reference's layout gives
        // this width.
        const int32_t dstPitch = MeRefPlane(s.dstWidth, s.dstHeight).pitch;
        const int32_t args[] = {s.srcWidth, s.srcHeight, src.pitch, s.dstWidth, s.dstHeight, dstPitch, s.step};
        ASSERT_EQ(kernel->SetArgBuffer(0, out), neb::NEB_OK);
        ASSERT_EQ(kernel->SetArgBuffer(1, in), neb::NEB_OK);
        // The integers follow the two buffers, so args[0] is argument 2 and the step is argument
        // 8. The kernel object is shared by all rounds, so each round sets every argument again.
        for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(kernel->SetArgInt32(2 + i, args[i]), neb::NEB_OK);
        Launch(kernel, s.dstWidth, s.dstHeight, 32, 2);
        ExpectPlaneEqual(ReadPlane(out, s.dstWidth, s.dstHeight),
                         neb_test::RefScalingBinomial(src, s.dstWidth, s.dstHeight, s.step));
    }
}

TEST_F(MotionEstimationKernelsTest, HalfPelPlanesEqualTheReference) {
    NEBRefPtr<NEBCKernel> hv = Kernel("ScalingHalfPelHV", neb::ProgramIdStillpixVer2ScalingCL);
    NEBRefPtr<NEBCKernel> d = Kernel("ScalingHalfPelD", neb::ProgramIdStillpixVer2ScalingCL);
    ASSERT_TRUE(hv && d);
    // The 5 x 3 plane is smaller than the six taps in both directions, so every filter sum reaches
    // beyond an edge.
    for (const auto& size : {std::make_pair(64, 32), std::make_pair(75, 41), std::make_pair(5, 3)}) {
        const int32_t width = size.first, height = size.second;
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const MeRefPlane src = Noise(width, height, 5);
        NEBRefPtr<NEBCBuffer> in = PlaneBuffer(src);
        NEBRefPtr<NEBCBuffer> outH = PlaneBuffer(Patterned(width, height)), outV = PlaneBuffer(Patterned(width, height)),
                              outD = PlaneBuffer(Patterned(width, height));
        ASSERT_EQ(hv->SetArgBuffer(0, outH), neb::NEB_OK);
        ASSERT_EQ(hv->SetArgBuffer(1, outV), neb::NEB_OK);
        ASSERT_EQ(hv->SetArgBuffer(2, in), neb::NEB_OK);
        ASSERT_EQ(d->SetArgBuffer(0, outD), neb::NEB_OK);
        ASSERT_EQ(d->SetArgBuffer(1, in), neb::NEB_OK);
        // Both pitches the reference's: width, height, source pitch, destination pitch.
        const int32_t args[] = {width, height, src.pitch, src.pitch};
        for (uint32_t i = 0; i < 4; ++i) {
            // The first kernel takes two destinations and a source, the second one destination and
            // a source. The same four integers therefore start at argument 3 for one and at
            // argument 2 for the other.
            ASSERT_EQ(hv->SetArgInt32(3 + i, args[i]), neb::NEB_OK);
            ASSERT_EQ(d->SetArgInt32(2 + i, args[i]), neb::NEB_OK);
        }
        Launch(hv, width, height, 32, 2);
        Launch(d, width, height, 32, 2);
        MeRefPlane h, v, diagonal;
        neb_test::RefHalfPelPlanes(src, &h, &v, &diagonal);
        ExpectPlaneEqual(ReadPlane(outH, width, height), h);
        ExpectPlaneEqual(ReadPlane(outV, width, height), v);
        ExpectPlaneEqual(ReadPlane(outD, width, height), diagonal);
    }
}

// The current level is the previous one's diagonal half-pel plane moved 3 left and 2 down: every
// block inside the level matches at (-5, 5) half-pels, one half-pel from the searched (-4, 4).
TEST_F(MotionEstimationKernelsTest, HalfPelRefinementEqualsTheReference) {
    NEBRefPtr<NEBCKernel> kernel = Kernel("MotionSearchHalfPel", neb::ProgramIdStillpixVer2MotionSearchCL);
    ASSERT_TRUE(kernel);
    for (const auto& size : {std::make_pair(96, 80), std::make_pair(75, 57)}) {
        const int32_t width = size.first, height = size.second;
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const MeRefPlane prev = Noise(width, height, 9);
        MeRefPlane h, v, diagonal;
        neb_test::RefHalfPelPlanes(prev, &h, &v, &diagonal);
        MeRefPlane next(width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                next.At(x, y) = diagonal.At(std::max(x - 3, 0), std::min(y + 2, height - 1));

        // Blocks inside the level, then: one whose bestSAD no candidate beats, one past the
        // right and bottom edges, and one whose vector is odd.
        const int32_t big = 1 << 20;
        std::vector<neb_test::MeRefSADInfo> records;
        // Steps of 24 and 21 make the blocks overlap and start at odd columns too. At 96 x 80 this
        // gives 4 x 3 = 12 records, at 75 x 57 it gives 3 x 2 = 6. The record stores the block's
        // centre, hence the 16.
        for (int32_t y0 = 0; y0 + 32 <= height; y0 += 24)
            for (int32_t x0 = 0; x0 + 32 <= width; x0 += 21)
                records.push_back({big, 2 * big, 4 * big, 0, -4, 4, x0 + 16, y0 + 16});
        const size_t inside = records.size();
        // No candidate can score below 0, so this record must come back with the vector it went in
        // with.
        records.push_back({0, 5, 9, 0, -4, 4, 16, 16});
        records.push_back({big, 2 * big, 4 * big, 1, 6, -2, width - 10, height - 5});
        records.push_back({big, 2 * big, 4 * big, 0, -3, 7, 40, 30});
        // One group of 32 items per record, the records in rows of three blocks.
        const size_t rows = (records.size() + 2) / 3;
        const neb_test::MeRefSADInfo last = records.back();
        records.resize(rows * 3, last);
        NEBRefPtr<NEBCBuffer> sadInfo = metest::Buffer(device_, records);
        NEBRefPtr<NEBCBuffer> bufNext = PlaneBuffer(next), bufPrev = PlaneBuffer(prev), bufH = PlaneBuffer(h),
                              bufV = PlaneBuffer(v), bufD = PlaneBuffer(diagonal);
        // The least a row of a block can add to its sum. An exact match over 32 rows therefore
        // scores 32 * 32 = 1024 and not 0.
        const uint32_t sadMin = 32;
        NEBCBuffer* planes[] = {bufNext, bufPrev, bufH, bufV, bufD};
        // Argument order: five planes at 0 to 4, four integers at 5 to 8, the floor at 9, and the
        // records at 10, which the kernel updates in place.
        for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(kernel->SetArgBuffer(i, planes[i]), neb::NEB_OK);
        const int32_t args[] = {width, height, next.pitch, prev.pitch};
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(kernel->SetArgInt32(5 + i, args[i]), neb::NEB_OK);
        ASSERT_EQ(kernel->SetArgBlob(9, sizeof(sadMin), &sadMin), neb::NEB_OK);
        ASSERT_EQ(kernel->SetArgBuffer(10, sadInfo), neb::NEB_OK);
        Launch(kernel, 32 * 3, static_cast<int32_t>(rows), 32, 1);

        // The reference also refines in place, so it starts from a copy of the same records that
        // were uploaded.
        std::vector<neb_test::MeRefSADInfo> expected = records;
        neb_test::RefMotionSearchHalfPel(next, prev, h, v, diagonal, sadMin, &expected);
        const std::vector<neb_test::MeRefSADInfo> actual = metest::Read<neb_test::MeRefSADInfo>(sadInfo);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "record " << i);
            const neb_test::MeRefSADInfo& a = actual[i];
            const neb_test::MeRefSADInfo& e = expected[i];
            // All eight fields are compared as one list, so a failure shows the whole record,
            // including fields the refinement should leave alone.
            EXPECT_EQ(std::vector<int32_t>({a.bestSAD, a.nextBestSAD, a.maxSAD, a.atLimit, a.dx, a.dy, a.x, a.y}),
                      std::vector<int32_t>({e.bestSAD, e.nextBestSAD, e.maxSAD, e.atLimit, e.dx, e.dy, e.x, e.y}));
            // Only the blocks generated by the loops above are known to have an exact match. The
            // special records after them are held to the reference alone.
            if (i < inside) {
                // An exact match: every row at the floor.
                EXPECT_EQ(std::make_pair(a.dx, a.dy), std::make_pair(-5, 5));
                EXPECT_EQ(a.bestSAD, 32 * 32);
            }
        }
        EXPECT_EQ(actual[inside].bestSAD, 0);
        EXPECT_EQ(std::make_pair(actual[inside].dx, actual[inside].dy), std::make_pair(-4, 4));
    }
}

TEST_F(MotionEstimationKernelsTest, CoefficientTablesFollowTheFormula) {
    // Scale 1 is the copying case, and the others shrink by different amounts. Each goes through
    // float on both sides, so the formula sees the same rounded number as the table builder.
    for (const double scale : {1.0, 0.5, 512.0 / 1080.0, 256.0 / 480.0, 0.3}) {
        SCOPED_TRACE(scale);
        neb::compute::BicubicCoefficients table;
        neb::compute::BuildBicubicTable(static_cast<float>(scale), table);
        const std::vector<double> expected = neb_test::RefBicubicTable(static_cast<float>(scale));
        for (int32_t p = 0; p < neb::compute::BicubicPhase; ++p) {
            double sum = 0.0;
            for (int32_t t = 0; t < neb::compute::BicubicTaps; ++t) {
                EXPECT_NEAR(table[p * 4 + t], expected[static_cast<size_t>(p * 4 + t)], 1e-6);
                sum += table[p * 4 + t];
            }
            // The four taps of a phase must add up to 1, or flat areas would change brightness
            // when scaled.
            EXPECT_NEAR(sum, 1.0, 1e-6);
        }
    }
    // The same scale twice builds one table.
    neb::compute::ScalingGPU scaling(device_, nullptr);
    ASSERT_EQ(scaling.Calculate4x4FilterCoefs(1.0f), neb::NEB_OK);
    NEBCBuffer* first = scaling.GetCoefficients();
    const std::vector<float> unit = metest::Read<float>(first);
    // At scale 1 the first phase takes the pixel under the filter and nothing else, which is what
    // makes scaling to an equal size an exact copy.
    EXPECT_EQ(std::vector<float>(unit.begin(), unit.begin() + 4), (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
    ASSERT_EQ(scaling.Calculate4x4FilterCoefs(1.0f), neb::NEB_OK);
    EXPECT_EQ(scaling.GetCoefficients(), first);
    ASSERT_EQ(scaling.Calculate4x4FilterCoefs(0.5f), neb::NEB_OK);
    // A changed scale must not keep using the old table, so another buffer is expected here.
    EXPECT_NE(scaling.GetCoefficients(), first);
}

// Records of a level as a search leaves them, with some at the window's limit.
std::vector<SADInfo> SomeRecords(const MEPlan& plan, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<SADInfo> records(plan.blockCountTotal);
    for (uint32_t i = 0; i < plan.blockCountTotal; ++i) {
        SADInfo& r = records[i];
        r.bestSAD = 1024 + static_cast<int32_t>(random() % 20000);
        r.nextBestSAD = r.bestSAD + static_cast<int32_t>(random() % 9000);
        r.maxSAD = r.nextBestSAD + static_cast<int32_t>(random() % 30000);
        r.atLimit = random() % 7 == 0 ? 1 : 0;
        // Vectors are even, meaning whole pixels in half-pel units, as the search gives them. The
        // second term stands for a start vector added to the window's offset, so dx runs from -72
        // to 70.
        r.dx = 2 * (static_cast<int32_t>(random() % 64) - 32) + 2 * (static_cast<int32_t>(random() % 9) - 4);
        r.dy = 2 * (static_cast<int32_t>(random() % 64) - 32);
        // The centre of the block in a grid without margin: with six columns, record 7 is column
        // 1, row 1, at (48, 48).
        r.x = static_cast<int32_t>((i % plan.blockCountX) * 32 + 16);
        r.y = static_cast<int32_t>((i / plan.blockCountX) * 32 + 16);
    }
    return records;
}

void ExpectListNear(const std::vector<MVELEMENT>& actual, const std::vector<MVELEMENT>& expected, uint32_t count) {
    // The tolerance is absolute up to 1 and relative above it: 1e-6 for an expected 0.5, 4e-6 for
    // an expected 4. The host and the device may round their floats differently by that much.
    auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-6f * std::max(1.0f, std::fabs(b)); };
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const MVELEMENT& a = actual[i];
        const MVELEMENT& e = expected[i];
        EXPECT_PRED2(near, a.weight, e.weight);
        EXPECT_PRED2(near, a.x0, e.x0);
        EXPECT_PRED2(near, a.y0, e.y0);
        EXPECT_PRED2(near, a.x1, e.x1);
        EXPECT_PRED2(near, a.y1, e.y1);
        // Flags and the reserved field are integers in effect and must match exactly.
        EXPECT_EQ(a.valid, e.valid);
        EXPECT_EQ(a.atLimit, e.atLimit);
        EXPECT_EQ(a.reserved5, e.reserved5);
    }
}

void ExpectLocationsEqual(const std::vector<MELocation>& actual, const std::vector<MELocation>& expected) {
    // This ends only the helper, not the calling test, but it keeps the loop from reading past the
    // shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].x, expected[i].x);
        EXPECT_EQ(actual[i].y, expected[i].y);
        EXPECT_EQ(actual[i].dx, expected[i].dx);
        EXPECT_EQ(actual[i].dy, expected[i].dy);
    }
}

// Each step of the motion model runs on both implementations with the same input. The steps follow
// the order of a real measurement: seeds for the start level, then for each finer level a fit of
// the coarser records and a prediction from that fit.
TEST_F(MotionEstimationKernelsTest, ModelKernelsEqualTheHostModel) {
    NEBRefPtr<neb::compute::MotionModelGPU> gpu = new neb::compute::MotionModelGPU(device_, nullptr);
    NEBRefPtr<neb::compute::MotionModelCPU> cpu = new neb::compute::MotionModelCPU(device_, nullptr);
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{1920, 1080}, Size{720, 480}, Size{720, 576}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // Used for its plans alone, so that the kernels see the level sizes and block counts of
        // real frame sizes.
        NEBRefPtr<neb::compute::MeasureMotion> measure = new neb::compute::MeasureMotion(device_, nullptr, nullptr);
        ASSERT_EQ(measure->ComputePlan(size.width, size.height), neb::NEB_OK);
        const MEPlan* plans = measure->GetPlans();
        const int32_t start = measure->GetStartLevel(), end = measure->GetEndLevel();

        // Seeds of the start level.
        const MEPlan& top = plans[start];
        // Filled with -1, so that a location which only one of the two leaves unwritten shows as a
        // difference.
        const std::vector<MELocation> stale(top.blockCountTotal, MELocation{-1, -1, -1, -1});
        NEBRefPtr<NEBCBuffer> gpuSeeds = metest::Buffer(device_, stale), cpuSeeds = metest::Buffer(device_, stale);
        ASSERT_EQ(gpu->GenInitialMEPredictedLocations(&top, gpuSeeds), neb::NEB_OK);
        ASSERT_EQ(cpu->GenInitialMEPredictedLocations(&top, cpuSeeds), neb::NEB_OK);
        ExpectLocationsEqual(metest::Read<MELocation>(gpuSeeds), metest::Read<MELocation>(cpuSeeds));

        // A higher number is a coarser level, so the loop counts down. The start level has no
        // coarser one and was seeded above.
        for (int32_t level = start - 1; level >= end; --level) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            const MEPlan& coarser = plans[level + 1];
            const MEPlan& finer = plans[level];
            // The seed depends on the level, which gives each step other records; both
            // implementations read the same buffer.
            NEBRefPtr<NEBCBuffer> records = metest::Buffer(device_, SomeRecords(coarser, 5u + level));
            // Reserved fields keep what the list held.
            std::vector<MVELEMENT> initial(coarser.blockCountTotal);
            // With 77 in them, a kernel that writes the whole element and clears its reserved
            // fields differs from one that leaves them alone.
            for (MVELEMENT& e : initial) e.reserved5 = e.reserved6 = e.reserved9 = 77;
            NEBRefPtr<NEBCBuffer> gpuList = metest::Buffer(device_, initial), cpuList = metest::Buffer(device_, initial);
            ASSERT_EQ(gpu->FitToMotionVectorField(records, &coarser, 8192, gpuList), neb::NEB_OK);
            ASSERT_EQ(cpu->FitToMotionVectorField(records, &coarser, 8192, cpuList), neb::NEB_OK);
            ExpectListNear(metest::Read<MVELEMENT>(gpuList), metest::Read<MVELEMENT>(cpuList), coarser.blockCountTotal);

            const std::vector<MELocation> none(finer.blockCountTotal, MELocation{});
            NEBRefPtr<NEBCBuffer> gpuLocations = metest::Buffer(device_, none);
            NEBRefPtr<NEBCBuffer> cpuLocations = metest::Buffer(device_, none);
            // Both predictions read the list fitted on the host. Small float differences of the
            // device's fit could otherwise round to another whole pixel here, where the comparison
            // is exact.
            ASSERT_EQ(gpu->GenMEPredictedLocationsSimplified(&finer, &coarser, gpuLocations, cpuList), neb::NEB_OK);
            ASSERT_EQ(cpu->GenMEPredictedLocationsSimplified(&finer, &coarser, cpuLocations, cpuList), neb::NEB_OK);
            ExpectLocationsEqual(metest::Read<MELocation>(gpuLocations), metest::Read<MELocation>(cpuLocations));
        }
    }
}

TEST(MotionModelFormulasTest, WeightsAndPredictions) {
    // A small plan built by hand: these formulas run on the host, so the test needs no device and
    // no fixture.
    MEPlan coarser;
    coarser.width = 226;
    coarser.height = 128;
    coarser.blockCountX = 6;
    coarser.blockCountY = 3;
    coarser.blockCountTotal = 18;
    struct Case {
        SADInfo record;
        float weight;
        int32_t atLimit;
    };
    // The weight is (next best - best) divided by the depth, where the depth is maximum - best but
    // at least 8192. The first record has 4196 - 100 = 4096 over a depth of only 100, so the floor
    // applies.
    const Case cases[] = {
        // Below the floor the depth is the floor: 4096 / 8192.
        {{100, 4196, 200, 0, 4, -2, 16, 16}, 0.5f, 0},
        // Deeper than the floor: 3000 / 10000.
        {{100, 3100, 10100, 0, 0, 0, 48, 16}, 0.3f, 0},
        // At the window's limit the weight is at most 1e-7.
        {{100, 4196, 200, 1, -32, 0, 16, 48}, 1.0e-7f, 1},
    };
    for (const Case& c : cases) {
        const MVELEMENT e = neb::compute::FitMotionVector(c.record, coarser, 8192);
        EXPECT_FLOAT_EQ(e.weight, c.weight);
        EXPECT_EQ(e.atLimit, c.atLimit);
        EXPECT_EQ(e.valid, 1);
        // Positions are fractions of the level's width with the centre at 0: x = 16 gives 16 / 226
        // - 0.5, about -0.43. Vectors are half-pels, so dx = 4 adds 2 / 226.
        EXPECT_FLOAT_EQ(e.x0, c.record.x / 226.0f - 0.5f);
        EXPECT_FLOAT_EQ(e.x1 - e.x0, c.record.dx / 2.0f / 226.0f);
    }
    // The blocks of the finer level's last column and row read the coarser grid's last block.
    MEPlan finer;
    finer.width = 452;
    finer.height = 256;
    finer.blockCountX = 13;
    finer.blockCountY = 7;
    std::vector<MVELEMENT> list(18, MVELEMENT{});
    // Element 17 is column 5, row 2, the last of the 6 x 3 grid, and the only one with a vector.
    // Reading another element would predict 0 instead of 10.
    list[17].x1 = 10.0f / 452.0f;
    const MELocation corner = neb::compute::PredictLocation(12, 6, finer, coarser, list.data());
    EXPECT_EQ(corner.x, 12 * 32 + 16);
    EXPECT_EQ(corner.y, 6 * 32 + 16);
    // The fraction is scaled by the finer level's width: 10 / 452 * 452 = 10. Predicted vectors
    // are thus whole pixels of the finer level, not half-pels as in the records.
    EXPECT_EQ(corner.dx, 10);
}

}  // namespace
