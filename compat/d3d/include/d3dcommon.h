#pragma once
// Stand-in for the types Direct3D 10 and 11 share: driver types and feature levels.
#include <windows.h>

typedef enum D3D_DRIVER_TYPE {
    D3D_DRIVER_TYPE_UNKNOWN = 0,    // the adapter passed in decides
    D3D_DRIVER_TYPE_HARDWARE = 1,   // the first adapter of the list
    D3D_DRIVER_TYPE_REFERENCE = 2,  // a software device
    D3D_DRIVER_TYPE_WARP = 5,       // a software device
} D3D_DRIVER_TYPE;

// Fixed underlying type: callers may pass levels this stand-in does not name.
typedef enum D3D_FEATURE_LEVEL : UINT {
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
} D3D_FEATURE_LEVEL;
