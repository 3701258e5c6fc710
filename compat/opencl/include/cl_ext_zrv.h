#pragma once
// The GPU vendor's own OpenCL names: its image extension functions, fetched per platform with
// clGetExtensionFunctionAddressForPlatform, and the context property and device query its
// runtime adds. The Khronos headers declare everything else (including the Direct3D sharing
// extensions, see cl_d3d_sharing.h).
#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Context property: 1 makes a context list every device the vendor's compiler can build for,
// installed or not (an offline device is known by its CL_DEVICE_NAME).
#define CL_CONTEXT_OFFLINE_DEVICES_ZRV 0x403F

// Device query (cl_uint): whether the device can run the video-processing kernels.
// CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV refuses the device; a runtime that does not know the
// query fails it, which refuses the device too.
#define CL_DEVICE_VIDEO_PROCESSING_ZRV 0x21001
#define CL_VIDEO_PROCESSING_UNSUPPORTED_ZRV 0x21002
#define CL_VIDEO_PROCESSING_SUPPORTED_ZRV 0x21003

// One plane of a multi-plane image (an NV12 image shared from Direct3D 11: plane 0 the luma,
// plane 1 the interleaved chroma), over the same memory. The caller releases the result.
typedef cl_mem(CL_API_CALL* clGetPlaneFromImageZRV_fn)(cl_context context, cl_mem image, cl_uint plane,
                                                       cl_int* errcode_ret);

// A view of the image's memory in another channel order or data type. The width follows the
// element size (a 32-bit view of an 8-bit plane holds four pixels per texel); the row pitch
// and height stay. The caller releases the result.
typedef cl_mem(CL_API_CALL* clConvertImageZRV_fn)(cl_context context, cl_mem image,
                                                  const cl_image_format* image_format, cl_int* errcode_ret);

// The image's memory as a linear buffer, rows at the image's row pitch. The caller releases it.
typedef cl_mem(CL_API_CALL* clCreateBufferFromImageZRV_fn)(cl_context context, cl_mem image,
                                                           cl_int* errcode_ret);

#ifdef __cplusplus
}
#endif
