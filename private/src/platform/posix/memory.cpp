// Memory wrappers over the C runtime and mmap.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace {

// neb_virtual_free gets only the pointer, as VirtualFree does, while munmap needs the length:
// the mapping starts with one header page that records it.
constexpr size_t kVirtualHeader = 4096;

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_alloc(uint32_t size) { return std::malloc(size); }

void neb_free(void* p) { std::free(p); }

void* neb_aligned_alloc(uint32_t size, uint32_t alignment) {
    // posix_memalign wants a power of two that is a multiple of sizeof(void*).
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void neb_aligned_free(void* p) { std::free(p); }

void* neb_virtual_alloc(uint32_t size) {
    if (size == 0) return nullptr;
    size_t total = kVirtualHeader + static_cast<size_t>(size);
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    std::memcpy(base, &total, sizeof(total));
    return static_cast<char*>(base) + kVirtualHeader;
}

int32_t neb_virtual_free(void* p) {
    if (!p) return 0;
    char* base = static_cast<char*>(p) - kVirtualHeader;
    size_t total = 0;
    std::memcpy(&total, base, sizeof(total));
    return munmap(base, total) == 0 ? 1 : 0;
}

NEB_EXTERN_C_END
