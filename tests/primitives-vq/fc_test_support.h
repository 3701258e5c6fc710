#pragma once
// The fixture of the banding-removal tests: a real compute device with the video-quality
// programs registered, a performance counter for the kernel objects, NV12 surfaces filled from
// and read back into the reference's pitched planes (padding included), device buffers of
// floats, and a test picture that holds every kind of window the detections tell apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "compute/computesurface.h"
#include "fc_reference.h"
#include "platform/perfmonitor.h"
#include "vq_test_support.h"

namespace fctest {

using neb_test::FcPlane;

inline uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Regions of 96 x 64 pixels in turn: quantised ramps (banding), flat grey, strong noise, dark
// and bright areas of small range, and steps of one or two codes with a little noise. Padding
// bytes are noise too, so a kernel that read them where the reference does not would differ.
inline FcPlane Scene(int32_t width, int32_t height, int32_t pitch, uint32_t seed) {
    FcPlane plane(width, height, pitch);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < pitch; ++x) {
            const uint32_t noise = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed);
            int value = static_cast<int>(noise % 256);
            if (x < width) {
                switch ((x / 96 + (y / 64) * 3 + static_cast<int>(seed)) % 6) {
                    case 0: value = 60 + (x % 96) / 24 * 3 + (y % 64) / 32; break;
                    case 1: value = 128; break;
                    case 2: value = 100 + static_cast<int>(noise % 24); break;
                    case 3: value = 8 + (x / 7 + y / 5) % 5; break;
                    case 4: value = 244 + (x / 9 + y / 3) % 6; break;
                    default: value = 150 + ((x + y) / 13) % 3 + static_cast<int>(noise % 2); break;
                }
            }
            plane.At(x, y) = static_cast<uint8_t>(value);
        }
    }
    return plane;
}

// A chroma plane (`width` bytes of U/V pairs a row) of the same kinds, U and V differing.
inline FcPlane ChromaScene(int32_t width, int32_t height, int32_t pitch, uint32_t seed) {
    FcPlane plane(width, height, pitch);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < pitch; ++x) {
            const uint32_t noise = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed + 7);
            int value = static_cast<int>(noise % 256);
            if (x < width) {
                const int p = x / 2, c = x % 2;
                switch ((p / 40 + (y / 24) * 2 + c + static_cast<int>(seed)) % 5) {
                    case 0: value = 110 + (p % 40) / 10 + c; break;
                    case 1: value = 128; break;
                    case 2: value = 90 + static_cast<int>(noise % 12); break;
                    case 3: value = 140 + ((p + y) / 5) % 3; break;
                    default: value = 120 + static_cast<int>(noise % 4); break;
                }
            }
            plane.At(x, y) = static_cast<uint8_t>(value);
        }
    }
    return plane;
}

class FcGpuTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
        memory_ = device_->GetMemoryFactory();
        ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"FalseContoursTest", &counter_), neb::NEB_OK);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : trace_.traces) std::wcerr << line.scope << L": " << line.message << L"\n";
        }
        VQTest::TearDown();
    }

    neb::NEBRefPtr<neb::compute::NEBCSurface> Surface(int32_t width, int32_t height) {
        neb::NEBRefPtr<neb::compute::NEBCSurface> surface;
        EXPECT_EQ(memory_->CreateSurface(neb::compute::NEBC_SURFACE_NV12, neb::compute::NEBC_UNSIGNED_INT8, width,
                                         height, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        return surface;
    }
    // Whole rows at the plane's pitch, padding included.
    static void Upload(neb::compute::NEBCPlane* plane, const FcPlane& ref) {
        ASSERT_EQ(plane->GetHPitch(), ref.pitch);
        ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(ref.bytes.size()), ref.bytes.data()), neb::NEB_OK);
    }
    FcPlane Download(neb::compute::NEBCPlane* plane, int32_t width, int32_t height) {
        device_->Finish();
        FcPlane ref(width, height, plane->GetHPitch());
        std::vector<uint8_t> all(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(all.size()), all.data()), neb::NEB_OK);
        std::copy_n(all.begin(), ref.bytes.size(), ref.bytes.begin());
        return ref;
    }
    // The surface's luma plane and chroma plane from scenes of that seed.
    neb::NEBRefPtr<neb::compute::NEBCSurface> SceneSurface(int32_t width, int32_t height, uint32_t seed, FcPlane* luma,
                                                           FcPlane* chroma) {
        neb::NEBRefPtr<neb::compute::NEBCSurface> surface = Surface(width, height);
        if (!surface) return surface;
        *luma = Scene(width, height, surface->GetPlane(0)->GetHPitch(), seed);
        *chroma = ChromaScene(width, height / 2, surface->GetPlane(1)->GetHPitch(), seed);
        Upload(surface->GetPlane(0), *luma);
        Upload(surface->GetPlane(1), *chroma);
        return surface;
    }
    template <class T>
    neb::NEBRefPtr<neb::compute::NEBCBuffer> Buffer(const std::vector<T>& data) {
        neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer;
        EXPECT_EQ(memory_->CreateBuffer(static_cast<uint32_t>(data.size() * sizeof(T)), data.data(), &buffer),
                  neb::NEB_OK);
        return buffer;
    }
    template <class T>
    std::vector<T> Read(neb::compute::NEBCBuffer* buffer) {
        device_->Finish();
        std::vector<T> data(buffer->GetSize() / sizeof(T));
        EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, data.data(), true), neb::NEB_OK);
        return data;
    }

    neb::NEBRefPtr<neb::compute::NEBCMemoryFactory> memory_;
    neb::NEBRefPtr<neb::NEBPerformanceCounter> counter_;
};

// Maps agree when every cell is +infinity in both, or has the same sign class (negative, zero,
// positive) in both and lies within 1e-6.
inline void ExpectSameMap(const std::vector<float>& actual, const std::vector<float>& expected, int32_t stride) {
    ASSERT_EQ(actual.size(), expected.size());
    int reported = 0;
    for (size_t i = 0; i < actual.size() && reported < 10; ++i) {
        const float a = actual[i], e = expected[i];
        const bool same = (std::isinf(a) && std::isinf(e) && (a > 0) == (e > 0)) ||
                          (!std::isinf(a) && !std::isinf(e) && (a < 0) == (e < 0) && (a == 0) == (e == 0) &&
                           std::fabs(a - e) <= 1e-6f);
        if (!same) {
            ADD_FAILURE() << "cell (" << i / stride << ", " << i % stride << "): " << a << " expected " << e;
            ++reported;
        }
    }
}

// Largest difference of two planes' bytes (padding included).
inline int MaxDifference(const FcPlane& a, const FcPlane& b) {
    if (a.bytes.size() != b.bytes.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) most = std::max(most, std::abs(a.bytes[i] - b.bytes[i]));
    return most;
}

}  // namespace fctest
