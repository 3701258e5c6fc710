/*
 * Implements a buffer cache and a resources context for tests, built on whatever OpenCL and
 * Direct3D objects the machine gives. The context makes its devices and its cache in the
 * constructor, and a step that fails leaves null members that the getters turn into error codes.
 * Buffers are constructed with a pointer to the context, come back to the cache through
 * OnBufferRelease, and stay in its list until AllocBuffer reuses them or Clear destroys them. That
 * pointer is why teardown empties the cache before anything else is released.
 */
#include "framework_test_objects.h"

#include "compat_d3d.h"
#include "framework/bufferimpl.h"
#include "framework/picturebufferimpl.h"

using namespace neb;

namespace neb_test {

// ---- TestBufferCache ---------------------------------------------------------------------------

NEB_ERROR TestBufferCache::Clear() {
    // The list is swapped out before any Release, so a buffer that comes back meanwhile lands in
    // the member list and cannot disturb this loop.
    std::vector<NEBBuffer*> kept;
    kept.swap(returned);
    for (NEBBuffer* buffer : kept) {
        buffer->SetReusable(false);
        buffer->Release();
    }
    return NEB_OK;
}

// Both allocation methods construct through here, so failAlloc and the created count apply to them
// too. The count rises before the caller allocates memory, so a buffer whose Alloc then fails is
// still counted.
NEB_ERROR TestBufferCache::CreateBuffer(NEB_BUFFER_TYPE type, NEBBuffer** buffer) {
    if (!buffer) return NEB_INVALID_PARAM;
    if (failAlloc != NEB_OK) return failAlloc;
    NEBBuffer* made = nullptr;
    switch (type) {
        case NEBBT_BUFFER:
            made = new NEBBufferImpl(m_resources);
            break;
        case NEBBT_PICTURE:
            made = new NEBPictureBufferImpl(m_resources);
            break;
        default:
            return NEB_NOT_IMPLEMENTED;
    }
    // This is the reference the caller receives and must release.
    made->Acquire();
    ++created;
    *buffer = made;
    return NEB_OK;
}

// With reuse on, the oldest kept buffer that matches exactly wins: if 64 and 128 byte buffers are
// kept, a request for 128 skips the first and takes the second. A larger buffer never serves a
// smaller request. A reused buffer does not raise the created count.
NEB_ERROR TestBufferCache::AllocBuffer(NEB_MEMORY_TYPE memType, uint32_t size, NEBBuffer** buffer) {
    if (!buffer) return NEB_INVALID_PARAM;
    if (reuse) {
        for (auto it = returned.begin(); it != returned.end(); ++it) {
            NEBBuffer* kept = *it;
            if (kept->GetBufferType() == NEBBT_BUFFER && kept->GetMemoryType() == memType && kept->GetSize() == size) {
                // Erasing invalidates the iterator, which is harmless only because the method
                // returns at once.
                returned.erase(it);
                *buffer = kept;  // the cache's reference goes to the caller
                return NEB_OK;
            }
        }
    }
    // The smart pointer drops the reference if Alloc fails; on success Detach hands it to the
    // caller with the count unchanged.
    NEBRefPtr<NEBBuffer> made;
    NEB_ERROR err = CreateBuffer(NEBBT_BUFFER, &made);
    if (err != NEB_OK) return err;
    err = made->Alloc(memType, size);
    if (err != NEB_OK) return err;
    *buffer = made.Detach();
    return NEB_OK;
}

NEB_ERROR TestBufferCache::AllocPictureBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format, int32_t width,
                                              int32_t height, int32_t hpitch, int32_t vpitch,
                                              NEBPictureBuffer** picture) {
    if (!picture) return NEB_INVALID_PARAM;
    NEBRefPtr<NEBBuffer> made;
    NEB_ERROR err = CreateBuffer(NEBBT_PICTURE, &made);
    if (err != NEB_OK) return err;
    // Two references exist from here on: the one in made ends with this method, the one in face
    // goes to the caller.
    NEBRefPtr<NEBPictureBuffer> face(made);
    err = face->Alloc(memType, format, width, height, hpitch, vpitch);
    if (err != NEB_OK) return err;
    *picture = face.Detach();
    return NEB_OK;
}

// The reference taken here is the one that AllocBuffer later passes on or Clear releases.
NEB_ERROR TestBufferCache::OnBufferRelease(NEBBuffer* buffer) {
    buffer->Acquire();
    returned.push_back(buffer);
    return NEB_OK;
}

// ---- TestResources -----------------------------------------------------------------------------

