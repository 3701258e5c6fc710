// The OpenCL compute kernel: argument records, launch geometry, rebuilds when the program's
// stamp changes, execution on the device's queue and the optional GPU-time report.
#include "compute/computekernelimpl.h"

#include <cstring>

#include "platform/stringconv.h"
#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

const wchar_t kScope[] = L"NEBCKernelImplOCL";

}  // namespace

// The first build is only an attempt: its result is dropped because a constructor cannot return
// it, and Execute() tries again. The metric name is the kernel name with a dot in front, so
// "scale" is reported as ".scale".
NEBCKernelImplOCL::NEBCKernelImplOCL(NEBCDevice* device, NEBResources* resources, const char* name,
                                     int64_t programId)
    : m_pDevice(device), m_pResources(resources), m_name(name), m_programId(programId) {
    m_wideName = neb_from_utf8_to_unicode(m_name);
    m_metricName = L".";
    m_metricName += m_wideName;
    (void)rebuildKernelIfNeeded();
}

NEBCKernelImplOCL::~NEBCKernelImplOCL() {
    if (m_hKernel) clReleaseKernel(m_hKernel);
}

// Brings m_hKernel into step with the program. The program's current stamp is compared with the
// one kept from the last successful build; a match with a live kernel ends the work early.
// Otherwise the old kernel is released and a new one requested by name. Callers must not keep a
// cl_kernel across this call, since the handle may be released here.
NEB_ERROR NEBCKernelImplOCL::rebuildKernelIfNeeded() {
    int64_t stamp = 0;
    const NEB_ERROR err = m_pResources->GetOpenCLProgram(m_programId, &stamp);
    if (err != NEB_OK) return err;
    if (stamp == m_stamp && m_hKernel) return NEB_OK;
    if (m_hKernel) clReleaseKernel(m_hKernel);
    // Cleared before the request, so that a failure leaves a null handle rather than a released
    // one that the destructor would release again.
    m_hKernel = nullptr;
    // The stamp is kept only with a kernel, so that a kernel that could not be made is asked
    // for again at the next use.
    int64_t kernelStamp = -1;
    const NEB_ERROR made = m_pResources->GetOpenCLKernel(m_name.c_str(), m_programId, &m_hKernel, &kernelStamp);
    NEB_CHECK_CONDITION(made == NEB_OK && m_hKernel != nullptr, NEB_INVALID_PARAM, kScope,
                        L"rebuildKernelIfNeeded():GetOpenCLKernel failes");
    // The stamp stored is the one delivered with the kernel, not the one read at the top, so it
    // describes the program this kernel came from.
    m_stamp = kernelStamp;
    return NEB_OK;
}

// Lends the current handle without adding a reference. It does not build anything: a caller that
// needs an up-to-date kernel runs rebuildKernelIfNeeded() first, as GetCompileWorkgroupSize()
// does.
NEB_ERROR NEBCKernelImplOCL::GetNative(cl_kernel* kernel) {
    NEB_CHECK_CONDITION(kernel != nullptr, NEB_INVALID_PARAM, kScope, L"GetNative() invalid param: kernel==NULL");
    NEB_CHECK_CONDITION(m_hKernel != nullptr, NEB_NOT_ALLOCATED, kScope, L"GetNative() m_hKernel==NULL");
    *kernel = m_hKernel;
    return NEB_OK;
}

// A null counter turns reporting off. The metric is registered only if profiling is enabled at
// this moment, while values are added later from EnqueueProfiled().
NEB_ERROR NEBCKernelImplOCL::SetPerformanceCounter(NEBPerformanceCounter* counter) {
    m_pCounter = counter;
    if (m_pCounter && m_pDevice->IsProfilingEnabled()) m_pCounter->AddMetric(m_metricName.c_str());
    return NEB_OK;
}

// ---- arguments ---------------------------------------------------------------------------------

NEB_ERROR NEBCKernelImplOCL::SetArgBlob(uint32_t index, size_t size, const void* data) {
    if (data == nullptr) return NEB_INVALID_PARAM;
    // Bounds the index before the resize below, which would otherwise grow the vector to whatever
    // index was passed.
    NEB_CHECK_CONDITION(index < kMaxArguments, NEB_INVALID_PARAM, kScope,
                        L"SetArgBlob(index=%u) invalid param: index too large", index);
    Argument argument;
    argument.size = size;
    // The comparison is strict: a value exactly as large as the inline array goes to the heap.
    // Either way the bytes are copied, so the caller's data may go away after the call.
    if (size < sizeof(argument.inlineValue)) {
        std::memcpy(argument.inlineValue, data, size);
    } else {
        argument.heapValue.reset(new uint8_t[size]);
        std::memcpy(argument.heapValue.get(), data, size);
    }
    // Arguments may be set in any order. Setting index 3 first makes four records, with 0 to 2
    // left at their defaults, and Execute() passes all four to OpenCL.
    if (m_arguments.size() <= index) m_arguments.resize(static_cast<size_t>(index) + 1);
    m_arguments[index] = std::move(argument);
    return NEB_OK;
}

