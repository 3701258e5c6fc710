#pragma once
// The picture buffer: a buffer that knows its picture format and geometry and whose memory is
// one host allocation (planes one after another), one OpenCL buffer, one OpenCL image per
// plane, a Direct3D 9 surface or a Direct3D 11 texture.
//
// Copies between memory kinds live in picturebuffer_transfers.cpp (host, OpenCL buffer and
// OpenCL images) and picturebuffer_d3d.cpp (the Direct3D kinds); the zero-copy sharing of
// Direct3D objects as OpenCL images in picturebuffer_interop.cpp. The Store edition
// (NEB_BUILD_STORE) has no Direct3D 9 operations.
//
// No lock of its own: one thread uses a picture at a time; references may be dropped on any.
#include <CL/cl.h>

#include <windows.h>

#include "framework/bufferimpl.h"
#include "framework/picturebuffer.h"
#include "framework/pictureformat.h"
#include "platform/allocator.h"

namespace neb {

// Private-data keys with 4-byte values that travel on Direct3D objects: the shared handle of a
// Direct3D 9 surface and the array slice of a Direct3D 11 texture.
inline const GUID NEB_DX9_SHARED_HANDLE_GUID = {
    0xBF7E044F, 0x84C5, 0x4386, {0x9B, 0xA0, 0xC6, 0xBA, 0xCD, 0x8A, 0x79, 0x3D}};
inline const GUID NEB_DX11_ARRAY_SLICE_GUID = {
    0x28115527, 0xE7C3, 0x4B66, {0x99, 0xD3, 0x4F, 0x2A, 0xE6, 0xB4, 0x7F, 0xAF}};

class NEBPictureBufferImpl : public NEBBufferImpl, public NEBPictureBuffer {
public:
    typedef NEBPictureFormatsDescription PictureFormatsDescription;

    explicit NEBPictureBufferImpl(NEBResources* resources);
    ~NEBPictureBufferImpl() override;

    // ---- NEBInterface ----
    // A reusable picture that holds memory goes back to the cache on its last release; one that
    // shares a Direct3D object hands that object to the cache inside a new Direct3D picture.
    int32_t Release() override;
    // The buffer's identifiers, then "NEBPictureBuffer".
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // ---- NEBBuffer / NEBBufferImpl ----
    using NEBBufferImpl::Alloc;
    using NEBBufferImpl::AllocOpenCL;
    NEB_ERROR Free() override;
    NEB_ERROR Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) override;
    NEB_ERROR GetMemory(NEB_MEMORY_TYPE memType, void** memory) override;
    NEB_BUFFER_TYPE GetBufferType() override;
    NEB_ERROR Copy(NEBBuffer* destination) override;
    NEB_ERROR Exchange(NEBBuffer* other) override;
#ifndef NEB_BUILD_STORE
    NEB_ERROR FromSystemToDX9(void* source, void* destination) override;
    NEB_ERROR FromDX9ToSystem(void* source, void* destination) override;
    NEB_ERROR FromDX9ToDX9(void* source, void* destination) override;
#endif
    NEB_ERROR FromSystemToDX11(void* source, void* destination) override;
    NEB_ERROR FromDX11ToSystem(void* source, void* destination) override;
    NEB_ERROR FromDX11ToDX11(void* source, void* destination) override;
#ifndef NEB_BUILD_STORE
    NEB_ERROR FromOpenCLToDX9(void* source, void* destination) override;
    NEB_ERROR FromDX9ToOpenCL(void* source, void* destination) override;
#endif
    NEB_ERROR FromOpenCLToDX11(void* source, void* destination) override;
    NEB_ERROR FromDX11ToOpenCL(void* source, void* destination) override;
#ifndef NEB_BUILD_STORE
    NEB_ERROR FromDX9ToDX11(void* source, void* destination) override;
    NEB_ERROR FromDX11ToDX9(void* source, void* destination) override;
    // AddRef or Release of the COM object when the pointer is not null; always NEB_OK.
    NEB_ERROR ReleaseDX9Surface(IDirect3DSurface9* surface) override;
    NEB_ERROR AddRefDX9Surface(IDirect3DSurface9* surface) override;
#endif
    NEB_ERROR ReleaseDX11Texture(ID3D11Texture2D* texture) override;
    NEB_ERROR AddRefDX11Texture(ID3D11Texture2D* texture) override;

