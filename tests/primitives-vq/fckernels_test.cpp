// The banding-removal kernel objects: their factories and interfaces, and each kernel against
// the CPU reference on whole test pictures at the common sizes (padding bytes included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FalseContours/fcdithering.h"
#include "FalseContours/fckernels.h"
#include "fc_test_support.h"

namespace {

using fctest::FcPlane;
using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCObject;

// One factory seen through what every factory shares.
struct Factory {
    // The name serves twice: as the identifier passed to QueryInterface and as the start of the
    // traced message, so it has to match the class's own spelling exactly.
    const char* name;
    std::function<neb::NEB_ERROR(int32_t, neb::compute::NEBCDevice*, neb::NEBPerformanceCounter*, NEBCObject**)>
        create;
    const char* otherId;  // an identifier the object does not answer
};

// Wraps the typed I::Create behind the shared signature. The typed pointer is held in a local and
// then converted to NEBCObject*, because a derived-to-base conversion may adjust the address and a
// cast of the out address itself would skip that.
template <class I>
Factory Make(const char* name, const char* otherId) {
    return {name,
            [](int32_t type, neb::compute::NEBCDevice* device, neb::NEBPerformanceCounter* counter,
               NEBCObject** out) {
                // A marker address that is only compared and never dereferenced; it shows whether
                // Create wrote to its out argument at all.
                I* sentinel = reinterpret_cast<I*>(0x10);
                I* made = sentinel;
                // A null out is passed on as null, so the factory's own check is what gets
                // exercised. The marker then stays in place and the next line does not dereference
                // out.
                const neb::NEB_ERROR err = I::Create(type, device, counter, out ? &made : nullptr);
                if (made != sentinel) *out = made;
                return err;
            },
            otherId};
}

// Built on the first call and shared by the tests after that. The two detections name each other
// as the foreign identifier, and the other three name one another in a ring.
const std::vector<Factory>& Factories() {
    static const std::vector<Factory> factories = {
        Make<neb::FCDetectYKernel>("FCDetectYKernel", "FCDetectUVKernel"),
        Make<neb::FCDetectUVKernel>("FCDetectUVKernel", "FCDetectYKernel"),
        Make<neb::FCLowPassFilterKernel>("FCLowPassFilterKernel", "FCRemoveYKernel"),
        Make<neb::FCRemoveYKernel>("FCRemoveYKernel", "FCRemoveUVKernel"),
        Make<neb::FCRemoveUVKernel>("FCRemoveUVKernel", "FCLowPassFilterKernel"),
    };
    return factories;
}

// Runs the two chains of a frame: for luma detection, low-pass and removal, for chroma detection
// and removal. The device, counter and memory factory come from the base fixture's SetUp.
class FcKernelsTest : public fctest::FcGpuTest {
protected:
    // Every kernel of a frame against the reference: each detection from the picture, the
    // low-pass and the removals from the reference's own maps, so that each kernel is judged on
    // its own.
    void CheckKernels(int32_t width, int32_t height, int32_t slider, uint32_t seed) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " slider " + std::to_string(slider));
        FcPlane luma, chroma;
        NEBRefPtr<neb::compute::NEBCSurface> surface = SceneSurface(width, height, seed, &luma, &chroma);
        ASSERT_TRUE(surface);
        // The map pitch is in bytes and a cell is a 4-byte float, so the stride in cells is a
        // quarter of it: a pitch of 256 gives 64 cells a row.
        const int32_t fcPitch = neb_test::FcRefMapPitch(width), stride = fcPitch / 4;
        // Device map and expected map both start from these zeros, so a cell that the reference
        // leaves alone must still be 0 on the device, and a stray write shows up as a difference.
        const std::vector<float> zeros(static_cast<size_t>(stride) * neb_test::FcRefMapRows(height), 0.0f);
        // The kernels and the reference get the same 256 values, so a mismatch in the removal
        // cannot come from the dither.
        const std::vector<float> dither(neb::kFCDitheringTable, neb::kFCDitheringTable + 256);
        NEBRefPtr<NEBCBuffer> ditherBuffer = Buffer(dither);

