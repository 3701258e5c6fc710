// The mosquito-noise kernels against their CPU reference, step by step on quantised text at
// three picture sizes, frame and field variants: each kernel gets the device results of the step
// before, so every comparison stands alone. Block classification and the maximum search count
// and clear through atomics across many groups; they are also repeated at full HD.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MosquitoNoise/mosquitonoisefilter.h"
#include "MosquitoNoise/mosquitonoisekernels.h"
#include "mn_reference.h"
#include "mn_test_support.h"
#include "noise_test_support.h"
#include "toolkit/compute.h"
#include "vqprograms.h"

namespace {

using neb::NEBRefPtr;
using neb::compute::MosquitoAdaptiveState;
using neb::compute::MosquitoNoiseFilter;
using neb::compute::MosquitoNoiseKernelsGPU;
using neb::compute::MosquitoNoiseParams;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCSurface;

// One case of the geometry test. `field` reaches only the maximum search and the two removal
// filters; the pixel, block and sector steps take no such argument, so for one size they do the
// same work in both variants.
struct Geometry {
    int32_t width, height;
    bool field;
};

// Rounds a non-negative byte count up to a multiple of 16: 720 stays 720, while its half, 360,
// becomes 368. The result also divides by 4, which the tests rely on when they hand pitches to the
// reference in 32-bit words.
int32_t Align16(int32_t value) { return (value + 15) / 16 * 16; }

// Holds the kernel set under test and the helpers that move maps and state between host and
// device. Kernels are launched directly, without MosquitoNoiseFilter, so each test allocates the
// work maps itself and keeps the order of the steps.
class MosquitoKernelsTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        kernels_ = std::make_unique<MosquitoNoiseKernelsGPU>(device_, nullptr);
        ASSERT_EQ(kernels_->Init(), neb::NEB_OK);
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, so `kernels_` may still
    // be null. The kernels were built on `device_` and are terminated before the base class tears
    // down.
    void TearDown() override {
        if (kernels_) kernels_->Terminate();
        VQTest::TearDown();
    }
    // Makes a device buffer holding `data`, which must supply at least `size` bytes, or zeros when
    // `data` is null. The zeros matter: the tests compare whole buffers with zero-filled reference
    // vectors, so bytes that no kernel writes, such as row padding, must start out equal. A failed
    // creation is recorded and a null reference returned.
    NEBRefPtr<NEBCBuffer> Buffer(size_t size, const void* data = nullptr) {
        std::vector<uint8_t> zeros(size, 0);
        NEBRefPtr<NEBCBuffer> buffer;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateBuffer(static_cast<uint32_t>(size), nullptr, &buffer), neb::NEB_OK);
        if (buffer) {
            EXPECT_EQ(buffer->CopyFromSystemMemory(static_cast<uint32_t>(size), data ? data : zeros.data(), true),
                      neb::NEB_OK);
        }
        return buffer;
    }
    // Reads the whole buffer as elements of T. The copy length is the buffer's size in bytes while
    // the vector's length is rounded down to whole elements, so sizeof(T) must divide that size.
    template <class T>
    std::vector<T> Read(NEBCBuffer* buffer) {
        std::vector<T> data(buffer->GetSize() / sizeof(T));
        EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, data.data(), true), neb::NEB_OK);
        return data;
    }
    // The state starts zeroed, and a failed read is recorded without ending the test.
    MosquitoAdaptiveState ReadState(NEBCBuffer* buffer) {
        MosquitoAdaptiveState state{};
        EXPECT_EQ(buffer->CopyToSystemMemory(sizeof(state), 0, &state, true), neb::NEB_OK);
        return state;
    }

    std::unique_ptr<MosquitoNoiseKernelsGPU> kernels_;
};

// Counts and ring index must agree exactly, strengths to within the few units in the last place
// that EXPECT_FLOAT_EQ allows. The ring is compared slot by slot, so a strength pushed into the
// wrong slot fails even if the strength derived from the ring agrees.
void ExpectStateEq(const MosquitoAdaptiveState& device, const neb_test::MnRefState& reference) {
    EXPECT_FLOAT_EQ(device.strength, reference.strength);
    EXPECT_EQ(device.mosquitoBlocks, reference.mosquitoBlocks);
    EXPECT_EQ(device.edgeBlocks, reference.edgeBlocks);
    EXPECT_EQ(device.textureBlocks, reference.textureBlocks);
    EXPECT_EQ(device.finishedGroups, reference.finishedGroups);
    EXPECT_EQ(device.ringIndex, reference.ringIndex);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(device.ring[i], reference.ring[i]);
}

