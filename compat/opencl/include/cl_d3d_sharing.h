#pragma once
// The Direct3D 11 and DX9 media sharing extensions of OpenCL, declared by the Khronos headers,
// over the Direct3D stand-ins. Include this instead of <CL/cl_d3d11.h> and
// <CL/cl_dx9_media_sharing.h>: it supplies what those headers expect of a Windows build.
#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>

// Resource kinds the Khronos header names in declarations the product never calls.
struct ID3D11Buffer;
struct ID3D11Texture3D;

#include <CL/cl_d3d11.h>
#include <CL/cl_dx9_media_sharing.h>

// The Khronos header declares the surface record of clCreateFromDX9MediaSurfaceKHR for
// Windows builds only.
typedef struct _cl_dx9_surface_info_khr {
    IDirect3DSurface9* resource;
    HANDLE shared_handle;
} cl_dx9_surface_info_khr;
