#pragma once
// Shared pieces of the deinterlacing tests: a device with the programs registered (the vendor's
// image functions on or off), NV12 surfaces filled from host planes and read back into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compat_opencl.h"
#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "framework/pictureformat.h"
#include "test_clips.h"
#include "vq_test_support.h"
#include "vqprograms.h"

namespace deinterlacetest {

using cliptest::Plane;
using neb::NEBRefPtr;
using neb::compute::NEBCPlane;
using neb::compute::NEBCSurface;

// "" for equal planes, else where and how they first differ: a readable failure for big planes.
inline std::string FirstDifference(const Plane& a, const Plane& b) {
    if (a.width != b.width || a.height != b.height) {
        return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) {
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a.at(x, y)) +
                       " and " + std::to_string(b.at(x, y));
            }
        }
    }
    return "";
}

class DeinterlaceTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        neb::RegisterVQPrograms();
        MakeDevice();
        ASSERT_TRUE(device_);
    }
    void TearDown() override {
        VQTest::TearDown();
        SwitchVendorFunctions(true);
    }
    // A new device whose planes share memory through the vendor's functions, or copy.
    void UseVendorFunctions(bool on) {
        if (device_) device_->Finish();
        device_ = nullptr;
        resources_ = nullptr;
        SwitchVendorFunctions(on);
        MakeDevice();
    }
    static void SwitchVendorFunctions(bool on) {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, on);
        compat_opencl_enable_functions(COMPAT_OPENCL_BUFFER_FROM_IMAGE, on);
    }

    // An NV12 surface of the luma plane's size; `chroma` holds the UV pairs as bytes (as wide as
    // the luma, half as high). Without chroma the pairs are all 128.
    NEBRefPtr<NEBCSurface> Surface(const Plane& luma, const Plane* chroma = nullptr, int32_t frameType = 0,
                                   int64_t pts = -1, int64_t duration = -1) {
        NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                             neb::compute::NEBC_UNSIGNED_INT8, luma.width, luma.height,
                                                             0, 0, nullptr, &surface),
                  neb::NEB_OK);
        if (!surface) return surface;
        Write(surface->GetPlane(neb::compute::NEBC_PLANE_Y), luma);
        const Plane grey((luma.width + 1) / 2 * 2, (luma.height + 1) / 2, 128);
        Write(surface->GetPlane(neb::compute::NEBC_PLANE_UV), chroma ? *chroma : grey);
        surface->SetFrameType(frameType);
        surface->SetPts(pts);
        surface->SetDuration(duration);
        return surface;
    }
    // Surfaces of this size go back to the pool with `garbage` in every byte, so that output
    // that nothing writes shows.
    void PoisonPool(int width, int height, uint8_t garbage) {
        std::vector<NEBRefPtr<NEBCSurface>> held;
        for (int k = 0; k < 4; ++k) {
            NEBRefPtr<NEBCSurface> surface;
            ASSERT_EQ(device_->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                                 neb::compute::NEBC_UNSIGNED_INT8, width, height, 0, 0,
                                                                 nullptr, &surface),
                      neb::NEB_OK);
            for (neb::compute::NEBC_PLANE_TYPE type : {neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_PLANE_UV}) {
                NEBCPlane* plane = surface->GetPlane(type);
                Write(plane, Plane(plane->GetHPitch(), plane->GetHeight(), garbage));
            }
            held.push_back(surface);
        }
    }
    // A plane's rows as bytes (chroma: two a texel).
    static Plane Read(NEBCPlane* plane) {
        const int bytes = plane->GetType() == neb::compute::NEBC_PLANE_UV ? 2 : 1;
        std::vector<uint8_t> rows(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(rows.size()), rows.data()), neb::NEB_OK);
        Plane out(plane->GetWidth() * bytes, plane->GetHeight());
        for (int y = 0; y < out.height; ++y)
            std::copy_n(&rows[static_cast<size_t>(y) * plane->GetHPitch()], out.width, &out.at(0, y));
        return out;
    }
    static Plane ReadLuma(NEBCSurface* surface) { return Read(surface->GetPlane(neb::compute::NEBC_PLANE_Y)); }
    static Plane ReadChroma(NEBCSurface* surface) { return Read(surface->GetPlane(neb::compute::NEBC_PLANE_UV)); }

    static void Write(NEBCPlane* plane, const Plane& content) {
        ASSERT_NE(plane, nullptr);
        const int32_t pitch = plane->GetHPitch();
        std::vector<uint8_t> rows(static_cast<size_t>(pitch) * plane->GetHeight(), 0);
        for (int y = 0; y < content.height && y < plane->GetHeight(); ++y)
            std::copy_n(&content.data[static_cast<size_t>(y) * content.width], std::min(content.width, pitch),
                        &rows[static_cast<size_t>(y) * pitch]);
        ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(rows.size()), rows.data()), neb::NEB_OK);
    }
};

}  // namespace deinterlacetest