TestResources::TestResources() : m_cache(new TestBufferCache(this)) {
    // Held until the destructor's Release; the pointers GetBufferCache gives out count separately.
    m_cache->Acquire();
    // The device is asked for only if a platform was found. On failure nothing is thrown: the
    // members stay null and Ready answers false.
    if (clGetPlatformIDs(1, &m_platform, nullptr) == CL_SUCCESS &&
        clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, 1, &m_device, nullptr) == CL_SUCCESS) {
        // The property list is name and value pairs closed by a zero.
        const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                    reinterpret_cast<cl_context_properties>(m_platform), 0};
        cl_int status = CL_SUCCESS;
        m_context = clCreateContext(properties, 1, &m_device, nullptr, nullptr, &status);
        if (m_context) m_queue = clCreateCommandQueue(m_context, m_device, 0, &status);
    }
    // Extension functions are looked up per platform, so the lookups below need a platform. A
    // function that the platform lacks comes back null.
    const auto fetch = [this](const char* name) { return clGetExtensionFunctionAddressForPlatform(m_platform, name); };
    if (m_platform) {
        m_dx11Functions.clCreateFromD3D11Texture2DKHR =
            reinterpret_cast<clCreateFromD3D11Texture2DKHR_fn>(fetch("clCreateFromD3D11Texture2DKHR"));
        m_dx11Functions.clEnqueueAcquireD3D11ObjectsKHR =
            reinterpret_cast<clEnqueueAcquireD3D11ObjectsKHR_fn>(fetch("clEnqueueAcquireD3D11ObjectsKHR"));
        m_dx11Functions.clEnqueueReleaseD3D11ObjectsKHR =
            reinterpret_cast<clEnqueueReleaseD3D11ObjectsKHR_fn>(fetch("clEnqueueReleaseD3D11ObjectsKHR"));
        m_dx11Functions.clGetPlaneFromImageZRV =
            reinterpret_cast<clGetPlaneFromImageZRV_fn>(fetch("clGetPlaneFromImageZRV"));
        // One missing function is enough to leave the whole set marked as not loaded.
        m_dx11Functions.loaded = m_dx11Functions.clCreateFromD3D11Texture2DKHR &&
                                 m_dx11Functions.clEnqueueAcquireD3D11ObjectsKHR &&
                                 m_dx11Functions.clEnqueueReleaseD3D11ObjectsKHR &&
                                 m_dx11Functions.clGetPlaneFromImageZRV;
        m_dx9Functions.clCreateFromDX9MediaSurfaceKHR =
            reinterpret_cast<clCreateFromDX9MediaSurfaceKHR_fn>(fetch("clCreateFromDX9MediaSurfaceKHR"));
        m_dx9Functions.clEnqueueAcquireDX9MediaSurfacesKHR =
            reinterpret_cast<clEnqueueAcquireDX9MediaSurfacesKHR_fn>(fetch("clEnqueueAcquireDX9MediaSurfacesKHR"));
        m_dx9Functions.clEnqueueReleaseDX9MediaSurfacesKHR =
            reinterpret_cast<clEnqueueReleaseDX9MediaSurfacesKHR_fn>(fetch("clEnqueueReleaseDX9MediaSurfacesKHR"));
        m_dx9Functions.loaded = m_dx9Functions.clCreateFromDX9MediaSurfaceKHR &&
                                m_dx9Functions.clEnqueueAcquireDX9MediaSurfacesKHR &&
                                m_dx9Functions.clEnqueueReleaseDX9MediaSurfacesKHR;
        m_imageFunctions.clConvertImageZRV = reinterpret_cast<clConvertImageZRV_fn>(fetch("clConvertImageZRV"));
        m_imageFunctions.clCreateBufferFromImageZRV =
            reinterpret_cast<clCreateBufferFromImageZRV_fn>(fetch("clCreateBufferFromImageZRV"));
        m_imageFunctions.enabled = true;
    }
    // The result is not checked here: after a failure m_dx11 stays null and GetDX11 answers
    // NEB_NOT_INITIALIZED.
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &m_dx11, nullptr,
                      nullptr);
    IDirect3D9Ex* d3d = nullptr;
    if (Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d) == S_OK) {
        D3DPRESENT_PARAMETERS parameters{};
        parameters.BackBufferWidth = parameters.BackBufferHeight = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        parameters.Windowed = TRUE;
        IDirect3DDevice9Ex* device = nullptr;
        if (d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                &parameters, nullptr, &device) == S_OK) {
            m_dx9 = device;
        }
        // The device keeps its own reference to the Direct3D object, so this one can go at once.
        d3d->Release();
    }
}

