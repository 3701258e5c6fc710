/*
 * Builds row-based views over host picture memory and moves bytes between them. The surface
 * constructor allocates a picture and hands it to Attach(), which checks its geometry and creates
 * the samples; the free operations then work on raw memory through a sample's pointer, pitch and
 * height. The frame and field samples of one NV12 picture share the same luma bytes, so a write
 * through one shows in the others.
 */
#include "StillpixVer2/ImageStabilization/driverwrapper/driverwrapper.h"

#include <algorithm>
#include <cstring>

#include "framework/buffercache.h"
#include "framework/pipeline.h"
#include "platform/trace.h"
#include "toolkit/compute.h"

namespace neb {

namespace {

using compute::Utility::AlignValue;

// Raises the debug assertion `expression` when `condition` is false; answers the condition.
bool Require(bool condition, const char* expression, int line) {
    // Handing the condition back lets callers chain checks with &&, so the first failure skips the
    // rest. The line is an argument because __LINE__ written here would name this helper instead
    // of the failed check.
    if (!condition) nebGatedAssert(expression, __FILE__, line);
    return condition;
}

int32_t ToFourBytePixels(int32_t bytes) { return static_cast<int32_t>(AlignValue(static_cast<uint32_t>(bytes), 4) / 4); }

// The memory of plane 0, or null (with the assertions and a trace line) when the query fails.
uint8_t* PlaneZeroMemory(NEBPictureBuffer* picture, const wchar_t* step) {
    void* pMemory = nullptr;
    const NEB_ERROR err = picture->GetPlaneMemory(0, &pMemory);
    const bool ok = Require(err == NEB_OK, "err==NEB_OK", __LINE__) && Require(pMemory != nullptr, "pMemory", __LINE__);
    if (!ok) nebTrace(0, L"DriverSurface", L"%ls - GetPlaneMemory failed (%d)", step, static_cast<int>(err));
    return ok ? static_cast<uint8_t*>(pMemory) : nullptr;
}

// One trace line for a free operation given no sample, or a surface without one.
bool Present(const void* object, const wchar_t* operation) {
    if (!object) nebTrace(0, L"DriverWrapper", L"%ls - missing sample, nothing done", operation);
    return object != nullptr;
}

}  // namespace

int32_t Plane::GetWidth(Format fmt) const {
    if (fmt == m_format) return m_width;
    // With only two formats, a mismatch fixes the direction: an fmt_8 plane 10 bytes wide reads as
    // 3 four-byte pixels, an fmt_8_8_8_8 plane 10 pixels wide reads as 40 bytes.
    return fmt == Format::fmt_8_8_8_8 ? ToFourBytePixels(m_width) : m_width * 4;
}

int32_t Plane::GetPitch(Format fmt) const { return fmt == Format::fmt_8 ? m_pitch : ToFourBytePixels(m_pitch); }

DriverSurface::DriverSurface(NEBPipeline* pipeline, int32_t width, int32_t height, int32_t layout) {
    // Every layout value other than 1 selects NV12. For width 10 the requested pitch is 12 bytes
    // in NV12 and 48 in BGRA.
    const bool fourBytes = layout == 1;
    const NEB_PICTURE_FORMAT format = fourBytes ? NEBPF_BGRA : NEBPF_NV12;
    int32_t pitch = static_cast<int32_t>(AlignValue(static_cast<uint32_t>(width), 4));
    if (fourBytes) pitch *= 4;

    // The pipeline's buffer cache is its resources context's.
    NEBRefPtr<NEBBufferCache> cache;
    if (pipeline) cache = pipeline->GetBufferCache();
    NEBRefPtr<NEBPictureBuffer> picture;
    NEB_ERROR err = cache ? cache->AllocPictureBuffer(NEBMT_HOST, format, width, height, pitch, 0, &picture)
                          : NEB_NOT_INITIALIZED;
    if (err == NEB_OK && !picture) err = NEB_FAIL;
    if (!Require(err == NEB_OK, "err==NEB_OK", __LINE__)) {
        nebTrace(0, L"DriverSurface", L"DriverSurface() - AllocPictureBuffer failed (%d)", static_cast<int>(err));
        return;
    }
    // Only chroma is initialised here: the NV12 luma and the whole BGRA picture keep whatever the
    // allocation delivered until something writes them.
    if (!fourBytes) {
        uint8_t* pMemory = PlaneZeroMemory(picture, L"DriverSurface()");
        if (!pMemory) return;
        // The interleaved chroma plane: a grey picture once the luma is filled.
        std::memset(pMemory + picture->GetPlaneOffset(1), 128, static_cast<size_t>(picture->GetPlaneSize(1)));
    }
    Attach(picture);
}

NEB_ERROR DriverSurface::Attach(NEBPictureBuffer* picture) {
    // Dropped before any check, so each failure return below leaves the surface empty instead of
    // still showing the earlier picture.
    Detach();
    if (!picture) {
        nebTrace(0, L"DriverSurface", L"Attach() - no picture");
        return NEB_INVALID_PARAM;
    }
    uint8_t* memory = PlaneZeroMemory(picture, L"Attach()");
    if (!memory) return NEB_FAIL;
    const NEB_PICTURE_FORMAT picFmt = picture->GetFormat();
    const int32_t width = picture->GetPlaneWidth(0);
    const int32_t height = picture->GetPlaneHeight(0);
    const int32_t pitch = picture->GetPlaneHPitch(0);

    Plane::Format format = Plane::Format::fmt_8;
    bool usable = false;
    // An aligned BGRA pitch makes the conversion to four-byte pixels exact. An even NV12 height
    // lets the two fields split the rows equally; with 7 rows, height / 2 would give each field 3
    // and lose the last row.
    if (picFmt == NEBPF_BGRA) {
        format = Plane::Format::fmt_8_8_8_8;
        usable = Require(static_cast<int32_t>(AlignValue(static_cast<uint32_t>(pitch), 4)) == pitch,
                         "Utility::AlignValue(pitch,4)==pitch", __LINE__);
    } else if (Require(picFmt == NEBPF_NV12, "picFmt==NEBPF_NV12", __LINE__)) {
        usable = Require(height == static_cast<int32_t>(AlignValue(static_cast<uint32_t>(height), 2)),
                         "height==Utility::AlignValue(height,2)", __LINE__);
    }
    if (!usable) {
        nebTrace(0, L"DriverSurface", L"Attach() - unsupported picture (format %d, %d x %d, pitch %d)",
                 static_cast<int>(picFmt), width, height, pitch);
        return NEB_INVALID_PARAM;
    }

    m_picture = picture;
    // The samples keep bare pointers to this surface and to the picture's memory. A sample
    // obtained from GetSample() therefore keeps neither alive and must not be used to reach pixels
    // after the picture is released.
    m_samples[kFrame] = std::make_shared<Sample>(this, memory, width, pitch, height, format);
    // A field is the frame read with doubled pitch, the odd one starting a row later. With pitch
    // 64 and height 8, each field has 4 rows 128 bytes apart; the last odd row starts at 64 + 3 *
    // 128 = 448, which is frame row 7.
    if (picFmt == NEBPF_NV12) {
        m_samples[kEvenField] = std::make_shared<Sample>(this, memory, width, 2 * pitch, height / 2, format);
        m_samples[kOddField] = std::make_shared<Sample>(this, memory + pitch, width, 2 * pitch, height / 2, format);
    }
    return NEB_OK;
}

std::shared_ptr<Sample> DriverSurface::GetSample(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_samples.size())) return nullptr;
    return m_samples[static_cast<size_t>(index)];
}

