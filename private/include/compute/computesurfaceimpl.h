#pragma once
// The OpenCL compute surface: the planes of its format wrapped around existing images, and the
// frame's type, times, properties and picture buffer. Surfaces are made by the memory factory.
#include <CL/cl.h>

#include <vector>

#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "platform/propertystorage.h"

namespace neb {
namespace compute {

// Number of planes of a surface format; 0 for a value outside the formats.
int32_t NEBCSurfacePlaneCount(NEBC_SURFACE_FORMAT format);

class NEBCSurfaceImplOCL : public NEBPropertyStorageImpl_T<NEBInterfaceImpl<NEBCSurface>> {
public:
    // Wraps images[i] as the i-th plane of the format, with heights[i] and vpitches[i] (null
    // arrays stand for zeros). The caller makes sure `images` holds one image per plane of the
    // format (the memory factory refuses shorter arrays).
    NEBCSurfaceImplOCL(NEBCDevice* device, NEBC_SURFACE_FORMAT format, const cl_mem* images, const int32_t* heights,
                       const int32_t* vpitches);
    ~NEBCSurfaceImplOCL() override;

    // "NEBUnknown", "NEBCSurface", "NEBPropertyStorage".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // ---- NEBCSurface ----
    NEBC_SURFACE_FORMAT GetFormat() override { return m_eFormat; }
    int32_t GetPlaneCount() override { return static_cast<int32_t>(m_Planes.size()); }
    NEBRefPtr<NEBCPlane> GetPlane(NEBC_PLANE_TYPE type) override;
    NEBRefPtr<NEBCPlane> GetPlane(int32_t index) override;
    int32_t GetFrameType() override { return m_eFrameType; }
    void SetFrameType(int32_t frameType) override { m_eFrameType = frameType; }
    void SetPts(int64_t pts) override { m_iPts = pts; }
    int64_t GetPts() override { return m_iPts; }
    void SetDuration(int64_t duration) override { m_iDuration = duration; }
    int64_t GetDuration() override { return m_iDuration; }
    NEB_ERROR GetPictureBuffer(NEBInterface** picture) override;
    NEB_ERROR SetPictureBuffer(NEBInterface* picture) override;
    NEB_ERROR Duplicate(NEBCSurface** surface) override;

private:
    NEBCDevice* m_pDevice;
    NEBC_SURFACE_FORMAT m_eFormat;
    int32_t m_eFrameType = 0;
    std::vector<NEBRefPtrAdapted<NEBCPlane>> m_Planes;
    int64_t m_iPts = -1;
    int64_t m_iDuration = -1;
    NEBRefPtr<NEBInterface> m_pPictureBuffer;
};

}  // namespace compute
}  // namespace neb
