#pragma once
// A byte pattern written into pictures and checked after transfers, per plane, row and byte;
// only the bytes of a row that belong to the picture are written or compared, not the padding.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "framework/picturebufferimpl.h"
#include "wait_for.h"

namespace picturetest {

// The longest a test waits for the runtime to let go of the OpenCL objects its finished commands
// held (see compat_opencl_wait_released_mem_objects): a third of the test's limit, as for any
// answer; only an object the runtime never lets go of waits this long.
inline const unsigned kReleaseWaitMs =
    static_cast<unsigned>(std::chrono::milliseconds(neb_test::kSlowAnswerLimit).count());

inline neb::NEBBuffer* Buffer(neb::NEBPictureBuffer* picture) { return static_cast<neb::NEBPictureBufferImpl*>(picture); }
inline neb::NEBPictureBufferImpl* Impl(neb::NEBPictureBuffer* picture) {
    return static_cast<neb::NEBPictureBufferImpl*>(picture);
}

inline uint8_t Pattern(int32_t plane, int32_t y, int32_t x) {
    return static_cast<uint8_t>(plane * 101 + y * 31 + x * 7 + 5);
}

// Bytes of one row of a plane that belong to the picture.
inline int32_t RowBytes(neb::NEBPictureBuffer* picture, int32_t plane) {
    return std::min(picture->GetPlaneWidth(plane) * picture->GetPlanePixelSize(plane), picture->GetPlaneHPitch(plane));
}

inline std::vector<int32_t> RowBytesOf(neb::NEBPictureBuffer* picture) {
    std::vector<int32_t> bytes;
    for (int32_t p = 0; p < picture->GetPlaneCount(); ++p) bytes.push_back(RowBytes(picture, p));
    return bytes;
}

// Fills a host picture with the pattern; padding bytes hold 0xEE.
inline void Fill(neb::NEBPictureBuffer* picture) {
    void* memory = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
    std::memset(memory, 0xEE, Buffer(picture)->GetSize());
    for (int32_t p = 0; p < picture->GetPlaneCount(); ++p) {
        uint8_t* plane = static_cast<uint8_t*>(memory) + picture->GetPlaneOffset(p);
        for (int32_t y = 0; y < picture->GetPlaneHeight(p); ++y) {
            for (int32_t x = 0; x < RowBytes(picture, p); ++x) plane[y * picture->GetPlaneHPitch(p) + x] = Pattern(p, y, x);
        }
    }
}

// Compares a host picture's rows (`bytes` per plane) with the pattern.
inline void ExpectPattern(neb::NEBPictureBuffer* picture, const std::vector<int32_t>& bytes) {
    ASSERT_EQ(Buffer(picture)->GetMemoryType(), neb::NEBMT_HOST);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
    for (int32_t p = 0; p < picture->GetPlaneCount(); ++p) {
        const uint8_t* plane = static_cast<const uint8_t*>(memory) + picture->GetPlaneOffset(p);
        int wrong = 0;
        for (int32_t y = 0; y < picture->GetPlaneHeight(p); ++y) {
            for (int32_t x = 0; x < bytes[p]; ++x) wrong += plane[y * picture->GetPlaneHPitch(p) + x] != Pattern(p, y, x);
        }
        EXPECT_EQ(wrong, 0) << "plane " << p;
    }
}

// Reads rows 0, 1 and the last of each image plane straight from OpenCL and compares them.
inline void ExpectImagePattern(cl_command_queue queue, neb::NEBPictureBuffer* picture, const std::vector<int32_t>& bytes) {
    for (int32_t p = 0; p < picture->GetPlaneCount(); ++p) {
        void* memory = nullptr;
        ASSERT_EQ(picture->GetPlaneMemory(p, &memory), neb::NEB_OK);
        cl_mem image = static_cast<cl_mem>(memory);
        size_t width = 0, element = 0;
        clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
        clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(element), &element, nullptr);
        std::vector<uint8_t> row(width * element);
        const int32_t last = picture->GetPlaneHeight(p) - 1;
        for (int32_t y : {0, 1, last}) {
            if (y < 0 || y > last) continue;  // planes of fewer rows (none: 4:2:0 chroma of one row)
            const size_t origin[3] = {0, static_cast<size_t>(y), 0};
            const size_t region[3] = {width, 1, 1};
            ASSERT_EQ(clEnqueueReadImage(queue, image, CL_TRUE, origin, region, 0, 0, row.data(), 0, nullptr, nullptr),
                      CL_SUCCESS);
            int wrong = 0;
            for (int32_t x = 0; x < bytes[p] && x < static_cast<int32_t>(row.size()); ++x) wrong += row[x] != Pattern(p, y, x);
            EXPECT_EQ(wrong, 0) << "plane " << p << " row " << y;
        }
    }
}

}  // namespace picturetest
