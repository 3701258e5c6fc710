#pragma once
// The functions of the GPU vendor's display library ("ubxqrbxx.dll", else "ubxqrbxy.dll") that the
// encoder binds by name: one declaration of each function's type, shared by the encoder's client,
// which calls them through these pointer types, and the library's stand-in, which defines them
// with exactly these types. A call through a pointer of another type is undefined, and the
// sanitizers' function-type check stops at it.
//
// The records the functions take are passed as untyped addresses: their layouts belong to the
// library, and each side reads them by its own offsets.
#include <cstdint>

// A display's identifier as the library's display record gives it, passed by value.
struct QRB_DISPLAY_ID {
    uint8_t bytes[16];
};

// The allocation callback the library allocates its display records with.
typedef void* (*QRB_ALLOC_FN)(int32_t size);

typedef int32_t (*QRB_MAIN_CONTROL_CREATE_FN)(QRB_ALLOC_FN alloc, int32_t flags);
typedef int32_t (*QRB_MAIN_CONTROL_DESTROY_FN)();
typedef int32_t (*QRB_ADAPTER_COUNT_FN)(int32_t* count);
typedef int32_t (*QRB_ADAPTER_INFO_FN)(void* records, int32_t bytes);
typedef int32_t (*QRB_DISPLAY_INFO_FN)(int32_t adapterIndex, int32_t* count, void** records, int32_t flags);
typedef int32_t (*QRB_DISPLAY_ACQUIRE_FN)(int32_t adapterIndex, QRB_DISPLAY_ID id, void* record, int32_t* handle);
typedef int32_t (*QRB_DISPLAY_RELEASE_FN)(int32_t adapterIndex, QRB_DISPLAY_ID id, int32_t handle);
typedef int32_t (*QRB_DISPLAY_RELEASE_ALL_FN)();
typedef int32_t (*QRB_TARGET_TIMING_FN)(int32_t adapterIndex, QRB_DISPLAY_ID id, void* record);

static_assert(sizeof(QRB_DISPLAY_ID) == 16, "display identifier");
