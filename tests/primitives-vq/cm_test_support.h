#pragma once
// Shared pieces of the colour-management tests: NV12 pictures as the kernels see them (whole
// rows at the plane's pitch, padding included), device buffers to and from the host, chroma
// pairs of a given hue and saturation, and the comparison of two planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cm_reference.h"
#include "compute/computebuffer.h"
#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "noise_test_support.h"

namespace cmtest {

using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;

// The pointer a smart pointer holds.
template <class T>
T* Raw(const NEBRefPtr<T>& pointer) {
    return pointer;
}

inline NEBRefPtr<NEBCBuffer> Buffer(neb::compute::NEBCDevice* device, size_t size, const void* data = nullptr) {
    std::vector<uint8_t> zeros(size, 0);
    NEBRefPtr<NEBCBuffer> buffer;
    EXPECT_EQ(device->GetMemoryFactory()->CreateBuffer(static_cast<uint32_t>(size), data ? data : zeros.data(),
                                                       &buffer),
              neb::NEB_OK);
    return buffer;
}

template <class T>
std::vector<T> Read(neb::compute::NEBCDevice* device, NEBCBuffer* buffer) {
    device->Finish();
    std::vector<T> data(buffer->GetSize() / sizeof(T));
    EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, data.data(), true), neb::NEB_OK);
    return data;
}

// A plane's whole memory, pitch by rows.
inline std::vector<uint8_t> PlaneBytes(neb::compute::NEBCDevice* device, NEBCPlane* plane) {
    device->Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(plane->GetHPitch()) * plane->GetHeight());
    EXPECT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    return bytes;
}

// The reference's view of a plane held in `bytes`, `width` texels of four bytes wide.
inline neb_test::CmRefImage Image(const std::vector<uint8_t>& bytes, int32_t pitch, int32_t width, int32_t height) {
    neb_test::CmRefImage image;
    image.data = bytes.data();
    image.pitch = pitch;
    image.width = width;
    image.height = height;
    return image;
}

// The chroma pair nearest to hue `degrees` (the angle of (U - 128, V - 128)) and saturation
// `radius`.
inline void Pair(double degrees, double radius, uint8_t* u, uint8_t* v) {
    const double a = degrees * M_PI / 180.0;
    *u = static_cast<uint8_t>(std::clamp(std::lround(128.0 + radius * std::cos(a)), 0L, 255L));
    *v = static_cast<uint8_t>(std::clamp(std::lround(128.0 + radius * std::sin(a)), 0L, 255L));
}

inline double HueOf(int u, int v) { return std::atan2(v - 128.0, u - 128.0) * 180.0 / M_PI; }
inline double SaturationOf(int u, int v) { return std::hypot(u - 128.0, v - 128.0); }

// Largest and mean absolute difference over the first `rowBytes` of every row.
struct Difference {
    int most = 0;
    double mean = 0.0;
};
inline Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t pitch,
                          int32_t rowBytes, int32_t rows) {
    Difference d;
    double sum = 0.0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < rowBytes; ++x) {
            const size_t at = static_cast<size_t>(y) * pitch + x;
            const int delta = std::abs(a[at] - b[at]);
            d.most = std::max(d.most, delta);
            sum += delta;
        }
    d.mean = sum / (static_cast<double>(rowBytes) * rows);
    return d;
}

// A plane that forwards to a real one; its ToBuffer fails on request.
class FaultyPlane : public neb::NEBInterfaceImpl<NEBCPlane> {
public:
    explicit FaultyPlane(NEBCPlane* plane) : m_plane(plane) {}
    bool failToBuffer = false;
    int32_t width = 0;  // when set, the width the plane reports (a narrower picture in a wider image)
    int32_t pitch = 0;  // when set, the row pitch the plane reports

