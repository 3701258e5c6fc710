// The cadence detection kernels against their CPU reference: the measurement words on telecined
// and truly interlaced fields of both parities, and the weave byte for byte on luma and chroma,
// rows of odd lengths included.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CadenceDetection/cadencedetectionkernels.h"
#include "cadence_reference.h"
#include "deinterlace_test_support.h"

namespace {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::CadenceDetectionKernelsGPU;
using neb::compute::CadenceField;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCSurface;

class CadenceKernelsTest : public deinterlacetest::DeinterlaceTest {
protected:
    void SetUp() override {
        DeinterlaceTest::SetUp();
        kernels_.reset(new CadenceDetectionKernelsGPU(device_, nullptr));
        ASSERT_EQ(kernels_->Init(), neb::NEB_OK);
    }
    void TearDown() override {
        if (device_) device_->Finish();
        kernels_.reset();
        DeinterlaceTest::TearDown();
    }
    static CadenceField Field(NEBCSurface* surface, bool isOdd) {
        CadenceField field;
        field.planes[0] = surface->GetPlane(neb::compute::NEBC_PLANE_Y);
        field.planes[1] = surface->GetPlane(neb::compute::NEBC_PLANE_UV);
        const int32_t pitch = field.planes[0]->GetHPitch();
        field.offset = isOdd ? pitch : 0;
        field.stride = 2 * pitch;
        field.width = field.planes[0]->GetWidth();
        field.height = field.planes[0]->GetHeight() >> 1;
        field.isOdd = isOdd;
        return field;
    }
    // The first `width` bytes of every row.
    static Plane Crop(const Plane& plane, int width) {
        Plane out(width, plane.height);
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < width; ++x) out.at(x, y) = plane.at(x, y);
        return out;
    }
    std::unique_ptr<CadenceDetectionKernelsGPU> kernels_;
};

TEST_F(CadenceKernelsTest, MeasurementEqualsTheReference) {
    struct Case {
        const char* name;
        int width, height;
        bool telecine;
    };
    const Case cases[] = {
        {"telecine SD", 720, 480, true},
        {"interlaced SD", 720, 480, false},
        {"telecine HD", 1920, 1080, true},
        {"interlaced HD", 1920, 1080, false},
    };
    NEBRefPtr<NEBCBuffer> results;
    ASSERT_EQ(device_->GetMemoryFactory()->CreateBuffer(16, nullptr, &results), neb::NEB_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Telecine: film frames A B C D give frames AA AB BC CC; interlaced: fields of a 60p pan.
        std::vector<Plane> frames;
        if (c.telecine) {
            frames = cliptest::Telecine32(cliptest::Pan(c.width, c.height, 4, 3, 11, 1, 2), true);
        } else {
            const std::vector<Plane> source = cliptest::Pan(c.width, c.height, 6, 3, 12, 1, 2);
            for (int k = 0; k < 3; ++k) frames.push_back(cliptest::Interlace(source[2 * k], source[2 * k + 1], true));
        }
        std::vector<NEBRefPtr<NEBCSurface>> surfaces;
        for (const Plane& frame : frames) surfaces.push_back(Surface(frame));
        // Field k of the stream: frame k / 2, top field first.
        const int fieldCount = static_cast<int>(2 * frames.size());
        int measured = 0;
        uint32_t waves = 0;
        for (int k = 0; k + 2 < fieldCount; ++k) {
            SCOPED_TRACE(k);
            const bool odd[3] = {k % 2 == 1, (k + 1) % 2 == 1, (k + 2) % 2 == 1};
            const CadenceField prev = Field(surfaces[k / 2], odd[0]);
            const CadenceField curr = Field(surfaces[(k + 1) / 2], odd[1]);
            const CadenceField next = Field(surfaces[(k + 2) / 2], odd[2]);
            ASSERT_EQ(kernels_->ExecuteDetection(&prev, &curr, &next, results), neb::NEB_OK);
            uint32_t words[4] = {9, 9, 9, 9};
            ASSERT_EQ(results->CopyToSystemMemory(16, 0, words, true), neb::NEB_OK);
            const cadenceref::Measurement expected =
                cadenceref::CalcDiffAndWave({&frames[k / 2], odd[0]}, {&frames[(k + 1) / 2], odd[1]},
                                            {&frames[(k + 2) / 2], odd[2]});
            for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], expected.words[i]) << "word " << i;
            waves += expected.words[2];
            ++measured;
        }
        EXPECT_GT(measured, 0);
        // The clips are chosen so that the comb test does fire somewhere.
        EXPECT_GT(waves, 0u);
    }
}

