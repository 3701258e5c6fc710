// The kernel container: its layout, and the reader's answer to malformed containers, both
// directly and through clCreateProgramWithBinary.
#include "kernel_container.h"

#include <cstring>
#include <functional>
#include <string>

#include "kernel_programs/front_test_kernels.h"
#include "kernel_programs/front_test_kernels_rodata.h"
#include "opencl_test_helpers.h"
#include "program_build_lock.h"

namespace kc = neb::kernel_container;

namespace {

// Builds the value from single bytes, low byte first, so neither the host's byte order nor
// alignment matters. The bytes FE 03 give 0x03FE, which is 1022. There is no bounds check: both
// bytes must lie inside the vector.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | (uint32_t{Get16(b, at + 2)} << 16); }
// Overwrites four existing bytes, low byte first, and does not grow the vector, so the container
// must already reach at + 4.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Section indices of a container: 1 .shstrtab, 2 .strtab, 3 .symtab, 4 .llvmir, 5 .comment.
constexpr size_t kSymtab = 3, kLlvmir = 4, kComment = 5;
// The 32-bit ELF header keeps the offset of the section table at byte 32, and a table entry is 40
// bytes, so section 3 starts 120 bytes into the table. The offset is read from the bytes on each
// call, so a container whose byte 32 was overwritten gives wrong positions here.
size_t SectionHeader(const std::vector<uint8_t>& b, size_t index) { return Get32(b, 32) + 40 * index; }
// Byte 16 of a section header holds the file offset of the section's data.
size_t SectionOffset(const std::vector<uint8_t>& b, size_t index) { return Get32(b, SectionHeader(b, index) + 16); }
size_t SectionSize(const std::vector<uint8_t>& b, size_t index) { return Get32(b, SectionHeader(b, index) + 20); }
// A section header starts with an offset into the name table, which is section 1. The string is
// read up to its NUL, so this fits containers whose name table is intact.
std::string SectionName(const std::vector<uint8_t>& b, size_t index) {
    const size_t names = SectionOffset(b, 1);
    return reinterpret_cast<const char*>(b.data() + names + Get32(b, SectionHeader(b, index)));
}

kc::Contents SampleContents() {
    kc::Contents c;
    // The first four bytes are the magic number of raw LLVM bitcode. The total of nine bytes is
    // not a multiple of four, so a size that was rounded up for alignment would show in the tests.
    c.bitcode = {'B', 'C', 0xC0, 0xDE, 1, 2, 3, 4, 5};
    c.options = "-cl-std=CL1.2 -DHD=1";
    c.compiler = "clang version 15";
    return c;
}

std::vector<uint8_t> Embedded(const unsigned char* bytes, size_t size) { return {bytes, bytes + size}; }

}  // namespace

TEST(KernelContainer, LayoutIsThe32BitExecutableOfMachine1022WithItsSectionsInOrder) {
    const std::vector<uint8_t> b = kc::Build(SampleContents());
    // 52 bytes is the size of a 32-bit ELF header. The fixed offsets read below all lie inside it,
    // so a shorter result has to stop the test here.
    ASSERT_GE(b.size(), 52u);
    // The literal is split after \x7F because E is a hex digit and would otherwise become part of
    // the escape. The three bytes after the magic stand for 32-bit class, little-endian data and
    // version 1.
    EXPECT_EQ(std::memcmp(b.data(), "\x7F" "ELF\x01\x01\x01", 7), 0);
    EXPECT_EQ(Get16(b, 16), 2);     // executable
    EXPECT_EQ(Get16(b, 18), 1022);  // machine
    EXPECT_EQ(Get32(b, 20), 1u);    // version
    EXPECT_EQ(Get32(b, 36), 0u);    // flags
    EXPECT_EQ(Get16(b, 46), 40);    // section header size
    // Fatal, because the loop below reads six section headers.
    ASSERT_EQ(Get16(b, 48), 6);     // null + five sections
    EXPECT_EQ(Get16(b, 50), 1);     // names in .shstrtab
    const char* names[] = {"", ".shstrtab", ".strtab", ".symtab", ".llvmir", ".comment"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(SectionName(b, i), names[i]) << "section " << i;

    EXPECT_EQ(std::vector<uint8_t>(b.begin() + SectionOffset(b, kLlvmir),
                                   b.begin() + SectionOffset(b, kLlvmir) + SectionSize(b, kLlvmir)),
              SampleContents().bitcode);
    const std::string comment(reinterpret_cast<const char*>(b.data() + SectionOffset(b, kComment)),
                              SectionSize(b, kComment));
    // The explicit length keeps the NULs inside the text, where a plain C string would end at the
    // first one: 20 characters of options, a NUL, 16 of compiler and a NUL make 38.
    EXPECT_EQ(comment, std::string("-cl-std=CL1.2 -DHD=1\0clang version 15\0", 38));

    // One symbol after the null one: __OpenCL_compile_options, covering the options in .comment.
    ASSERT_EQ(SectionSize(b, kSymtab), 32u);
    // A symbol entry is 16 bytes, so this skips the null symbol. Within the entry the name offset
    // is at byte 0, the size at byte 8 and the section index at byte 14.
    const size_t symbol = SectionOffset(b, kSymtab) + 16;
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + SectionOffset(b, 2) + Get32(b, symbol)),
                 "__OpenCL_compile_options");
    // The symbol's size is the length of the options without their NUL: 13 for the first option,
    // one space and 6 for the second.
    EXPECT_EQ(Get32(b, symbol + 8), 20u);
    EXPECT_EQ(Get16(b, symbol + 14), kComment);
}

