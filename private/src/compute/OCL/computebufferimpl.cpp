// The OpenCL compute buffer and its hand-back to the memory factory's pool.
#include "compute/computebufferimpl.h"

#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

// Wraps one OpenCL memory object, either created here for a memory factory or passed in by a
// caller, and moves data in and out through the device's command queue. Construction can end
// without memory; each copy and fill then returns NEB_NOT_ALLOCATED once its parameter checks have
// passed. When the last reference goes, a factory-made buffer is offered to its factory for reuse,
// while a wrapped one is deleted.
const wchar_t kScope[] = L"NEBCBufferImplOCL";

}  // namespace

NEBCBufferImplOCL::NEBCBufferImplOCL(NEBCDevice* device, NEBCMemoryFactory* factory,
                                     std::shared_ptr<NEBCFactoryLife> life, uint32_t size, const void* hostData)
    : m_pDevice(device), m_bCached(true), m_pFactory(factory), m_factoryLife(std::move(life)) {
    cl_context context = nullptr;
    if (m_pDevice == nullptr || m_pDevice->GetNativeContext(&context) != NEB_OK || context == nullptr) return;
    cl_mem_flags flags = CL_MEM_READ_WRITE;
    // OpenCL copies the bytes during creation, so hostData must hold `size` bytes but need not
    // outlive this constructor.
    if (hostData != nullptr) flags |= CL_MEM_COPY_HOST_PTR;
    // A refusal is not reported here: the buffer then has no memory and its operations say so.
    cl_int status = CL_SUCCESS;
    m_hBuffer = clCreateBuffer(context, flags, size, const_cast<void*>(hostData), &status);
    if (status != CL_SUCCESS) m_hBuffer = nullptr;
}

// Takes its own reference on the caller's memory object, balanced by the destructor. With no
// factory and m_bCached false, Release deletes this wrapper instead of pooling it.
NEBCBufferImplOCL::NEBCBufferImplOCL(NEBCDevice* device, cl_mem buffer)
    : m_pDevice(device), m_hBuffer(buffer), m_bCached(false), m_pFactory(nullptr) {
    if (m_hBuffer) clRetainMemObject(m_hBuffer);
}

NEBCBufferImplOCL::~NEBCBufferImplOCL() {
    if (m_hBuffer) clReleaseMemObject(m_hBuffer);
}

int32_t NEBCBufferImplOCL::Release() {
    const int32_t count = neb_atomic_dec(&m_refCount);
    if (count != 0) return count;
    // A buffer whose creation failed has no m_hBuffer and is deleted, so it never enters the pool.
    if (m_bCached && m_hBuffer && m_pFactory && m_factoryLife) {
        // The shared life record holds the lock, so it can be taken even after the factory has
        // gone. Holding it across the hand-back keeps `alive` from changing under that lock
        // midway.
        NEBLock lock(&m_factoryLife->lock, 0xFFFFFFFF);
        if (m_factoryLife->alive) {
            NEBPropertyStorageImpl::Clear();
            // A refusal means the pool already holds this buffer: the release that got here gave
            // back the pool's own reference, which is restored so the pool keeps a live buffer.
            if (m_pFactory->OnBufferRelease(this) != NEB_OK) Acquire();
            return 0;
        }
    }
    // Reached only after the lock's scope has closed: deleting drops m_factoryLife, which may be
    // the last owner of that lock.
    delete this;
    return 0;
}

NEB_ERROR NEBCBufferImplOCL::QueryInterface(NEBIID iid, void** out) {
    return NEBPropertyStorageImpl_T::QueryInterface(iid, out);
}

cl_command_queue NEBCBufferImplOCL::Queue() {
    cl_command_queue queue = nullptr;
    // Without a device the queue stays null, which OpenCL refuses, so the caller's status check
    // reports it.
    if (m_pDevice) m_pDevice->GetNativeQueue(&queue);
    return queue;
}

uint32_t NEBCBufferImplOCL::GetSize() {
    if (!m_hBuffer) return 0;
    size_t size = 0;
    if (clGetMemObjectInfo(m_hBuffer, CL_MEM_SIZE, sizeof(size), &size, nullptr) != CL_SUCCESS) return 0;
    return static_cast<uint32_t>(size);
}

