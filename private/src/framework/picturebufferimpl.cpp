// The picture buffer: allocation in every kind of memory, plane geometry and memory, and the
// attachment of OpenCL objects as planes.
#include "framework/picturebufferimpl.h"

#include "picturebuffer_internal.h"

#include <algorithm>
#include <limits>

#include "framework/buffercache.h"
#include "framework/resourcesimpl.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {
namespace {

const wchar_t kScope[] = L"NEBPictureBufferImpl";


// Covers both OpenCL kinds, one plain buffer or 2-D images; FreePicture and the plane attach and
// detach calls treat the two alike.
bool IsOpenCLMemory(NEB_MEMORY_TYPE memType) { return memType == NEBMT_OPENCL || memType == NEBMT_IMAGEOPENCL; }

// Bytes of a picture with all planes in one block, as host memory and the Direct3D kinds count
// them (hp and vp already adjusted), in 64 bits.
int64_t PictureBytes(NEB_PICTURE_FORMAT format, int64_t hp, int64_t vp) {
    // hp is a pitch in bytes, not a width in pixels, so the two-byte samples of NEBPF_YUV444P16LE
    // are already counted in it and the format shares the 8-bit rule.
    switch (format) {
        case NEBPF_NV12:
        case NEBPF_YUV420P:
        case NEBPF_YV12:
            // Luma plus two chroma planes of half the pitch and half the rows, each rounded down.
            // With hp 1920 and vp 1080 that is 2073600 + 2 * 518400 = 3110400 bytes.
            return hp * vp + 2 * (((hp / 2) * vp) / 2);
        case NEBPF_YUV444P:
        case NEBPF_YUV444P16LE:
            return 3 * hp * vp;
        default:
            return hp * vp;
    }
}

// Bytes that a Direct3D surface or texture of the picture is counted as: the host rule, except
// that YV12 counts its first plane only.
uint32_t DirectXBytes(NEB_PICTURE_FORMAT format, int32_t hp, int32_t vp) {
    // For 1920 x 1080, YV12 gives 2073600 where YUV420P gives 3110400. The narrowing loses nothing
    // for geometry that has passed AdjustGeometry, which keeps PictureBytes within the positive
    // int32_t range.
    return static_cast<uint32_t>(format == NEBPF_YV12 ? int64_t{hp} * vp : PictureBytes(format, hp, vp));
}

// The geometry that allocation uses for a request: the pitch at least the format's smallest and
// the vertical pitch aligned. False when a value is negative or a byte count does not fit the
// signed 32-bit plane sizes and offsets.
bool AdjustGeometry(NEB_PICTURE_FORMAT format, int32_t width, int32_t height, int32_t* hpitch, int32_t* vpitch) {
    // hpitch and vpitch are read as requests and overwritten with the geometry to use. Zero is
    // allowed for both and means that the caller leaves the choice to this function.
    if (width < 0 || height < 0 || *hpitch < 0 || *vpitch < 0) return false;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // An NV12 chroma row holds U and V in pairs, so an odd width needs one byte more than its luma
    // row: at one byte per pixel, width 641 gives a smallest pitch of 642. The product is formed
    // in 64 bits because width times pixel size can exceed int32_t.
    const int64_t min_pitch = int64_t{width} * NEBPictureFormatPlanePixelSize(format, 0) +
                              (format == NEBPF_NV12 && width % 2 != 0 ? 1 : 0);
    // Has to come before the cast further down, which would otherwise cut off a pitch that does
    // not fit.
    if (min_pitch > limit) return false;
    // A vertical pitch of 0 stands for the picture height; any other value is taken as the row
    // count, before alignment.
    const int32_t rows = *vpitch != 0 ? *vpitch : height;
    // INT32_MAX is odd, so rounding it up to an even row count would leave the int32_t range. It
    // is refused before the alignment call sees it.
    if (format == NEBPF_NV12 && rows == std::numeric_limits<int32_t>::max()) return false;
    *vpitch = NEBPictureFormatAlignHeight(rows, format);
    // The pitch is only ever raised. A request of 0 becomes the smallest pitch, and a larger
    // request keeps its padding.
    if (*hpitch < min_pitch) *hpitch = static_cast<int32_t>(min_pitch);
    // Tested on the adjusted values, since raising the pitch and aligning the rows can push a
    // fitting request over the limit. A one-byte format with pitch 65536 and 32768 rows needs
    // 2147483648 bytes, one more than allowed.
    return PictureBytes(format, *hpitch, *vpitch) <= limit;
}

#ifndef NEB_BUILD_STORE
// Direct3D 9 takes FOURCC codes as format values, hence the casts for the planar formats.
// NEBPF_BGRA has no case of its own and gets D3DFMT_A8R8G8B8 from the default.
D3DFORMAT SurfaceFormat(NEB_PICTURE_FORMAT format) {
    switch (format) {
        case NEBPF_RGB: return D3DFMT_R8G8B8;
        case NEBPF_NV12: return static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
        case NEBPF_S8: return D3DFMT_L8;
        case NEBPF_S16: return D3DFMT_L16;
        case NEBPF_YUV420P: return static_cast<D3DFORMAT>(MAKEFOURCC('I', '4', '2', '0'));
        case NEBPF_UYVY422: return D3DFMT_UYVY;
        default: return D3DFMT_A8R8G8B8;
    }
}
#endif

// The texture format; the planar YUV formats fall back to their FOURCC codes when the device
// cannot make 2-D textures of the DXGI format.
DXGI_FORMAT TextureFormat(ID3D11Device* device, NEB_PICTURE_FORMAT format) {
    // Both tests are needed: the query itself can fail, and a format the device knows may still
    // not be usable for 2-D textures.
    const auto supported = [device](DXGI_FORMAT dxgi) {
        UINT support = 0;
        return SUCCEEDED(device->CheckFormatSupport(dxgi, &support)) && (support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
    };
    switch (format) {
        case NEBPF_BGRA: return DXGI_FORMAT_B8G8R8A8_UNORM;
        case NEBPF_NV12:
            return supported(DXGI_FORMAT_NV12) ? DXGI_FORMAT_NV12
                                               : static_cast<DXGI_FORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
        case NEBPF_S8: return DXGI_FORMAT_R8_UNORM;
        case NEBPF_S16: return DXGI_FORMAT_R16_UNORM;
        case NEBPF_YUV420P:
            return supported(DXGI_FORMAT_420_OPAQUE) ? DXGI_FORMAT_420_OPAQUE
                                                     : static_cast<DXGI_FORMAT>(MAKEFOURCC('I', '4', '2', '0'));
        case NEBPF_UYVY422: return DXGI_FORMAT_YUY2;
        // CreateTexture2D rejects DXGI_FORMAT_UNKNOWN, so a format without a mapping ends as
        // NEB_DIRECTX_FAILED in AllocDX11.
        default: return DXGI_FORMAT_UNKNOWN;
    }
}

}  // namespace

NEBPictureBufferImpl::NEBPictureBufferImpl(NEBResources* resources) : NEBBufferImpl(resources) {}

// FreePicture does not touch the staging texture, so that needs its own release here.
NEBPictureBufferImpl::~NEBPictureBufferImpl() {
    FreePicture();
    ReleaseStaging();
}

// ---- interface -------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::QueryInterface(NEBIID iid, void** out) {
    // The base class answers first. Only NEB_NO_INTERFACE leads on to the picture interface;
    // success and every other error are returned as they are.
    const NEB_ERROR err = NEBBufferImpl::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBPictureBuffer::IID())) return QueryInterfaceAs(static_cast<NEBPictureBuffer*>(this), out);
    return NEB_NO_INTERFACE;
}