TestResources::~TestResources() {
    // Buffers in the cache point at this context: they go first.
    Terminate();
    // The constructor's reference ends here, after the buffers are gone and before the devices are
    // released. The null checks below cover objects the constructor could not make.
    m_cache->Release();
    if (m_queue) clReleaseCommandQueue(m_queue);
    if (m_context) clReleaseContext(m_context);
    if (m_dx9) m_dx9->Release();
    if (m_dx11) m_dx11->Release();
}

// Only the cache is emptied; the devices stay usable. A test may call this early, since the
// destructor's second call then finds an empty list.
NEB_ERROR TestResources::Terminate() { return m_cache->Clear(); }

NEBRefPtr<NEBBufferCache> TestResources::GetBufferCache() {
    if (noCache) return nullptr;
    return NEBRefPtr<NEBBufferCache>(m_cache);
}

// The injected code is returned before the parameter check, so it wins even over a null pointer.
// Without a context the caller gets null and NEB_OPENCL_FAILED. No reference is added, so the
// caller must not release the context.
NEB_ERROR TestResources::GetOpenCL(cl_context* context) {
    if (failGetOpenCL != NEB_OK) return failGetOpenCL;
    if (!context) return NEB_INVALID_PARAM;
    *context = m_context;
    return m_context ? NEB_OK : NEB_OPENCL_FAILED;
}

// The queue is lent in the same way and still belongs to this object.
NEB_ERROR TestResources::GetOpenCLCommandQueue(cl_command_queue* queue) {
    if (failGetOpenCLCommandQueue != NEB_OK) return failGetOpenCLCommandQueue;
    if (!queue) return NEB_INVALID_PARAM;
    *queue = m_queue;
    return m_queue ? NEB_OK : NEB_OPENCL_FAILED;
}

NEB_ERROR TestResources::GetOpenCLDevice(cl_device_id* device) {
    if (failGetOpenCLDevice != NEB_OK) return failGetOpenCLDevice;
    if (!device) return NEB_INVALID_PARAM;
    *device = m_device;
    return m_device ? NEB_OK : NEB_OPENCL_FAILED;
}

NEB_ERROR TestResources::GetDX9(IDirect3DDevice9** device) {
    if (failGetDX9 != NEB_OK) return failGetDX9;
    if (!device) return NEB_INVALID_PARAM;
    // Without a device the caller's pointer is left as it was, unlike in the OpenCL getters, which
    // write null.
    if (!m_dx9) return NEB_NOT_INITIALIZED;
    // One new reference for the caller, as the real context gives it.
    m_dx9->AddRef();
    *device = m_dx9;
    return NEB_OK;
}

NEB_ERROR TestResources::GetDX11(ID3D11Device** device) {
    if (failGetDX11 != NEB_OK) return failGetDX11;
    if (!device) return NEB_INVALID_PARAM;
    // Tested before m_dx11, so this case works on a machine without a Direct3D 11 device too.
    if (nullDX11) {
        *device = nullptr;
        return NEB_OK;
    }
    if (!m_dx11) return NEB_NOT_INITIALIZED;
    m_dx11->AddRef();
    *device = m_dx11;
    return NEB_OK;
}

NEB_ERROR TestResources::LockOpenCL() { return m_openclLock.Lock(0xFFFFFFFF) ? NEB_OK : NEB_FAIL; }
NEB_ERROR TestResources::UnlockOpenCL() { return m_openclLock.Unlock() ? NEB_OK : NEB_FAIL; }
NEB_ERROR TestResources::LockDX9() { return m_dx9Lock.Lock(0xFFFFFFFF) ? NEB_OK : NEB_FAIL; }
NEB_ERROR TestResources::UnlockDX9() { return m_dx9Lock.Unlock() ? NEB_OK : NEB_FAIL; }
NEB_ERROR TestResources::LockDX11() {
    // Counted before the wait, so a caller still blocked on the lock is included.
    ++dx11Locks;
    return m_dx11Lock.Lock(0xFFFFFFFF) ? NEB_OK : NEB_FAIL;
}
NEB_ERROR TestResources::UnlockDX11() {
    // Counted even if the unlock fails. Two locks and one unlock leave a difference of 1, meaning
    // that the lock is still held once.
    ++dx11Unlocks;
    return m_dx11Lock.Unlock() ? NEB_OK : NEB_FAIL;
}

}  // namespace neb_test