NEB_ERROR NEBCBufferImplOCL::CopyTo(NEBCBuffer* dest) {
    NEB_CHECK_CONDITION(dest != nullptr, NEB_INVALID_PARAM, kScope, L"CopyTo() invalid param: pDst == NULL");
    const uint32_t size = GetSize();
    // Sizes are compared before memory, so an empty source and a 64-byte destination give
    // NEB_INVALID_PARAM, not NEB_NOT_ALLOCATED.
    NEB_CHECK_CONDITION(dest->GetSize() == size, NEB_INVALID_PARAM, kScope,
                        L"CopyTo() invalid size: buffers have different sizes");
    NEB_CHECK_CONDITION(m_hBuffer != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyTo() m_hBuffer==NULL");
    cl_mem target = static_cast<cl_mem>(dest->GetNative());
    // Only queued: NEB_OK does not mean the bytes have arrived.
    NEB_CHECK_OPENCL(clEnqueueCopyBuffer(Queue(), m_hBuffer, target, 0, 0, size, 0, nullptr, nullptr), kScope,
                     L"\tCopyTo() clEnqueueCopyBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBCBufferImplOCL::CopyToSystemMemory(uint32_t size, uint32_t offset, void* data, bool sync) {
    NEB_CHECK_CONDITION(data != nullptr, NEB_INVALID_PARAM, kScope, L"CopyToSystemMemory() invalid param: data==NULL");
    NEB_CHECK_CONDITION(m_hBuffer != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyToSystemMemory() m_hBuffer==NULL");
    // With `sync` false the call may return before the read is done, and no event is kept, so
    // `data` must stay valid until the queue has finished.
    NEB_CHECK_OPENCL(clEnqueueReadBuffer(Queue(), m_hBuffer, sync ? CL_TRUE : CL_FALSE, offset, size, data, 0,
                                         nullptr, nullptr),
                     kScope, L"\tCopyToSystemMemory() clEnqueueReadBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBCBufferImplOCL::CopyFromSystemMemory(uint32_t size, const void* data, bool sync) {
    NEB_CHECK_CONDITION(data != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CopyFromSystemMemory() invalid param: data==NULL");
    NEB_CHECK_CONDITION(size >= GetSize(), NEB_INVALID_PARAM, kScope,
                        L"CopyFromSystemMemory() invalid param: dataSize too small");
    NEB_CHECK_CONDITION(m_hBuffer != nullptr, NEB_NOT_ALLOCATED, kScope, L"CopyFromSystemMemory() m_hBuffer==NULL");
    NEB_CHECK_OPENCL(clEnqueueWriteBuffer(Queue(), m_hBuffer, sync ? CL_TRUE : CL_FALSE, 0, size, data, 0, nullptr,
                                          nullptr),
                     kScope, L"\tCopyFromSystemMemory() clEnqueueWriteBuffer() failed");
    return NEB_OK;
}

NEB_ERROR NEBCBufferImplOCL::Fill(const void* pattern, uint32_t patternSize, uint32_t offset, uint32_t size) {
    NEB_CHECK_CONDITION(pattern != nullptr, NEB_INVALID_PARAM, kScope, L"Fill() invalid param: pattern==NULL");
    NEB_CHECK_CONDITION(m_hBuffer != nullptr, NEB_NOT_ALLOCATED, kScope, L"Fill() m_hBuffer==NULL");
    // Zero stands for the whole buffer: with offset 0, a 1024-byte buffer gets all 1024 bytes
    // filled.
    if (size == 0) size = GetSize();
    // OpenCL wants offset and size to be multiples of patternSize: a 4-byte pattern over 10 bytes
    // fails. The pattern itself may be reused once the call returns.
    NEB_CHECK_OPENCL(clEnqueueFillBuffer(Queue(), m_hBuffer, pattern, patternSize, offset, size, 0, nullptr, nullptr),
                     kScope, L"\tFill() clEnqueueFillBuffer() failed");
    return NEB_OK;
}

// The handle comes without an added reference, so it is good only while this buffer holds it.
void* NEBCBufferImplOCL::GetNative() {
    if (!m_hBuffer) nebTrace(0, kScope, L"GetNative() m_hBuffer==NULL");
    return m_hBuffer;
}

}  // namespace compute
}  // namespace neb
