// The deblocking filter: its properties and refusals, the four kernels against the CPU
// reference step by step, the block outline, frames without whole blocks, and the per-block
// buffers' life.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Deblocking/deblockingfilter.h"
#include "Deblocking/deblockingkernels.h"
#include "compat_opencl.h"
#include "deblocking_reference.h"
#include "noise_test_support.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::DeblockingFilter;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCSurface;
using neb_test::RefBlockMaps;
using neb_test::RefNV12;

// Shared ground for the filter tests: SetUp makes the device and registers the programs, Filter
// builds a filter that is ready to run, and Run sends one frame through it. The kernel fixture
// further down derives from this one, so both work on the same device_.
class DeblockingFilterTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        // SetUp runs before each test body, so the programs are registered before any test calls
        // Init on a filter or on the kernels.
        neb::RegisterVQPrograms();
    }
    // A null device selects the fixture's own; the fault tests pass a wrapping device instead. The
    // checks are EXPECT rather than ASSERT because ASSERT can only be used in a function returning
    // void, so the filter is handed back even when a step failed.
    NEBRefPtr<DeblockingFilter> Filter(neb::compute::NEBCDevice* device = nullptr, int64_t slider = 68) {
        NEBRefPtr<DeblockingFilter> filter(
            new DeblockingFilter(device ? device : static_cast<neb::compute::NEBCDevice*>(device_)));
        EXPECT_EQ(filter->SetProperty(L"DeblockingSlider", slider), neb::NEB_OK);
        EXPECT_EQ(filter->Init(), neb::NEB_OK);
        return filter;
    }
    // One frame through the filter, which must hand back its input.
    RefNV12 Run(DeblockingFilter* filter, const RefNV12& picture, neb::NEB_ERROR expected = neb::NEB_OK) {
        // The filter works in place, so the result is read from the input surface and not from
        // out. This also lets a test look at the picture after a refused or failed frame, when out
        // may hold nothing.
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), expected);
        if (expected == neb::NEB_OK) {
            // The casts compare the two surface addresses: the output must be the very same
            // object, not an equal copy.
            EXPECT_EQ(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
        }
        return noisetest::Download(device_, in, picture.y.width, picture.y.height);
    }
};

