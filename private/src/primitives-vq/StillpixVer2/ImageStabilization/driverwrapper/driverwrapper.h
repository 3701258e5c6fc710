#pragma once
// Host-memory views of pictures in the form driver code expects: a Plane describes one block of
// pixel rows, a Sample owns one Plane, and a DriverSurface holds a host picture buffer with up
// to three samples over it (the frame and, for NV12, its even and its odd field). Three free
// operations copy, fill and weave planes.
//
// Nothing in the product calls this unit yet. Preconditions are checked as debug assertions
// with the expression texts below; because assertions log and carry on, an operation whose
// precondition fails also writes one trace line and then does nothing, so no bad geometry ever
// reaches a copy.
#include <array>
#include <cstdint>
#include <memory>

#include "framework/picturebuffer.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace neb {

class NEBPipeline;
class Sample;
class DriverSurface;

class Plane {
public:
    // The unit a width is counted in: bytes for fmt_8, four-byte pixels for fmt_8_8_8_8.
    enum class Format : int32_t {
        fmt_8 = 0,
        fmt_8_8_8_8 = 1,
    };

    // The plane owns nothing: `memory` stays the picture's.
    Plane(Sample* owner, Format format, uint8_t* memory, int32_t width, int32_t height, int32_t pitch)
        : m_owner(owner), m_format(format), m_memory(memory), m_width(width), m_height(height), m_pitch(pitch) {}

    Sample* GetOwner() const { return m_owner; }
    Format GetFormat() const { return m_format; }
    // The width in the unit of `fmt`: unchanged in the plane's own format; rounded up to whole
    // four-byte pixels from fmt_8 to fmt_8_8_8_8; times 4 the other way.
    int32_t GetWidth(Format fmt) const;
    // The pitch is always kept in bytes, as the picture reports it, whatever the plane's format,
    // so it converts from bytes: fmt_8 gives the byte pitch, fmt_8_8_8_8 whole four-byte pixels
    // (rounded up). A four-byte plane's pitch thus never reads as four times its bytes.
    int32_t GetPitch(Format fmt) const;
    int32_t GetHeight(Format) const { return m_height; }
    uint8_t* GetMemory() const { return m_memory; }

private:
    Sample* m_owner;  // not owned: the sample that created this plane
    Format m_format;
    uint8_t* m_memory;
    int32_t m_width;
    int32_t m_height;
    int32_t m_pitch;  // bytes
};

class Sample {
public:
    // Creates its plane with itself as the plane's owner; `owner` is not owned.
    Sample(DriverSurface* owner, uint8_t* memory, int32_t width, int32_t pitch, int32_t height, Plane::Format format)
        : m_owner(owner), m_plane(std::make_shared<Plane>(this, format, memory, width, height, pitch)) {}
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    DriverSurface* GetOwner() const { return m_owner; }
    const std::shared_ptr<Plane>& GetPlane() const { return m_plane; }
    Plane::Format GetFormat() const { return m_plane->GetFormat(); }
    int32_t GetWidth(Plane::Format fmt) const { return m_plane->GetWidth(fmt); }
    int32_t GetPitch(Plane::Format fmt) const { return m_plane->GetPitch(fmt); }
    int32_t GetHeight(Plane::Format fmt) const { return m_plane->GetHeight(fmt); }
    uint8_t* GetMemory() const { return m_plane->GetMemory(); }

private:
    DriverSurface* m_owner;
    std::shared_ptr<Plane> m_plane;
};

class DriverSurface {
public:
    enum SampleIndex { kFrame = 0, kEvenField = 1, kOddField = 2 };

    // Allocates a host picture of `width` x `height` in the pipeline's buffer cache (that of its
    // resources context): NV12 with a pitch of the width rounded up to 4 and every chroma byte at 128, or,
    // for layout 1, BGRA with four times that pitch. When the cache is missing, the allocation or
    // the memory query fails, the surface is left without picture and samples.
    DriverSurface(NEBPipeline* pipeline, int32_t width, int32_t height, int32_t layout);
    DriverSurface(const DriverSurface&) = delete;
    DriverSurface& operator=(const DriverSurface&) = delete;

    // Holds `picture` (host BGRA with a pitch that is a multiple of 4, or host NV12 of even
    // height) and makes the frame sample over plane 0 and, for NV12, the two field samples of the
    // luma plane. Anything else drops what the surface held, leaves it without samples and
    // answers the failure.
    NEB_ERROR Attach(NEBPictureBuffer* picture);

    const NEBRefPtr<NEBPictureBuffer>& GetPicture() const { return m_picture; }
    // Empty for a missing sample and for an index beyond the three.
    std::shared_ptr<Sample> GetSample(int32_t index) const;

private:
    void Detach();

    NEBRefPtr<NEBPictureBuffer> m_picture;
    std::array<std::shared_ptr<Sample>, 3> m_samples;
};

// Copies the source's rows into the destination: the narrower of the two widths, in bytes, per
// row, each at the samples' pitch, so a field sample's copy never touches the rows of the other field.
// Both must have the same format, pitch and height. Always answers 0.
int32_t CopyPlane(Sample* dst, Sample* src);
// Sets the pitch x height bytes of the surface's frame sample (the luma plane of NV12) to
// `value`. Always answers 0.
int32_t FillSurface(DriverSurface* surface, uint8_t value);
// Interleaves two one-byte fields of the destination's width and half its height into the
// destination: even field row i to row 2i, odd field row i to row 2i + 1. Always answers 0.
int32_t WeaveFields(Sample* dst, Sample* srcEven, Sample* srcOdd);

}  // namespace neb