void DriverSurface::Detach() {
    for (auto& sample : m_samples) sample.reset();
    m_picture = nullptr;
}

int32_t CopyPlane(Sample* dst, Sample* src) {
    if (!Present(dst, L"CopyPlane()") || !Present(src, L"CopyPlane()")) return 0;
    const Plane::Format fmt = dst->GetFormat();
    // The widths may differ, as the copy takes the smaller one; equal pitch and height let a
    // single row offset and row count serve both samples.
    const bool ok = Require(src->GetFormat() == fmt, "src->GetFormat()==fmt", __LINE__) &&
                    Require(src->GetPitch(fmt) == dst->GetPitch(fmt), "src->GetPitch(fmt)==dst->GetPitch(fmt)", __LINE__) &&
                    Require(src->GetHeight(fmt) == dst->GetHeight(fmt), "src->GetHeight(fmt)==dst->GetHeight(fmt)", __LINE__);
    if (!ok) {
        nebTrace(0, L"DriverWrapper", L"CopyPlane() - format, pitch or height differ, nothing copied");
        return 0;
    }
    // Row by row: a field's rows are every other row of the frame, so one block of
    // pitch x height would overwrite the other field and run past the end of the plane.
    const size_t bytes = static_cast<size_t>(std::min(dst->GetWidth(Plane::Format::fmt_8), src->GetWidth(Plane::Format::fmt_8)));
    const size_t pitch = static_cast<size_t>(dst->GetPitch(Plane::Format::fmt_8));
    for (int32_t row = 0; row < dst->GetHeight(fmt); ++row) {
        std::memmove(dst->GetMemory() + row * pitch, src->GetMemory() + row * pitch, bytes);
    }
    return 0;
}

