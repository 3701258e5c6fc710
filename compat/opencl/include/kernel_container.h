#pragma once
// The kernel container: the ELF file in which the libraries carry each OpenCL program.
//
// A container is a 32-bit little-endian ELF file of type executable (2), machine 1022, ELF
// version 1, flags 0, without program headers. After the null section its sections are, in
// this order: .shstrtab, .strtab, .symtab (the symbol __OpenCL_compile_options, which covers
// the options at the start of .comment), .llvmir (an LLVM bitcode module), .comment (the
// options the compiler was given, a NUL, the compiler's version text, a NUL) and, only when a
// program has one, .rodata (the symbol __OpenCL_2_global covers it).
//
// The build tool writes containers with BuildKernelContainer; the OpenCL front reads the ones
// handed to clCreateProgramWithBinary with ParseKernelContainer, which checks every offset and
// size against the bytes it is given and never reads outside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace neb {
namespace kernel_container {

constexpr uint16_t kMachine = 1022;
constexpr uint16_t kTypeExecutable = 2;

struct Contents {
    std::vector<uint8_t> bitcode;  // the LLVM bitcode module
    std::string options;           // the options the compiler was given
    std::string compiler;          // the compiler's version text
    std::vector<uint8_t> rodata;   // empty: no .rodata section
};

// The container holding `contents`, byte for byte.
std::vector<uint8_t> Build(const Contents& contents);

enum class Check {
    kOk,
    kNotElf,             // no ELF magic: not a container at all
    kTruncated,          // shorter than the header, or a table reaching past the end
    kBadIdent,           // not 32-bit, not little-endian, or a wrong ELF version
    kWrongType,          // not an executable
    kWrongMachine,       // not machine 1022
    kBadSectionTable,    // section table entry size, count or name-table index wrong
    kBadSection,         // a section's bytes lie outside the file
    kBadSectionName,     // a name outside the name table or not terminated inside it
    kMissingSection,     // no .llvmir, or more than one
    kBadSymbolTable,     // .symtab with a wrong entry size or a link to no string table
    kNotBitcode,         // .llvmir does not hold LLVM bitcode
};
const char* CheckName(Check check);

// What a container holds; the pointers point into the bytes that were parsed.
struct View {
    const uint8_t* bitcode = nullptr;
    size_t bitcode_size = 0;
    const char* comment = nullptr;  // .comment, options first (may be absent: size 0)
    size_t comment_size = 0;
};

// True when the bytes start with the ELF magic: anything that does is treated as a container
// and must pass ParseKernelContainer; other binaries are someone else's.
bool LooksLikeContainer(const void* data, size_t size);

// Checks the container and fills `out` on kOk. Never reads outside [data, data + size).
Check Parse(const void* data, size_t size, View* out);

}  // namespace kernel_container
}  // namespace neb