// Read-only data adds a seventh section at index 6 and a third symbol. Sections 1 to 5 keep their
// places, so the index constants above still hold.
TEST(KernelContainer, RodataComesLastWithItsGlobalSymbol) {
    kc::Contents c = SampleContents();
    c.rodata = {9, 8, 7};
    const std::vector<uint8_t> b = kc::Build(c);
    ASSERT_EQ(Get16(b, 48), 7);
    EXPECT_EQ(SectionName(b, 6), ".rodata");
    EXPECT_EQ(SectionSize(b, 6), 3u);
    ASSERT_EQ(SectionSize(b, kSymtab), 48u);
    // Two entries of 16 bytes come first, the null symbol and the options symbol.
    const size_t symbol = SectionOffset(b, kSymtab) + 32;
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + SectionOffset(b, 2) + Get32(b, symbol)), "__OpenCL_2_global");
    EXPECT_EQ(Get16(b, symbol + 14), 6);
    // The view may be null when just the verdict is wanted.
    EXPECT_EQ(kc::Parse(b.data(), b.size(), nullptr), kc::Check::kOk);
}

TEST(KernelContainer, ParseGivesTheBitcodeAndTheComment) {
    const std::vector<uint8_t> b = kc::Build(SampleContents());
    kc::View view;
    ASSERT_EQ(kc::Parse(b.data(), b.size(), &view), kc::Check::kOk);
    EXPECT_EQ(std::vector<uint8_t>(view.bitcode, view.bitcode + view.bitcode_size), SampleContents().bitcode);
    // The comparison ends at the first NUL, so it covers the options and not the compiler string
    // stored behind them.
    EXPECT_STREQ(view.comment, "-cl-std=CL1.2 -DHD=1");
}

TEST(KernelContainer, TheBuildEmbedsContainersWithTheirOptionsAndCompiler) {
    const std::vector<uint8_t> plain = Embedded(neb::kernel_programs::front_test_kernels,
                                                neb::kernel_programs::front_test_kernels_size);
    kc::View view;
    ASSERT_EQ(kc::Parse(plain.data(), plain.size(), &view), kc::Check::kOk);
    EXPECT_STREQ(view.comment, "-cl-std=CL1.2 -DFILL_VALUE=7");
    // The compiler string starts one byte after the NUL of the options. With the 28 characters
    // expected above, that is byte 29 of the comment.
    const std::string compiler(view.comment + std::strlen(view.comment) + 1);
    EXPECT_NE(compiler.find("clang"), std::string::npos) << compiler;
    // Six sections mean that this variant carries no .rodata.
    EXPECT_EQ(Get16(plain, 48), 6);

    const std::vector<uint8_t> with_rodata = Embedded(neb::kernel_programs::front_test_kernels_rodata,
                                                      neb::kernel_programs::front_test_kernels_rodata_size);
    ASSERT_EQ(kc::Parse(with_rodata.data(), with_rodata.size(), &view), kc::Check::kOk);
    EXPECT_STREQ(view.comment, "-cl-std=CL1.2 -DFILL_VALUE=9");
    // Fatal, because the next check reads section 6, which exists only when there are seven.
    ASSERT_EQ(Get16(with_rodata, 48), 7);
    // The string is made from the section's size and not up to a NUL, so an extra terminator or
    // padding counted in the section would fail the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(with_rodata.data() + SectionOffset(with_rodata, 6)),
                          SectionSize(with_rodata, 6)),
              "constant data carried in .rodata\n");
}