// The last reference either parks the picture in the buffer cache or destroys it, and the caller
// sees 0 both times.
int32_t NEBPictureBufferImpl::Release() {
    const int32_t count = neb_atomic_dec(&m_refCount);
    // Works on the local count: once the decrement has left other references, another owner may
    // destroy the object at any moment, so no member may be read on this path.
    if (count != 0) return count;
    if (!HandBackToCache()) delete this;
    return 0;
}

// True means that the cache now holds this very object and Release must not delete it. False means
// that the object has to be destroyed, even when a wrapper around its shared surface has gone to
// the cache in its place.
bool NEBPictureBufferImpl::HandBackToCache() {
    NEBRefPtr<NEBBufferCache> cache;
    if (m_resources) cache = m_resources->GetBufferCache();
    // Multi-plane OpenCL images live in m_planeImages and leave m_memory unset, so a picture
    // counts as empty only when both are. An empty picture is not worth caching and is simply
    // deleted.
    if (!m_reusable || (m_memory == nullptr && m_planeImages.empty()) || !cache) return false;
    // A picture waiting in the cache holds no texture beyond its memory.
    ReleaseStaging();

    // A shared Direct3D object goes back as the memory of an ordinary Direct3D picture.
    const auto wrap = [&](NEB_MEMORY_TYPE memType, void* object) {
        // Asks the cache for a picture of the same format and size with NEBMT_UNKNOWN memory, then
        // attaches the Direct3D object to it with this picture's byte size. Any failure gives an
        // empty pointer.
        NEBRefPtr<NEBPictureBuffer> wrapper;
        if (cache->AllocPictureBuffer(NEBMT_UNKNOWN, m_format, m_width, m_height, 0, 0, &wrapper) != NEB_OK ||
            !wrapper) {
            return NEBRefPtr<NEBBuffer>();
        }
        NEBRefPtr<NEBBuffer> buffer(wrapper);
        if (!buffer || buffer->Attach(memType, m_size, object) != NEB_OK) return NEBRefPtr<NEBBuffer>();
        return buffer;
    };
    NEBRefPtr<NEBBuffer> wrapper;
#ifndef NEB_BUILD_STORE
    if (m_dx9Source) wrapper = wrap(NEBMT_SURFACEDX9, m_dx9Source);
#endif
    // Runs after the Direct3D 9 case, so the Direct3D 11 source wins if both are set.
    if (m_dx11Source) wrapper = wrap(NEBMT_SURFACEDX11, m_dx11Source);
#ifndef NEB_BUILD_STORE
    const bool shared = m_dx9Source || m_dx11Source;
#else
    const bool shared = m_dx11Source != nullptr;
#endif
    // An ordinary picture goes back itself, memory included. Its properties are cleared first so
    // that the next user does not find those of the previous one.
    if (!shared) {
        NEBPropertyStorageImpl::Clear();
        cache->OnBufferRelease(this);
        return true;
    }
    // The wrapper (or, without one, nothing) goes to the cache; this picture is destroyed and
    // gives its shared images back to Direct3D.
    if (wrapper) cache->OnBufferRelease(wrapper);
    // Release now deletes this picture, and the destructor's FreePicture drops the source
    // reference and the interop images.
    return false;
}

