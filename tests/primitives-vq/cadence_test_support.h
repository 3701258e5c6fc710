#pragma once
// Shared pieces of the cadence detection tests: NV12 pictures in host memory filled from host
// planes, and compute surfaces made from them (the filter needs the picture behind its input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compute/picturesurfacehelpers.h"
#include "deinterlace_test_support.h"
#include "framework/buffer.h"
#include "framework/buffercache.h"
#include "framework/picturebuffer.h"

namespace cadencetest {

using cliptest::Plane;
using neb::NEBRefPtr;

// A host-memory NV12 picture holding `luma` and `chroma` (UV pairs as bytes, as wide as the
// luma and half as high; grey 128 when null).
inline NEBRefPtr<neb::NEBPictureBuffer> MakePicture(neb::NEBBufferCache* cache, const Plane& luma,
                                                    const Plane* chroma, int32_t frameType, int64_t pts,
                                                    int64_t duration,
                                                    neb::NEB_PICTURE_FORMAT format = neb::NEBPF_NV12) {
    NEBRefPtr<neb::NEBPictureBuffer> picture;
    EXPECT_EQ(cache->AllocPictureBuffer(neb::NEBMT_HOST, format, luma.width, luma.height, 0, 0, &picture), neb::NEB_OK);
    if (!picture) return picture;
    NEBRefPtr<neb::NEBBuffer> buffer(picture);
    void* memory = nullptr;
    EXPECT_EQ(buffer->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
    auto* bytes = static_cast<uint8_t*>(memory);
    if (bytes && format == neb::NEBPF_NV12) {
        for (int y = 0; y < luma.height; ++y)
            std::copy_n(&luma.data[static_cast<size_t>(y) * luma.width], luma.width,
                        bytes + picture->GetPlaneOffset(0) + y * picture->GetPlaneHPitch(0));
        const int rows = picture->GetPlaneHeight(1);
        const int rowBytes = picture->GetPlaneWidth(1) * 2;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = bytes + picture->GetPlaneOffset(1) + y * picture->GetPlaneHPitch(1);
            if (chroma)
                std::copy_n(&chroma->data[static_cast<size_t>(y) * chroma->width], std::min(rowBytes, chroma->width),
                            row);
            else
                std::fill_n(row, rowBytes, static_cast<uint8_t>(128));
        }
    }
    picture->SetFrameType(static_cast<neb::NEB_FRAME_TYPE>(frameType));
    buffer->SetPts(pts);
    buffer->SetDuration(duration);
    return picture;
}

// Plane `index` of a picture as bytes (chroma: two a pair), read in host memory.
inline Plane ReadPicturePlane(neb::NEBPictureBuffer* picture, int index) {
    NEBRefPtr<neb::NEBBuffer> buffer(picture);
    void* memory = nullptr;
    EXPECT_EQ(buffer->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
    Plane out(picture->GetPlaneWidth(index) * picture->GetPlanePixelSize(index), picture->GetPlaneHeight(index));
    if (!memory) return out;
    const auto* bytes = static_cast<const uint8_t*>(memory);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(bytes + picture->GetPlaneOffset(index) + y * picture->GetPlaneHPitch(index), out.width,
                    &out.data[static_cast<size_t>(y) * out.width]);
    return out;
}

class CadenceTest : public deinterlacetest::DeinterlaceTest {
protected:
    // A surface on the test's device over a new picture.
    NEBRefPtr<neb::compute::NEBCSurface> PictureSurface(const Plane& luma, int32_t frameType, int64_t pts = -1,
                                                        int64_t duration = -1, const Plane* chroma = nullptr,
                                                        neb::NEB_PICTURE_FORMAT format = neb::NEBPF_NV12) {
        NEBRefPtr<neb::NEBPictureBuffer> picture =
            MakePicture(resources_->GetBufferCache(), luma, chroma, frameType, pts, duration, format);
        NEBRefPtr<neb::compute::NEBCSurface> surface;
        if (picture) {
            EXPECT_EQ(neb::compute::NEBCFromPictureToSurface(device_, picture, &surface), neb::NEB_OK);
        }
        return surface;
    }
};

}  // namespace cadencetest