    neb::compute::NEBC_PLANE_TYPE GetType() override { return m_plane->GetType(); }
    neb::compute::NEBC_CHANNEL_TYPE GetChannelType() override { return m_plane->GetChannelType(); }
    int32_t GetElementSize() override { return m_plane->GetElementSize(); }
    int32_t GetWidth() override { return width ? width : m_plane->GetWidth(); }
    int32_t GetHeight() override { return m_plane->GetHeight(); }
    int32_t GetHPitch() override { return pitch ? pitch : m_plane->GetHPitch(); }
    int32_t GetVPitch() override { return m_plane->GetVPitch(); }
    neb::NEB_ERROR CopyToSystemMemory(uint32_t size, void* data) override {
        return m_plane->CopyToSystemMemory(size, data);
    }
    neb::NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data) override {
        return m_plane->CopyFromSystemMemory(size, data);
    }
    neb::NEB_ERROR ToBuffer(NEBCBuffer** buffer) override {
        return failToBuffer ? neb::NEB_OPENCL_FAILED : m_plane->ToBuffer(buffer);
    }
    neb::NEB_ERROR FromBuffer(NEBCBuffer* buffer, int32_t pitch) override { return m_plane->FromBuffer(buffer, pitch); }
    neb::NEB_ERROR ToPlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channel, int32_t w,
                           int32_t h, int32_t hp, int32_t vp, NEBCPlane** plane) override {
        return m_plane->ToPlane(type, channel, w, h, hp, vp, plane);
    }
    neb::NEB_ERROR ToPlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channel,
                           NEBCPlane** plane) override {
        return m_plane->ToPlane(type, channel, plane);
    }
    void* GetNative() override { return m_plane->GetNative(); }
    neb::NEB_ERROR CopyTo(NEBCPlane* dest, int32_t x, int32_t y, int32_t w, int32_t h) override {
        return m_plane->CopyTo(dest, x, y, w, h);
    }
    neb::NEB_ERROR Fill(const void* colour, int32_t x, int32_t y, int32_t w, int32_t h) override {
        return m_plane->Fill(colour, x, y, w, h);
    }

private:
    NEBRefPtr<NEBCPlane> m_plane;
};

// A surface over a real one whose planes are FaultyPlanes; it can also pose as a one-plane
// surface of another format, or refuse to be copied.
class FaultySurface : public neb::NEBInterfaceImpl<neb::compute::NEBCSurface> {
public:
    explicit FaultySurface(neb::compute::NEBCSurface* real)
        : m_real(real),
          m_luma(new FaultyPlane(real->GetPlane(neb::compute::NEBC_PLANE_Y))),
          m_chroma(new FaultyPlane(real->GetPlane(neb::compute::NEBC_PLANE_UV))) {}
    bool lumaOnly = false;
    bool failDuplicate = false;  // Duplicate then fails with NEB_NO_MEMORY
    FaultyPlane* Luma() { return Raw(m_luma); }
    FaultyPlane* Chroma() { return Raw(m_chroma); }

    neb::compute::NEBC_SURFACE_FORMAT GetFormat() override {
        return lumaOnly ? static_cast<neb::compute::NEBC_SURFACE_FORMAT>(m_real->GetFormat() + 1) : m_real->GetFormat();
    }
    int32_t GetPlaneCount() override { return lumaOnly ? 1 : m_real->GetPlaneCount(); }
    NEBRefPtr<NEBCPlane> GetPlane(neb::compute::NEBC_PLANE_TYPE type) override {
        if (type == neb::compute::NEBC_PLANE_Y) return NEBRefPtr<NEBCPlane>(Raw(m_luma));
        if (type == neb::compute::NEBC_PLANE_UV && !lumaOnly) return NEBRefPtr<NEBCPlane>(Raw(m_chroma));
        return NEBRefPtr<NEBCPlane>();
    }
    NEBRefPtr<NEBCPlane> GetPlane(int32_t index) override {
        if (index == 0) return NEBRefPtr<NEBCPlane>(Raw(m_luma));
        if (index == 1 && !lumaOnly) return NEBRefPtr<NEBCPlane>(Raw(m_chroma));
        return NEBRefPtr<NEBCPlane>();
    }
    int32_t GetFrameType() override { return m_real->GetFrameType(); }
    void SetFrameType(int32_t frameType) override { m_real->SetFrameType(frameType); }
    void SetPts(int64_t pts) override { m_real->SetPts(pts); }
    int64_t GetPts() override { return m_real->GetPts(); }
    void SetDuration(int64_t duration) override { m_real->SetDuration(duration); }
    int64_t GetDuration() override { return m_real->GetDuration(); }
    neb::NEB_ERROR GetPictureBuffer(neb::NEBInterface** picture) override { return m_real->GetPictureBuffer(picture); }
    neb::NEB_ERROR SetPictureBuffer(neb::NEBInterface* picture) override { return m_real->SetPictureBuffer(picture); }
    neb::NEB_ERROR Duplicate(neb::compute::NEBCSurface** surface) override {
        return failDuplicate ? neb::NEB_NO_MEMORY : m_real->Duplicate(surface);
    }

private:
    NEBRefPtr<neb::compute::NEBCSurface> m_real;
    NEBRefPtr<FaultyPlane> m_luma;
    NEBRefPtr<FaultyPlane> m_chroma;
};

}  // namespace cmtest