// A blocky picture: a smooth ramp, a random offset per block, a little noise, and a few
// rectangles with strong edges, so every class and a spread of weights occur.
RefNV12 BlockyPicture(int32_t width, int32_t height, uint32_t seed) {
    // Luma stays within 16 to 232: the lowest sum is 30 - 12 - 2, the highest 30 + 79 + 49 + 12 +
    // 2 + 60. The clamp therefore never bites there, and no luma sample is 255, which the outline
    // test relies on to recognise white.
    RefNV12 picture(width, height);
    // The generator's sequence is fixed by the standard, and plain remainders are used instead of
    // a library distribution, so a seed gives the same picture on every platform. Adding or moving
    // a call to random() changes all samples after it.
    std::mt19937 random(seed);
    // One column and one row more than the whole blocks, so samples beyond the last whole block
    // have an entry too. A width of 9 gives two columns, and x = 8 reads the second.
    std::vector<int> offsets(static_cast<size_t>((width / 8 + 1) * (height / 8 + 1)));
    // The cast comes before the subtraction because the generator's result is unsigned and would
    // wrap below zero. Offsets run from -12 to 12.
    for (auto& offset : offsets) offset = static_cast<int>(random() % 25) - 12;
    auto blockOffset = [&](int32_t x, int32_t y, int32_t size) {
        // The row stride is that of the 8-sample grid for either size. With size 16 the lookup
        // just uses fewer entries of the same table, so it stays in range.
        return offsets[static_cast<size_t>(y / size) * static_cast<size_t>(width / 8 + 1) + static_cast<size_t>(x / size)];
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int value = 30 + (x * 80) / width + (y * 50) / height + blockOffset(x, y, 8) + static_cast<int>(random() % 5) - 2;
            // Raises x from 74 to 110 and y from 29 to 57, repeating every 185 columns and 116
            // rows. Neither period is a multiple of 8, so the strong edges fall at varying places
            // within the blocks.
            if ((x / 37) % 5 == 2 && (y / 29) % 4 == 1) value += 60;
            picture.y.At(x, y) = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
    for (int32_t y = 0; y < picture.uv.height; ++y) {
        for (int32_t x = 0; x < picture.uv.width; ++x) {
            // Chroma positions are doubled to luma positions, so one offset covers 16 x 16 luma
            // samples, which is 8 x 8 chroma samples. It is halved to -6 to 6 and applied with
            // opposite signs to the two channels.
            const int offset = blockOffset(2 * x, 2 * y, 16) / 2;
            picture.uv.At(x, y, 0) = static_cast<uint8_t>(std::clamp(110 + x / 8 + offset + static_cast<int>(random() % 3), 0, 255));
            picture.uv.At(x, y, 1) = static_cast<uint8_t>(std::clamp(140 - y / 8 - offset + static_cast<int>(random() % 3), 0, 255));
        }
    }
    return picture;
}

TEST_F(DeblockingFilterTest, PropertiesAndRefusals) {
    // No Init here: properties can be set and read on a filter that has only been constructed.
    NEBRefPtr<DeblockingFilter> filter(new DeblockingFilter(device_));
    struct Case {
        const wchar_t* name;
        int64_t value;
        bool accepted;
    };
    // The slider takes both ends of 0 to 100 and refuses the values just outside. Each kernel type
    // refuses 1, and the last row shows that such a property does exist and takes 0.
    const Case cases[] = {
        {L"DeblockingSlider", 0, true},          {L"DeblockingSlider", 100, true},
        {L"DeblockingSlider", 101, false},       {L"DeblockingSlider", -1, false},
        {L"BlockDetectKernelType", 1, false},    {L"WeightMapKernelType", 1, false},
        {L"VerticalFilterKernelType", 1, false}, {L"HorizontalFilterKernelType", 1, false},
        {L"BlockDetectKernelType", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.name) + L" " + std::to_wstring(c.value));
        EXPECT_EQ(filter->SetProperty(c.name, c.value) == neb::NEB_OK, c.accepted);
    }
    // Both start as true so that the false expected below must have been written by GetProperty.
    bool draw = true, skip = true;
    EXPECT_EQ(filter->GetProperty(L"DrawBlockMap", &draw), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"Skip", &skip), neb::NEB_OK);
    EXPECT_FALSE(draw);
    EXPECT_FALSE(skip);
}

TEST_F(DeblockingFilterTest, NullInputOrForeignFormatIsRefused) {
    NEBRefPtr<DeblockingFilter> filter = Filter();
    // A raw pointer is enough because a refused frame hands out no surface; the check at the end
    // confirms that it is still null.
    NEBCSurface* out = nullptr;
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"DeblockingFilter", L"DeblockingFilter::Execute invalid param"));
    NEBRefPtr<NEBCSurface> bgra;
    // The surface gets no pixel data, since the format alone must lead to the refusal.
    ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_BGRA,
                                                         neb::compute::NEBC_UNSIGNED_INT8, 16, 16, 0, 0, nullptr, &bgra),
              neb::NEB_OK);
    EXPECT_EQ(filter->Execute(bgra, &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Traced(L"DeblockingFilter", L"DeblockingFilter - the surface is not NV12"));
}