NEB_ERROR NEBCKernelImplOCL::SetArgInt32(uint32_t index, int32_t value) {
    return SetArgBlob(index, sizeof(value), &value);
}

NEB_ERROR NEBCKernelImplOCL::SetArgInt64(uint32_t index, int64_t value) {
    return SetArgBlob(index, sizeof(value), &value);
}

NEB_ERROR NEBCKernelImplOCL::SetArgFloat(uint32_t index, float value) {
    return SetArgBlob(index, sizeof(value), &value);
}

// Shared path for buffers and planes. The object is kept in m_heldMemory and its cl_mem is then
// recorded as an ordinary blob. The blob holds just the handle's value, so the held reference is
// what keeps the object alive until Execute() uses it.
template <class Memory>
NEB_ERROR NEBCKernelImplOCL::SetArgMemory(const wchar_t* operation, const wchar_t* kind, uint32_t index,
                                          Memory* object) {
    NEB_CHECK_CONDITION(object != nullptr, NEB_INVALID_PARAM, kScope, L"%s(index=%d) invalid param: %s==NULL",
                        operation, index, kind);
    NEB_CHECK_CONDITION(index < kMaxArguments, NEB_INVALID_PARAM, kScope,
                        L"%s(index=%u) invalid param: index too large", operation, index);
    m_heldMemory[index] = NEBRefPtr<NEBInterface>(static_cast<NEBInterface*>(object));
    const cl_mem memory = static_cast<cl_mem>(object->GetNative());
    NEB_CHECK_CONDITION(memory != nullptr, NEB_INVALID_PARAM, kScope, L"%s(index=%d) GetNative() returned NULL",
                        operation, index);
    // OpenCL takes a memory argument as a pointer to the handle, hence the address of the local
    // variable and the size of a cl_mem; SetArgBlob() copies the handle out before the local goes.
    return SetArgBlob(index, sizeof(memory), &memory);
}

NEB_ERROR NEBCKernelImplOCL::SetArgBuffer(uint32_t index, NEBCBuffer* buffer) {
    return SetArgMemory(L"SetArgBuffer", L"buffer", index, buffer);
}

NEB_ERROR NEBCKernelImplOCL::SetArgPlane(uint32_t index, NEBCPlane* plane) {
    return SetArgMemory(L"SetArgPlane", L"plane", index, plane);
}

// ---- geometry ----------------------------------------------------------------------------------

NEB_ERROR NEBCKernelImplOCL::SetExecutionSettings(uint32_t dimensions, const size_t* offsets,
                                                  const size_t* globalSizes, const size_t* localSizes) {
    // Stored unchecked, even above 3; Execute() is where a bad count is refused. The loop fills
    // three entries whatever the count, so values from an earlier, larger launch do not linger.
    // With 2 dimensions, entry 2 becomes 0 in each array.
    m_dimensions = dimensions;
    for (uint32_t i = 0; i < 3; ++i) {
        const bool given = i < dimensions;
        m_offsets[i] = given && offsets ? offsets[i] : 0;
        m_globalSizes[i] = given && globalSizes ? globalSizes[i] : 0;
        m_localSizes[i] = given && localSizes ? localSizes[i] : 0;
    }
    return NEB_OK;
}