    // ---- NEBPictureBuffer ----
    NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                    int32_t hpitch, int32_t vpitch) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetHPitch() override;
    int32_t GetVPitch() override;
    NEB_PICTURE_FORMAT GetFormat() override;
    int32_t GetPlaneCount() override;
    int32_t GetPlaneOffset(int32_t plane) override;
    NEB_ERROR GetPlaneMemory(int32_t plane, void** memory) override;
    int32_t GetPlaneSize(int32_t plane) override;
    int32_t GetPlaneWidth(int32_t plane) override;
    int32_t GetPlaneHeight(int32_t plane) override;
    int32_t GetPlaneHPitch(int32_t plane) override;
    int32_t GetPlaneVPitch(int32_t plane) override;
    int32_t GetPlanePixelSize(int32_t plane) override;
    int32_t GetComponentCount() override;
    NEB_ERROR GetComponents(uint32_t* count, NEB_COMPONENT* components) override;
    NEB_ERROR GetComponentSubsamplingRegion(NEB_COMPONENT component, int32_t* width, int32_t* height) override;
    NEB_ERROR GetPixel(int32_t x, int32_t y, uint32_t* componentValues, NEB_COMPONENT* componentIDs,
                       uint32_t* count) override;
    NEB_ERROR GetComponentLocation(NEB_COMPONENT component, int32_t* plane, int32_t* position,
                                   int32_t* size) override;
    NEB_FRAME_TYPE GetFrameType() override;
    void SetFrameType(NEB_FRAME_TYPE frameType) override;
    NEB_ERROR AttachPlaneMemory(int32_t plane, cl_mem image) override;
    NEB_ERROR DetachPlaneMemory(int32_t plane, cl_mem* image) override;
    NEB_ERROR AttachBufferMemory(cl_mem buffer) override;

    // ---- the picture's own operations ----
    // Subsampling of the components of one plane, across and down.
    virtual NEB_ERROR GetComponentSubsamplingRegion(int32_t plane, int32_t* width, int32_t* height);
    virtual NEB_ERROR AllocOpenCL(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch);
    virtual NEB_ERROR AllocImageOpenCL(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch);
    virtual NEB_ERROR FromImageOpenCLToImageOpenCL(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromImageOpenCLToOpenCL(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromOpenCLToImageOpenCL(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromSystemToImageOpenCL(void* host, cl_mem image, int32_t width, int32_t height,
                                              int32_t pitch);
    virtual NEB_ERROR FromSystemToImageOpenCLPlanes(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromImageOpenCLToSystem(cl_mem image, void* host, int32_t width, int32_t height,
                                              int32_t pitch);
    virtual NEB_ERROR FromImageOpenCLToSystemPlanes(void* source, void* destination, int32_t plane);
#ifndef NEB_BUILD_STORE
    virtual NEB_ERROR FromDX9ToImageOpenCL(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromImageOpenCLToDX9(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR InteropFromDX9ToImageOpenCL();
    virtual NEB_ERROR InteropFromImageOpenCLToDX9();
#endif
    virtual NEB_ERROR FromDX11ToImageOpenCL(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromImageOpenCLToDX11(void* source, void* destination, int32_t plane);
    virtual NEB_ERROR FromImageOpenCLToDX11Plane(NEBPictureBuffer* destination);
    virtual NEB_ERROR ConvertFromDX11ToImageOpenCL();
    virtual NEB_ERROR InteropFromImageOpenCLToDX11();
#ifndef NEB_BUILD_STORE
    virtual NEB_ERROR AllocDX9(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch);
#endif
    virtual NEB_ERROR AllocDX11(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch,
                                uint32_t arraySize);

    // The allocation behind the picture interface's Alloc, with the Direct3D 11 array size.
    NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width, int32_t height,
                    int32_t hpitch, int32_t vpitch, uint32_t arraySize);

    // One OpenCL image shared from a Direct3D object (the texture's array slice, the surface's
    // plane), acquired for OpenCL; the caller gives it back with the matching release, which
    // hands it back to Direct3D and drops it.
#ifndef NEB_BUILD_STORE
    NEB_ERROR InteropFromDX9ToOpenCLImage(IDirect3DSurface9* surface, int32_t plane, cl_mem* image);
    NEB_ERROR ReleaseInteropFromDX9ToOpenCLImage(cl_mem image);
#endif
    NEB_ERROR InteropFromDX11ToOpenCLImage(ID3D11Texture2D* texture, cl_mem* image);
    NEB_ERROR ReleaseInteropFromDX11ToOpenCLImage(cl_mem image);

    // Takes every plane image out of a multi-plane picture in OpenCL memory (the list owns their
    // references); empties the list for any other picture.
    static NEB_ERROR DetachPlanes(NEBPictureBuffer* picture, neb_vector<cl_mem>* planes);

    // Attaches entry i of the list as plane i of the picture, in order, and after each success
    // gives up the list's own reference to that entry.
    static NEB_ERROR AttachPlanes(NEBPictureBuffer* picture, const neb_vector<cl_mem>& planes);

    // Byte offset of a component's sample at column x and row y of its plane (counted in that
    // plane's samples) in a picture whose planes share one allocation. A component the format
    // lacks is traced and counted in plane 0 at byte 0.
    static int32_t GetOffset(NEBPictureBuffer* picture, NEB_COMPONENT component, int32_t x, int32_t y);
    // The largest subsampling over the picture's components, across and down, each at least 1:
    // the block of pixels that holds every sample of one pixel. Either out pointer may be null.
    static void GetMaxSubsamplingRegion(NEBPictureBuffer* picture, int32_t* width, int32_t* height);

protected:
    NEB_PICTURE_FORMAT m_format = NEBPF_UNKNOWN;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_hpitch = 0;
    int32_t m_vpitch = 0;
    // One image per plane for a multi-plane picture in OpenCL memory; each holds a reference.
    neb_vector<cl_mem> m_planeImages;
    // Per-plane images shared from the Direct3D 9 surface.
    neb_vector<cl_mem> m_sharedPlaneImages;
    // The Direct3D objects whose shared images the picture uses; each holds a reference.
#ifndef NEB_BUILD_STORE
    IDirect3DSurface9* m_dx9Source = nullptr;
#endif
    ID3D11Texture2D* m_dx11Source = nullptr;
    NEB_FRAME_TYPE m_frameType = 0;

private:
    NEB_ERROR FreePicture();
    // Plane extent of a copy in texels and rows: this picture's, never more than the peer's.
    void CopyExtent(int32_t plane, size_t* texels, size_t* rows);
    // The picture whose layout the destination pointer of a per-plane copy has.
    NEBPictureBuffer* DestinationLayout() { return m_copyPeer ? m_copyPeer : this; }
    NEB_ERROR CopyToPlainBuffer(NEBBuffer* destination);
    // Host memory to or from one OpenCL buffer, plane by plane with each side's own offsets,
    // pitches and rows, so that layouts of different total size (odd 4:2:0 heights) still meet.
    NEB_ERROR CopyPlanesWithBuffer(NEBPictureBuffer* picture, NEBBuffer* destination);
    NEB_ERROR DirectXPlaneCopy(const void* bits, size_t pitch, size_t width, size_t height, cl_mem image,
                               int32_t plane, bool toImage);
    NEB_ERROR BufferImageCopy(cl_mem buffer, cl_mem image, NEBPictureBuffer* layout, int32_t plane, bool toImage);
    // Every plane of a Direct3D 11 picture into the destination's images through one mapping.
    NEB_ERROR FromDX11ToImageOpenCLPlane(NEBPictureBuffer* destination);
    // Waits for the single-image transfers enqueued while m_deferWaits was set, and clears it.
    NEB_ERROR FinishDeferred();
    // Releases the staging texture kept for the next transfer.
    void ReleaseStaging();

    // GetPixel by memory kind, after its argument checks.
    NEB_ERROR GetPixelFromHostCopy(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);
    NEB_ERROR GetPixelHost(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);
    NEB_ERROR GetPixelBufferOpenCL(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);
#ifndef NEB_BUILD_STORE
    NEB_ERROR GetPixelDX9(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);
#endif
    NEB_ERROR GetPixelDX11(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);
    NEB_ERROR GetPixelImageOpenCL(int32_t x, int32_t y, uint32_t* values, NEB_COMPONENT* ids, uint32_t* count);

    // The size the Direct3D 9 surface counted as while its shared images stand in for it.
    uint32_t m_dx9SourceSize = 0;
    // The destination picture while Copy runs its per-plane copies (no reference).
    NEBPictureBuffer* m_copyPeer = nullptr;
    // Set while a copy of several planes runs: the single-image transfers enqueue without waiting
    // each, and the copy waits once for all of them (the memory they read or write stays valid).
    bool m_deferWaits = false;
    // Views that deferred image copies write through, released after the wait.
    neb_vector<cl_mem> m_deferredViews;
    // The CPU-readable and writable texture of this picture's last Direct3D 11 transfer that
    // could not map the texture itself, kept for the next one of the same size and format. Free
    // keeps it (an exchange of memory frees), the cache and the destructor release it.
    ID3D11Texture2D* m_staging = nullptr;
    // Gives the last reference's object to the cache; false when it destroyed nothing and the
    // caller must delete the picture.
    bool HandBackToCache();
};

// The Direct3D 9 format of a Direct3D 11 texture format, for opening a shared texture on the
// Direct3D 9 device; D3DFMT_UNKNOWN when there is none.
D3DFORMAT NEBDXGIFormatToD3DFormat(DXGI_FORMAT format);

}  // namespace neb