// The four kernels step by step against the reference: flags exact, weights within 1e-4,
// pixels within one code.
class DeblockingKernelTest : public DeblockingFilterTest {
protected:
    template <class T>
    NEBRefPtr<NEBCBuffer> Buffer(const std::vector<T>& values) {
        NEBRefPtr<NEBCBuffer> buffer;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateBuffer(static_cast<uint32_t>(values.size() * sizeof(T)),
                                                            values.data(), &buffer),
                  neb::NEB_OK);
        return buffer;
    }
    template <class T>
    std::vector<T> Read(NEBCBuffer* buffer, size_t count) {
        // The caller names the element type, and nothing checks it against the type the buffer was
        // filled with. The count is in elements and is turned into bytes for the copy.
        std::vector<T> values(count);
        EXPECT_EQ(buffer->CopyToSystemMemory(static_cast<uint32_t>(count * sizeof(T)), 0, values.data(), true), neb::NEB_OK);
        return values;
    }
    static void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
        // ASSERT leaves only this helper, not the calling test, but it keeps the loop from
        // indexing past the shorter vector.
        ASSERT_EQ(actual.size(), expected.size());
        int bad = 0;
        // Deviations are counted rather than checked one by one, so a wrong map gives one failure
        // with a total instead of thousands of messages.
        for (size_t i = 0; i < actual.size(); ++i) bad += std::fabs(actual[i] - expected[i]) > 1e-4f;
        EXPECT_EQ(bad, 0) << what;
    }

    // The device's maps and picture after each step, with the reference's beside them.
    struct Steps {
        // Empty until RunKernels replaces it with maps sized for the picture.
        RefBlockMaps maps{0, 0};
        RefNV12 afterVertical, afterHorizontal;
    };
    // Runs detection, smoothing, vertical and then horizontal removal on one pair of plane
    // buffers, keeping the result of each step. Every step reads what the one before it wrote, so
    // the order of the launches and of the downloads matters.
    Steps RunKernels(const RefNV12& picture, int32_t slider, bool draw) {
        neb::compute::DeblockingKernelsGPU kernels(device_, nullptr, 8);
        EXPECT_EQ(kernels.Init(), neb::NEB_OK);
        const int32_t width = picture.y.width, height = picture.y.height;
        Steps run;
        run.maps = RefBlockMaps(width, height);
        // The device buffers take their length from the reference maps, so both sides can be
        // compared entry by entry.
        const size_t blocks = run.maps.vFlag.size();
        NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, picture);
        NEBRefPtr<neb::compute::NEBCPlane> luma = surface->GetPlane(neb::compute::NEBC_PLANE_Y);
        NEBRefPtr<neb::compute::NEBCPlane> chroma = surface->GetPlane(neb::compute::NEBC_PLANE_UV);
        NEBRefPtr<NEBCBuffer> y, uv;
        EXPECT_EQ(luma->ToBuffer(&y), neb::NEB_OK);
        EXPECT_EQ(chroma->ToBuffer(&uv), neb::NEB_OK);
        // The same integer zeros also fill the weight buffers, which are read back as float. That
        // works because both types are four bytes wide and an integer 0 has the same bits as 0.0f.
        // Starting from zero also makes entries that no kernel writes predictable.
        const std::vector<int32_t> zeros(blocks, 0);
        NEBRefPtr<NEBCBuffer> vFlag = Buffer(zeros), hFlag = Buffer(zeros), vWeight = Buffer(zeros),
                              hWeight = Buffer(zeros), vOut = Buffer(zeros), hOut = Buffer(zeros);
        EXPECT_EQ(kernels.DetectBlocks(y, vFlag, hFlag, vWeight, hWeight, width, height, luma->GetHPitch(), 0, 0, slider),
                  neb::NEB_OK);
        EXPECT_EQ(kernels.DetectBlocksPass2(vWeight, hWeight, vOut, hOut, width, height), neb::NEB_OK);
        run.maps.vFlag = Read<int32_t>(vFlag, blocks);
        run.maps.hFlag = Read<int32_t>(hFlag, blocks);
        run.maps.vWeight = Read<float>(vWeight, blocks);
        run.maps.hWeight = Read<float>(hWeight, blocks);
        run.maps.vWeightOut = Read<float>(vOut, blocks);
        run.maps.hWeightOut = Read<float>(hOut, blocks);
        // The kernels change the buffers, not the surface. Where a plane's buffer is a copy, the
        // surface would still hold the old picture without this write-back before the download.
        auto download = [&] {
            EXPECT_EQ(luma->FromBuffer(y, luma->GetHPitch()), neb::NEB_OK);
            EXPECT_EQ(chroma->FromBuffer(uv, chroma->GetHPitch()), neb::NEB_OK);
            return noisetest::Download(device_, surface, width, height);
        };
        EXPECT_EQ(kernels.VerticalRemoval(y, uv, vFlag, vOut, width, height, luma->GetHPitch(), chroma->GetHPitch(), 0,
                                          0, draw),
                  neb::NEB_OK);
        // Must be taken before the horizontal pass, which overwrites the same two buffers.
        run.afterVertical = download();
        EXPECT_EQ(kernels.HorizontalRemoval(y, uv, hFlag, hOut, width, height, luma->GetHPitch(), chroma->GetHPitch(),
                                            0, 0, draw),
                  neb::NEB_OK);
        run.afterHorizontal = download();
        return run;
    }
};

