#pragma once
// Pieces of the motion-estimation tests: device planes and buffers made from host bytes and read
// back, and synthetic frame pairs of a blurred texture moved by a known amount.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "StillpixVer2/MotionEstimation/measuremotion.h"
#include "me_reference.h"
#include "noise_test_support.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"
#include "test_clips.h"

namespace metest {

using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCDevice;
using neb::compute::NEBCPlane;

// A luma plane of the device holding `plane` (the reference's pitch may differ from the device's),
// its rows' padding cleared as the measurement clears its levels'.
inline NEBRefPtr<NEBCPlane> Upload(NEBCDevice* device, const neb_test::MeRefPlane& plane) {
    NEBRefPtr<NEBCPlane> out;
    EXPECT_EQ(device->GetMemoryFactory()->CreatePlane(neb::compute::NEBC_PLANE_Y, neb::compute::NEBC_UNSIGNED_INT8,
                                                      plane.width, plane.height, 0, 0, nullptr, &out),
              neb::NEB_OK);
    if (!out) return out;
    EXPECT_EQ(neb::compute::ClearLevelRows(out), neb::NEB_OK);
    const int32_t pitch = out->GetHPitch();
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane.height, 0);
    for (int32_t y = 0; y < plane.height; ++y)
        for (int32_t x = 0; x < plane.width; ++x) bytes[static_cast<size_t>(y) * pitch + x] = plane.At(x, y);
    EXPECT_EQ(out->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    return out;
}

// The device plane's bytes with its own pitch, padding included.
inline neb_test::MeRefPlane Download(NEBCPlane* plane) {
    neb_test::MeRefPlane out;
    out.width = plane->GetWidth();
    out.height = plane->GetHeight();
    out.pitch = plane->GetHPitch();
    out.bytes.assign(static_cast<size_t>(out.pitch) * out.height, 0);
    EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(out.bytes.size()), out.bytes.data()), neb::NEB_OK);
    return out;
}

template <class T>
NEBRefPtr<NEBCBuffer> Buffer(NEBCDevice* device, const std::vector<T>& data) {
    NEBRefPtr<NEBCBuffer> buffer;
    const uint32_t size = static_cast<uint32_t>(data.size() * sizeof(T));
    EXPECT_EQ(device->GetMemoryFactory()->CreateBuffer(size, nullptr, &buffer), neb::NEB_OK);
    if (buffer) {
        EXPECT_EQ(buffer->CopyFromSystemMemory(size, data.data(), true), neb::NEB_OK);
    }
    return buffer;
}

template <class T>
std::vector<T> Read(NEBCBuffer* buffer) {
    std::vector<T> data(buffer->GetSize() / sizeof(T));
    EXPECT_EQ(buffer->CopyToSystemMemory(static_cast<uint32_t>(data.size() * sizeof(T)), 0, data.data(), true),
              neb::NEB_OK);
    return data;
}

// A blurred texture as a reference plane.
inline neb_test::MeRefPlane Texture(int32_t width, int32_t height, uint32_t seed) {
    const cliptest::Plane texture = cliptest::BlurredTexture(width, height, seed);
    neb_test::MeRefPlane plane(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) plane.At(x, y) = texture.at(x, y);
    return plane;
}

// A blurred texture for full-HD frames: made at a quarter of the size and enlarged four times
// (bilinear), which costs a sixteenth of a full-size one and still has detail at the coarse
// levels where the search runs.
inline neb_test::MeRefPlane LargeTexture(int32_t width, int32_t height, uint32_t seed) {
    const int32_t w = width / 4 + 2, h = height / 4 + 2;
    const neb_test::MeRefPlane small = Texture(w, h, seed);
    neb_test::MeRefPlane plane(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = y / 4, fy = y % 4;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = x / 4, fx = x % 4;
            const int32_t top = small.At(sx, sy) * (4 - fx) + small.At(sx + 1, sy) * fx;
            const int32_t bottom = small.At(sx, sy + 1) * (4 - fx) + small.At(sx + 1, sy + 1) * fx;
            plane.At(x, y) = static_cast<uint8_t>((top * (4 - fy) + bottom * fy + 8) / 16);
        }
    }
    return plane;
}

// The window of `source` whose origin is (x, y) in source pixels, in steps of half a pixel:
// a half position averages its two (or four) neighbours, rounded.
inline neb_test::MeRefPlane Crop(const neb_test::MeRefPlane& source, int32_t width, int32_t height, double x,
                                 double y) {
    neb_test::MeRefPlane out(width, height);
    const int32_t x0 = static_cast<int32_t>(std::floor(x)), y0 = static_cast<int32_t>(std::floor(y));
    const bool halfX = x != x0, halfY = y != y0;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column) {
            const int32_t sx = x0 + column, sy = y0 + row;
            int32_t sum = 0, count = 0;
            for (int32_t dy = 0; dy <= (halfY ? 1 : 0); ++dy)
                for (int32_t dx = 0; dx <= (halfX ? 1 : 0); ++dx, ++count) sum += source.At(sx + dx, sy + dy);
            out.At(column, row) = static_cast<uint8_t>((sum + count / 2) / count);
        }
    return out;
}

// An NV12 frame of the device with `luma` and grey chroma (even sizes).
inline NEBRefPtr<neb::compute::NEBCSurface> Frame(NEBCDevice* device, const neb_test::MeRefPlane& luma) {
    neb_test::RefNV12 picture(luma.width, luma.height);
    for (int32_t y = 0; y < luma.height; ++y)
        for (int32_t x = 0; x < luma.width; ++x) picture.y.At(x, y) = luma.At(x, y);
    return noisetest::Upload(device, picture);
}

// The frame's "Motion Vectors": the STRUCT_ME, or null for an empty interface; `present` tells
// whether the property is there at all.
inline NEBRefPtr<neb::compute::STRUCT_ME> MotionVectors(neb::compute::NEBCSurface* surface, bool* present = nullptr) {
    NEBRefPtr<neb::compute::STRUCT_ME> vectors;
    const NEBRefPtr<neb::NEBPropertyStorage> properties(surface);
    neb::NEBInterface* held = nullptr;
    const bool found = properties && properties->GetProperty(L"Motion Vectors", &held) == neb::NEB_OK;
    if (present) *present = found;
    if (held) {
        vectors = NEBRefPtr<neb::compute::STRUCT_ME>(held);
        held->Release();
    }
    return vectors;
}

}  // namespace metest