        NEBRefPtr<neb::FCDetectYKernel> detectY;
        NEBRefPtr<neb::FCLowPassFilterKernel> lowPass;
        NEBRefPtr<neb::FCRemoveYKernel> removeY;
        NEBRefPtr<neb::FCDetectUVKernel> detectUV;
        NEBRefPtr<neb::FCRemoveUVKernel> removeUV;
        const int32_t type = neb::kFCKernelTypeOpenCL;
        ASSERT_EQ(neb::FCDetectYKernel::Create(type, device_, counter_, &detectY), neb::NEB_OK);
        ASSERT_EQ(neb::FCLowPassFilterKernel::Create(type, device_, counter_, &lowPass), neb::NEB_OK);
        ASSERT_EQ(neb::FCRemoveYKernel::Create(type, device_, counter_, &removeY), neb::NEB_OK);
        ASSERT_EQ(neb::FCDetectUVKernel::Create(type, device_, counter_, &detectUV), neb::NEB_OK);
        ASSERT_EQ(neb::FCRemoveUVKernel::Create(type, device_, counter_, &removeUV), neb::NEB_OK);

        // Luma.
        NEBRefPtr<NEBCBuffer> mapY = Buffer(zeros);
        ASSERT_EQ(detectY->Execute(surface->GetPlane(0), mapY, width, height, fcPitch, slider), neb::NEB_OK);
        std::vector<float> expectedY = zeros;
        neb_test::RefFCDetectY(luma, width, height, fcPitch, slider, &expectedY);
        {
            SCOPED_TRACE("FCDetectY");
            // Read waits for the device to finish before it copies the map back, so the comparison
            // sees completed work.
            fctest::ExpectSameMap(Read<float>(mapY), expectedY, stride);
            // The picture gives every kind of cell.
            int excluded = 0, negative = 0, banded = 0, flat = 0;
            for (float v : expectedY) {
                excluded += std::isinf(v);
                negative += v < 0.0f;
                banded += v > 0.0f && v < 1.0f;
                flat += v == 1.0f;
            }
            EXPECT_GT(excluded, 0);
            // Negative cells have to appear exactly when the slider is below 51: present at 10 and
            // 50, absent at 90.
            EXPECT_EQ(negative > 0, slider < 51);
            EXPECT_GT(banded, 0);
            EXPECT_GT(flat, 0);
        }
        NEBRefPtr<NEBCBuffer> lowIn = Buffer(expectedY), lowOut = Buffer(zeros);
        ASSERT_EQ(lowPass->Execute(lowIn, lowOut, width, height, fcPitch), neb::NEB_OK);
        std::vector<float> expectedLow = zeros;
        neb_test::RefFCLowPass(expectedY, width, height, fcPitch, &expectedLow);
        {
            SCOPED_TRACE("FCLowPassFilter");
            fctest::ExpectSameMap(Read<float>(lowOut), expectedLow, stride);
        }
        NEBRefPtr<NEBCBuffer> removeMap = Buffer(expectedLow);
        // The output buffer and the expected plane start with the same fill byte. Bytes that the
        // reference does not write must keep it, so a kernel that strays into the padding is
        // caught by the comparison.
        const std::vector<uint8_t> guardY(luma.bytes.size(), 0x5A);
        NEBRefPtr<NEBCBuffer> outY = Buffer(guardY);
        ASSERT_EQ(removeY->Execute(surface->GetPlane(0), removeMap, outY, ditherBuffer, width, height, fcPitch, slider,
                                   0, 0, width, height, 0, luma.pitch, 0),
                  neb::NEB_OK);
        FcPlane expectedOutY(width, height, luma.pitch, 0x5A);
        neb_test::RefFCRemoveY(luma, expectedLow, fcPitch, dither.data(), width, height, slider, &expectedOutY);
        FcPlane gotY(width, height, luma.pitch);
        gotY.bytes = Read<uint8_t>(outY);
        // One code of difference is allowed per byte, padding included. Buffers of unequal size
        // count as 256 and fail as well.
        EXPECT_LE(fctest::MaxDifference(gotY, expectedOutY), 1) << "FCRemoveY";
        EXPECT_NE(gotY.bytes, luma.bytes) << "the picture has banding to remove";