TEST_F(DeblockingKernelTest, StepsMatchTheReference) {
    struct Case {
        int32_t width, height, slider;
    };
    const Case cases[] = {{640, 480, 68}, {640, 480, 0}, {640, 480, 13}, {1920, 1080, 50}, {1920, 1080, 100}};
    // Each case gets its own seed, so the runs at equal size do not repeat one picture.
    uint32_t seed = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " slider " + std::to_string(c.slider));
        const RefNV12 picture = BlockyPicture(c.width, c.height, seed++);
        const Steps run = RunKernels(picture, c.slider, false);

        RefBlockMaps maps(c.width, c.height);
        // The reference detects on the untouched picture, as the device did, because detection
        // comes before any filtering.
        neb_test::RefDetectBlocks(picture.y, c.slider, maps);
        EXPECT_EQ(run.maps.vFlag, maps.vFlag);
        EXPECT_EQ(run.maps.hFlag, maps.hFlag);
        ExpectNear(run.maps.vWeight, maps.vWeight, "vertical weights");
        ExpectNear(run.maps.hWeight, maps.hWeight, "horizontal weights");
        // Every class occurs, and the map entries never written keep their zeros.
        for (int32_t flag : {0, 1, 2}) EXPECT_NE(std::count(maps.vFlag.begin(), maps.vFlag.end(), flag), 0) << flag;
        for (int32_t i = 0; i < maps.h; ++i) {
            // A block's vertical boundary is the one to its right, so the last block in a row has
            // none and its entry is never written. With 80 blocks in a row, row 1 ends at entry
            // 159.
            const size_t last = static_cast<size_t>(i) * maps.w + maps.w - 1;
            EXPECT_EQ(run.maps.vFlag[last], 0);
            EXPECT_EQ(run.maps.vWeight[last], 0.0f);
        }
        for (int32_t i = 0; i < maps.w; ++i) {
            // The same for horizontal boundaries, which lie below a block: the last row has none.
            const size_t last = static_cast<size_t>(maps.h - 1) * maps.w + i;
            EXPECT_EQ(run.maps.hFlag[last], 0);
            EXPECT_EQ(run.maps.hWeight[last], 0.0f);
        }

        // The later steps from the device's own maps.
        RefBlockMaps smoothed = run.maps;
        neb_test::RefDetectBlocksPass2(smoothed);
        ExpectNear(run.maps.vWeightOut, smoothed.vWeightOut, "smoothed vertical weights");
        ExpectNear(run.maps.hWeightOut, smoothed.hWeightOut, "smoothed horizontal weights");
        RefNV12 expected = picture;
        neb_test::RefVerticalRemoval(expected, run.maps, false);
        EXPECT_LE(noisetest::MaxDifference(run.afterVertical.y.data, expected.y.data), 1);
        EXPECT_LE(noisetest::MaxDifference(run.afterVertical.uv.data, expected.uv.data), 1);
        // Restarts from the device's own vertical result, so a difference of one code there is not
        // counted again against the horizontal pass.
        expected = run.afterVertical;
        neb_test::RefHorizontalRemoval(expected, run.maps, false);
        EXPECT_LE(noisetest::MaxDifference(run.afterHorizontal.y.data, expected.y.data), 1);
        EXPECT_LE(noisetest::MaxDifference(run.afterHorizontal.uv.data, expected.uv.data), 1);
        // Guards against a pass in which nothing was filtered, since an unchanged picture could
        // lie within one code of a weak result. It holds at slider 0 too, so that setting still
        // filters.
        EXPECT_NE(run.afterHorizontal.y.data, picture.y.data);
        EXPECT_NE(run.afterHorizontal.uv.data, picture.uv.data);
    }
}

