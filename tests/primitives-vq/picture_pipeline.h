#pragma once
// Both ends of the test pipelines that run video-quality primitives: a source of NV12 pictures
// holding a smooth pattern, in host memory or moved into Direct3D 11 textures, and a sink that
// keeps the last picture it got and every input format it was offered.
#include <d3d11.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/buffercache.h"
#include "framework/picturebuffer.h"
#include "framework/slotdescription.h"
#include "pipeline_test_objects.h"

namespace vqtest {

// Smooth colours well inside the gamut, so that a round trip comes back close.
inline uint8_t LumaAt(int32_t x, int32_t y) { return static_cast<uint8_t>(70 + (x * 5 + y * 3) % 110); }
inline uint8_t ChromaAt(int32_t x, int32_t y, int32_t c) {
    return static_cast<uint8_t>(108 + (x * 7 + y * 3 + c * 11) % 40);
}

inline neb::NEBRefPtr<neb::NEBVideoSlotDescription> Video(neb::NEB_PICTURE_FORMAT format, int32_t width,
                                                           int32_t height,
                                                           neb::NEB_CODEC_ID codec = neb::NEB_CODEC_ID_RAWVIDEO) {
    neb::NEBRefPtr<neb::NEBVideoSlotDescription> description;
    EXPECT_EQ(neb::NEBCreateVideoSlotDescription(&description), neb::NEB_OK);
    description->SetFormat(format);
    description->SetWidth(width);
    description->SetHeight(height);
    description->SetCodecID(codec);
    description->SetFrameRate(25.0);
    return description;
}

// The samples of a picture: luma at (x, y), chroma channel c of the pair at (x, y).
struct PicturePattern {
    uint8_t (*luma)(int32_t x, int32_t y);
    uint8_t (*chroma)(int32_t x, int32_t y, int32_t c);
};

// A source of `count` NV12 pictures of one size holding a pattern (LumaAt and ChromaAt unless
// told otherwise), described as raw video. Each picture is made in the pipeline's buffer cache
// in host memory and, for NEBMT_SURFACEDX11, moved into a texture before it goes out. Set
// `pipeline` before playing.
class PictureSource : public pipetest::TestSource {
public:
    PictureSource(int32_t width, int32_t height, int64_t count, neb::NEB_MEMORY_TYPE memory = neb::NEBMT_HOST,
                  PicturePattern pattern = {&LumaAt, &ChromaAt})
        : TestSource(L"source", count), m_width(width), m_height(height), m_memory(memory), m_pattern(pattern) {}
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        if (slot != 0 || !out) return neb::NEB_INVALID_PARAM;
        *out = Video(neb::NEBPF_NV12, m_width, m_height).Detach();
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Process(int32_t slot, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        neb::NEBBuffer* frame = nullptr;
        const neb::NEB_ERROR err = TestSource::Process(slot, input, 1, &frame, endOfStream);
        neb::NEBRefPtr<neb::NEBBuffer> timing(frame);
        if (frame) frame->Release();
        if (err != neb::NEB_OK || !frame || count < 1) return err;
        neb::NEBRefPtr<neb::NEBPictureBuffer> picture;
        const neb::NEB_ERROR made = pipeline->GetBufferCache()->AllocPictureBuffer(
            neb::NEBMT_HOST, neb::NEBPF_NV12, m_width, m_height, 0, 0, &picture);
        if (made != neb::NEB_OK) return made;
        picture->SetFrameType(frameType);
        neb::NEBRefPtr<neb::NEBBuffer> buffer(picture);
        void* memory = nullptr;
        buffer->GetMemory(neb::NEBMT_HOST, &memory);
        auto* bytes = static_cast<uint8_t*>(memory);
        for (int32_t y = 0; y < m_height; ++y)
            for (int32_t x = 0; x < m_width; ++x)
                bytes[picture->GetPlaneOffset(0) + y * picture->GetPlaneHPitch(0) + x] = m_pattern.luma(x, y);
        for (int32_t y = 0; y < picture->GetPlaneHeight(1); ++y)
            for (int32_t x = 0; x < picture->GetPlaneWidth(1); ++x)
                for (int32_t c = 0; c < 2; ++c)
                    bytes[picture->GetPlaneOffset(1) + y * picture->GetPlaneHPitch(1) + 2 * x + c] =
                        m_pattern.chroma(x, y, c);
        if (m_memory != neb::NEBMT_HOST) {
            void* native = nullptr;
            const neb::NEB_ERROR moved = buffer->GetMemory(m_memory, &native);
            if (moved != neb::NEB_OK) return moved;
            // A Direct3D object comes with a reference of the caller's own.
            if (m_memory == neb::NEBMT_SURFACEDX11 || m_memory == neb::NEBMT_SURFACEDX9)
                static_cast<IUnknown*>(native)->Release();
        }
        buffer->SetPts(frame->GetPts());
        buffer->SetDuration(frame->GetDuration());
        outputs[0] = buffer.Detach();
        return neb::NEB_OK;
    }
    neb::NEBPipeline* pipeline = nullptr;
    neb::NEB_FRAME_TYPE frameType = neb::NEBFT_FRAME_PROGRESSIVE;  // of every picture

private:
    int32_t m_width, m_height;
    neb::NEB_MEMORY_TYPE m_memory;
    PicturePattern m_pattern;
};

// Keeps the last picture and every input description it is offered.
class PictureSink : public pipetest::TestPrimitive {
public:
    PictureSink() : TestPrimitive(L"sink", 1, 0) {}
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* description) override {
        std::lock_guard<std::mutex> lock(mutex);
        neb::NEBRefPtr<neb::NEBVideoSlotDescription> video(description);
        offered.push_back(video ? video->GetFormat() : neb::NEBPF_UNKNOWN);
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer* input, int32_t, neb::NEBBuffer**, bool endOfStream) override {
        if (input) {
            std::lock_guard<std::mutex> lock(mutex);
            last = neb::NEBRefPtr<neb::NEBPictureBuffer>(input);
            ++frames;
        }
        return endOfStream ? neb::NEB_EOF : neb::NEB_OK;
    }
    std::mutex mutex;
    std::vector<neb::NEB_PICTURE_FORMAT> offered;
    neb::NEBRefPtr<neb::NEBPictureBuffer> last;
};

// The bytes of each plane's rows (width times pixel size, no padding), read in host memory.
inline std::vector<std::vector<uint8_t>> PlaneRows(neb::NEBPictureBuffer* picture) {
    std::vector<std::vector<uint8_t>> planes;
    neb::NEBRefPtr<neb::NEBBuffer> buffer(picture);
    void* memory = nullptr;
    EXPECT_EQ(buffer->GetMemory(neb::NEBMT_HOST, &memory), neb::NEB_OK);
    if (!memory) return planes;
    const auto* bytes = static_cast<const uint8_t*>(memory);
    for (int32_t p = 0; p < picture->GetPlaneCount(); ++p) {
        const int32_t row = picture->GetPlaneWidth(p) * picture->GetPlanePixelSize(p);
        std::vector<uint8_t> plane;
        for (int32_t y = 0; y < picture->GetPlaneHeight(p); ++y) {
            const uint8_t* start = bytes + picture->GetPlaneOffset(p) + y * picture->GetPlaneHPitch(p);
            plane.insert(plane.end(), start, start + row);
        }
        planes.push_back(plane);
    }
    return planes;
}

}  // namespace vqtest
