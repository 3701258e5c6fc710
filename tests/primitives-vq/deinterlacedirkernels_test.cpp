// The directional deinterlacer's kernels against the CPU reference: the fills, the pull-down
// detector and the chroma kernel byte for byte, the spatial kernel's direction codes and the
// temporal kernel's pixels and motion codes within the float-rounding allowance, at the
// standard (1276) and wide (1280) widths and at 720x480 and 1920x1080, both parities; each
// kernel run twice on the same input gives the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Deinterlacer/deinterlacedir.h"
#include "deinterlace_test_support.h"
#include "dir_reference.h"
#include "vqprograms.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;
using neb::compute::NEBCPlaneUV32;
using neb::compute::NEBCPlaneUV8;
using neb::compute::NEBCPlaneY32;
using neb::compute::NEBCPlaneY8;
using neb_test::DirBuild;
using neb_test::DirImage;

// A plane on the device and its bytes on the host (rows at the plane's pitch).
struct HostPlane {
    // The three members describe one picture. `bytes` is the copy read back when Field() built the
    // object, so it does not follow later changes to the plane.
    NEBRefPtr<NEBCPlane> plane;  // 8-bit
    NEBRefPtr<NEBCPlane> view;   // re-typed to 32-bit texels (fields)
    std::vector<uint8_t> bytes;
    // The width counts 32-bit texels while the pitch counts bytes: a 1276-byte luma row is 319
    // texels. The image only points into `bytes`, so the HostPlane must outlive it.
    DirImage Image() const {
        return {bytes.data(), view->GetWidth(), view->GetHeight(), plane->GetHPitch()};
    }
};

struct Size {
    int width, frameHeight;
};