// Turns a state read from the device into a starting point for the reference, so that the next
// reference step begins from what the kernel began from and not from an earlier reference result.
neb_test::MnRefState RefState(const MosquitoAdaptiveState& state) {
    neb_test::MnRefState ref;
    ref.strength = state.strength;
    ref.mosquitoBlocks = state.mosquitoBlocks;
    ref.edgeBlocks = state.edgeBlocks;
    ref.textureBlocks = state.textureBlocks;
    ref.finishedGroups = state.finishedGroups;
    ref.ringIndex = state.ringIndex;
    std::copy(std::begin(state.ring), std::end(state.ring), ref.ring);
    return ref;
}

// Removal outputs within one code of the reference over the picture's rows.
void ExpectWithinOneCode(const std::vector<uint8_t>& device, const std::vector<uint8_t>& reference, int32_t rowBytes,
                         int32_t pitch, int32_t height) {
    // Only the first `rowBytes` of each row count; the padding up to `pitch` is skipped. The bytes
    // are promoted to int before the subtraction, so 0 against 255 gives 255 and does not wrap.
    // Keeping the maximum gives one failure per picture instead of one per pixel.
    int worst = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < rowBytes; ++x) {
            const size_t at = static_cast<size_t>(y) * pitch + x;
            worst = std::max(worst, std::abs(device[at] - reference[at]));
        }
    EXPECT_LE(worst, 1);
}

class MosquitoKernelsGeometryTest : public MosquitoKernelsTest, public testing::WithParamInterface<Geometry> {};

