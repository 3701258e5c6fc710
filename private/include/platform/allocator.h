/*
 * Adapts neb_alloc and neb_free to the standard allocator interface and names string, vector, list
 * and map types built on it.
 */
#pragma once
// The framework's allocator and its standard strings. Framework strings allocate through
// neb_alloc/neb_free so that memory crossing the exported API is owned by one heap.
#include <cstddef>
#include <limits>
#include <list>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/os.h"

namespace neb {

template <class T>
class neb_allocator {
public:
    using value_type = T;

    neb_allocator() noexcept = default;
    // List and map rebind the allocator to their node types through this conversion; there is no
    // state to carry over.
    template <class U>
    neb_allocator(const neb_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        // Keeps the byte count within 32 bits: for a 4-byte T, 1,073,741,824 elements would be
        // 4,294,967,296 bytes, which the cast below would turn into 0.
        if (n > std::numeric_limits<uint32_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = neb_alloc(static_cast<uint32_t>(n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { neb_free(p); }

    // Equality lets containers move or swap by handing over blocks, since one instance may free
    // what another allocated.
    template <class U>
    bool operator==(const neb_allocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const neb_allocator<U>&) const noexcept { return false; }
};

using neb_string = std::basic_string<char, std::char_traits<char>, neb_allocator<char>>;
using neb_wstring = std::basic_string<wchar_t, std::char_traits<wchar_t>, neb_allocator<wchar_t>>;

template <class T>
using neb_vector = std::vector<T, neb_allocator<T>>;

template <class T>
using neb_list = std::list<T, neb_allocator<T>>;

// The pair's key must be const to match the map's value_type.
template <class K, class V>
using neb_map = std::map<K, V, std::less<K>, neb_allocator<std::pair<const K, V>>>;

}  // namespace neb
