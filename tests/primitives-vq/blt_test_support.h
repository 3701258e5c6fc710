#pragma once
// The fixture of the blit holder tests: a real resources context and compute device with the
// video-quality programs registered, NV12 surfaces made from and read back into the CPU
// reference's pictures, and destinations pre-filled with a guard value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "BLT/bltkernelsgpu.h"
#include "blt_reference.h"
#include "framework/picturebuffer.h"
#include "vq_test_support.h"

namespace blttest {

using neb::NEBFloatRect;
using neb_test::RefNV12;
using neb_test::RefPlane;

class BltGpuTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        memory_ = device_->GetMemoryFactory();
    }

    // A failed test shows what was traced.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : trace_.traces) std::wcerr << line.scope << L": " << line.message << L"\n";
        }
        VQTest::TearDown();
    }

    // Rows of the plane, at the plane's pitch, into or out of a reference plane. Uploaded rows
    // hold `padding` right of the picture (the row padding, where a plane's last four-byte texel
    // reaches past the picture).
    static void Upload(neb::compute::NEBCPlane* plane, const RefPlane& ref, uint8_t padding = 0) {
        const int32_t pitch = plane->GetHPitch(), rowBytes = ref.width * ref.channels;
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight(), padding);
        for (int32_t y = 0; y < ref.height; ++y)
            std::copy_n(ref.data.begin() + static_cast<size_t>(y) * rowBytes, rowBytes, bytes.begin() + static_cast<size_t>(y) * pitch);
        ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    }
    static RefPlane Download(neb::compute::NEBCPlane* plane, int32_t width, int32_t height, int32_t channels) {
        const int32_t pitch = plane->GetHPitch();
        std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
        RefPlane ref(width, height, channels);
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(bytes.begin() + static_cast<size_t>(y) * pitch, width * channels,
                        ref.data.begin() + static_cast<size_t>(y) * width * channels);
        return ref;
    }

    neb::NEBRefPtr<neb::compute::NEBCSurface> Source(const RefNV12& picture, uint8_t padding = 0) {
        neb::NEBRefPtr<neb::compute::NEBCSurface> surface;
        EXPECT_EQ(memory_->CreateSurface(neb::compute::NEBC_SURFACE_NV12, neb::compute::NEBC_UNSIGNED_INT8,
                                         picture.y.width, picture.y.height, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        if (!surface) return surface;
        Upload(surface->GetPlane(0), picture.y, padding);
        Upload(surface->GetPlane(1), picture.uv, padding);
        return surface;
    }
    // A destination whose every byte is `guard`.
    void Destination(neb::BltOutputSurface* out, int32_t width, int32_t height, uint8_t guard = 0x55) {
        ASSERT_EQ(out->Create(width, height, neb::compute::NEBC_SURFACE_NV12, neb::compute::NEBC_UNSIGNED_INT8, device_,
                              0, nullptr),
                  neb::NEB_OK);
        const RefNV12 fill(width, height, guard, guard);
        Upload(out->m_pSurface->GetPlane(0), fill.y);
        Upload(out->m_pSurface->GetPlane(1), fill.uv);
    }
    // Waits for the queue, then reads both planes: the width and height asked for (the surface's
    // planes may be wider), or the planes' own.
    RefNV12 Read(neb::BltOutputSurface* out, int32_t width = 0, int32_t height = 0) {
        device_->Finish();
        if (width == 0) width = out->GetWidth();
        if (height == 0) height = out->GetHeight();
        RefNV12 picture;
        picture.y = Download(out->m_pSurface->GetPlane(0), width, height, 1);
        picture.uv = Download(out->m_pSurface->GetPlane(1), width / 2, height / 2, 2);
        return picture;
    }

    neb::NEBRefPtr<neb::compute::NEBCMemoryFactory> memory_;
};

// Largest and mean absolute difference of two planes of one size.
struct Difference {
    int max = 0;
    double mean = 0.0;
};
inline Difference Compare(const RefPlane& a, const RefPlane& b) {
    Difference d;
    if (a.data.size() != b.data.size()) {
        ADD_FAILURE() << "sizes " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
        return {256, 256.0};
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        const int diff = std::abs(static_cast<int>(a.data[i]) - static_cast<int>(b.data[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = a.data.empty() ? 0.0 : sum / static_cast<double>(a.data.size());
    return d;
}

// A picture whose luma and chroma vary in both directions without repeating soon.
inline RefNV12 Pattern(int32_t width, int32_t height, uint32_t seed = 1) {
    RefNV12 picture(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            picture.y.At(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(0.05 * x + 0.3 * seed) * std::cos(0.07 * y) +
                                                      ((x * 7 + y * 13 + seed) % 17));
    }
    for (int32_t y = 0; y < height / 2; ++y) {
        for (int32_t x = 0; x < width / 2; ++x) {
            picture.uv.At(x, y, 0) = static_cast<uint8_t>(128 + 60 * std::sin(0.09 * x + 0.11 * y));
            picture.uv.At(x, y, 1) = static_cast<uint8_t>(128 + 50 * std::cos(0.05 * x - 0.13 * y + seed));
        }
    }
    return picture;
}

// The width of the picture a surface holds (its planes may be wider: whole four-byte texels).
inline int32_t PictureWidthOf(neb::compute::NEBCSurface* surface) {
    neb::NEBInterface* held = nullptr;
    if (surface->GetPictureBuffer(&held) != neb::NEB_OK || !held) return 0;
    const neb::NEBRefPtr<neb::NEBPictureBuffer> picture(held);
    held->Release();
    return picture ? picture->GetWidth() : 0;
}

// A flat picture: every luma 100, every chroma pair U 90, V 170.
const uint8_t kFlatY = 100, kFlatU = 90, kFlatV = 170;
inline RefNV12 Flat(int32_t width, int32_t height) {
    RefNV12 picture(width, height, kFlatY);
    for (size_t i = 0; i < picture.uv.data.size(); ++i) picture.uv.data[i] = i % 2 ? kFlatV : kFlatU;
    return picture;
}

// Requests from pictures whose rows end inside a four-byte texel (widths that are no multiple of
// four: the last texel of a luma row is half row padding, and a chroma row holds an odd number of
// U,V pairs, the last one beside a padding pair), at equal size, scaled up and down, turned, and
// into chroma planes of an odd number of rows.
struct EdgeCase {
    int32_t srcWidth, srcHeight, width, height, rotation;
    // Whether the destination, turned back, is smaller in both directions (high quality needs it).
    bool Shrinks() const {
        const bool turned = rotation == 90 || rotation == 270;
        return (turned ? height : width) < srcWidth && (turned ? width : height) < srcHeight;
    }
    std::string Name() const {
        return std::to_string(srcWidth) + "x" + std::to_string(srcHeight) + " to " + std::to_string(width) + "x" +
               std::to_string(height) + " at " + std::to_string(rotation);
    }
};
inline const std::vector<EdgeCase>& EdgeCases() {
    static const std::vector<EdgeCase> cases = {
        {178, 146, 178, 146, 0}, {178, 146, 250, 202, 0}, {178, 146, 100, 78, 0}, {178, 146, 78, 100, 90},
        {22, 18, 22, 18, 0},     {22, 18, 40, 34, 0},     {22, 18, 14, 10, 0},    {1366, 12, 1920, 18, 0},
        {1366, 12, 854, 8, 0},
    };
    return cases;
}

// Passes every call through to the real kernel; counts launches when given a counter, and can
// refuse the work sizes or fail the launch.
class ForwardingKernel : public neb::NEBInterfaceImpl<neb::compute::NEBCKernel> {
public:
    explicit ForwardingKernel(neb::compute::NEBCKernel* real, int* launches = nullptr)
        : m_real(real), m_launches(launches) {}
    neb::NEB_ERROR GetNative(cl_kernel* k) override { return m_real->GetNative(k); }
    neb::NEB_ERROR SetPerformanceCounter(neb::NEBPerformanceCounter* c) override { return m_real->SetPerformanceCounter(c); }
    neb::NEB_ERROR SetArgPlane(uint32_t i, neb::compute::NEBCPlane* p) override { return m_real->SetArgPlane(i, p); }
    neb::NEB_ERROR SetArgBuffer(uint32_t i, neb::compute::NEBCBuffer* b) override { return m_real->SetArgBuffer(i, b); }
    neb::NEB_ERROR SetArgInt32(uint32_t i, int32_t v) override { return m_real->SetArgInt32(i, v); }
    neb::NEB_ERROR SetArgInt64(uint32_t i, int64_t v) override { return m_real->SetArgInt64(i, v); }
    neb::NEB_ERROR SetArgFloat(uint32_t i, float v) override { return m_real->SetArgFloat(i, v); }
    neb::NEB_ERROR SetArgBlob(uint32_t i, size_t n, const void* d) override { return m_real->SetArgBlob(i, n, d); }
    neb::NEB_ERROR GetCompileWorkgroupSize(size_t s[3]) override { return m_real->GetCompileWorkgroupSize(s); }
    neb::NEB_ERROR SetExecutionSettings(uint32_t n, const size_t* o, const size_t* g, const size_t* l) override {
        const neb::NEB_ERROR err = m_real->SetExecutionSettings(n, o, g, l);
        return refuseSettings ? neb::NEB_FAIL : err;
    }
    neb::NEB_ERROR Execute() override {
        if (m_launches) ++*m_launches;
        return failExecute ? neb::NEB_FAIL : m_real->Execute();
    }

    bool refuseSettings = false;
    bool failExecute = false;

private:
    neb::NEBRefPtr<neb::compute::NEBCKernel> m_real;
    int* m_launches;
};

}  // namespace blttest
