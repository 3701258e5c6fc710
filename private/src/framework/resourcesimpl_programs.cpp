// The release of the resources context's OpenCL objects and program table. Building programs
// and making kernels is the work of the process-wide program registry (kernelprogramregistry.cpp).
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
    // Each program leaves the table as it is released, so that a call after a failed one never
    // releases a program twice.
    while (!m_programs.empty()) {
        NEB_CHECK_OPENCL(clReleaseProgram(m_programs.begin()->second), kScope, L"\tclReleaseProgram() failed");
        m_programs.erase(m_programs.begin());
    }
    if (m_clContext) {
        NEB_CHECK_OPENCL(clReleaseContext(m_clContext), kScope, L"\tclReleaseContext() failed");
        m_clContext = nullptr;
    }
    if (m_clDevice) clReleaseDevice(m_clDevice);
    m_clDevice = nullptr;
    return NEB_OK;
}

OpenCLProgramCache* NEBResourcesImpl::GetOpenCLProgramCache() { return m_programCache; }

}  // namespace neb
