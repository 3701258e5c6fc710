#pragma once
// The OpenCL compute plane: one 2-D image with its geometry, made new by the memory factory or
// wrapped around an existing image. Conversions take the shared-memory path first (an image made
// over a buffer, or the vendor's image functions) and copy through buffers from the factory's
// pool otherwise; those buffers are made once per plane and reused.
//
// A plane has no lock: one plane's conversions must not run on two threads at once.
#include <CL/cl.h>

#include "compute/computedevice.h"
#include "compute/computeplane.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

// The OpenCL channel order of a plane type, 0 for a type outside 0..6.
cl_channel_order NEBCPlaneChannelOrder(NEBC_PLANE_TYPE type);
// Channels of a plane type's texel, 0 for a type outside 0..6.
int32_t NEBCPlaneChannels(NEBC_PLANE_TYPE type);
// Bytes per channel of a channel type, 0 for a type outside 0..14.
int32_t NEBCChannelBytes(NEBC_CHANNEL_TYPE channelType);
// The width of the image a new plane of `width` pixels gets: one- and two-channel rows of 8- and
// 16-bit channels are padded to whole 32-bit words; a YUY2 texel holds two pixels.
int32_t NEBCPlaneImageWidth(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width);

class NEBCPlaneImplOCL : public NEBInterfaceImpl<NEBCPlane> {
public:
    // A plane with a new image of that geometry; `hostData`, when given, holds the image's rows
    // `hpitch` bytes apart (0: the type's default pitch). Without an image (a type outside 0..6,
    // or a refusal) the plane keeps the requested geometry.
    NEBCPlaneImplOCL(NEBCDevice* device, NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width,
                     int32_t height, int32_t hpitch, int32_t vpitch, const void* hostData);
    // A plane around an existing image, which it retains; a height or vpitch of 0 takes the
    // image's height, then the height.
    NEBCPlaneImplOCL(NEBCDevice* device, NEBC_PLANE_TYPE type, cl_mem image, int32_t height, int32_t vpitch);
    ~NEBCPlaneImplOCL() override;

    // ---- NEBCPlane ----
    NEBC_PLANE_TYPE GetType() override { return m_eType; }
    NEBC_CHANNEL_TYPE GetChannelType() override { return m_eChannelType; }
    int32_t GetElementSize() override { return m_iElementSize; }
    int32_t GetWidth() override { return m_iWidth; }
    int32_t GetHeight() override { return m_iHeight; }
    int32_t GetHPitch() override { return m_iHPitch; }
    int32_t GetVPitch() override { return m_iVPitch; }
    NEB_ERROR CopyToSystemMemory(uint32_t dataSize, void* data) override;
    NEB_ERROR CopyFromSystemMemory(uint32_t dataSize, const void* data) override;
    NEB_ERROR ToBuffer(NEBCBuffer** buffer) override;
    NEB_ERROR FromBuffer(NEBCBuffer* buffer, int32_t pitch) override;
    NEB_ERROR ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width, int32_t height,
                      int32_t hpitch, int32_t vpitch, NEBCPlane** plane) override;
    NEB_ERROR ToPlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, NEBCPlane** plane) override;
    void* GetNative() override;
    NEB_ERROR CopyTo(NEBCPlane* dest, int32_t x, int32_t y, int32_t width, int32_t height) override;
    NEB_ERROR Fill(const void* colour, int32_t x, int32_t y, int32_t width, int32_t height) override;

private:
    cl_command_queue Queue();
    // The buffer object the image was made over, or null.
    cl_mem ImageBuffer();
    // Whether the device's image functions offer a vendor entry point (the table is loaded and
    // the entry point present).
    clConvertImageZRV_fn ConvertFunction();
    clCreateBufferFromImageZRV_fn BufferFunction();
    NEB_ERROR CreateImage(const void* hostData);
    void ReadImageGeometry();
    // Copies through the pool: the image into a packed staging buffer, then re-pitched.
    NEB_ERROR CopyToPitchedBuffer(NEBCBuffer** buffer);

    NEBCDevice* m_pDevice;
    cl_mem m_hPlane = nullptr;
    NEBC_PLANE_TYPE m_eType = static_cast<NEBC_PLANE_TYPE>(-1);
    NEBC_CHANNEL_TYPE m_eChannelType = NEBC_UNSIGNED_INT8;
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    int32_t m_iHPitch = 0;
    int32_t m_iVPitch = 0;
    int32_t m_iElementSize = 0;
    NEBRefPtr<NEBCBuffer> m_pPitchedBuffer;
    NEBRefPtr<NEBCBuffer> m_pStagingBuffer;
    cl_mem m_hAliasBuffer = nullptr;
};

}  // namespace compute
}  // namespace neb