        // Chroma: rows of `width` bytes, half the rows.
        const int32_t chromaRows = (neb_test::FcRefMapRows(height) + 1) / 2;
        const std::vector<float> chromaZeros(static_cast<size_t>(stride) * chromaRows, 0.0f);
        NEBRefPtr<NEBCBuffer> mapUV = Buffer(chromaZeros);
        // Unlike the luma detection, this one takes no slider; for chroma the slider enters only
        // at the removal.
        ASSERT_EQ(detectUV->Execute(surface->GetPlane(1), mapUV, width, height / 2, fcPitch), neb::NEB_OK);
        std::vector<float> expectedUV = chromaZeros;
        neb_test::RefFCDetectUV(chroma, width, height / 2, fcPitch, &expectedUV);
        {
            SCOPED_TRACE("FCDetectUV");
            fctest::ExpectSameMap(Read<float>(mapUV), expectedUV, stride);
        }
        // Chroma has no low-pass step, so the detection's map goes straight into the removal.
        NEBRefPtr<NEBCBuffer> removeMapUV = Buffer(expectedUV);
        const std::vector<uint8_t> guardUV(chroma.bytes.size(), 0xA5);
        NEBRefPtr<NEBCBuffer> outUV = Buffer(guardUV);
        // The plane's own row count is height / 2, while the later size pair is still given the
        // full picture height; the luma call passes the same height in both places.
        ASSERT_EQ(removeUV->Execute(surface->GetPlane(1), removeMapUV, outUV, ditherBuffer, width, height / 2, fcPitch,
                                    slider, 0, 0, width, height, 0, chroma.pitch, 0),
                  neb::NEB_OK);
        FcPlane expectedOutUV(width, height / 2, chroma.pitch, 0xA5);
        neb_test::RefFCRemoveUV(chroma, expectedUV, fcPitch, dither.data(), width, height / 2, slider, &expectedOutUV);
        FcPlane gotUV(width, height / 2, chroma.pitch);
        gotUV.bytes = Read<uint8_t>(outUV);
        EXPECT_LE(fctest::MaxDifference(gotUV, expectedOutUV), 1) << "FCRemoveUV";
        EXPECT_NE(gotUV.bytes, chroma.bytes) << "the picture has banding to remove";
    }
};