NEB_BUFFER_TYPE NEBPictureBufferImpl::GetBufferType() { return NEBBT_PICTURE; }

// ---- allocation ------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::Alloc(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width,
                                      int32_t height, int32_t hpitch, int32_t vpitch) {
    // A plain picture is a texture array of one slice.
    return Alloc(memType, format, width, height, hpitch, vpitch, 1);
}

// Checks and adjusts the request, frees the old memory, lets the helper for the memory type
// allocate, and records format and geometry only after success. arraySize reaches the Direct3D 11
// helper alone; the other kinds ignore it.
NEB_ERROR NEBPictureBufferImpl::Alloc(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width,
                                      int32_t height, int32_t hpitch, int32_t vpitch, uint32_t arraySize) {
    NEB_CHECK_CONDITION(format != NEBPF_UNKNOWN && width != 0 && height != 0, NEB_INVALID_PARAM, kScope,
                        L"Alloc() - Invalid Param");
    // Refused before the old memory goes: negative sizes, and geometries whose byte counts do not
    // fit the 32-bit sizes and offsets of the planes.
    NEB_CHECK_CONDITION(AdjustGeometry(format, width, height, &hpitch, &vpitch), NEB_INVALID_PARAM, kScope,
                        L"Alloc() - Invalid Param");
    // From here on the old memory is gone, so a failed allocation leaves the picture without it. A
    // request refused above leaves the picture as it was.
    FreePicture();

    // An allocator that knows the memory's real pitch stores it here.
    m_hpitch = 0;
    NEB_ERROR result = NEB_OK;
    // The helpers take vpitch before hpitch, the reverse of this method's own order. They receive
    // the aligned vpitch instead of the height, so the padding rows are allocated too.
    switch (memType) {
        case NEBMT_OPENCL:
            result = AllocOpenCL(format, width, vpitch, hpitch);
            // Set even when the helper failed. FreePicture chooses its release path by m_memType,
            // so the type has to match whatever m_memory or m_planeImages received.
            m_memType = memType;
            break;
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            result = AllocDX9(format, width, vpitch, hpitch);
            m_memType = memType;
            break;
#endif
        case NEBMT_SURFACEDX11:
            result = AllocDX11(format, width, vpitch, hpitch, arraySize);
            m_memType = memType;
            break;
        case NEBMT_IMAGEOPENCL:
            result = AllocImageOpenCL(format, width, vpitch, hpitch);
            m_memType = memType;
            break;
        default:
            // The remaining kinds are one linear block, for which the base class needs only a byte
            // count. The cast is covered by the limit that AdjustGeometry enforced.
            result = NEBBufferImpl::Alloc(memType, static_cast<uint32_t>(PictureBytes(format, hpitch, vpitch)));
            break;
    }
    NEB_CHECK_RESULT(result, kScope, L"Alloc() - NEBBufferImpl::Alloc failed");
    m_format = format;
    m_width = width;
    m_height = height;
    // Still 0 unless AllocImageOpenCL stored the row pitch reported by OpenCL; in the other cases
    // the adjusted request is the pitch.
    if (m_hpitch == 0) m_hpitch = hpitch;
    m_vpitch = vpitch;
    return NEB_OK;
}

// Puts all planes into a single OpenCL buffer whose size is the sum of the plane sizes.
NEB_ERROR NEBPictureBufferImpl::AllocOpenCL(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch,
                                            int32_t hpitch) {
    cl_context context = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"AllocOpenCL() - GetOpenCL failed");
    const int32_t planes = NEBPictureFormatPlaneCount(format);
    NEB_CHECK_CONDITION(planes >= 1, NEB_NOT_INITIALIZED, kScope, L"AllocOpenCL() - PlaneCount < 1");
    // The buffer itself goes to m_memory. The list only gets empty slots, one for each plane,
    // which AttachPlaneMemory can fill later.
    if (planes >= 2) {
        m_planeImages.resize(planes, nullptr);
    } else {
        m_planeImages.clear();
    }
    int64_t size = 0;
    for (int32_t i = 0; i < planes; ++i) size += NEBPictureFormatPlaneSize(format, width, vpitch, hpitch, i);
    m_size = static_cast<uint32_t>(size);
    cl_int status = CL_SUCCESS;
    m_memory = clCreateBuffer(context, CL_MEM_READ_WRITE, m_size, nullptr, &status);
    NEB_CHECK_OPENCL(status, kScope, L"\tclCreateBuffer() failed");
    return NEB_OK;
}

