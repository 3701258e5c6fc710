// The resources context's kernel-program operations. The program table and its release belong
// to the context; building programs and making kernels is the work of the process-wide program
// registry, which fills the operations below that answer NEB_NOT_IMPLEMENTED today.
#include "framework/resourcesimpl.h"
#include "platform/error.h"
#include "platform/trace.h"
#include "resourcesimpl_internal.h"

namespace neb {

using resources::kScope;

NEB_ERROR NEBResourcesImpl::ReleaseOpenCLPrograms() {
    if (m_clQueue) {
        NEB_CHECK_OPENCL(clReleaseCommandQueue(m_clQueue), kScope, L"\tclReleaseCommandQueue() failed");
        m_clQueue = nullptr;
    }
    for (auto& entry : m_programs) {
        NEB_CHECK_OPENCL(clReleaseProgram(entry.second), kScope, L"\tclReleaseProgram() failed");
    }
    m_programs.clear();
    if (m_clContext) {
        NEB_CHECK_OPENCL(clReleaseContext(m_clContext), kScope, L"\tclReleaseContext() failed");
        m_clContext = nullptr;
    }
    if (m_clDevice) clReleaseDevice(m_clDevice);
    m_clDevice = nullptr;
    return NEB_OK;
}

OpenCLProgramCache* NEBResourcesImpl::GetOpenCLProgramCache() { return m_programCache; }

NEB_ERROR NEBResourcesImpl::GetOpenCLKernel(const char* /*name*/, int64_t /*programId*/, cl_kernel* /*kernel*/,
                                            int64_t* /*stamp*/) {
    return NEB_NOT_IMPLEMENTED;
}

NEB_ERROR NEBResourcesImpl::GetOpenCLProgram(int64_t /*programId*/, int64_t* /*stamp*/) { return NEB_NOT_IMPLEMENTED; }

NEB_ERROR NEBResourcesImpl::CompileOpenCLPrograms(const wchar_t* /*deviceName*/,
                                                  NEBCompileProgressCallback /*callback*/,
                                                  void* /*callbackContext*/) {
    return NEB_NOT_IMPLEMENTED;
}

// No program is registered yet, so none lacks its binary.
int32_t NEBResourcesImpl::NeedsCompileOpenCLPrograms() { return 0; }

}  // namespace neb