TEST_F(FcKernelsTest, FactoriesRefuseBadArgumentsAndLeaveTheOutPointer) {
    for (const Factory& f : Factories()) {
        SCOPED_TRACE(f.name);
        // Widens the name character by character, which works because the names are plain ASCII;
        // the first one becomes "FCDetectYKernel::Create invalid param".
        const std::wstring invalid = std::wstring(f.name, f.name + std::strlen(f.name)) + L"::Create invalid param";
        NEBCObject* out = nullptr;
        const struct {
            const char* what;
            int32_t type;
            bool device, counter, outAddress;
            neb::NEB_ERROR code;
            bool traced;
        } cases[] = {
            {"type 0", 0, true, true, true, neb::NEB_INVALID_PARAM, false},
            {"type 2", 2, true, true, true, neb::NEB_INVALID_PARAM, false},
            {"no device", 1, false, true, true, neb::NEB_INVALID_PARAM, true},
            {"no counter", 1, true, false, true, neb::NEB_INVALID_PARAM, true},
            {"no out address", 1, true, true, false, neb::NEB_INVALID_PARAM, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Cleared for each case, otherwise a message from an earlier row would satisfy or
            // spoil the trace check, which tests for absence as well as presence.
            trace_.traces.clear();
            out = nullptr;
            EXPECT_EQ(f.create(c.type, c.device ? device_.operator->() : nullptr,
                               c.counter ? counter_.operator->() : nullptr, c.outAddress ? &out : nullptr),
                      c.code);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(Traced(L"FalseContoursRemovalFilterKernel", invalid), c.traced);
        }
    }
}

TEST_F(FcKernelsTest, ObjectsAnswerTheRootAndTheirOwnIdentifier) {
    for (const Factory& f : Factories()) {
        SCOPED_TRACE(f.name);
        NEBCObject* object = nullptr;
        ASSERT_EQ(f.create(neb::kFCKernelTypeOpenCL, device_, counter_, &object), neb::NEB_OK);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetDevice(), device_.operator->());
        EXPECT_EQ(object->GetPerformanceCounter(), counter_.operator->());
        for (const char* id : {"NEBUnknown", f.name}) {
            void* answer = nullptr;
            EXPECT_EQ(object->QueryInterface(id, &answer), neb::NEB_OK) << id;
            EXPECT_NE(answer, nullptr);
            // A successful query adds a reference, which is given back here through the object
            // because the answer is only a void pointer.
            if (answer) object->Release();
        }
        // Another marker address: a refused query must leave the caller's pointer as it was, not
        // merely return the error.
        void* untouched = reinterpret_cast<void*>(0x20);
        EXPECT_EQ(object->QueryInterface(f.otherId, &untouched), neb::NEB_NO_INTERFACE);
        EXPECT_EQ(untouched, reinterpret_cast<void*>(0x20));
        // Creation gave one reference and each successful query was balanced, so this release must
        // reach 0; a higher count would mean that a query or the factory kept an extra one. The
        // object must not be used afterwards.
        EXPECT_EQ(object->Release(), 0);
    }
}

// The last argument is the scene's seed, which also shifts the order of the regions: seed 1 puts
// flat grey at the top left of the luma plane, seed 2 strong noise.
TEST_F(FcKernelsTest, KernelsMatchTheReferenceAt1080p) { CheckKernels(1920, 1080, 50, 1); }

// 1366 is 85 * 16 + 6, so the rows do not end on a multiple of 4, 8 or 16 pixels, as those of 1920
// and 720 do.
TEST_F(FcKernelsTest, KernelsMatchTheReferenceAt1366x768) { CheckKernels(1366, 768, 50, 2); }

TEST_F(FcKernelsTest, KernelsMatchTheReferenceAt720x480) { CheckKernels(720, 480, 50, 3); }

// The two sliders lie on either side of 51, so both outcomes of the negative-cell check are
// covered. A failed ASSERT leaves only the CheckKernels call it is in, so the second call still
// runs.
TEST_F(FcKernelsTest, KernelsMatchTheReferenceAt854x480AndOtherSliders) {
    CheckKernels(854, 480, 90, 4);
    CheckKernels(854, 480, 10, 5);
}

TEST_F(FcKernelsTest, ExecuteRefusesMissingArguments) {
    NEBRefPtr<neb::FCDetectYKernel> detectY;
    ASSERT_EQ(neb::FCDetectYKernel::Create(neb::kFCKernelTypeOpenCL, device_, counter_, &detectY), neb::NEB_OK);
    NEBRefPtr<NEBCBuffer> map = Buffer(std::vector<float>(16, 0.0f));
    // The source plane is the only missing argument; the map is a real buffer, so the refusal and
    // its trace can be put down to the null plane.
    EXPECT_EQ(detectY->Execute(nullptr, map, 64, 64, 256, 50), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"FCDetectYKernelGPU", L"FCDetectY Execute invalid param"));
}

}  // namespace