// Answers the work-group size fixed in the kernel source, which OpenCL gives as three zeros when
// the source names none. The first successful query is cached and later calls return the copy.
NEB_ERROR NEBCKernelImplOCL::GetCompileWorkgroupSize(size_t sizes[3]) {
    NEB_CHECK_CONDITION(sizes != nullptr, NEB_INVALID_PARAM, kScope,
                        L"GetCompileWorkgroupSize() invalid param: sizes==NULL");
    if (m_compileSizesCached) {
        std::memcpy(sizes, m_compileSizes, sizeof(m_compileSizes));
        return NEB_OK;
    }
    NEB_CHECK_RESULT(rebuildKernelIfNeeded(), kScope, L"GetCompileWorkgroupSize() - RebuildKernelIfNeeded");
    cl_kernel kernel = nullptr;
    NEB_CHECK_RESULT(GetNative(&kernel), kScope, L"GetKernelWorkGroupInfo - pKernel->GetNative Failed");
    cl_device_id device = nullptr;
    NEB_CHECK_RESULT(m_pDevice->GetNativeDevice(&device), kScope,
                     L"GetKernelWorkGroupInfo - pDevice->GetNativeDevice Failed");
    size_t answer[3] = {};
    NEB_CHECK_OPENCL(
        clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_COMPILE_WORK_GROUP_SIZE, sizeof(answer), answer, nullptr),
        kScope, L"\tGetKernelWorkGroupInfo - clGetKernelWorkGroupInfo Failed");
    // The caller's array and the cache are written only after the query has succeeded, so a
    // failure changes neither.
    std::memcpy(sizes, answer, sizeof(answer));
    std::memcpy(m_compileSizes, answer, sizeof(answer));
    m_compileSizesCached = true;
    return NEB_OK;
}

// ---- execution ---------------------------------------------------------------------------------

NEB_ERROR NEBCKernelImplOCL::Execute() {
    const NEB_ERROR rebuilt = rebuildKernelIfNeeded();
    if (rebuilt != NEB_OK && rebuilt != NEB_REPEAT) {
        nebTrace(0, kScope, L"Execute() rebuildKernelIfNeeded() failed with error %d", static_cast<int>(rebuilt));
        return rebuilt;
    }
    // Arguments belong to the cl_kernel object, and a rebuild yields a fresh one with none set.
    // Applying the whole list at each launch makes them survive the rebuild.
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const Argument& argument = m_arguments[i];
        NEB_CHECK_OPENCL(clSetKernelArg(m_hKernel, static_cast<cl_uint>(i), argument.size,
                                        argument.size ? argument.Value() : nullptr),
                         kScope, L"\tSetArgBlob(index=%d) clSetKernelArg() failed", static_cast<int>(i));
    }
    cl_command_queue queue = nullptr;
    (void)m_pDevice->GetNativeQueue(&queue);
    // A zero first local size means the caller gave none, and null lets OpenCL choose the
    // work-group size. Local sizes of {0, 8} therefore count as not given.
    const size_t* localSizes = m_localSizes[0] != 0 ? m_localSizes : nullptr;
    // This starting value is what gets reported when the dimension count is out of range and
    // nothing is enqueued.
    cl_int status = CL_INVALID_WORK_DIMENSION;
    // Only three sizes of each kind are kept: other dimension counts are refused here rather
    // than letting the runtime read past them.
    if (m_dimensions >= 1 && m_dimensions <= 3) {
        if (m_pDevice->IsProfilingEnabled()) {
            status = EnqueueProfiled(queue, localSizes);
        } else {
            status = clEnqueueNDRangeKernel(queue, m_hKernel, m_dimensions, m_offsets, m_globalSizes, localSizes, 0,
                                            nullptr, nullptr);
        }
    }
    NEB_CHECK_OPENCL(status, kScope, L"\tExecute() clEnqueueNDRangeKernel() failed");
    return NEB_OK;
}

// Enqueues with an event, waits for it and reports the kernel's run time. OpenCL gives these times
// in nanoseconds, so a start of 1000 and an end of 5000 add 4000 to the metric. The wait happens
// even if no counter is set.
cl_int NEBCKernelImplOCL::EnqueueProfiled(cl_command_queue queue, const size_t* localSizes) {
    cl_event event = nullptr;
    const cl_int status = clEnqueueNDRangeKernel(queue, m_hKernel, m_dimensions, m_offsets, m_globalSizes,
                                                 localSizes, 0, nullptr, &event);
    // A failed enqueue gives no event, so there is nothing to wait for or release; the status goes
    // back to Execute(), which reports it.
    if (event == nullptr) return status;
    clWaitForEvents(1, &event);
    cl_ulong start = 0;
    cl_ulong end = 0;
    // A time is reported only when both ends of it could be read.
    const bool timed =
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr) == CL_SUCCESS &&
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr) == CL_SUCCESS;
    clReleaseEvent(event);
    if (timed && m_pCounter) m_pCounter->AddValue(m_metricName.c_str(), static_cast<int64_t>(end - start));
    return status;
}

}  // namespace compute
}  // namespace neb
