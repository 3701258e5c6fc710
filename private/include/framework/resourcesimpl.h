#pragma once
// The implementation class of the resources context. Only its image helper is here so far:
// picture buffers and compute planes make their OpenCL images through it.
#include "framework/resources.h"

namespace neb {

class NEBResourcesImpl {
public:
    // clCreateImage over (context, flags, format, desc, hostPtr); a host pointer adds
    // CL_MEM_COPY_HOST_PTR. The table, device, queue and `reserved` are not read. The image
    // (or null) is always written to *image, and the caller owns it.
    static NEB_ERROR CreateCLImage(NEBOpenCLImageFunctions* functions, cl_context context,
                                   cl_device_id device, cl_command_queue queue,
                                   cl_mem_flags flags, const cl_image_format* format,
                                   const cl_image_desc* desc, void* reserved, void* hostPtr,
                                   cl_mem* image);
};

}  // namespace neb