// The weight map copies the border blocks and averages the 3 x 3 blocks around the inner ones.
TEST_F(DeblockingKernelTest, WeightMapCopiesBordersAndAveragesInnerBlocks) {
    // Of the 20 blocks, 3 x 2 are inner and the other 14 lie on the border.
    const int32_t w = 5, h = 4;
    std::vector<float> v(static_cast<size_t>(w * h)), hw(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>(i);
        // Squares tell averaging from copying. The mean around an inner entry of the linear map is
        // the entry itself, but here it is i * i + 156 / 9: block 6 gives 480 / 9 = 53.33 and not
        // 36.
        hw[i] = static_cast<float>(i * i);
    }
    neb::compute::DeblockingKernelsGPU kernels(device_, nullptr, 8);
    ASSERT_EQ(kernels.Init(), neb::NEB_OK);
    // The second output starts with the linear values instead of the squares, so a border block
    // the kernel failed to copy would show, except where i equals its square.
    NEBRefPtr<NEBCBuffer> vIn = Buffer(v), hIn = Buffer(hw), vOut = Buffer(v), hOut = Buffer(v);
    // The kernel takes the size in pixels, here 40 x 32, and not in blocks.
    ASSERT_EQ(kernels.DetectBlocksPass2(vIn, hIn, vOut, hOut, 8 * w, 8 * h), neb::NEB_OK);
    const std::vector<float> vs = Read<float>(vOut, v.size()), hs = Read<float>(hOut, v.size());
    for (int32_t by = 0; by < h; ++by) {
        for (int32_t bx = 0; bx < w; ++bx) {
            SCOPED_TRACE(std::to_string(bx) + "," + std::to_string(by));
            const size_t i = static_cast<size_t>(by * w + bx);
            const bool inner = bx > 0 && bx < w - 1 && by > 0 && by < h - 1;
            float meanV = 0, meanH = 0;
            // Testing inner in the loop condition skips the sum for border blocks, whose
            // neighbours would lie outside the vectors; for block 0 the first index would be
            // negative.
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    meanV += v[i + static_cast<size_t>(dy * w + dx)] / 9.0f;
                    meanH += hw[i + static_cast<size_t>(dy * w + dx)] / 9.0f;
                }
            EXPECT_NEAR(vs[i], inner ? meanV : v[i], 1e-4f);
            // The tolerance is wider because the squares give larger sums, up to 169 + 17.33 =
            // 186.33 at block 13, and float rounding grows with them.
            EXPECT_NEAR(hs[i], inner ? meanH : hw[i], 1e-3f);
        }
    }
}

