/*
 * Makes 8-bit test pictures, moves them to and from compute planes, and judges a warp's result
 * against a reference picture. A test normally builds a picture on the host, uploads it with the
 * fixture's plane helper, runs a warp, reads the result back and compares the two byte by byte.
 * Host pictures are tightly packed while planes have a row pitch, so both transfers copy row by
 * row. The fixture creates the device and registers the kernel programs before each test body.
 */
#pragma once
// Shared pieces of the stabilising-warp tests: pictures between host and compute planes, the
// transform records of a similarity, and a GPU and a host warp object whose history slots the
// test can fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusecpu.h"
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusegpu.h"
#include "vq_test_support.h"
#include "warp_reference.h"

namespace warptest {

using neb::NEBRefPtr;
using neb::compute::NEBCPlane;
using neb_test::WarpRefPlane;

// Rotation by `degrees`, zoom and a shift of (sx, sy) fractions of the width and height.
inline std::vector<float> Similarity(double degrees, double zoom, double sx, double sy) {
    // Fills a row-major 4x4 matrix whose rotation part is divided by the zoom: 0 degrees at zoom 2
    // gives m[0] = m[5] = 0.5 and m[1] = m[4] = 0. The shift in m[3] and m[7] is not scaled.
    const double a = degrees * M_PI / 180.0;
    std::vector<float> m(16, 0.0f);
    m[0] = float(std::cos(a) / zoom);
    m[1] = float(-std::sin(a) / zoom);
    m[4] = float(std::sin(a) / zoom);
    m[5] = float(std::cos(a) / zoom);
    m[3] = float(sx);
    m[7] = float(sy);
    m[10] = m[15] = 1.0f;
    return m;
}

inline WarpRefPlane Random(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    WarpRefPlane p(width, height, channels);
    std::mt19937 random(seed);
    // The standard fixes the output of mt19937, so a seed gives the same picture on every
    // platform.
    for (auto& b : p.data) b = uint8_t(random() & 0xFF);
    return p;
}

// Smooth: sums of sines, so that every sampler reads a gentle slope.
inline WarpRefPlane Smooth(int32_t width, int32_t height, int32_t channels, double phase) {
    WarpRefPlane p(width, height, channels);
    // The sum stays within 128 ± 110, that is 18 to 238, so the cast to a byte cannot wrap.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c)
                p.data[(size_t(y) * width + x) * channels + c] =
                    uint8_t(128 + 60 * std::sin(0.09 * x + phase + c) + 50 * std::cos(0.07 * y - phase));
    return p;
}

struct Match {
    int most = 0;
    double exact = 1.0;
    size_t at = 0;  // the byte of the largest difference
};

// Walks the bytes of `a`, so `b` must hold at least as many. Differences of 0, 2, 2 give most = 2,
// at = 1 and exact = 1/3.
inline Match Compare(const WarpRefPlane& a, const WarpRefPlane& b) {
    Match m;
    size_t same = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        const int d = std::abs(a.data[i] - b.data[i]);
        // Must run before `most` is raised; the strict test keeps the first of equal differences.
        if (d > m.most) m.at = i;
        m.most = std::max(m.most, d);
        same += d == 0;
    }
    m.exact = a.data.empty() ? 1.0 : double(same) / a.data.size();
    return m;
}

// A macro, so that a failure is reported at the line of the test using it. Rounding may move a
// byte by one level, but in no more than one byte of a hundred.
#define EXPECT_MATCHES_REFERENCE(actual, expected)                \
    do {                                                          \
        const ::warptest::Match m_ = ::warptest::Compare(actual, expected); \
        EXPECT_LE(m_.most, 1) << "at byte " << m_.at;             \
        EXPECT_GE(m_.exact, 0.99);                                \
    } while (0)

// The warp objects with their history reachable.
template <class Base>
class Exposed : public Base {
public:
    using Base::Base;
    using Base::PrepareSequence;
    using Base::StoreInputImage;
};
typedef Exposed<neb::compute::WarpFuseGpu> TestWarpGpu;
typedef Exposed<neb::compute::WarpFuseCpu> TestWarpCpu;

class WarpTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        MakeDevice();
        ASSERT_TRUE(device_);
        neb::RegisterVQPrograms();
    }
    void TearDown() override {
        // Prints the collected traces only for a failed test, before the base class tears down.
        if (HasFailure())
            for (const auto& line : trace_.traces) std::wcerr << line.scope << L": " << line.message << L"\n";
        VQTest::TearDown();
    }
    NEBRefPtr<NEBCPlane> Plane(const WarpRefPlane& picture) {
        NEBRefPtr<NEBCPlane> plane;
        // Two channels make an interleaved UV plane; any other count makes a Y plane.
        const auto type = picture.channels == 2 ? neb::compute::NEBC_PLANE_UV : neb::compute::NEBC_PLANE_Y;
        EXPECT_EQ(device_->GetMemoryFactory()->CreatePlane(type, neb::compute::NEBC_UNSIGNED_INT8, picture.width,
                                                           picture.height, 0, 0, nullptr, &plane),
                  neb::NEB_OK);
        if (!plane) return plane;
        // With 10 bytes a row and a pitch of 16, row 3 moves from byte 30 to byte 48; the padding
        // stays zero.
        const int32_t rowBytes = picture.width * picture.channels, pitch = plane->GetHPitch();
        std::vector<uint8_t> bytes(size_t(pitch) * plane->GetHeight(), 0);
        for (int32_t y = 0; y < picture.height; ++y)
            std::copy_n(picture.data.begin() + size_t(y) * rowBytes, rowBytes, bytes.begin() + size_t(y) * pitch);
        EXPECT_EQ(plane->CopyFromSystemMemory(uint32_t(bytes.size()), bytes.data()), neb::NEB_OK);
        return plane;
    }
    NEBRefPtr<NEBCPlane> Empty(const WarpRefPlane& like) { return Plane(WarpRefPlane(like.width, like.height, like.channels)); }
    WarpRefPlane Read(NEBCPlane* plane, int32_t channels) {
        // Waits for queued kernels, which may still be writing the plane.
        device_->Finish();
        // The size comes from the plane, but `channels` must match what it was created with.
        WarpRefPlane picture(plane->GetWidth(), plane->GetHeight(), channels);
        const int32_t rowBytes = picture.width * channels, pitch = plane->GetHPitch();
        std::vector<uint8_t> bytes(size_t(pitch) * plane->GetHeight());
        EXPECT_EQ(plane->CopyToSystemMemory(uint32_t(bytes.size()), bytes.data()), neb::NEB_OK);
        for (int32_t y = 0; y < picture.height; ++y)
            std::copy_n(bytes.begin() + size_t(y) * pitch, rowBytes, picture.data.begin() + size_t(y) * rowBytes);
        return picture;
    }
};

}  // namespace warptest
