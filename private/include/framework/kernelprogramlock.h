#pragma once
// What names a kernel program across processes: the hash under which the program cache keeps
// its device binary, and the name of the machine-wide mutex under which it is built and its
// device binary read.
//
// The OpenCL runtime keeps a kernel cache that every process of the user shares, one entry per
// program, and it is not safe for two processes that unpack, compile or read the same entry at
// once: one of them may find a file missing that the other is writing again. Every process that
// builds a program therefore holds the program's mutex meanwhile; the others wait for it and then
// find the entry complete. Different programs have different names and build in parallel.
//
// Both depend only on what the program is built from, as the runtime keys its cache entry: its
// bytes (the kernel container, the source text or program file as read, or the device's binary of
// a program registered with one binary per device) and its build options; never on the name or
// path it was registered under. So every process, and every tool that fills the runtime's cache,
// names the same program alike, and a rebuild from a binary the runtime made takes the name of the
// bytes that binary was built from, since the runtime unpacks it into their entry. Two programs
// whose names meet only wait for each other.
//
// Header-only, with nothing but the standard library, so that a tool built apart from the
// framework names programs exactly as the framework does.
#include <cstddef>
#include <cstdint>
#include <string>

namespace neb {

namespace kernelprogramhash {

// 64-bit FNV-1a.
constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

inline uint64_t Add(uint64_t hash, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kPrime;
    }
    return hash;
}

}  // namespace kernelprogramhash

// The program's bytes, then its build options.
inline uint64_t KernelProgramHash(const void* bytes, size_t size, const char* options, size_t optionsSize) {
    return kernelprogramhash::Add(kernelprogramhash::Add(kernelprogramhash::kOffsetBasis, bytes, size), options,
                                  optionsSize);
}

// "NEBKernelProgram-" and the program's hash in 16 hexadecimal digits.
inline std::wstring KernelProgramLockName(uint64_t programHash) {
    wchar_t digits[17] = {};
    for (int i = 15; i >= 0; --i, programHash >>= 4) digits[i] = L"0123456789ABCDEF"[programHash & 0xF];
    return std::wstring(L"NEBKernelProgram-") + digits;
}

}  // namespace neb
