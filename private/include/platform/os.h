#pragma once
// OS wrappers: memory, atomics, clocks, numbers and kernel-object handles.
// Thin functions the framework calls instead of the operating system.
#include <cstddef>
#include <cstdint>

#include "platform/neb_export.h"

NEB_EXTERN_C_BEGIN

// Memory. Every framework allocation goes through neb_alloc/neb_free.
NEB_API void* NEB_STDCALL neb_alloc(uint32_t size);
NEB_API void NEB_STDCALL neb_free(void* p);
NEB_API void* NEB_STDCALL neb_aligned_alloc(uint32_t size, uint32_t alignment);
NEB_API void NEB_STDCALL neb_aligned_free(void* p);
// Fresh zero-filled pages; the size is remembered so neb_virtual_free needs only the pointer.
NEB_API void* NEB_STDCALL neb_virtual_alloc(uint32_t size);
NEB_API int32_t NEB_STDCALL neb_virtual_free(void* p);

NEB_EXTERN_C_END
