#pragma once
// One video frame as the compute filters see it: its planes in the order of its format, frame
// type, presentation time and duration, the frame's properties (every surface is also a
// NEBPropertyStorage) and the picture buffer whose memory the planes share.
#include <cstdint>

#include "compute/computeplane.h"
#include "compute/computetypes.h"
#include "platform/interface.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class NEBCSurface : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCSurface)

    virtual NEBC_SURFACE_FORMAT GetFormat() = 0;
    virtual int32_t GetPlaneCount() = 0;
    // The first plane of the type, or an empty pointer.
    virtual NEBRefPtr<NEBCPlane> GetPlane(NEBC_PLANE_TYPE type) = 0;
    // The plane at `index`, or an empty pointer.
    virtual NEBRefPtr<NEBCPlane> GetPlane(int32_t index) = 0;
    virtual int32_t GetFrameType() = 0;
    virtual void SetFrameType(int32_t frameType) = 0;
    // Times in 100-ns units, -1 until set.
    virtual void SetPts(int64_t pts) = 0;
    virtual int64_t GetPts() = 0;
    virtual void SetDuration(int64_t duration) = 0;
    virtual int64_t GetDuration() = 0;
    // NEB_FAIL with *picture null when the surface has none.
    virtual NEB_ERROR GetPictureBuffer(NEBInterface** picture) = 0;
    // Replaces the reference; null clears it.
    virtual NEB_ERROR SetPictureBuffer(NEBInterface* picture) = 0;
    // A new surface with its own copy of the pixels.
    virtual NEB_ERROR Duplicate(NEBCSurface** surface) = 0;
};

}  // namespace compute
}  // namespace neb