// Runs the chain in the order its maps depend on: pixel classes feed the block and sector steps,
// both feed the maximum search, and its gain map feeds the removal filters. After each launch the
// device map is read back and becomes the input of the next reference call, so a tolerated
// difference in one step cannot spread to the next comparison.
TEST_P(MosquitoKernelsGeometryTest, EveryKernelMatchesTheReference) {
    {
        const Geometry& g = GetParam();
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << (g.field ? " field" : " frame"));
        neb_test::RefNV12 picture(g.width, g.height);
        // The width is the seed, so the frame and field cases of one size see the same picture.
        // Sizes added to the suite must be multiples of 8, because Quantise leaves any remaining
        // rows or columns at zero.
        picture.y.data = mntest::NoisyTextPicture(g.width, g.height, static_cast<uint32_t>(g.width));
        NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, picture);
        ASSERT_TRUE(surface);
        neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> view(
            surface->GetPlane(neb::compute::NEBC_PLANE_Y));
        ASSERT_EQ(view.GetResult(), neb::NEB_OK);
        // The view presents the luma plane as 32-bit elements, so the element size times the width
        // gives bytes again: 480 elements of 4 bytes are 1920. The kernels are given W in bytes,
        // the reference mostly `words`.
        const int32_t W = view->GetElementSize() * view->GetWidth(), H = view->GetHeight();
        ASSERT_EQ(W, g.width);
        const int32_t words = W / 4;
        const int32_t pitch = surface->GetPlane(neb::compute::NEBC_PLANE_Y)->GetHPitch();
        // `aligned` is the row pitch of the full-size maps and `half` that of the half-size maps.
        // The block count rounds up, so 720 pixels give 90 blocks and a partial block would still
        // get a column.
        const int32_t aligned = Align16(pitch), half = Align16(pitch / 2), blocksPerRow = (g.width + 7) / 8;
        MosquitoNoiseParams params{};
        // The strongest slider setting. For 1920x1080 it gives the thresholds 6 (flat), 55 (high)
        // and 30 (mid).
        MosquitoNoiseFilter::DeriveParams(1.0f, g.width, g.height, &params);

        NEBRefPtr<NEBCBuffer> edge = Buffer(static_cast<size_t>(aligned) * H);
        // The multiplication comes before the division, so an even H gives H / 2 rows plus half a
        // row. The reference vectors take their length from the map read back, so that tail is
        // compared too.
        NEBRefPtr<NEBCBuffer> flag = Buffer(static_cast<size_t>(half) * (H + 1) / 2);
        NEBRefPtr<NEBCBuffer> mosq = Buffer(static_cast<size_t>(half) * (H + 1) / 2);
        // Room for `blocksPerRow` floats on each picture row, the same extent as `refBlock` below.
        NEBRefPtr<NEBCBuffer> block = Buffer(static_cast<size_t>(blocksPerRow) * H * 4);
        NEBRefPtr<NEBCBuffer> gain = Buffer(static_cast<size_t>(aligned) * H);
        // Strength and ring start at 0.5 with all counts at zero. `refState` below is
        // default-constructed, so these values must agree with the defaults of MnRefState or the
        // first comparison of states fails.
        const MosquitoAdaptiveState initial = {0.5f, 0, 0, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}};
        NEBRefPtr<NEBCBuffer> state = Buffer(sizeof(initial), &initial);

        // Pixel classification: both maps exact.
        ASSERT_EQ(kernels_->PixelClassify(view, 0, 0, edge, aligned, flag, half, params.absFlatnessThres,
                                          params.highDetailThres, params.midDetailThres, W, H),
                  neb::NEB_OK);
        // Both maps are read before any later step runs; these copies are also the reference's
        // input for the block, sector and maximum steps.
        const std::vector<uint8_t> edgeMap = Read<uint8_t>(edge), flagMap = Read<uint8_t>(flag);
        std::vector<uint8_t> refEdge(edgeMap.size()), refFlag(flagMap.size());
        neb_test::RefMNPixelClassify(picture.y.data.data(), g.width, params.absFlatnessThres, params.highDetailThres,
                                     params.midDetailThres, words, H, aligned / 4, half / 4, &refEdge, &refFlag);
        EXPECT_TRUE(refEdge == edgeMap);
        EXPECT_TRUE(refFlag == flagMap);

        // Block classification: block maxima and the adaptive state exact.
        const neb::compute::MosquitoBlockClassifyValues values = {35.0f, 7.0f, 8, 8, 1.0f, 0.3f, 8.0f, 4.0f};
        // The reference runs with a default MnRefBlockParams, so `values` has to be kept equal to
        // those defaults, here and in the full HD test.
        ASSERT_EQ(kernels_->BlockClassify(edge, block, W, H, aligned, blocksPerRow, values, state), neb::NEB_OK);
        std::vector<float> refBlock(static_cast<size_t>(blocksPerRow) * H, 0.0f);
        neb_test::MnRefState refState;
        neb_test::RefMNBlockClassify(edgeMap, words, H, aligned / 4, blocksPerRow, neb_test::MnRefBlockParams{},
                                     &refBlock, &refState);
        EXPECT_TRUE(Read<float>(block) == refBlock);
        const MosquitoAdaptiveState classified = ReadState(state);
        ExpectStateEq(classified, refState);
        // Without this, a picture in which nothing is classified would let two sets of zero counts
        // agree and prove little.
        EXPECT_GT(classified.mosquitoBlocks + classified.edgeBlocks + classified.textureBlocks, 0);

        // Sector classification: classes exact, and every class occurs.
        ASSERT_EQ(kernels_->SectorClassify(flag, mosq, W / 2, H / 2, 0, half, half, 1, 7, 35, 78), neb::NEB_OK);
        // The width given to the reference is in words, rounded up: half of 720 is 360 bytes, or
        // 90 words.
        const std::vector<uint8_t> mosqMap = Read<uint8_t>(mosq);
        std::vector<uint8_t> refMosq(mosqMap.size());
        neb_test::RefMNSectorClassify(flagMap, (W / 2 + 3) / 4, H / 2, half / 4, 0, half / 4, 1, 7, 35, 78, &refMosq);
        EXPECT_TRUE(refMosq == mosqMap);
        // Class 3 must occur at least once, so that the exact match above and the maximum search
        // below really exercise it.
        EXPECT_NE(std::find(mosqMap.begin(), mosqMap.end(), 3), mosqMap.end());

        // Maximum search: gain bytes exact but for a few one off; counts cleared.
        ASSERT_EQ(kernels_->Maximum(edge, mosq, gain, W, H, aligned, half, aligned, params.highDetailThres, block,
                                    blocksPerRow, state, g.field),
                  neb::NEB_OK);
        // The reference starts from `classified`, the state read before this launch, since the
        // device copy has had its counts cleared by now. The block map is read only after the
        // launch, which relies on the maximum search leaving it as it was.
        const std::vector<uint8_t> gainMap = Read<uint8_t>(gain);
        std::vector<uint8_t> refGain(gainMap.size());
        neb_test::MnRefState maxState = RefState(classified);
        neb_test::RefMNMaximum(edgeMap, mosqMap, words, H, aligned / 4, half / 4, aligned / 4, params.highDetailThres,
                               Read<float>(block), blocksPerRow, g.field, &maxState, &refGain);
        int offByOne = 0, worse = 0;
        for (size_t i = 0; i < gainMap.size(); ++i) {
            const int d = std::abs(gainMap[i] - refGain[i]);
            offByOne += d == 1;
            worse += d > 1;
        }
        EXPECT_EQ(worse, 0);
        // One pixel in a thousand may be off by one: 2073 at 1920x1080, 345 at 720x480. A
        // difference of two or more fails at once.
        EXPECT_LE(offByOne, g.width * g.height / 1000);
        ExpectStateEq(ReadState(state), maxState);

        // Both removal filters, first pass and second pass tables, within one code.
        float lut[64];
        // The table holds the range weights in entries 0 to 31 and two sets of spatial weights
        // starting at 32 and 48. `spatial` below is the index at which the chosen set starts.
        MosquitoNoiseFilter::FillLut(params, lut);
        NEBRefPtr<NEBCBuffer> lutBuffer = Buffer(sizeof(lut), lut);
        // One output buffer serves all four runs and is not cleared between them, so a pixel that
        // a kernel fails to write still shows the previous run's value.
        NEBRefPtr<NEBCBuffer> output = Buffer(static_cast<size_t>(pitch) * H);
        for (int32_t spatial : {32, 48}) {
            for (bool separable : {false, true}) {
                SCOPED_TRACE(testing::Message() << (separable ? "separable" : "bilateral") << " at " << spatial);
                // The separable filter gets twice the bilateral one's power. Device and reference
                // must share this value.
                const float power = separable ? 1.66f : 0.83f;
                const neb::NEB_ERROR err =
                    separable ? kernels_->SeparateRemove(view, gain, 0, lutBuffer, output, 0, W, H, aligned, pitch,
                                                         power, spatial, false, 0, 0, g.field)
                              : kernels_->BilateralRemove(view, gain, 0, lutBuffer, output, 0, W, H, aligned, pitch,
                                                          power, spatial, false, 0, 0, g.field);
                ASSERT_EQ(err, neb::NEB_OK);
                const std::vector<uint8_t> out = Read<uint8_t>(output);
                std::vector<uint8_t> ref(out.size());
                (separable ? neb_test::RefMNSeparateRemove : neb_test::RefMNBilateralRemove)(
                    picture.y.data.data(), g.width, gainMap, 0, lut, 0, words, H, aligned / 4, pitch / 4, power,
                    spatial, g.field, &ref);
                ExpectWithinOneCode(out, ref, W, pitch, H);
                int changed = 0;
                // The two pictures have different strides: a pixel lies at y * pitch + x in the
                // output but at y * W + x in the source. Requiring a change rules out a filter and
                // a reference that both merely copy their input.
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        changed += out[static_cast<size_t>(y) * pitch + x] != picture.y.data[static_cast<size_t>(y) * W + x];
                EXPECT_GT(changed, 0);
            }
        }
    }
}

