#pragma once
// Moving a frame between Media Foundation samples (host memory, Direct3D 11 textures and their
// array slices, Direct3D 9 surfaces outside the Store edition) and the framework's picture
// buffers, and back into an output sample. Every function takes the pipeline as its context: its resources context says
// which devices are in use, its buffer cache makes the pictures.
//
// The Direct3D paths never copy pixels: the picture shares the texture or surface. Host memory
// is copied once, into a new host picture or (for the in-stream) straight into OpenCL images, and
// only after its bounds have been checked: a frame is never read beyond the buffer that holds it.
//
// No state and no lock of their own; the device and OpenCL locks are taken inside the picture
// operations they call.
#include <d3d11.h>
#ifndef NEB_BUILD_STORE
#include <d3d9.h>
#endif
#include <mfidl.h>
#include <mfobjects.h>

#include <cstdint>

#include "framework/buffer.h"
#include "framework/picturebufferimpl.h"
#include "framework/pipeline.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"

// Private data of a Direct3D 11 texture: the 4-byte subresource index (array slice) of the media
// buffer it was wrapped for. The picture's Direct3D 11 code reads it under this same key.
inline const GUID& VT_TEXTURE_SUBRESOURCE_INDEX = neb::NEB_DX11_ARRAY_SLICE_GUID;

// A framework result at the COM boundary: 0 is S_OK, any other code is ORed with 0x80040000.
inline HRESULT ToHRESULT(neb::NEB_ERROR err) {
    return err == neb::NEB_OK ? S_OK : static_cast<HRESULT>(static_cast<uint32_t>(err) | 0x80040000u);
}

// Whether the buffer's texture or surface lives on the pipeline's device. Host memory is always
// on it. S_OK, E_FAIL for another (or no) device, E_INVALIDARG for a null argument, or the
// failing platform call's result.
HRESULT CheckMFBufferDevice(neb::NEBPipeline* pipeline, IMFMediaBuffer* buffer);

// A picture for a media buffer, tried in this order: a Direct3D 11 texture slice (when the
// pipeline has a Direct3D 11 device), a Direct3D 9 surface (when it has a Direct3D 9 device), a
// two-dimensional host buffer, a plain host buffer read at `stride`. Width and height 0 take the
// texture's or surface's; a size beyond the texture or surface is refused with E_INVALIDARG.
HRESULT MFBufferToNEBBuffer(neb::NEBPipeline* pipeline, IMFMediaBuffer* buffer, neb::NEBBuffer** picture,
                            int32_t frameType, int32_t width, int32_t height, int32_t stride);

// As MFBufferToNEBBuffer, for a picture that goes to OpenCL next: host memory is written straight
// into the OpenCL images of a new picture, at its own pitch, instead of into a host picture that
// is then copied to the device; the bounds are those of HostMemoryToNEBPicture. Textures and
// surfaces are wrapped as there.
HRESULT MFBufferToNEBImagePicture(neb::NEBPipeline* pipeline, IMFMediaBuffer* buffer, neb::NEBBuffer** picture,
                                  int32_t frameType, int32_t width, int32_t height, int32_t stride);
// A new NV12 host picture filled row by row from `source`: the luma rows, then the chroma rows
// right after the last luma row, all `pitch` bytes apart. `size` is the number of bytes readable
// from `source`. E_INVALIDARG, with nothing allocated or read, for a null argument, a size that
// is not positive, a pitch narrower than a row of the frame (its own width, never the plane's
// rounded one), a negative pitch, or a buffer shorter than pitch x (height + rows of chroma); a
// failing allocation gives its converted code.
HRESULT HostMemoryToNEBPicture(neb::NEBPipeline* pipeline, int32_t width, int32_t height, const BYTE* source,
                               int32_t pitch, uint64_t size, neb::NEBBuffer** picture);

// Whether an NV12 frame of `width` x `height` fits host memory of `size` bytes read at `pitch`:
// every luma and chroma row of the frame's own width within one pitch, and the luma rows with
// the chroma rows after them within the size. S_OK, else E_INVALIDARG.
HRESULT CheckHostFrame(int32_t width, int32_t height, int32_t pitch, uint64_t size);

// The same for a media buffer as MFBufferToNEBBuffer would read it: a plain one at `stride`
// within its current length (the bytes the host wrote; past them lies what the buffer held
// before), a two-dimensional one at its own pitch within its maximum length, once its current
// length counts the whole frame in its contiguous form. Textures and surfaces pass (S_OK): they
// bring their own geometry. Lets a host hear at once that a frame cannot be read, instead of
// losing it later.
HRESULT CheckHostFrame(IMFMediaBuffer* buffer, int32_t width, int32_t height, int32_t stride);

// The pitch at which a plain host buffer of an NV12 type with that default stride is read. NV12
// rows in memory always run top-down: a negative default stride (a "bottom-up" type, which only
// RGB has in memory) gives its size as the pitch. 0 for a stride with no positive counterpart.
inline int32_t NV12PitchOfStride(int32_t stride) {
    if (stride == INT32_MIN) return 0;
    return stride < 0 ? -stride : stride;
}

// Picture format of a Direct3D 9 or DXGI format, -1 when there is none.
#ifndef NEB_BUILD_STORE
int32_t D3DFormatToNEBFormat(D3DFORMAT format);
#endif  // NEB_BUILD_STORE
int32_t DXGIFormatToNEBFormat(DXGI_FORMAT format);

// Puts the picture into the sample's first buffer: through OpenCL sharing when the device's
// sharing and the vendor's image functions are there, otherwise by CopyResource (Direct3D 11)
// or StretchRect (Direct3D 9). A size or format mismatch gives E_INVALIDARG; a sample on another
// device E_FAIL. The counter, when given, times the "Convert" and "Copy" steps.
HRESULT NEBBufferCopyToMFSample(neb::NEBPipeline* pipeline, neb::NEBBuffer* source, IMFSample* sample,
                                neb::NEBPerformanceCounter* counter);