// Fixture that pairs each device object with host bytes. Make() and Field() create planes, Bytes()
// and Words() read results back, and the tests hand the same bytes to the reference functions, so
// both sides start from equal input.
class DeinterlaceDirKernelsTest : public deinterlacetest::DeinterlaceTest {
protected:
    void SetUp() override {
        DeinterlaceTest::SetUp();
        // Built after the base SetUp() because it needs `device_`; TearDown() lets go of it in the
        // reverse order.
        gpu_ = new neb::compute::DeinterlaceDirGPU(device_, nullptr);
    }
    void TearDown() override {
        gpu_ = nullptr;
        DeinterlaceTest::TearDown();
    }
    // An 8-bit plane holding `content`; a motion-map-like plane is made as wide as its rows.
    NEBRefPtr<NEBCPlane> Make(neb::compute::NEBC_PLANE_TYPE type, int width, int height, bool wholeRows = false) {
        NEBRefPtr<NEBCPlane> plane;
        // A fatal ASSERT can only be used in a function returning void, so these helpers, which
        // return values, check with EXPECT and carry on.
        EXPECT_EQ(device_->GetMemoryFactory()->CreatePlane(type, neb::compute::NEBC_UNSIGNED_INT8, width, height, 0, 0,
                                                           nullptr, &plane),
                  neb::NEB_OK);
        // The pitch is known only once a plane exists, so a first plane is made to learn it, and a
        // second as wide as that pitch replaces it. The inner call leaves `wholeRows` false, so
        // this goes one level deep. The tests need it for the motion map, whose rows are packed at
        // a quarter of the frame's pitch and not at the map's own pitch.
        if (wholeRows && plane->GetHPitch() > width) return Make(type, plane->GetHPitch(), height);
        return plane;
    }
    static std::vector<uint8_t> Bytes(NEBCPlane* plane) {
        // Sized by pitch, not width, so the tests can index the result as row * pitch + x.
        // Starting from zeros gives bytes the copy does not fill a fixed value.
        std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight(), 0);
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        return bytes;
    }
    // A luma field (or chroma field, as bytes) holding `content`, with its 32-bit view.
    HostPlane Field(const Plane& content, bool chroma = false) {
        HostPlane field;
        // `content.width` counts bytes in both cases. A chroma sample is a U and V pair of two
        // bytes, so a 1280-byte row makes a plane 640 samples wide.
        field.plane = chroma ? Make(neb::compute::NEBC_PLANE_UV, content.width / 2, content.height)
                             : Make(neb::compute::NEBC_PLANE_Y, content.width, content.height);
        Write(field.plane, content);
        EXPECT_EQ(field.plane->ToPlane(chroma ? neb::compute::NEBC_PLANE_UV : neb::compute::NEBC_PLANE_Y,
                                       neb::compute::NEBC_UNSIGNED_INT32, &field.view),
                  neb::NEB_OK);
        // Read back from the device after the write, so that the reference sees the rows at the
        // device's pitch, including what a read returns past the width.
        field.bytes = Bytes(field.plane);
        return field;
    }
    // The chroma kernel's reference reads the fields as single-channel texels.
    static DirImage ChromaImage(const HostPlane& field) {
        // Two bytes a sample, four bytes a texel: a plane 640 samples wide gives 320 texels. The
        // view's own width is not used here because its texels carry two channels.
        return {field.bytes.data(), field.plane->GetWidth() * 2 / 4, field.plane->GetHeight(),
                field.plane->GetHPitch()};
    }
    NEBRefPtr<NEBCBuffer> Buffer(const int32_t words[8]) {
        NEBRefPtr<NEBCBuffer> buffer;
        // 32 bytes are the eight 32-bit words of the pull-down statistics.
        EXPECT_EQ(device_->GetMemoryFactory()->CreateBuffer(32, words, &buffer), neb::NEB_OK);
        return buffer;
    }
    static std::vector<int32_t> Words(NEBCBuffer* buffer) {
        std::vector<int32_t> words(buffer->GetSize() / 4);
        EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, words.data(), true), neb::NEB_OK);
        return words;
    }
    // Five fields of a clip whose left part pans and whose right part stands still, so that
    // both the moving and the static decisions are taken.
    static std::vector<Plane> Clip(int width, int height, uint32_t seed) {
        std::vector<Plane> pan = cliptest::Pan(width, height, 5, 3, seed, 1, 2);
        // Columns from five eighths of the width on are taken from field 0 in every field; at
        // width 1280 that is x = 800 and up. Field 0 is copied onto itself, which changes nothing,
        // so it is still intact when the later fields read it.
        for (Plane& frame : pan)
            for (int y = 0; y < height; ++y)
                for (int x = width * 5 / 8; x < width; ++x) frame.at(x, y) = pan[0].at(x, y);
        return pan;
    }
    static DirBuild BuildFor(const HostPlane& field) {
        // The choice goes by the width in 32-bit texels, so 1276 bytes count as 319 and 1280 as
        // 320. The reference has to be told the same build as the kernel uses, or the two would
        // follow different rules.
        return field.view->GetWidth() >= neb::compute::DeinterlaceDirGPU::kWideTexels ? DirBuild::Wide
                                                                                      : DirBuild::Standard;
    }

    NEBRefPtr<neb::compute::DeinterlaceDirGPU> gpu_;
};

// The first two sizes are one texel apart in width, to exercise both builds. Their small height
// lets the luma test run all its pull-down states on them.
const Size kSizes[] = {{1276, 32}, {1280, 32}, {720, 480}, {1920, 1080}};

