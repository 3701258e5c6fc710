/*
 * Gives two output surfaces for one interlaced frame over two consecutive Execute calls, without
 * changing a pixel. The first call hands out the input itself and answers NEB_REPEAT, and the
 * second hands out a fresh copy and answers NEB_OK. One flag carries the state between the calls.
 * Reset clears it, so a frame left half done is forgotten, while ExecuteFieldAlone neither reads
 * nor changes it.
 */
#include "Deinterlacer/deinterlaceweave.h"

#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {
const wchar_t kScope[] = L"DeinterlaceWeave";
}  // namespace

NEB_ERROR DeinterlaceWeave::Execute(NEBCSurface* pSurfaceIn, NEBCSurface** out) {
    NEB_CHECK_CONDITION(pSurfaceIn && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    // The copy is handed out only once it is complete.
    NEBRefPtr<NEBCSurface> made;
    NEBCSurface** pSurfaceOut = &made;
    if (!m_secondField) {
        // Takes a reference of its own, which Detach below passes on to the caller.
        made = pSurfaceIn;
    } else {
        NEB_CHECK_CONDITION(pSurfaceIn->GetPlane(NEBC_PLANE_Y) && pSurfaceIn->GetPlane(NEBC_PLANE_UV),
                            NEB_FORMAT_NOT_SUPPORTED, kScope, L"Execute input is not NV12");
        RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, vq::PictureWidth(pSurfaceIn, pSurfaceIn->GetPlane(0)), pSurfaceIn->GetPlane(0)->GetHeight(), 0, 0, 0, pSurfaceOut));
        pSurfaceIn->GetPlane(NEBC_PLANE_Y)->CopyTo((*pSurfaceOut)->GetPlane(NEBC_PLANE_Y), 0, 0, 0, 0);
        pSurfaceIn->GetPlane(NEBC_PLANE_UV)->CopyTo((*pSurfaceOut)->GetPlane(NEBC_PLANE_UV), 0, 0, 0, 0);
    }
    *out = made.Detach();
    // Flips only after success: a failed CreateSurface returns earlier, so a retry still makes the
    // second output.
    m_secondField = !m_secondField;
    return m_secondField ? NEB_REPEAT : NEB_OK;
}

NEB_ERROR DeinterlaceWeave::ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) {
    NEB_CHECK_CONDITION(in && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    // The raw assignment below adds no reference, so the caller's is taken here.
    in->Acquire();
    *out = in;
    return NEB_OK;
}

NEB_ERROR DeinterlaceWeave::Reset() {
    m_secondField = false;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
