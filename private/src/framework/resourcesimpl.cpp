// The resources context's image helper.
#include "framework/resourcesimpl.h"

#include "platform/trace.h"

namespace neb {

NEB_ERROR NEBResourcesImpl::CreateCLImage(NEBOpenCLImageFunctions* /*functions*/, cl_context context,
                                          cl_device_id /*device*/, cl_command_queue /*queue*/,
                                          cl_mem_flags flags, const cl_image_format* format,
                                          const cl_image_desc* desc, void* /*reserved*/, void* hostPtr,
                                          cl_mem* image) {
    NEB_CHECK_CONDITION(image != nullptr, NEB_INVALID_PARAM, L"NEBResourcesImpl",
                        L"CreateCLImage() - Invalid Param");
    if (hostPtr != nullptr) flags |= CL_MEM_COPY_HOST_PTR;
    cl_int status = CL_SUCCESS;
    *image = clCreateImage(context, flags, format, desc, hostPtr, &status);
    if (status != CL_SUCCESS) {
        nebGatedAssert("exp_res==0", __FILE__, __LINE__);
        nebTrace(0, L"NEBResourcesImpl", L"OpenCL Failed: err=%d", static_cast<int>(status));
        nebTrace(0, L"NEBResourcesImpl", L"\tCreateCLImage() failed on clCreateImage: err=%d",
                 static_cast<int>(status));
        nebTrace(0, L"NEBResourcesImpl", L"%hs %d", __FILE__, __LINE__);
        return NEB_OPENCL_FAILED;
    }
    return NEB_OK;
}

}  // namespace neb
