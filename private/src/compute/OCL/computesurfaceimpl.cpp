// The OpenCL compute surface.
#include "compute/computesurfaceimpl.h"

#include "compute/computeplaneimpl.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/picturebuffer.h"
#include "framework/buffer.h"
#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

// Presents an OpenCL image as a surface of up to three planes, found by type or by position. The
// constructor walks the format's row of the plane table and wraps each native image in a plane, so
// table order is also index order. A picture buffer can be attached afterwards with
// SetPictureBuffer. Duplicate depends on it: the copy is made from the picture and then wrapped as
// a new surface, not plane by plane.
const wchar_t kScope[] = L"NEBCSurfaceImplOCL";

// The planes of each surface format, in order; a plane type of -1 ends the list.
const NEBC_PLANE_TYPE kNoPlane = static_cast<NEBC_PLANE_TYPE>(-1);
// The numeric value of the format is the row index, so the rows must keep the order of the
// enumerators.
const NEBC_PLANE_TYPE kFormatPlanes[][3] = {
    {NEBC_PLANE_Y, NEBC_PLANE_UV, kNoPlane},        // NV12
    {NEBC_PLANE_Y, NEBC_PLANE_U, NEBC_PLANE_V},     // YUV420P
    {NEBC_PLANE_BGRA, kNoPlane, kNoPlane},          // BGRA
    {NEBC_PLANE_Y, kNoPlane, kNoPlane},             // Y
    {NEBC_PLANE_YUY2, kNoPlane, kNoPlane},          // YUY2
};

// Guards the table index and relies on the formats from NV12 to YUY2 being contiguous. The -1 that
// NEBCSurfaceFormatOf returns for an unmapped picture format is rejected here.
bool IsSurfaceFormat(NEBC_SURFACE_FORMAT format) {
    return format >= NEBC_SURFACE_NV12 && format <= NEBC_SURFACE_YUY2;
}

}  // namespace

int32_t NEBCSurfacePlaneCount(NEBC_SURFACE_FORMAT format) {
    if (!IsSurfaceFormat(format)) return 0;
    int32_t count = 0;
    while (count < 3 && kFormatPlanes[format][count] != kNoPlane) ++count;
    // NV12 stops at its end mark and gives 2; YUV420P has no end mark and stops at the row's
    // width, 3.
    return count;
}

NEBCSurfaceImplOCL::NEBCSurfaceImplOCL(NEBCDevice* device, NEBC_SURFACE_FORMAT format, const cl_mem* images,
                                       const int32_t* heights, const int32_t* vpitches)
    : m_pDevice(device), m_eFormat(format) {
    // An unknown format counts 0 planes, so the result is a surface without planes, not an error.
    const int32_t count = NEBCSurfacePlaneCount(format);
    for (int32_t i = 0; i < count; ++i) {
        // Each array may be null as a whole; one that is given must hold an entry for every plane
        // of the format.
        NEBCPlane* plane = new NEBCPlaneImplOCL(device, kFormatPlanes[format][i], images ? images[i] : nullptr,
                                                heights ? heights[i] : 0, vpitches ? vpitches[i] : 0);
        m_Planes.push_back(NEBRefPtr<NEBCPlane>(plane));
    }
}

NEBCSurfaceImplOCL::~NEBCSurfaceImplOCL() {}

NEB_ERROR NEBCSurfaceImplOCL::QueryInterface(NEBIID iid, void** out) {
    return NEBPropertyStorageImpl_T::QueryInterface(iid, out);
}

NEBRefPtr<NEBCPlane> NEBCSurfaceImplOCL::GetPlane(NEBC_PLANE_TYPE type) {
    for (NEBRefPtrAdapted<NEBCPlane>& plane : m_Planes) {
        if (plane->GetType() == type) return plane;
    }
    // Asking for a plane the format lacks is traced as a caller's mistake, and the null result
    // must be tested.
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, kScope, L"GetPlane() param type not found");
    return nullptr;
}

NEBRefPtr<NEBCPlane> NEBCSurfaceImplOCL::GetPlane(int32_t index) {
    if (index < 0 || index >= GetPlaneCount()) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"GetPlane() invalid param: index");
        return nullptr;
    }
    return m_Planes[static_cast<size_t>(index)];
}

NEB_ERROR NEBCSurfaceImplOCL::GetPictureBuffer(NEBInterface** picture) {
    NEB_CHECK_CONDITION(picture != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetPictureBuffer() invalid param: picture==NULL");
    *picture = nullptr;
    // A surface built straight from native images ends here; NEBFromSurfaceToPicture takes this as
    // its cue to wrap the planes itself.
    if (!m_pPictureBuffer) return NEB_FAIL;
    // This reference belongs to the caller, who must release it.
    m_pPictureBuffer->Acquire();
    *picture = m_pPictureBuffer;
    return NEB_OK;
}

NEB_ERROR NEBCSurfaceImplOCL::SetPictureBuffer(NEBInterface* picture) {
    m_pPictureBuffer = picture;
    return NEB_OK;
}

NEB_ERROR NEBCSurfaceImplOCL::Duplicate(NEBCSurface** surface) {
    NEB_CHECK_CONDITION(surface != nullptr, NEB_INVALID_PARAM, kScope, L"Duplicate() invalid param: surface==NULL");
    NEBRefPtr<NEBInterface> picture;
    const NEB_ERROR found = GetPictureBuffer(&picture);
    NEB_CHECK_CONDITION(found == NEB_OK, found, kScope, L"Duplicate() - GetPictureBuffer failed with error %d",
                        static_cast<int>(found));
    // Converting between interfaces leaves the pointer empty when the object lacks the requested
    // one, hence the test that follows.
    NEBRefPtr<NEBBuffer> buffer(picture);
    NEB_CHECK_CONDITION(buffer, NEB_NO_INTERFACE, kScope, L"Duplicate() - Duplicate failed with error %d",
                        static_cast<int>(NEB_NO_INTERFACE));
    NEBRefPtr<NEBBuffer> copy;
    const NEB_ERROR duplicated = buffer->Duplicate(buffer->GetMemoryType(), &copy);
    NEB_CHECK_CONDITION(duplicated == NEB_OK, duplicated, kScope, L"Duplicate() - Duplicate failed with error %d",
                        static_cast<int>(duplicated));
    NEBRefPtr<NEBPictureBuffer> copied(copy);
    NEB_CHECK_CONDITION(copied, NEB_NO_INTERFACE, kScope, L"Duplicate() - the copy is not a picture buffer");
    // The wrapper attaches the copied picture to the new surface, so a duplicate can be duplicated
    // in turn. Properties and times come from that picture, not from this surface.
    const NEB_ERROR wrapped = NEBCFromPictureToSurface(m_pDevice, copied, surface);
    NEB_CHECK_CONDITION(wrapped == NEB_OK, wrapped, kScope,
                        L"Duplicate() - NEBCFromPictureToSurface failed with error %d", static_cast<int>(wrapped));
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