using KernelContainerFront = OpenCLFrontTest;

// Every malformed container is refused by the reader with its reason, and by
// clCreateProgramWithBinary with CL_INVALID_BINARY for the program and for the binary.
TEST_F(KernelContainerFront, MalformedContainersAreInvalidBinaries) {
    // The damage works in place on a copy of a good container. It takes a pointer to the vector
    // because some rows shorten it.
    struct Row {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
        kc::Check expected;
    };
    // The wrapping rows catch sums done in 32 bits: a table at 0xFFFFFFF0 with six entries of 40
    // bytes would end at 0xE0, well inside the file. Single-byte edits change the low byte of a
    // little-endian field, such as 40 to 32 for the header size. The machine row needs two bytes
    // because 1022 fills both. Renaming .llvmir skips its dot, which leaves ".Xlvmir".
    const Row rows[] = {
        {"cut inside the header", [](std::vector<uint8_t>* b) { b->resize(40); }, kc::Check::kTruncated},
        {"cut before the end of the section table", [](std::vector<uint8_t>* b) { b->pop_back(); },
         kc::Check::kTruncated},
        {"section table past the end", [](std::vector<uint8_t>* b) { Put32(b, 32, static_cast<uint32_t>(b->size())); },
         kc::Check::kTruncated},
        {"section table offset wrapping around", [](std::vector<uint8_t>* b) { Put32(b, 32, 0xFFFFFFF0u); },
         kc::Check::kTruncated},
        {"bitcode offset past the end",
         [](std::vector<uint8_t>* b) { Put32(b, SectionHeader(*b, kLlvmir) + 16, static_cast<uint32_t>(b->size())); },
         kc::Check::kBadSection},
        {"bitcode size wrapping around",
         [](std::vector<uint8_t>* b) { Put32(b, SectionHeader(*b, kLlvmir) + 20, 0xFFFFFFFFu); },
         kc::Check::kBadSection},
        {"section name outside the name table",
         [](std::vector<uint8_t>* b) { Put32(b, SectionHeader(*b, kComment), 0x10000u); },
         kc::Check::kBadSectionName},
        {"name table without its last terminator",
         [](std::vector<uint8_t>* b) { (*b)[SectionOffset(*b, 1) + SectionSize(*b, 1) - 1] = 'x'; },
         kc::Check::kBadSectionName},
        {"name table index out of range", [](std::vector<uint8_t>* b) { (*b)[50] = 99; }, kc::Check::kBadSectionTable},
        {"wrong section header size", [](std::vector<uint8_t>* b) { (*b)[46] = 32; }, kc::Check::kBadSectionTable},
        {"64-bit class", [](std::vector<uint8_t>* b) { (*b)[4] = 2; }, kc::Check::kBadIdent},
        {"big-endian", [](std::vector<uint8_t>* b) { (*b)[5] = 2; }, kc::Check::kBadIdent},
        {"relocatable instead of executable", [](std::vector<uint8_t>* b) { (*b)[16] = 1; }, kc::Check::kWrongType},
        {"wrong machine", [](std::vector<uint8_t>* b) { (*b)[18] = 3, (*b)[19] = 0; }, kc::Check::kWrongMachine},
        {"missing .llvmir",
         [](std::vector<uint8_t>* b) { (*b)[SectionOffset(*b, 1) + Get32(*b, SectionHeader(*b, kLlvmir)) + 1] = 'X'; },
         kc::Check::kMissingSection},
        {"two .llvmir sections",
         [](std::vector<uint8_t>* b) {
             // Gives .comment the name offset of .llvmir, so two headers resolve to one string
             // while the name table stays valid. A duplicate is expected to give the same reason
             // as an absent section.
             Put32(b, SectionHeader(*b, kComment), Get32(*b, SectionHeader(*b, kLlvmir)));
         },
         kc::Check::kMissingSection},
        {".llvmir without bitcode", [](std::vector<uint8_t>* b) { (*b)[SectionOffset(*b, kLlvmir)] = 'X'; },
         kc::Check::kNotBitcode},
        {"symbol table entry size", [](std::vector<uint8_t>* b) { Put32(b, SectionHeader(*b, kSymtab) + 36, 0); },
         kc::Check::kBadSymbolTable},
        {"symbol name outside its string table",
         [](std::vector<uint8_t>* b) { Put32(b, SectionOffset(*b, kSymtab) + 16, 0x10000u); },
         kc::Check::kBadSymbolTable},
        {"symbol in a section that does not exist",
         [](std::vector<uint8_t>* b) { (*b)[SectionOffset(*b, kSymtab) + 16 + 14] = 50; },
         kc::Check::kBadSymbolTable},
    };
    const std::vector<uint8_t> good = Embedded(neb::kernel_programs::front_test_kernels,
                                               neb::kernel_programs::front_test_kernels_size);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps damage from adding up, so the reason found belongs to
        // this row alone.
        std::vector<uint8_t> bad = good;
        row.damage(&bad);
        EXPECT_EQ(kc::Parse(bad.data(), bad.size(), nullptr), row.expected)
            << kc::CheckName(kc::Parse(bad.data(), bad.size(), nullptr));

        const unsigned char* binary = bad.data();
        const size_t size = bad.size();
        // Both start as CL_SUCCESS, so a call that leaves either one unwritten fails the checks
        // below.
        cl_int status = CL_SUCCESS, binary_status = CL_SUCCESS;
        cl_program program = clCreateProgramWithBinary(context_, 1, &device_, &size, &binary, &binary_status, &status);
        EXPECT_EQ(program, nullptr);
        EXPECT_EQ(status, CL_INVALID_BINARY);
        EXPECT_EQ(binary_status, CL_INVALID_BINARY);
        // Reached with a program only after the check above has failed. Releasing it keeps the
        // remaining rows from running with a leaked object.
        if (program != nullptr) clReleaseProgram(program);
    }
}