// Creates one 2-D image for each plane. The requested pitch is ignored because OpenCL picks the
// row pitch of images it allocates itself; Alloc picks up the real one from m_hpitch.
NEB_ERROR NEBPictureBufferImpl::AllocImageOpenCL(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch,
                                                 int32_t /*hpitch*/) {
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCL(&context), kScope, L"AllocImageOpenCL() - GetOpenCL failed");
    NEB_CHECK_RESULT(m_resources->GetOpenCLDevice(&device), kScope, L"AllocImageOpenCL() - GetOpenCLDevice failed");
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"AllocImageOpenCL() - GetOpenCLCommandQueue failed");
    const int32_t planes = NEBPictureFormatPlaneCount(format);
    NEB_CHECK_CONDITION(planes >= 1, NEB_NOT_INITIALIZED, kScope, L"AllocImageOpenCL() - Plane < 1");
    // The slots must exist before the loop, which stores by index. If a later plane fails, the
    // images already stored stay in the list and the next FreePicture releases them.
    if (planes >= 2) {
        m_planeImages.resize(planes, nullptr);
    } else {
        m_planeImages.clear();
    }
    m_size = 0;
    for (int32_t i = 0; i < planes; ++i) {
        cl_image_format layout{};
        NEB_CHECK_RESULT(NEBPictureFormatToCLImageFormat(format, i, &layout), kScope,
                         L"AllocImageOpenCL() - no OpenCL image layout for the format");
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        // A 4:2:0 picture of one row or column has chroma planes without samples; OpenCL has no
        // empty images, so such a plane gets one texel that no copy ever moves.
        desc.image_width = std::max<int32_t>(1, NEBPictureImageWidth(format, i, width));
        // Uses the vertical pitch, not the visible height, so the image also has room for the
        // alignment rows.
        desc.image_height = std::max<int32_t>(1, NEBPictureFormatPlaneHeight(format, i, vpitch));
        cl_mem image = nullptr;
        NEB_CHECK_RESULT(NEBResourcesImpl::CreateCLImage(m_resources->GetImageFunctions(), context, device, queue,
                                                         CL_MEM_READ_WRITE, &layout, &desc, nullptr, nullptr, &image),
                         kScope, L"AllocImageOpenCL() CreateCLImage failed");
        size_t bytes = 0;
        // Asks for the size OpenCL really reserved, which can exceed width times height because of
        // row padding.
        clGetMemObjectInfo(image, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
        // The pitch of plane 0 stands for the whole picture; the pitches of the other planes are
        // derived from it in GetPlaneHPitch. If OpenCL pads a 100-byte row to 256, the picture
        // reports 256.
        if (i == 0) {
            size_t pitch = 0;
            clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr);
            m_hpitch = static_cast<int32_t>(pitch);
        }
        // With several planes the images are reached through m_planeImages only and m_size adds
        // them up. A single plane uses m_memory, as the other kinds of memory do.
        if (planes >= 2) {
            m_planeImages[i] = image;
            m_size += static_cast<uint32_t>(bytes);
        } else {
            m_memory = image;
            m_size = static_cast<uint32_t>(bytes);
        }
    }
    return NEB_OK;
}

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBPictureBufferImpl::AllocDX9(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch) {
    IDirect3DDevice9* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX9(&device), kScope, L"AllocDX9()- GetDX9 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"AllocDX9() - Device==NULL (NEB_FAIL)");
    IDirect3DSurface9* surface = nullptr;
    HANDLE shared = nullptr;  // asks for a shareable surface
    const HRESULT created = device->CreateOffscreenPlainSurface(width, vpitch, SurfaceFormat(format), D3DPOOL_DEFAULT,
                                                                &surface, &shared);
    // GetDX9 handed out a reference. It is given back before the result is looked at, so the
    // failure path does not leak it.
    device->Release();
    if (FAILED(created) || surface == nullptr) return NEB_DIRECTX_FAILED;
    // The handle is a small number handed out by the runtime; it travels as 4 bytes.
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shared));
    // The handle travels with the surface as private data, so code that holds only the surface can
    // read it back and open the same surface on another device.
    surface->SetPrivateData(NEB_DX9_SHARED_HANDLE_GUID, &handle, sizeof(handle), 0);
    m_memory = surface;
    // Counted from the requested pitch; the surface's own pitch, known only when it is locked, may
    // be larger.
    m_size = DirectXBytes(format, hpitch, vpitch);
    return NEB_OK;
}
#endif

