// Small helpers the video-quality filters and their kernel holders share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "compute/computeplane.h"
#include "compute/computesurface.h"
#include "framework/picturebuffer.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {
namespace vq {

// NEB_REPEAT asks the caller to come again; it is not a failure.
inline bool Failed(NEB_ERROR err) { return err != NEB_OK && err != NEB_REPEAT; }

// Traces a failed step under `scope`; true when `err` is a failure.
inline bool TraceFailure(const wchar_t* scope, NEB_ERROR err, const wchar_t* text) {
    if (!Failed(err)) return false;
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, scope, text);
    return true;
}

// The width in pixels of the picture a surface holds: its picture buffer's width where it has
// one no wider than `plane`, else the plane's. A plane is whole texels wide (the luma plane of a
// 1366-pixel picture is 1368), so the bytes of its last texel right of the picture are row
// padding that nothing writes.
inline int32_t PictureWidth(compute::NEBCSurface* surface, compute::NEBCPlane* plane) {
    int32_t width = plane->GetWidth();
    NEBInterface* picture = nullptr;
    if (surface->GetPictureBuffer(&picture) == NEB_OK && picture) {
        const NEBRefPtr<NEBPictureBuffer> buffer(picture);
        picture->Release();
        if (buffer && buffer->GetWidth() > 0 && buffer->GetWidth() <= width) width = buffer->GetWidth();
    }
    return width;
}

// The texels of a row of `plane`, a plane of `surface`, that hold the picture: its pixels, or its
// U,V pairs in an interleaved chroma plane. Reads kept to them never take a last texel's row
// padding for picture.
inline int32_t PictureTexels(compute::NEBCSurface* surface, compute::NEBCPlane* plane) {
    const NEBRefPtr<compute::NEBCPlane> first = surface->GetPlane(int32_t{0});
    if (!first) return plane->GetWidth();
    const int32_t width = PictureWidth(surface, first);
    return plane->GetType() == compute::NEBC_PLANE_UV ? std::min((width + 1) / 2, plane->GetWidth()) : width;
}

// Frees a filter's table of kernel holders, terminating each one first when `terminate` is set.
template <class Holder, std::size_t N>
void ReleaseKernelHolders(Holder* (&holders)[N], bool terminate) {
    for (Holder*& holder : holders) {
        if (!holder) continue;
        if (terminate) holder->Terminate();
        delete holder;
        holder = nullptr;
    }
}

}  // namespace vq
}  // namespace neb