// The generator names cases such as 1920x1080Field. GoogleTest requires these names to be unique
// and to consist of letters, digits and underscores, so a new field in Geometry that tells cases
// apart must also enter the name.
INSTANTIATE_TEST_SUITE_P(Sizes, MosquitoKernelsGeometryTest,
                         testing::Values(Geometry{1920, 1080, false}, Geometry{1920, 1080, true},
                                         Geometry{1280, 720, false}, Geometry{1280, 720, true},
                                         Geometry{720, 480, false}, Geometry{720, 480, true}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.field ? "Field" : "Frame");
                         });

// Many groups meet in the finished-group count; the launch is repeated, each time after the
// maximum search cleared the counts, and every frame must push exactly one strength.
TEST_F(MosquitoKernelsTest, GroupCountingIsExactAtFullHDFrameAfterFrame) {
    const int32_t width = 1920, height = 1080;
    neb_test::RefNV12 picture(width, height);
    picture.y.data = mntest::NoisyTextPicture(width, height, 7);
    NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, picture);
    ASSERT_TRUE(surface);
    neb::compute::NEBCPlaneView<neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT32> view(
        surface->GetPlane(neb::compute::NEBC_PLANE_Y));
    const int32_t pitch = surface->GetPlane(neb::compute::NEBC_PLANE_Y)->GetHPitch();
    const int32_t aligned = Align16(pitch), half = Align16(pitch / 2), blocksPerRow = width / 8;
    NEBRefPtr<NEBCBuffer> edge = Buffer(static_cast<size_t>(aligned) * height);
    NEBRefPtr<NEBCBuffer> flag = Buffer(static_cast<size_t>(half) * height / 2);
    // The sector step is not launched in this test, so this map stays zero. The maximum search
    // runs only to clear the counts, and its gain map is not compared.
    NEBRefPtr<NEBCBuffer> mosq = Buffer(static_cast<size_t>(half) * height / 2);
    NEBRefPtr<NEBCBuffer> block = Buffer(static_cast<size_t>(blocksPerRow) * height * 4);
    NEBRefPtr<NEBCBuffer> gain = Buffer(static_cast<size_t>(aligned) * height);
    const MosquitoAdaptiveState initial = {0.5f, 0, 0, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}};
    NEBRefPtr<NEBCBuffer> state = Buffer(sizeof(initial), &initial);
    // Launched once, so every frame classifies the same edge map and only the strength history
    // moves on. The literals are the flat, high and mid thresholds for the strongest slider at
    // this size.
    ASSERT_EQ(kernels_->PixelClassify(view, 0, 0, edge, aligned, flag, half, 6, 55, 30, width, height), neb::NEB_OK);
    const std::vector<uint8_t> edgeMap = Read<uint8_t>(edge);
    std::vector<float> refBlock(static_cast<size_t>(blocksPerRow) * height, 0.0f);
    neb_test::MnRefState refState;
    const neb::compute::MosquitoBlockClassifyValues values = {35.0f, 7.0f, 8, 8, 1.0f, 0.3f, 8.0f, 4.0f};
    // Six frames take the ring of four past its end: its index goes 1, 2, 3, 0, 1, 2. `refState`
    // carries over from frame to frame, so a strength pushed twice or not at all shows up as a
    // wrong index or slot.
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(kernels_->BlockClassify(edge, block, width, height, aligned, blocksPerRow, values, state),
                  neb::NEB_OK);
        neb_test::RefMNBlockClassify(edgeMap, width / 4, height, aligned / 4, blocksPerRow,
                                     neb_test::MnRefBlockParams{}, &refBlock, &refState);
        ExpectStateEq(ReadState(state), refState);
        ASSERT_EQ(kernels_->Maximum(edge, mosq, gain, width, height, aligned, half, aligned, 55, block, blocksPerRow,
                                    state, false),
                  neb::NEB_OK);
        // Clears by hand what the maximum search clears on the device, without running its
        // reference. Strength, ring and ring index are left alone, so the next line also checks
        // that the kernel preserves them.
        refState.mosquitoBlocks = refState.edgeBlocks = refState.textureBlocks = refState.finishedGroups = 0;
        ExpectStateEq(ReadState(state), refState);
    }
}