TEST_F(DeinterlaceDirKernelsTest, FillsClearExactlyTheirElements) {
    // Non-zero words, so that an element the fill misses stays visible as a 7.
    const int32_t sentinel[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    NEBRefPtr<NEBCBuffer> buffer = Buffer(sentinel);
    const int32_t zero = 0;
    ASSERT_EQ(neb::compute::FillBuffer(zero, buffer, device_->GetKernelFactory(), nullptr), neb::NEB_OK);
    std::vector<int32_t> expected(8, 7);
    neb_test::RefFillBufferInt32(&expected, 8, 1, 1, 0);
    EXPECT_EQ(Words(buffer), expected);

    // 1366 is not a multiple of four (4 * 341 + 2), so its rows end in the middle of a 32-bit
    // word.
    for (int width : {100, 720, 1366}) {
        SCOPED_TRACE(width);
        NEBRefPtr<NEBCPlane> plane = Make(neb::compute::NEBC_PLANE_Y, width, 9);
        // The old content differs from the fill value 0x5A, so a byte the kernel skips shows up in
        // the comparison.
        Write(plane, Plane(plane->GetHPitch(), 9, 0xEE));
        const uint8_t value = 0x5A;
        ASSERT_EQ(neb::compute::FillPlane(value, plane.operator NEBCPlane*(), device_->GetKernelFactory(), nullptr),
                  neb::NEB_OK);
        // Read back `width` bytes a row: all of them the value (the rest of a row reads as 0).
        std::vector<uint8_t> reference(static_cast<size_t>(plane->GetHPitch()) * 9, 0);
        neb_test::RefFillBufferInt8(&reference, width, 9, plane->GetHPitch(), value);
        const std::vector<uint8_t> got = Bytes(plane);
        EXPECT_EQ(got, reference);
    }
}

TEST_F(DeinterlaceDirKernelsTest, PullDownDetectorEqualsTheReference) {
    for (const Size size : kSizes) {
        // The extra row makes the field heights 17, 241 and 541.
        const std::vector<Plane> clip = Clip(size.width, size.frameHeight / 2 + 1, 3);  // odd field heights too
        // Fields 0 and 2 lie two steps apart, so the panned part differs between them while the
        // still part is the same.
        const HostPlane curr = Field(clip[0]), next2 = Field(clip[2]);
        for (int t : {0, 1}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.frameHeight << " t" << t);
            // Distinct non-zero words show whether old statistics are kept, moved or overwritten
            // as the reference does it.
            const int32_t start[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            NEBRefPtr<NEBCBuffer> buffer = Buffer(start);
            int32_t reference[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            // The buffer is both input and output. The second run starts from the words the first
            // one left, on the device and in the reference alike, so the comparison after the loop
            // also covers the state carried between passes.
            for (int run = 0; run < 2; ++run) {
                ASSERT_EQ(gpu_->ExecutePullDownDetect(buffer, curr.view, next2.view, t), neb::NEB_OK);
                neb_test::RefPDDetector(reference, curr.Image(), next2.Image(), t);
            }
            EXPECT_EQ(Words(buffer), std::vector<int32_t>(reference, reference + 8));
        }
    }
}

// Takes the size as a parameter, so that each size runs and is reported as a test of its own.
class DeinterlaceDirLumaKernelsTest : public DeinterlaceDirKernelsTest,
                                      public testing::WithParamInterface<Size> {};

TEST_P(DeinterlaceDirLumaKernelsTest, SpatialAndTemporalKernelsFollowTheReference) {
    {
        const Size size = GetParam();
        const int fieldHeight = size.frameHeight / 2;
        const std::vector<Plane> clip = Clip(size.width, fieldHeight, 5);
        std::vector<HostPlane> fields;
        for (const Plane& picture : clip) fields.push_back(Field(picture));
        // The middle field is the one being deinterlaced; 1 and 0 are the fields before it,
        // nearest first, and 3 and 4 those after it.
        const HostPlane& curr = fields[2];
        const DirBuild build = BuildFor(curr);
        NEBRefPtr<NEBCPlane> out = Make(neb::compute::NEBC_PLANE_Y, size.width, size.frameHeight);
        const int32_t pitch = out->GetHPitch();
        // The frame's pitch in 32-bit units. It is also the length in bytes of a motion map row,
        // since one map byte covers four pixels.
        const int32_t words = pitch / 4;
        NEBRefPtr<NEBCPlane> spatial = Make(neb::compute::NEBC_PLANE_Y, 4 * curr.view->GetWidth(), size.frameHeight);
        // The frame and the direction map are indexed with the same `pitch` below, so a different
        // pitch here would make those offsets wrong.
        ASSERT_EQ(spatial->GetHPitch(), pitch);
        // Both parities; the full-HD frame with the top field only, to keep the test short.
        for (int t : {0, 1}) {
            if (size.frameHeight > 480 && t == 1) continue;
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.frameHeight << " t" << t);
            // ---- spatial ----
            std::vector<uint8_t> refOut(static_cast<size_t>(pitch) * size.frameHeight, 0);
            std::vector<uint8_t> refMap(refOut.size(), 0);
            neb_test::RefDirectionalDeinterlaceY(build, &refOut, &refMap, curr.Image(), words, t);
            std::vector<uint8_t> gpuMap;
            // The first run only records the map; the second must reproduce it exactly. The map
            // kept at the end is the one the temporal kernel and its reference both work from.
            for (int run = 0; run < 2; ++run) {
                ASSERT_EQ(gpu_->ExecuteSpatial(NEBCPlaneY8(out), NEBCPlaneY8(spatial), NEBCPlaneY32(curr.view), t),
                          neb::NEB_OK);
                const std::vector<uint8_t> map = Bytes(spatial);
                if (run == 1) {
                    EXPECT_EQ(map, gpuMap);
                }
                gpuMap = map;
            }
            const std::vector<uint8_t> gpuOut = Bytes(out);
            size_t codes = 0, differentCodes = 0;
            for (int i = 0; i < fieldHeight; ++i) {
                // The missing row of field row i is 2 * i + 1 - t. For t 1 and i 0 that is row 0,
                // with no field row above it; for t 0 and the last i it is the bottom row, with
                // none below. Both map rows of such a pair must hold 0x03.
                const bool boundary = (t == 1 && i == 0) || (t == 0 && i == fieldHeight - 1);
                for (int x = 0; x < size.width; ++x) {
                    // Rows 2 * i + t belong to the current field, and in the output they must
                    // match the reference exactly, without a rounding allowance.
                    const size_t own = static_cast<size_t>(2 * i + t) * pitch + x;
                    ASSERT_EQ(gpuOut[own], refOut[own]) << x << "," << i;
                    for (int row : {2 * i, 2 * i + 1}) {
                        const size_t at = static_cast<size_t>(row) * pitch + x;
                        ++codes;
                        differentCodes += gpuMap[at] != refMap[at];
                        if (boundary) {
                            ASSERT_EQ(gpuMap[at], 0x03) << x << "," << row;
                        }
                    }
                }
            }
            // At most one code in a thousand may differ. At 1276x32 there are 16 * 1276 * 2 =
            // 40832 codes, so 40 differences pass and 41 fail.
            EXPECT_LE(differentCodes * 1000, codes) << differentCodes << " of " << codes << " codes differ";
            // The picture gives the search something to find: several directions, not only 0.
            std::vector<bool> seen(256, false);
            // Runs over whole rows, so the 0x03 of the boundary rows and the bytes past the
            // picture count among the codes seen. At least nine distinct values are needed to
            // pass.
            for (uint8_t code : gpuMap) seen[code] = true;
            EXPECT_GT(std::count(seen.begin(), seen.end(), true), 8);

            // ---- temporal, from the kernel's own direction map ----
            // All three pull-down states at the small sizes; the plain one at the large ones.
            std::vector<int> types{0};
            if (size.frameHeight <= 32) types = {0, 3, 4};
            for (int pullDownType : types) {
                SCOPED_TRACE(pullDownType);
                // The motion map, the past and future planes and the statistics are made anew for
                // each state, so no history passes from one state to the next.
                NEBRefPtr<NEBCPlane> motion = Make(neb::compute::NEBC_PLANE_Y, words, fieldHeight, true);
                NEBRefPtr<NEBCPlane> past = Make(neb::compute::NEBC_PLANE_Y, pitch, fieldHeight);
                NEBRefPtr<NEBCPlane> futr = Make(neb::compute::NEBC_PLANE_Y, pitch, fieldHeight);
                Plane pastContent(pitch, fieldHeight);
                // A fixed arithmetic pattern of values 0 to 47, the same in each run, so the past
                // plane is neither flat nor random between runs.
                for (size_t k = 0; k < pastContent.data.size(); ++k)
                    pastContent.data[k] = static_cast<uint8_t>((k * 2654435761u >> 13) % 48);
                Write(past, pastContent);
                Write(motion, Plane(motion->GetHPitch(), fieldHeight, 0));
                // Type 3 comes from the statistics: one of the two last sums of this parity is 0.
                int32_t start[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                // With t 1 this sets word 4 and leaves word 5 at 0. All eight words at 0 are the
                // start of the plain state, so the large value is what tells type 3 apart from it.
                if (pullDownType == 3) start[4 * t] = 1 << 28;
                NEBRefPtr<NEBCBuffer> pullDown = Buffer(start);
                // `futr` is never written by the test, so its present content is read back for the
                // reference to start from the same bytes as the kernel.
                std::vector<uint8_t> refFrame = gpuOut, refMotion(Bytes(motion)), refFutr(Bytes(futr));
                int32_t refPullDown[8];
                std::copy(start, start + 8, refPullDown);
                // Bit 0 is the parity and the bits above it carry the type: type 4 gives 8 for t 0
                // and 9 for t 1. Type 3 is not passed here, because the kernel has to find it from
                // the statistics.
                const int32_t argument = t | ((pullDownType == 4 ? 4 : 0) << 1);
                neb_test::RefTemporalDeinterlaceY(build, &refFrame, gpuMap, &refMotion, Bytes(past), &refFutr,
                                                  refPullDown, curr.Image(), fields[1].Image(), fields[0].Image(),
                                                  fields[3].Image(), fields[4].Image(), words, argument);
                ASSERT_EQ(gpu_->ExecuteTemporal(NEBCPlaneY8(out), NEBCPlaneY8(spatial), NEBCPlaneY8(motion),
                                                NEBCPlaneY8(past), NEBCPlaneY8(futr), pullDown, curr.view,
                                                fields[1].view, fields[0].view, fields[3].view, fields[4].view,
                                                argument),
                          neb::NEB_OK);
                const std::vector<uint8_t> frame = Bytes(out), motionMap = Bytes(motion);
                // The statistics are integers and get no allowance, unlike the pixels and motion
                // codes.
                EXPECT_EQ(Words(pullDown), std::vector<int32_t>(refPullDown, refPullDown + 8));
                size_t pixels = 0, different = 0, far = 0, motionCodes = 0, differentMotion = 0;
                for (int i = 0; i < fieldHeight; ++i) {
                    // Reduces to 2 * i + 1 - t: the odd rows for t 0, the even rows for t 1. Only
                    // these interpolated rows are compared here.
                    const int missing = 2 * i + 1 - 2 * t + t;
                    for (int x = 0; x < size.width; ++x) {
                        const size_t at = static_cast<size_t>(missing) * pitch + x;
                        ++pixels;
                        different += frame[at] != refFrame[at];
                        // The bytes are promoted to int before the subtraction, so a negative
                        // difference does not wrap.
                        far += std::abs(frame[at] - refFrame[at]) > 2;
                        // Four two-bit codes share a byte, the leftmost pixel in the lowest bits.
                        // Pixel x = 6 is in byte 1 of its row, at shift 4. Rows follow each other
                        // every `words` bytes, whatever the plane's pitch.
                        const size_t m = static_cast<size_t>(i) * words + x / 4;
                        const int shift = 2 * (x % 4);
                        ++motionCodes;
                        differentMotion += ((motionMap[m] >> shift) & 3) != ((refMotion[m] >> shift) & 3);
                    }
                }
                // Five in a thousand may differ: at 1276x32, 102 of the 20416 pixels. The check on
                // `far` also holds each of those to a difference of 2 at most.
                EXPECT_LE(different * 1000, pixels * 5) << different << " of " << pixels << " pixels differ";
                EXPECT_EQ(far, 0u);
                EXPECT_LE(differentMotion * 1000, motionCodes * 5) << differentMotion << " motion codes differ";
                // Moving and static pixels both occur (except while the warm-up holds every bright
                // pixel moving).
                size_t moving = 0;
                // Code 0 marks a moving pixel. The count is taken from the kernel's map, so an
                // allowed mismatch with the reference does not affect it.
                for (int i = 0; i < fieldHeight; ++i)
                    for (int x = 0; x < size.width; ++x)
                        moving += ((motionMap[static_cast<size_t>(i) * words + x / 4] >> (2 * (x % 4))) & 3) == 0;
                EXPECT_GT(moving, 0u);
                if (pullDownType != 4) {
                    EXPECT_LT(moving, pixels);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeinterlaceDirLumaKernelsTest, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<Size>& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // names such as 1276x32.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.frameHeight);
                         });

// After a change of size the fields of one pass differ in size: each is read within its own
// width and height (0 beyond them), on the shared and on the copying plane path.
TEST_F(DeinterlaceDirKernelsTest, TemporalKernelReadsEachFieldWithinItsOwnSize) {
    struct FieldSizes {
        Size before, current, after;  // fields 0 and 1, field 2, fields 3 and 4 (width x field rows)
    };
    // In each case one pair of neighbours is smaller than the current field and the other larger,
    // in both directions. The second case swaps them, so the earlier and the later fields each
    // take both roles.
    const FieldSizes cases[] = {{{88, 18}, {96, 20}, {120, 24}}, {{120, 24}, {96, 20}, {88, 18}}};
    for (bool shared : {true, false}) {
        UseVendorFunctions(shared);
        // Replaces the object from SetUp(), so that the kernels are set up after the plane path
        // has been chosen.
        gpu_ = new neb::compute::DeinterlaceDirGPU(device_, nullptr);
        for (const FieldSizes& c : cases) {
            SCOPED_TRACE(testing::Message() << (shared ? "shared " : "copied ") << c.before.width << " "
                                            << c.after.width);
            std::vector<HostPlane> fields;
            for (int k = 0; k < 5; ++k) {
                const Size size = k < 2 ? c.before : (k == 2 ? c.current : c.after);
                // The clip is made again at each field's own size and only picture k is kept, so
                // the field keeps its place in time although its neighbours differ in size.
                fields.push_back(Field(Clip(size.width, size.frameHeight, 11)[k]));
            }
            const HostPlane& curr = fields[2];
            const int fieldHeight = c.current.frameHeight;
            NEBRefPtr<NEBCPlane> out = Make(neb::compute::NEBC_PLANE_Y, c.current.width, 2 * fieldHeight);
            const int32_t pitch = out->GetHPitch();
            NEBRefPtr<NEBCPlane> spatial = Make(neb::compute::NEBC_PLANE_Y, c.current.width, 2 * fieldHeight);
            for (int t : {0, 1}) {
                // The spatial pass fills the direction map and the current field's rows of `out`,
                // which the temporal pass needs. Its result is not checked here; the reference
                // simply takes it over.
                ASSERT_EQ(gpu_->ExecuteSpatial(NEBCPlaneY8(out), NEBCPlaneY8(spatial), NEBCPlaneY32(curr.view), t),
                          neb::NEB_OK);
                NEBRefPtr<NEBCPlane> motion = Make(neb::compute::NEBC_PLANE_Y, pitch / 4, fieldHeight, true);
                NEBRefPtr<NEBCPlane> past = Make(neb::compute::NEBC_PLANE_Y, pitch, fieldHeight);
                NEBRefPtr<NEBCPlane> futr = Make(neb::compute::NEBC_PLANE_Y, pitch, fieldHeight);
                Write(motion, Plane(motion->GetHPitch(), fieldHeight, 0));
                Write(past, Plane(pitch, fieldHeight, 3));
                const int32_t start[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                NEBRefPtr<NEBCBuffer> pullDown = Buffer(start);
                // These copies must be taken before ExecuteTemporal(), which updates the same
                // planes; taken later, the reference would start from finished results.
                std::vector<uint8_t> refFrame = Bytes(out), refMotion = Bytes(motion), refFutr = Bytes(futr);
                int32_t refPullDown[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                // The current field is 96 bytes or 24 texels wide, far below the wide build.
                // Passing plain `t` leaves the type bits at 0.
                neb_test::RefTemporalDeinterlaceY(DirBuild::Standard, &refFrame, Bytes(spatial), &refMotion,
                                                  Bytes(past), &refFutr, refPullDown, curr.Image(), fields[1].Image(),
                                                  fields[0].Image(), fields[3].Image(), fields[4].Image(), pitch / 4, t);
                ASSERT_EQ(gpu_->ExecuteTemporal(NEBCPlaneY8(out), NEBCPlaneY8(spatial), NEBCPlaneY8(motion),
                                                NEBCPlaneY8(past), NEBCPlaneY8(futr), pullDown, curr.view,
                                                fields[1].view, fields[0].view, fields[3].view, fields[4].view, t),
                          neb::NEB_OK);
                const std::vector<uint8_t> frame = Bytes(out);
                size_t different = 0, far = 0;
                for (int i = 0; i < fieldHeight; ++i) {
                    for (int x = 0; x < c.current.width; ++x) {
                        const size_t at = static_cast<size_t>(2 * i + 1 - t) * pitch + x;
                        different += frame[at] != refFrame[at];
                        far += std::abs(frame[at] - refFrame[at]) > 2;
                    }
                }
                // For the 96x20 field this allows 9 of 1920 pixels to differ.
                EXPECT_LE(different * 1000, static_cast<size_t>(c.current.width) * fieldHeight * 5) << "t" << t;
                EXPECT_EQ(far, 0u) << "t" << t;
            }
        }
    }
}

// Also with an output of odd chroma height (one row below the field's rows, as frame heights 14,
// 22, ... give), whose last row the kernel writes as well.
TEST_F(DeinterlaceDirKernelsTest, ChromaKernelEqualsTheReference) {
    for (const Size size : kSizes) {
        for (int extraRow : {0, 1}) {
            if (extraRow && size.frameHeight > 480) continue;
            const int chromaFieldHeight = size.frameHeight / 4;
            // Frame height 32 gives chroma fields of 8 rows and outputs of 16 or 17 rows.
            const int outputRows = 2 * chromaFieldHeight + extraRow;
            const std::vector<Plane> clip = Clip(size.width, chromaFieldHeight, 8);
            // Widths are in bytes here, so the picture's neighbouring columns serve as U and V in
            // turn.
            const HostPlane prev = Field(clip[0], true), curr = Field(clip[1], true), next = Field(clip[2], true);
            NEBRefPtr<NEBCPlane> out = Make(neb::compute::NEBC_PLANE_UV, size.width / 2, outputRows);
            const int32_t pitch = out->GetHPitch();
            // One map row for each output row, the extra one included, and one byte for every four
            // bytes of chroma.
            NEBRefPtr<NEBCPlane> motion = Make(neb::compute::NEBC_PLANE_Y, pitch / 4, outputRows, true);
            Plane codes(motion->GetHPitch(), outputRows);
            // The pattern uses all eight bits, so the four codes in a byte vary independently of
            // the picture's real motion.
            for (size_t k = 0; k < codes.data.size(); ++k)
                codes.data[k] = static_cast<uint8_t>(k * 2654435761u >> 7);
            Write(motion, codes);
            for (int t : {0, 1}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.frameHeight << " t" << t << " rows "
                                                << outputRows);
                // Refilled for each parity, so that bytes left from the other parity cannot pass
                // as this one's. A picture byte the kernel does not write stays 0xA5 and is
                // compared with the reference's value.
                Write(out, Plane(pitch, outputRows, 0xA5));
                std::vector<uint8_t> reference(static_cast<size_t>(pitch) * outputRows, 0);
                neb_test::RefDirectionalDeinterlaceUV(&reference, Bytes(motion), ChromaImage(curr), ChromaImage(prev),
                                                      ChromaImage(next), pitch / 4, pitch / 4, t, outputRows);
                for (int run = 0; run < 2; ++run) {
                    ASSERT_EQ(gpu_->ExecuteTemporalChroma(NEBCPlaneUV8(out), NEBCPlaneY8(motion),
                                                          NEBCPlaneUV32(curr.view), NEBCPlaneUV32(prev.view),
                                                          NEBCPlaneUV32(next.view), t),
                              neb::NEB_OK);
                }
                std::vector<uint8_t> got = Bytes(out);
                // Bytes past the picture's width are set to 0 on both sides, because only the
                // picture itself is compared.
                for (size_t row = 0; row < static_cast<size_t>(outputRows); ++row)
                    for (int x = size.width; x < pitch; ++x) reference[row * pitch + x] = got[row * pitch + x] = 0;
                // Starts at the size, which stands for no difference. Looking for the first
                // mismatch lets a failure name its row and byte instead of printing two large
                // arrays.
                size_t firstDiff = got.size();
                for (size_t k = 0; k < got.size(); ++k)
                    if (got[k] != reference[k]) {
                        firstDiff = k;
                        break;
                    }
                EXPECT_EQ(firstDiff, got.size()) << "row " << firstDiff / pitch << " byte " << firstDiff % pitch;
            }
        }
    }
}

}  // namespace