NEB_ERROR NEBPictureBufferImpl::AllocDX11(NEB_PICTURE_FORMAT format, int32_t width, int32_t vpitch, int32_t hpitch,
                                          uint32_t arraySize) {
    ID3D11Device* device = nullptr;
    NEB_CHECK_RESULT(m_resources->GetDX11(&device), kScope, L"AllocDX11()- GetDX11 Failed");
    NEB_CHECK_CONDITION(device != nullptr, NEB_FAIL, kScope, L"AllocDX11() - Device==NULL (NEB_FAIL)");
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = vpitch;
    desc.MipLevels = 1;
    // Only the texture gets the slice count. m_size below describes a single slice, whatever
    // arraySize is.
    desc.ArraySize = arraySize;
    desc.Format = TextureFormat(device, format);
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // BGRA textures can be drawn into; the other formats get unordered access instead, for writes
    // from compute shaders.
    desc.BindFlags = format == NEBPF_BGRA ? (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)
                                          : (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
    // A default-usage texture without CPU access cannot be mapped, so reading it on the host takes
    // a copy through a staging texture.
    desc.CPUAccessFlags = 0;
    // Makes the texture shareable, so that another Direct3D device can open it.
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    ID3D11Texture2D* texture = nullptr;
    const HRESULT created = device->CreateTexture2D(&desc, nullptr, &texture);
    // Gives back the reference from GetDX11 before the result is checked, so that both paths below
    // are covered.
    device->Release();
    if (FAILED(created) || texture == nullptr) {
        nebGatedAssert("SUCCEEDED(hr)", __FILE__, __LINE__);
        nebTrace(0, kScope, L"NEBPictureBufferImpl::AllocDX11 failed");
        return NEB_DIRECTX_FAILED;
    }
    m_memory = texture;
    m_size = DirectXBytes(format, hpitch, vpitch);
    return NEB_OK;
}

// ---- release of memory -----------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::Free() { return FreePicture(); }

// Clearing the pointer makes a second call harmless. That happens when HandBackToCache has
// released the texture but the picture is then destroyed after all.
void NEBPictureBufferImpl::ReleaseStaging() {
    if (m_staging) m_staging->Release();
    m_staging = nullptr;
}

// Drops the shared Direct3D sources first, then what belongs to the memory type, then the plane
// images and the interop images, and leaves the rest to the base class. The staging texture is not
// part of it.
NEB_ERROR NEBPictureBufferImpl::FreePicture() {
#ifndef NEB_BUILD_STORE
    if (m_dx9Source) {
        ReleaseDX9Surface(m_dx9Source);
        m_dx9Source = nullptr;
    }
#endif
    if (m_dx11Source) {
        ReleaseDX11Texture(m_dx11Source);
        m_dx11Source = nullptr;
    }
    switch (m_memType) {
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
            ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(m_memory));
            break;
#endif
        case NEBMT_SURFACEDX11:
            ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(m_memory));
            break;
        default:
            break;
    }
    // Every plane image holds a reference, whatever the memory type says now (a Detach of the
    // buffer leaves the list behind).
    for (cl_mem image : m_planeImages) {
        // Slots are empty where no image was attached or where DetachPlaneMemory has handed the
        // image out.
        if (image) clReleaseMemObject(image);
    }
    m_planeImages.clear();
    if (IsOpenCLMemory(m_memType)) {
#ifndef NEB_BUILD_STORE
        // These images are on loan from Direct3D 9 surfaces, so a plain release is not enough:
        // they have to be returned through the interop extension.
        for (cl_mem image : m_sharedPlaneImages) ReleaseInteropFromDX9ToOpenCLImage(image);
        m_sharedPlaneImages.clear();
        cl_dx9_surface_info_khr surface_info{};
        // The query doubles as a test of origin, since it succeeds only for an image made from a
        // Direct3D 9 surface. Clearing m_memory afterwards keeps the base class from releasing the
        // same image again.
        if (m_memory && clGetMemObjectInfo(static_cast<cl_mem>(m_memory), CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR,
                                           sizeof(surface_info), &surface_info, nullptr) == CL_SUCCESS) {
            ReleaseInteropFromDX9ToOpenCLImage(static_cast<cl_mem>(m_memory));
            m_memory = nullptr;
        }
#endif
        ID3D11Resource* resource = nullptr;
        // The same test for Direct3D 11. It is skipped once the Direct3D 9 branch has cleared
        // m_memory, and an ordinary OpenCL object fails it and is left to the base class.
        if (m_memory && clGetMemObjectInfo(static_cast<cl_mem>(m_memory), CL_MEM_D3D11_RESOURCE_KHR, sizeof(resource),
                                           &resource, nullptr) == CL_SUCCESS) {
            ReleaseInteropFromDX11ToOpenCLImage(static_cast<cl_mem>(m_memory));
            m_memory = nullptr;
        }
    }
    // Releases what the native pointer still holds; format, geometry and frame type stay.
    return NEBBufferImpl::Free();
}

#ifndef NEB_BUILD_STORE
// Queues the return of the surface to Direct3D 9, waits until it is done, and only then drops the
// image reference.
NEB_ERROR NEBPictureBufferImpl::ReleaseInteropFromDX9ToOpenCLImage(cl_mem image) {
    const NEBOpenCLDX9Functions* functions = m_resources->GetDX9InteropFunctions();
    if (!functions || !functions->IsLoaded()) return NEB_FAIL;
    cl_command_queue queue = nullptr;
    const NEB_ERROR result = m_resources->GetOpenCLCommandQueue(&queue);
    cl_event event = nullptr;
    NEB_CHECK_OPENCL(functions->clEnqueueReleaseDX9MediaSurfacesKHR(queue, 1, &image, 0, nullptr, &event), kScope,
                     L"\tclEnqueueReleaseDX9MediaSurfacesKHR() failed");
    if (event) {
        // The result is kept in a variable so that the event is released before the check can
        // leave the function.
        const cl_int waited = clWaitForEvents(1, &event);
        clReleaseEvent(event);
        NEB_CHECK_OPENCL(waited, kScope, L"\tclWaitForEvents() failed");
    }
    clReleaseMemObject(image);
    return result;
}
#endif