// With the draw flag, each block whose boundary weight exceeds 0.1 is outlined in white after
// its own filtering (the outline's first column may be refiltered by the block to its left).
TEST_F(DeblockingKernelTest, DrawBlockMapOutlinesStronglyFilteredBlocks) {
    const RefNV12 picture = BlockyPicture(640, 480, 17);
    const Steps run = RunKernels(picture, 68, true);
    int outlined = 0;
    for (int32_t by = 0; by < run.maps.h; ++by) {
        // Stops before the last column, whose blocks have no vertical boundary and hence no weight
        // of their own.
        for (int32_t bx = 0; bx + 1 < run.maps.w; ++bx) {
            const size_t i = static_cast<size_t>(by) * run.maps.w + bx;
            // An unflagged block counts as weight 0 whatever the smoothed map says, since
            // averaging can give it a positive weight from its neighbours.
            const float w = run.maps.vFlag[i] == 0 ? 0.0f : run.maps.vWeightOut[i];
            bool white = true;
            // Checks the top row, the bottom row and the right column of the block. Starting at 1
            // leaves out the first column. The picture after the vertical pass is used, before
            // horizontal filtering can change the outline.
            for (int32_t k = 1; k < 8; ++k) {
                white &= run.afterVertical.y.At(8 * bx + k, 8 * by) == 255;
                white &= run.afterVertical.y.At(8 * bx + k, 8 * by + 7) == 255;
                white &= run.afterVertical.y.At(8 * bx + 7, 8 * by + k) == 255;
            }
            if (w > 0.1f) {
                EXPECT_TRUE(white) << bx << "," << by;
                ++outlined;
            } else {
                EXPECT_FALSE(white) << bx << "," << by;
            }
        }
    }
    // Without at least one outlined block, the loop would have tested only the absence of
    // outlines.
    EXPECT_GT(outlined, 0);
}

// Through the filter, on the shared and on the copying plane path (whose buffers reach the
// planes only by the write-back).
TEST_F(DeblockingFilterTest, FilterMatchesTheReference) {
    const RefNV12 picture = BlockyPicture(640, 480, 23);
    RefNV12 expected = picture;
    // The reference is computed once, so both plane paths are held to the same result.
    neb_test::RefDeblock(expected, 68, false);
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "copied");
        // Switched before the filter and its surfaces are made, so that the whole run goes through
        // the chosen path.
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, shared);
        NEBRefPtr<DeblockingFilter> filter = Filter(nullptr, 68);
        const RefNV12 out = Run(filter, picture);
        EXPECT_LE(noisetest::MaxDifference(out.y.data, expected.y.data), 1);
        EXPECT_LE(noisetest::MaxDifference(out.uv.data, expected.uv.data), 1);
        EXPECT_NE(out.y.data, picture.y.data);
    }
    // The switch outlives this test, so it is set back for those that follow. The checks in the
    // loop are all EXPECT, so a failed one still reaches this line.
    compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, true);
}

// Frames without a whole block, or with rows and columns beyond the last one, run without a
// fault; what no block covers stays as it was. (Surfaces round their planes' width up to a
// multiple of four, so the widths here gain no block by it.)
TEST_F(DeblockingFilterTest, PartialBlocksAreLeftAlone) {
    struct Case {
        int32_t width, height;
    };
    // The first three sizes hold no whole 8 x 8 block. 33 x 17 has 4 x 2 blocks with one column
    // and one row over, and 66 x 34 has 8 x 4 with two of each over.
    const Case cases[] = {{4, 4}, {9, 7}, {7, 9}, {33, 17}, {66, 34}};
    // One filter serves all sizes, so it also has to cope with the block count changing between
    // frames, from none to some.
    NEBRefPtr<DeblockingFilter> filter = Filter(nullptr, 68);
    uint32_t seed = 31;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const RefNV12 picture = BlockyPicture(c.width, c.height, seed++);
        const RefNV12 out = Run(filter, picture);
        RefNV12 expected = picture;
        neb_test::RefDeblock(expected, 68, false);
        EXPECT_LE(noisetest::MaxDifference(out.y.data, expected.y.data), 1);
        EXPECT_LE(noisetest::MaxDifference(out.uv.data, expected.uv.data), 1);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = c.width / 8 * 8; x < c.width; ++x) EXPECT_EQ(out.y.At(x, y), picture.y.At(x, y)) << x << "," << y;
        // Integer division gives the first row past the whole blocks: 16 for a height of 17, and 0
        // for a height of 7, where the loop then covers the entire picture.
        for (int32_t y = c.height / 8 * 8; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(out.y.At(x, y), picture.y.At(x, y));
    }
}