TEST_F(CadenceKernelsTest, WeaveEqualsTheReference) {
    struct Case {
        int width, height;
    };
    // Planes are made a few bytes wider than asked; the weave is asked for rows of the given
    // length, so that rows of 1026 and 1366 bytes (chroma: 513 and 683 pairs) end inside a word.
    const Case cases[] = {{64, 8}, {1026, 6}, {1366, 6}, {18, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Plane topLuma = cliptest::BlurredTexture(c.width, c.height, 1, 1, 1);
        const Plane bottomLuma = cliptest::BlurredTexture(c.width, c.height, 2, 1, 1);
        const Plane topChroma = cliptest::BlurredTexture((c.width + 1) / 2 * 2, (c.height + 1) / 2, 3, 1, 1);
        const Plane bottomChroma = cliptest::BlurredTexture((c.width + 1) / 2 * 2, (c.height + 1) / 2, 4, 1, 1);
        NEBRefPtr<NEBCSurface> top = Surface(topLuma, &topChroma);
        NEBRefPtr<NEBCSurface> bottom = Surface(bottomLuma, &bottomChroma);
        NEBRefPtr<NEBCSurface> out = Surface(Plane(c.width, c.height, 7), nullptr);
        for (int i = 0; i < 2; ++i) {
            NEBRefPtr<neb::compute::NEBCPlane> plane = out->GetPlane(i);
            const int32_t width = i == 0 ? c.width : c.width / 2;
            ASSERT_EQ(kernels_->ExecuteReconstruct(top->GetPlane(i), bottom->GetPlane(i), plane, width,
                                                   plane->GetHeight(), 0, plane->GetHPitch()),
                      neb::NEB_OK);
        }
        EXPECT_EQ(deinterlacetest::FirstDifference(Crop(ReadLuma(out), c.width),
                                                   cadenceref::Reconstruct(topLuma, bottomLuma)),
                  "");
        EXPECT_EQ(deinterlacetest::FirstDifference(Crop(ReadChroma(out), c.width),
                                                   cadenceref::Reconstruct(topChroma, bottomChroma)),
                  "");
    }
}

TEST_F(CadenceKernelsTest, WorkSizes) {
    struct Case {
        int32_t rowBytes, height;
        size_t global0, global1;
    };
    // Whole words of the row, rounded up to the 64-wide group: 1026 bytes need 257 words.
    const Case cases[] = {{1024, 3, 256, 3}, {1026, 3, 320, 3}, {1366, 1, 384, 1}, {4, 1, 64, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowBytes);
        size_t local[3] = {64, 1, 1}, global[3];
        CadenceDetectionKernelsGPU::GetReconstructWorkSize(c.rowBytes, c.height, local, global);
        EXPECT_EQ(global[0], c.global0);
        EXPECT_EQ(global[1], c.global1);
        EXPECT_EQ(global[2], 1u);
    }
    size_t local[3], global[3];
    CadenceDetectionKernelsGPU::GetDetectionWorkSize(720, 240, local, global);
    EXPECT_EQ(global[0], 192u);  // 180 words
    EXPECT_EQ(global[1], 240u);
    EXPECT_EQ(local[0], 16u);
    EXPECT_EQ(local[1], 16u);
}

}  // namespace