// Unlike the Direct3D 9 version this one does not wait: the release is queued without an event and
// the call returns at once.
NEB_ERROR NEBPictureBufferImpl::ReleaseInteropFromDX11ToOpenCLImage(cl_mem image) {
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"ReleaseInteropFromDX11ToOpenCLImage() - GetOpenCLCommandQueue failed");
    const NEBOpenCLDX11Functions* functions = m_resources->GetDX11InteropFunctions();
    if (functions && functions->clEnqueueReleaseD3D11ObjectsKHR) {
        functions->clEnqueueReleaseD3D11ObjectsKHR(queue, 1, &image, 0, nullptr, nullptr);
    }
    // Legal right after the enqueue, because OpenCL keeps a memory object alive until the queued
    // commands that use it have finished. Without the extension function this is the only step.
    clReleaseMemObject(image);
    return NEB_OK;
}

// ---- Direct3D references ---------------------------------------------------------------------

#ifndef NEB_BUILD_STORE
NEB_ERROR NEBPictureBufferImpl::ReleaseDX9Surface(IDirect3DSurface9* surface) {
    // Null is accepted, so FreePicture can pass m_memory without looking at it.
    if (surface) surface->Release();
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::AddRefDX9Surface(IDirect3DSurface9* surface) {
    if (surface) surface->AddRef();
    return NEB_OK;
}
#endif

NEB_ERROR NEBPictureBufferImpl::ReleaseDX11Texture(ID3D11Texture2D* texture) {
    // Accepts null for the same reason as its Direct3D 9 counterpart.
    if (texture) texture->Release();
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::AddRefDX11Texture(ID3D11Texture2D* texture) {
    if (texture) texture->AddRef();
    return NEB_OK;
}

// ---- geometry --------------------------------------------------------------------------------

int32_t NEBPictureBufferImpl::GetWidth() { return m_width; }
int32_t NEBPictureBufferImpl::GetHeight() { return m_height; }
int32_t NEBPictureBufferImpl::GetHPitch() { return m_hpitch; }
int32_t NEBPictureBufferImpl::GetVPitch() { return m_vpitch; }
NEB_PICTURE_FORMAT NEBPictureBufferImpl::GetFormat() { return m_format; }
NEB_FRAME_TYPE NEBPictureBufferImpl::GetFrameType() { return m_frameType; }
void NEBPictureBufferImpl::SetFrameType(NEB_FRAME_TYPE frameType) { m_frameType = frameType; }
int32_t NEBPictureBufferImpl::GetPlaneCount() { return NEBPictureFormatPlaneCount(m_format); }

int32_t NEBPictureBufferImpl::GetPlaneOffset(int32_t plane) {
    return NEBPictureFormatPlaneOffset(m_format, plane, m_hpitch, m_vpitch);
}

// Counts the rows of the vertical pitch, so padding rows are part of the size, unlike in
// GetPlaneHeight.
int32_t NEBPictureBufferImpl::GetPlaneSize(int32_t plane) {
    return NEBPictureFormatPlaneSize(m_format, m_width, m_vpitch, m_hpitch, plane);
}

int32_t NEBPictureBufferImpl::GetPlaneWidth(int32_t plane) { return NEBPictureFormatPlaneWidth(m_format, plane, m_width); }

int32_t NEBPictureBufferImpl::GetPlaneHeight(int32_t plane) {
    return NEBPictureFormatPlaneHeight(m_format, plane, m_height);
}

int32_t NEBPictureBufferImpl::GetPlaneHPitch(int32_t plane) {
    return NEBPictureFormatPlaneHPitch(m_format, plane, m_hpitch);
}

// The same plane rule as GetPlaneHeight, applied to the allocated rows. For NV12 with height 1080
// and vertical pitch 1088, plane 1 has 540 visible rows and a vertical pitch of 544.
int32_t NEBPictureBufferImpl::GetPlaneVPitch(int32_t plane) {
    return NEBPictureFormatPlaneHeight(m_format, plane, m_vpitch);
}

int32_t NEBPictureBufferImpl::GetPlanePixelSize(int32_t plane) { return NEBPictureFormatPlanePixelSize(m_format, plane); }

// ---- components ------------------------------------------------------------------------------

int32_t NEBPictureBufferImpl::GetComponentCount() {
    return PictureFormatsDescription::Instance().GetComponentCount(m_format);
}

// count is the capacity of the array on entry and the number of entries written on return. When
// the array is too small, the call fails with both left untouched.
NEB_ERROR NEBPictureBufferImpl::GetComponents(uint32_t* count, NEB_COMPONENT* components) {
    NEB_CHECK_CONDITION(count != nullptr && components != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetComponents() - Invalid Param");
    const neb_vector<NEB_COMPONENT> list = PictureFormatsDescription::Instance().GetComponentList(m_format);
    NEB_CHECK_CONDITION(*count >= list.size(), NEB_NO_MEMORY, kScope,
                        L"GetComponents: Passed memory buffer is insufficient");
    for (size_t i = 0; i < list.size(); ++i) components[i] = list[i];
    *count = static_cast<uint32_t>(list.size());
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::GetComponentSubsamplingRegion(NEB_COMPONENT component, int32_t* width,
                                                              int32_t* height) {
    NEB_CHECK_CONDITION(width != nullptr && height != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetComponentSubsamplingRegion() - Invalid Param pWidth or pHeight");
    // The unsigned cast turns a negative value into a very large one, so a single comparison
    // covers both ends of the range.
    NEB_CHECK_CONDITION(static_cast<uint32_t>(component) <= static_cast<uint32_t>(NEBCOMP_S), NEB_INVALID_PARAM, kScope,
                        L"GetComponentSubsamplingRegion() - eComp invalid");
    // Only chroma is subsampled. Every other valid component answers 1 x 1 whatever the format,
    // even if the format does not contain it.
    if (component != NEBCOMP_U && component != NEBCOMP_V) {
        *width = *height = 1;
        return NEB_OK;
    }
    // The region is the block of pixels that shares one chroma sample: 2 x 2 for 4:2:0, 1 x 1 for
    // 4:4:4, and 2 x 1 for 4:2:2, which halves only the horizontal resolution.
    switch (m_format) {
        case NEBPF_NV12:
        case NEBPF_YUV420P:
        case NEBPF_YV12:
            *width = *height = 2;
            break;
        case NEBPF_YUV444P:
        case NEBPF_YUV444P16LE:
            *width = *height = 1;
            break;
        case NEBPF_YUYV422:
        case NEBPF_UYVY422:
            *width = 2;
            *height = 1;
            break;
        default:
            // A format without chroma: left as the caller set them.
            break;
    }
    return NEB_OK;
}

// The same question asked by plane index. The switch only collects the answer in locals; the
// outputs are written after the plane has been checked.
NEB_ERROR NEBPictureBufferImpl::GetComponentSubsamplingRegion(int32_t plane, int32_t* width, int32_t* height) {
    NEB_CHECK_CONDITION(width != nullptr && height != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetComponentSubsamplingRegion() - Invalid Param pWidth or pHeight");
    int32_t last_plane = -1;  // planes 0 to last_plane answer; -1: the format is not described here
    int32_t across = 1, down = 1;
    switch (m_format) {
        case NEBPF_BGRA:
        case NEBPF_RGB:
            last_plane = 0;
            break;
        case NEBPF_NV12:
            last_plane = 1;
            if (plane == 1) across = down = 2;
            break;
        case NEBPF_YUV420P:
        case NEBPF_YV12:
            last_plane = 2;
            // Also true for a plane that is out of range, which does no harm because the check
            // below refuses it before anything is written.
            if (plane != 0) across = down = 2;
            break;
        case NEBPF_YUV444P:
        case NEBPF_YUV444P16LE:
            last_plane = 2;
            break;
        case NEBPF_YUYV422:
        case NEBPF_UYVY422:
            last_plane = 2;
            across = 2;
            break;
        default:
            // The caller starts from 1 x 1.
            return NEB_OK;
    }
    // For NV12, last_plane is 1: plane 1 answers 2 x 2, while plane 2 fails and leaves the outputs
    // unchanged.
    NEB_CHECK_CONDITION(plane >= 0 && plane <= last_plane, NEB_INVALID_PARAM, kScope,
                        L"GetComponentSubsamplingRegion() - plane invalid");
    *width = across;
    *height = down;
    return NEB_OK;
}

// A format that lacks the component is reported as NEB_FILE_PARSE_FAILED.
NEB_ERROR NEBPictureBufferImpl::GetComponentLocation(NEB_COMPONENT component, int32_t* plane, int32_t* position,
                                                     int32_t* size) {
    return PictureFormatsDescription::Instance().FindComponent(m_format, component, plane, position, size)
               ? NEB_OK
               : NEB_FILE_PARSE_FAILED;
}

// ---- plane memory ----------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::GetPlaneMemory(int32_t plane, void** memory) {
    NEB_CHECK_CONDITION(plane >= 0 && plane < GetPlaneCount(), NEB_INVALID_PARAM, kScope,
                        L"GetPlanememory() - Invalid Param");
    NEB_CHECK_CONDITION(memory != nullptr, NEB_INVALID_PARAM, kScope, L"GetPlaneMemory() - Invalid Param");
    // What comes back depends on the memory: an address inside the block for host memory, a cl_mem
    // for OpenCL, and the whole surface or texture for Direct3D, whichever plane was asked for.
    switch (m_memType) {
        case NEBMT_HOST: {
            void* base = nullptr;
            NEB_CHECK_RESULT(GetMemory(NEBMT_HOST, &base), kScope, L"GetPlaneMemory() - GetMemory failed");
            *memory = static_cast<uint8_t*>(base) + GetPlaneOffset(plane);
            break;
        }
        // In both OpenCL cases the handle is given out without an extra reference, so a caller
        // that keeps it longer than the picture's memory must retain it.
        case NEBMT_OPENCL:
            // Several planes in one buffer have no handle of their own.
            if (GetPlaneCount() != 1) return NEB_INVALID_PARAM;
            *memory = m_memory;
            break;
        case NEBMT_IMAGEOPENCL:
            // A plane with no attached image gives null together with NEB_OK, so callers have to
            // check the handle as well as the result.
            if (GetPlaneCount() == 1) {
                *memory = m_memory;
            } else {
                *memory = static_cast<size_t>(plane) < m_planeImages.size() ? m_planeImages[plane] : nullptr;
            }
            break;
#ifndef NEB_BUILD_STORE
        case NEBMT_SURFACEDX9:
#endif
        case NEBMT_SURFACEDX11:
            NEB_CHECK_RESULT(GetMemory(m_memType, memory), kScope, L"GetPlaneMemory() - GetMemory failed");
            break;
        default:
            return NEB_NOT_IMPLEMENTED;
    }
    return NEB_OK;
}

// Makes the picture share an existing OpenCL buffer and takes its own reference; the caller keeps
// his. Size, format and geometry are not changed, so they must already describe the buffer.
NEB_ERROR NEBPictureBufferImpl::AttachBufferMemory(cl_mem buffer) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"AttachBufferMemory() - Invalid Param");
    // A picture without memory takes on the OpenCL buffer kind. One that already has another kind
    // is refused by the next check.
    if (m_memType == NEBMT_UNKNOWN) m_memType = NEBMT_OPENCL;
    NEB_CHECK_CONDITION(m_memType == NEBMT_OPENCL, NEB_WRONG_STATE, kScope, L"DetachPlaneMemory() - Wrong State");
    // Retained before the old one goes, so attaching the held buffer again keeps it alive.
    clRetainMemObject(buffer);
    if (m_memory) clReleaseMemObject(static_cast<cl_mem>(m_memory));
    m_memory = buffer;
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::AttachPlaneMemory(int32_t plane, cl_mem image) {
    NEB_CHECK_CONDITION(plane >= 0 && plane < GetPlaneCount(), NEB_INVALID_PARAM, kScope,
                        L"AttachPlaneMemory() - Invalid Param");
    // A single-plane picture keeps its image in m_memory, so the plane list is open only to
    // formats with two planes or more.
    NEB_CHECK_CONDITION(GetPlaneCount() >= 2, NEB_WRONG_STATE, kScope, L"AttachPlaneMemory() - Wrong State");
    if (m_memType == NEBMT_UNKNOWN) m_memType = NEBMT_IMAGEOPENCL;
    NEB_CHECK_CONDITION(IsOpenCLMemory(m_memType), NEB_WRONG_STATE, kScope, L"AttachPlaneMemory() - Wrong State");
    // Planes may arrive in any order: attaching plane 2 first creates empty slots for 0 and 1.
    if (m_planeImages.size() < static_cast<size_t>(plane) + 1) m_planeImages.resize(plane + 1, nullptr);
    // Retained before the old image is released, so attaching the same image again is fine. A null
    // image just empties the slot.
    if (image) clRetainMemObject(image);
    if (m_planeImages[plane]) clReleaseMemObject(m_planeImages[plane]);
    m_planeImages[plane] = image;
    return NEB_OK;
}

// Hands the picture's reference over to the caller, who must release it. The slot is emptied
// without a release, and FreePicture then skips it.
NEB_ERROR NEBPictureBufferImpl::DetachPlaneMemory(int32_t plane, cl_mem* image) {
    NEB_CHECK_CONDITION(plane >= 0 && plane < GetPlaneCount(), NEB_INVALID_PARAM, kScope,
                        L"DetachPlaneMemory() - Invalid Param");
    NEB_CHECK_CONDITION(image != nullptr, NEB_INVALID_PARAM, kScope, L"DetachPlaneMemory() - Invalid Param");
    NEB_CHECK_CONDITION(GetPlaneCount() >= 2 && IsOpenCLMemory(m_memType), NEB_WRONG_STATE, kScope,
                        L"DetachPlaneMemory() - Wrong State");
    // A list shorter than the planes (memory that came in another way) has an empty entry there.
    if (static_cast<size_t>(plane) < m_planeImages.size()) {
        *image = m_planeImages[plane];
        m_planeImages[plane] = nullptr;
    } else {
        *image = nullptr;
    }
    return NEB_OK;
}

// Moves the caller's references into the picture, which may be a different object from this one.
NEB_ERROR NEBPictureBufferImpl::AttachPlanes(NEBPictureBuffer* picture, const neb_vector<cl_mem>& planes) {
    NEB_CHECK_CONDITION(picture != nullptr, NEB_INVALID_PARAM, kScope, L"AttachPlanes() - Invalid Param");
    for (size_t i = 0; i < planes.size(); ++i) {
        NEB_CHECK_RESULT(picture->AttachPlaneMemory(static_cast<int32_t>(i), planes[i]), kScope,
                         L"AttachPlanes() - AttachPlaneMemory failed");
        // AttachPlaneMemory took its own reference, so the caller's is dropped here. If plane 1 of
        // 3 fails, plane 0 already belongs to the picture, while the caller still owns 1 and 2.
        if (planes[i]) clReleaseMemObject(planes[i]);
    }
    return NEB_OK;
}

}  // namespace neb
