#pragma once
// One two-dimensional OpenCL image holding one plane of a picture, with host copies, image
// copies, fills, and the conversions ToBuffer, FromBuffer and ToPlane. Each conversion shares
// the image's memory when the platform allows it and copies otherwise.
#include <cstdint>

#include "compute/computebuffer.h"
#include "compute/computetypes.h"
#include "platform/error.h"
#include "platform/interface.h"

namespace neb {
namespace compute {

class NEBCPlane : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCPlane)

    virtual NEBC_PLANE_TYPE GetType() = 0;
    virtual NEBC_CHANNEL_TYPE GetChannelType() = 0;
    // Bytes per texel of the image; 0 without one.
    virtual int32_t GetElementSize() = 0;
    // Width in texels (as asked for: the image may be wider).
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // Bytes from one row to the next.
    virtual int32_t GetHPitch() = 0;
    // Rows reserved.
    virtual int32_t GetVPitch() = 0;
    // Blocking copies of the whole plane, rows GetHPitch() bytes apart; `dataSize` must be at
    // least GetHPitch() x GetHeight().
    virtual NEB_ERROR CopyToSystemMemory(uint32_t dataSize, void* data) = 0;
    virtual NEB_ERROR CopyFromSystemMemory(uint32_t dataSize, const void* data) = 0;
    // The plane's rows, GetHPitch() bytes apart, in a linear buffer: a view when the platform
    // shares the image's memory, otherwise a copy that reaches the image only through FromBuffer.
    virtual NEB_ERROR ToBuffer(NEBCBuffer** buffer) = 0;
    // Writes the rows of `buffer`, `pitch` bytes apart (0: GetHPitch()), into the image.
    virtual NEB_ERROR FromBuffer(NEBCBuffer* buffer, int32_t pitch) = 0;
    // The same rows with another type, channel type and geometry.
    virtual NEB_ERROR ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                              int32_t hpitch, int32_t vpitch, NEBCPlane** plane) = 0;
    // The same pixels with another type and channel type; the width follows the element size.
    virtual NEB_ERROR ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, NEBCPlane** plane) = 0;
    // The cl_mem image, or null.
    virtual void* GetNative() = 0;
    // Copies the rectangle at (x, y), width x height (0: the plane's own), to (0, 0) of `dest`.
    // Not waited for.
    virtual NEB_ERROR CopyTo(NEBCPlane* dest, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Fills the rectangle with a colour in the form clEnqueueFillImage expects for the image's
    // channel data type. Not waited for.
    virtual NEB_ERROR Fill(const void* colour, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

}  // namespace compute
}  // namespace neb