int32_t FillSurface(DriverSurface* surface, uint8_t value) {
    const std::shared_ptr<Sample> frame = surface ? surface->GetSample(DriverSurface::kFrame) : nullptr;
    if (!Present(frame.get(), L"FillSurface()")) return 0;
    // The block includes the padding after each row. This fits only the frame sample, whose rows
    // are consecutive; a field's doubled pitch would span the other field's rows too.
    const size_t bytes = static_cast<size_t>(frame->GetPitch(Plane::Format::fmt_8)) *
                         static_cast<size_t>(frame->GetHeight(Plane::Format::fmt_8));
    std::memset(frame->GetMemory(), value, bytes);
    return 0;
}

int32_t WeaveFields(Sample* dst, Sample* srcEven, Sample* srcOdd) {
    if (!Present(dst, L"WeaveFields()") || !Present(srcEven, L"WeaveFields()") || !Present(srcOdd, L"WeaveFields()"))
        return 0;
    const Plane::Format fmt = dst->GetFormat();
    const bool ok =
        Require(fmt == Plane::Format::fmt_8, "fmt==Plane::Format::fmt_8", __LINE__) &&
        Require(srcEven->GetFormat() == fmt, "srcEven->GetFormat()==fmt", __LINE__) &&
        Require(srcOdd->GetFormat() == fmt, "srcOdd->GetFormat()==fmt", __LINE__) &&
        Require(srcEven->GetWidth(fmt) == dst->GetWidth(fmt), "srcEven->GetWidth(fmt)==dst->GetWidth(fmt)", __LINE__) &&
        Require(srcOdd->GetWidth(fmt) == dst->GetWidth(fmt), "srcOdd->GetWidth(fmt)==dst->GetWidth(fmt)", __LINE__) &&
        Require(2 * srcEven->GetHeight(fmt) == dst->GetHeight(fmt), "2*srcEven->GetHeight(fmt)==dst->GetHeight(fmt)",
                __LINE__) &&
        Require(2 * srcOdd->GetHeight(fmt) == dst->GetHeight(fmt), "2*srcOdd->GetHeight(fmt)==dst->GetHeight(fmt)",
                __LINE__);
    if (!ok) {
        nebTrace(0, L"DriverWrapper", L"WeaveFields() - fields do not match the destination, nothing woven");
        return 0;
    }
    // Each plane steps by its own pitch, so the fields may come from surfaces whose pitch differs
    // from the destination's.
    const size_t bytes = static_cast<size_t>(dst->GetWidth(fmt));
    const size_t dstPitch = static_cast<size_t>(dst->GetPitch(fmt));
    const size_t evenPitch = static_cast<size_t>(srcEven->GetPitch(fmt));
    const size_t oddPitch = static_cast<size_t>(srcOdd->GetPitch(fmt));
    // Both fields were checked to have half the destination's height, so the even field's row
    // count serves for both. Row i = 3 fills destination rows 6 and 7.
    for (int32_t i = 0; i < srcEven->GetHeight(fmt); ++i) {
        const size_t row = static_cast<size_t>(i);
        // memmove: a surface's own fields woven into its own frame are the same rows.
        std::memmove(dst->GetMemory() + 2 * row * dstPitch, srcEven->GetMemory() + row * evenPitch, bytes);
        std::memmove(dst->GetMemory() + (2 * row + 1) * dstPitch, srcOdd->GetMemory() + row * oddPitch, bytes);
    }
    return 0;
}

}  // namespace neb