TEST_F(DeblockingFilterTest, FlatPictureIsUnchanged) {
    NEBRefPtr<DeblockingFilter> filter = Filter(nullptr, 68);
    const RefNV12 flat(64, 48, 77, 120);
    const RefNV12 out = Run(filter, flat);
    // Compared exactly, without the one code of tolerance that the comparisons with the reference
    // allow.
    EXPECT_EQ(out.y.data, flat.y.data);
    EXPECT_EQ(out.uv.data, flat.uv.data);
}

// The block buffers are made again only for a new block count, and the count is kept only once
// all six exist, so a failed creation is tried again on the next frame.
TEST_F(DeblockingFilterTest, BlockBuffersFollowTheBlockCount) {
    // Declared before the device and the filter, so it is destroyed after them. The device is
    // given its address, which is how changes made later in the test take effect.
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DeblockingFilter> filter = Filter(device, 68);
    // Set only after Filter has run Init, so the failure strikes while the first frame creates its
    // block buffers.
    faults.failBufferFrom = 3;
    const RefNV12 first = BlockyPicture(64, 48, 41);
    Run(filter, first, neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"DeblockingFilter", L"DeblockingFilter - InitResource Failed"));
    faults.failBufferFrom = -1;
    struct Step {
        int32_t width, height;
        int buffersMade;  // in total, after the frame
    };
    // The failed frame leaves 4 in the count and the retry adds six, making 10. 48 x 64 has 6 x 8
    // = 48 blocks, as many as 8 x 6, so its new shape makes no buffers. 32 x 48 has 24 blocks, and
    // six more give 16.
    const Step steps[] = {{64, 48, 10}, {64, 48, 10}, {48, 64, 10}, {32, 48, 16}};
    uint32_t seed = 42;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
        const RefNV12 picture = BlockyPicture(step.width, step.height, seed++);
        const RefNV12 out = Run(filter, picture);
        EXPECT_EQ(faults.buffersMade, step.buffersMade);
        // Also compares the pixels, because reused buffers still hold the flags and weights of the
        // previous frame, which must not show in this one.
        RefNV12 expected = picture;
        neb_test::RefDeblock(expected, 68, false);
        EXPECT_LE(noisetest::MaxDifference(out.y.data, expected.y.data), 1);
    }
}

TEST_F(DeblockingFilterTest, MissingKernelIsNotInitialized) {
    noisetest::Faults faults;
    // Set before the filter is built, so the kernels are already missing during Init. Filter still
    // expects Init to succeed: the error appears only when a frame is executed.
    faults.noKernels = true;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DeblockingFilter> filter = Filter(device, 68);
    const RefNV12 picture = BlockyPicture(32, 32, 5);
    const RefNV12 out = Run(filter, picture, neb::NEB_NOT_INITIALIZED);
    EXPECT_TRUE(Traced(L"DeblockingKernelsGPU", L"BlocksDetectionKernel not available"));
    // The filter works in place, so this shows that the failed frame left the caller's picture
    // untouched.
    EXPECT_EQ(out.y.data, picture.y.data);
}

TEST_F(DeblockingFilterTest, FailedLaunchIsReturned) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DeblockingFilter> filter = Filter(device, 68);
    // Set after Init, so the kernels exist and it is the launch that fails. Detection is launched
    // first, hence its name in the trace, and its error must come back through Execute.
    faults.failLaunch = true;
    Run(filter, BlockyPicture(32, 32, 6), neb::NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"DeblockingKernelsGPU", L"BlocksDetectionKernel Execute failed"));
}

}  // namespace