// A histogram of the picture is exact from bin 16 on.
TEST_F(MosquitoKernelsTest, HistogramMatchesTheReference) {
    // The last size is a multiple of neither 32 across nor 8 down, so it covers a picture that
    // does not fill whole work groups.
    const struct {
        int32_t width, height;
    } sizes[] = {{1920, 1080}, {720, 480}, {100, 30}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        neb_test::RefNV12 picture = noisetest::RandomPicture(size.width, size.height, 3);
        NEBRefPtr<NEBCSurface> surface = noisetest::Upload(device_, picture);
        NEBRefPtr<neb::compute::NEBCKernel> kernel = Kernel("histogram", neb::ProgramIdHistogram);
        ASSERT_TRUE(kernel);
        // 256 counters of 4 bytes, zeroed by Buffer before the kernel counts into them.
        NEBRefPtr<NEBCBuffer> bins = Buffer(1024);
        kernel->SetArgBuffer(0, bins);
        kernel->SetArgPlane(1, surface->GetPlane(neb::compute::NEBC_PLANE_Y));
        kernel->SetArgInt32(2, 0);
        kernel->SetArgInt32(3, 0);
        // The global size must be a multiple of the local one, so the width is rounded up to whole
        // groups of 32: 720 becomes 736 and 100 becomes 128. The second dimension is 128 work
        // items for every picture height, which makes 16 groups of 8.
        const size_t global[3] = {static_cast<size_t>((size.width + 31) / 32 * 32), 128, 1};
        const size_t local[3] = {32, 8, 1};
        ASSERT_EQ(kernel->SetExecutionSettings(3, nullptr, global, local), neb::NEB_OK);
        ASSERT_EQ(kernel->Execute(), neb::NEB_OK);
        const std::vector<uint32_t> device = Read<uint32_t>(bins);
        std::vector<uint32_t> reference(256, 0);
        neb_test::RefMNHistogram(picture.y.data.data(), size.width, size.width, size.height, 0, 0, reference.data());
        // Bins below 16 take the extra components of a one-channel read, which the runtimes
        // fill differently; nothing reads them.
        EXPECT_TRUE(std::equal(device.begin() + 16, device.end(), reference.begin() + 16));
    }
}

}  // namespace