TEST_F(KernelContainerFront, OtherBinariesPassThroughToTheRuntime) {
    // PoCL's own binary of a program, as the program cache stores it, builds again. The binary
    // is unpacked into the source's cache entry: the source's build mutex is held throughout.
    const char* source = "__kernel void k(__global int* v) { v[0] = 3; }";
    std::vector<unsigned char> native;
    {
        // The lock is keyed by the same source and empty options that are built below, and it
        // lasts to the end of this block. BuildFromBinary takes its own lock, keyed by the binary,
        // while this one is held.
        const neb_test::ProgramBuildLock lock(source, std::strlen(source), "");
        ASSERT_FALSE(lock.TimedOut()) << lock.Failure();
        cl_int status = CL_SUCCESS;
        cl_program from_source = clCreateProgramWithSource(context_, 1, &source, nullptr, &status);
        ASSERT_EQ(clBuildProgram(from_source, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
        size_t size = 0;
        // The query fills one size_t for each device of the program. There is one device here, so
        // a single variable is enough.
        ASSERT_EQ(clGetProgramInfo(from_source, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr), CL_SUCCESS);
        native.resize(size);
        // CL_PROGRAM_BINARIES takes an array of destination pointers, not a buffer. The size
        // passed is therefore that of one pointer, and the memory behind it must already have the
        // size queried above.
        unsigned char* where = native.data();
        ASSERT_EQ(clGetProgramInfo(from_source, CL_PROGRAM_BINARIES, sizeof(where), &where, nullptr), CL_SUCCESS);
        clReleaseProgram(from_source);
        // Shows that the build below tests the path for binaries that are not containers.
        ASSERT_FALSE(kc::LooksLikeContainer(native.data(), native.size()));
        cl_program again = BuildFromBinary(native.data(), native.size());
        ASSERT_NE(again, nullptr);
        clReleaseProgram(again);
    }

    // Bytes that are neither get the runtime's own answer.
    const unsigned char junk[16] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'};
    // The text fills 13 of the 16 bytes and the rest are zero, so the input has neither the ELF
    // magic nor that of bitcode.
    const unsigned char* binary = junk;
    size_t size = sizeof(junk);
    cl_int status = CL_SUCCESS, binary_status = CL_SUCCESS;
    EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device_, &size, &binary, &binary_status, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_BINARY);
}
