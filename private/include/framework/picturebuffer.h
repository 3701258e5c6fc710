#pragma once
// The picture face of a picture buffer: format, geometry, per-plane memory, components, frame
// type and the attachment of OpenCL objects as planes. The same object is a NEBBuffer; callers
// move between the two faces with QueryInterface.
//
// Plane indices, sizes, widths, heights and pitches are signed 32-bit. The geometry rules are
// those of pictureformat.h applied to the picture's own format and geometry.
#include <CL/cl.h>

#include <cstdint>

#include "framework/pictureformat.h"
#include "framework/buffertypes.h"
#include "platform/interface.h"

namespace neb {

class NEBPictureBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBPictureBuffer)

    // Frees what the picture holds, then allocates memory of the kind for the format and
    // geometry; a pitch of 0 asks for the format's default. NEBMT_UNKNOWN records format and
    // geometry without memory.
    virtual NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width,
                            int32_t height, int32_t hpitch, int32_t vpitch) = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // Bytes per row of plane 0.
    virtual int32_t GetHPitch() = 0;
    // Rows reserved for plane 0.
    virtual int32_t GetVPitch() = 0;
    virtual NEB_PICTURE_FORMAT GetFormat() = 0;
    virtual int32_t GetPlaneCount() = 0;
    virtual int32_t GetPlaneOffset(int32_t plane) = 0;
    // The native handle of one plane: a host address, the OpenCL buffer of a one-plane
    // picture, a plane's image, or (with a reference of the caller's own) the whole Direct3D
    // object.
    virtual NEB_ERROR GetPlaneMemory(int32_t plane, void** memory) = 0;
    virtual int32_t GetPlaneSize(int32_t plane) = 0;
    virtual int32_t GetPlaneWidth(int32_t plane) = 0;
    virtual int32_t GetPlaneHeight(int32_t plane) = 0;
    virtual int32_t GetPlaneHPitch(int32_t plane) = 0;
    virtual int32_t GetPlaneVPitch(int32_t plane) = 0;
    virtual int32_t GetPlanePixelSize(int32_t plane) = 0;
    virtual int32_t GetComponentCount() = 0;
    // Writes the components in plane and byte order; *count gives the room and receives the
    // number written.
    virtual NEB_ERROR GetComponents(uint32_t* count, NEB_COMPONENT* components) = 0;
    // Pixels of the picture that share one sample of the component, across and down.
    virtual NEB_ERROR GetComponentSubsamplingRegion(NEB_COMPONENT component, int32_t* width,
                                                    int32_t* height) = 0;
    virtual NEB_ERROR GetPixel(int32_t x, int32_t y, uint32_t* componentValues,
                               NEB_COMPONENT* componentIDs, uint32_t* count) = 0;
    // Where a component lies; each out pointer is optional.
    virtual NEB_ERROR GetComponentLocation(NEB_COMPONENT component, int32_t* plane,
                                           int32_t* position, int32_t* size) = 0;
    virtual NEB_FRAME_TYPE GetFrameType() = 0;
    virtual void SetFrameType(NEB_FRAME_TYPE frameType) = 0;
    // Plane images of a multi-plane picture in OpenCL memory; the picture retains what it is
    // given (the caller keeps its reference) and hands its own reference out on detach.
    virtual NEB_ERROR AttachPlaneMemory(int32_t plane, cl_mem image) = 0;
    virtual NEB_ERROR DetachPlaneMemory(int32_t plane, cl_mem* image) = 0;
    // One OpenCL buffer holding all planes; retained, the caller keeps its reference.
    virtual NEB_ERROR AttachBufferMemory(cl_mem buffer) = 0;
};

}  // namespace neb
