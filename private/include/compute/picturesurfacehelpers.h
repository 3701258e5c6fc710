#pragma once
// The joins between pipelines and compute filters. Pipelines carry frames as picture buffers,
// compute filters work on surfaces: a filter primitive turns its input picture into a surface
// before its filter runs and the output surface back into a picture afterwards. In the common
// case nothing is copied: the surface's planes are the picture's OpenCL images, and the picture
// that comes back is the one that went in.
//
// Every primitive of a pipeline shares one compute device, kept in the pipeline's property
// "ComputeDeviceStorage" and made on first demand. No lock is taken: the primitives of a
// pipeline ask one after another while it is built.
//
// Out parameters receive an object acquired for the caller. Errors of the steps are returned
// unchanged and not traced here (the calling primitive reports them); null arguments are.
#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "compute/computetypes.h"
#include "framework/picturebuffer.h"
#include "framework/pictureformat.h"
#include "platform/error.h"
#include "platform/refptr.h"

namespace neb {

class NEBPipeline;

namespace compute {

// The property of the pipeline that holds its compute device.
extern const wchar_t kComputeDeviceStorage[];

// The surface format that wraps a picture format's images and back: BGRA, NV12 and YUYV422
// (YUY2) have a counterpart, every other value gives -1 (NEBC_SURFACE_FORMAT) or NEBPF_UNKNOWN.
NEBC_SURFACE_FORMAT NEBCSurfaceFormatOf(NEB_PICTURE_FORMAT format);
NEB_PICTURE_FORMAT NEBPictureFormatOf(NEBC_SURFACE_FORMAT format);

// The pipeline's compute device, made over its resources context on first use; empty when
// there is none and none can be made (then nothing is stored).
NEBRefPtr<NEBCDevice> NEBGetComputeDevice(NEBPipeline* pipeline);

// A new surface on `device` over the picture's planes. The picture is first brought into OpenCL
// images (shared from Direct3D when the context can, otherwise converted by copying, and then it
// stays there). The surface takes the picture's frame type, times and properties and keeps the
// picture alive. NEB_NOT_SUPPORTED_ON_PLATFORM for a format without a surface counterpart.
NEB_ERROR NEBCFromPictureToSurface(NEBCDevice* device, NEBPictureBuffer* picture, NEBCSurface** out);

// The same on the pipeline's compute device; NEB_NOT_INITIALIZED, with the picture untouched,
// when the pipeline has none and none can be made.
NEB_ERROR NEBFromPictureToSurface(NEBPipeline* pipeline, NEBPictureBuffer* picture, NEBCSurface** out);

// The picture holding the surface's pixels: the very picture the surface was made from, or for
// a surface over bare images a new, non-reusable picture from the pipeline's buffer cache over
// the same images. Either way the picture's properties become exactly the surface's and it takes
// the surface's frame type; times are not copied.
NEB_ERROR NEBFromSurfaceToPicture(NEBPipeline* pipeline, NEBCSurface* surface, NEBPictureBuffer** out);

}  // namespace compute
}  // namespace neb
