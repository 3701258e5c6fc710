// The registration of the video-quality kernel programs: ids, the registry, and the containers
// as the build made them from the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "compute/computedevice.h"
#include "framework/kernelprogramregistry.h"
#include "kernel_container.h"
#include "vq_test_support.h"

namespace {

using vqtest::Row;
using vqtest::Rows;
using vqtest::Words;

// The "-D <name>" pairs of an option string, in order, joined by blanks.
std::string DefinesOf(const std::string& options) {
    const std::vector<std::string> words = Words(options);
    std::string defines;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "-D") continue;
        defines += (defines.empty() ? "-D " : " -D ") + words[i + 1];
        ++i;
    }
    return defines;
}

template <class T>
T Read(const unsigned char* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

// The names of an ELF file's sections in table order (the null section first), read from its
// 32-bit little-endian section table; empty when the table does not fit.
std::vector<std::string> SectionNames(const unsigned char* bytes, size_t size) {
    const uint32_t tableOffset = Read<uint32_t>(bytes, 32);
    const uint16_t entrySize = Read<uint16_t>(bytes, 46);
    const uint16_t count = Read<uint16_t>(bytes, 48);
    const uint16_t namesIndex = Read<uint16_t>(bytes, 50);
    if (entrySize != 40 || namesIndex >= count || tableOffset + size_t(count) * entrySize > size) return {};
    const uint32_t namesOffset = Read<uint32_t>(bytes, tableOffset + namesIndex * entrySize + 16);
    std::vector<std::string> names;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t name = Read<uint32_t>(bytes, tableOffset + i * entrySize);
        names.emplace_back(reinterpret_cast<const char*>(bytes + namesOffset + name));
    }
    return names;
}

bool Contains(const unsigned char* bytes, size_t size, const std::string& text) {
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

TEST(VQPrograms, IdsAreZeroUntilTheFirstCallThenOneToFiftyFiveInTableOrder) {
    for (const Row& row : Rows()) EXPECT_EQ(*row.id, 0) << row.idName;
    const size_t before = neb::programregistry::Snapshot().size();

    neb::RegisterVQPrograms();

    ASSERT_EQ(Rows().size(), 55u);
    for (const Row& row : Rows()) EXPECT_EQ(*row.id, row.index) << row.idName;
    EXPECT_EQ(neb::ProgramIdBorderDetect, 1);
    EXPECT_EQ(neb::ProgramIdSpare, 23);
    EXPECT_EQ(neb::ProgramIdHistogram, 24);
    EXPECT_EQ(neb::ProgramIdColorSpaceConversion, 46);
    EXPECT_EQ(neb::ProgramIdCopyBltFmt8_8, 48);
    EXPECT_EQ(neb::ProgramIdHQScalingY, 54);
    EXPECT_EQ(neb::ProgramIdNV12AdjustColors, 55);
    EXPECT_EQ(neb::programregistry::Snapshot().size(), before + 55);
}

TEST(VQPrograms, ASecondCallChangesNothingAndTheNextRegistrationGets56) {
    neb::RegisterVQPrograms();
    neb::RegisterVQPrograms();
    for (const Row& row : Rows()) EXPECT_EQ(*row.id, row.index) << row.idName;
    EXPECT_EQ(neb::programregistry::Snapshot().size(), 55u);

    static const unsigned char other[] = "another program";
    int64_t id = 0;
    EXPECT_EQ(neb::compute::NEBCKernelFactory::RegisterKernelBinary(&id, sizeof(other), other, nullptr), neb::NEB_OK);
    EXPECT_EQ(id, 56);
}

// The registry keys an image by its address and options: identical generated programs must
// still be 55 distinct registrations.
TEST(VQPrograms, RegistersEachImageWithItsOwnSizeAndOptions) {
    neb::RegisterVQPrograms();
    const auto programs = neb::programregistry::Snapshot();
    ASSERT_EQ(programs.size(), 55u);
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.idName);
        const auto& program = programs[row.index - 1];
        EXPECT_EQ(program->GetID(), row.index);
        EXPECT_EQ(program->GetOptions(), row.options ? row.options : "");
    }
    EXPECT_STREQ(Rows()[46].options, "-D FMT_8");
    EXPECT_STREQ(Rows()[47].options, "-D FMT_8_8");
    int withOptions = 0;
    for (const Row& row : Rows()) withOptions += row.options != nullptr;
    EXPECT_EQ(withOptions, 2);
}

TEST(VQPrograms, TwoThreadsMakingTheFirstCallBothSeeEveryId) {
    std::vector<int64_t> seen[2];
    auto call = [](std::vector<int64_t>* ids) {
        neb::RegisterVQPrograms();
        for (const Row& row : Rows()) ids->push_back(*row.id);
    };
    std::thread first(call, &seen[0]);
    std::thread second(call, &seen[1]);
    first.join();
    second.join();
    for (const auto& ids : seen) {
        ASSERT_EQ(ids.size(), 55u);
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i + 1));
    }
    EXPECT_EQ(neb::programregistry::Snapshot().size(), 55u);
}

TEST(VQPrograms, EachContainerIsTheKernelElfFileWithItsRowsDefines) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.idName);
        const unsigned char* bytes = row.image;
        ASSERT_GT(row.size, 52u);
        EXPECT_EQ(std::memcmp(bytes, "\x7f" "ELF", 4), 0);
        EXPECT_EQ(bytes[4], 1);  // 32-bit
        EXPECT_EQ(bytes[5], 1);  // little-endian
        EXPECT_EQ(Read<uint16_t>(bytes, 16), 2);
        EXPECT_EQ(Read<uint16_t>(bytes, 18), 1022);
        EXPECT_EQ(Read<uint32_t>(bytes, 20), 1u);
        EXPECT_EQ(Read<uint32_t>(bytes, 36), 0u);

        std::vector<std::string> sections = {"", ".shstrtab", ".strtab", ".symtab", ".llvmir", ".comment"};
        const bool rodata = row.index == 52 || row.index == 53;
        if (rodata) sections.push_back(".rodata");
        EXPECT_EQ(SectionNames(bytes, row.size), sections);
        EXPECT_TRUE(Contains(bytes, row.size, std::string("__OpenCL_compile_options") + '\0'));
        EXPECT_EQ(Contains(bytes, row.size, std::string("__OpenCL_2_global") + '\0'), rodata);

        neb::kernel_container::View view;
        ASSERT_EQ(neb::kernel_container::Parse(bytes, row.size, &view), neb::kernel_container::Check::kOk);
        const std::string options(view.comment, strnlen(view.comment, view.comment_size));
        EXPECT_EQ(DefinesOf(options), row.defines);
        if (row.defines.empty()) {
            EXPECT_EQ(options.find("-D"), std::string::npos) << options;
        }
        if (row.options) {
            EXPECT_NE(options.find(row.options), std::string::npos) << options;
        }
    }
    EXPECT_EQ(Rows()[37].defines, "-D USE_BUFFER_AS_INPUT=0 -D FIELDED_MODE");
    EXPECT_EQ(Rows()[26].defines, "-D KVD_LOW=1 -D KVD_HIGH=6");
}

// PoCL finds a program in its cache by the program's bytes: a container that named a folder of this
// tree would make a clone in another folder compile every program again.
TEST(VQPrograms, NoContainerNamesAFolderOfTheTree) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.idName);
        EXPECT_FALSE(Contains(row.image, row.size, NEB_TEST_SOURCE_DIR));
        EXPECT_FALSE(Contains(row.image, row.size, NEB_TEST_BINARY_DIR));
    }
    // The bitcode names its source relative to the source folder.
    const Row& csc = vqtest::RowOf(52);
    ASSERT_EQ(csc.idName, std::string("ProgramIdNV12CSC"));
    EXPECT_TRUE(Contains(csc.image, csc.size, "kernels/BLT/NV12CSC.cl"));
}

TEST(VQPrograms, ManifestRowsHoldTheirKernels) {
    // A few rows pinned by hand; the build test checks every row against the built programs.
    const struct {
        int index;
        size_t kernels;
        const char* first;
    } cases[] = {{3, 6, "FindTheMaxiumSAD"}, {5, 9, "FrameShiftY"}, {16, 2, "FillBufferInt32"},
                 {23, 1, "DCAdjustContrast"}, {47, 1, "CopyBlt"}, {54, 3, "nv12hqscaling_boost_y"}};
    for (const auto& c : cases) {
        const Row& row = Rows()[c.index - 1];
        SCOPED_TRACE(row.idName);
        const std::vector<std::string> kernels = Words(row.kernels);
        ASSERT_EQ(kernels.size(), c.kernels);
        EXPECT_EQ(kernels[0], c.first);
    }
    EXPECT_EQ(Rows()[22].status, "minimal");
}

class VQProgramKernels : public vqtest::VQTest {};

TEST_F(VQProgramKernels, AKernelAskedUnderAnotherProgramIsNotFoundWhenBuilt) {
    neb::RegisterVQPrograms();
    MakeDevice();
    const size_t one[1] = {1};

    neb::NEBRefPtr<neb::compute::NEBCKernel> wrong = Kernel("CopyBlt", neb::ProgramIdNV12CSC);
    ASSERT_TRUE(wrong);
    cl_kernel native = nullptr;
    EXPECT_EQ(wrong->GetNative(&native), neb::NEB_NOT_ALLOCATED);
    wrong->SetExecutionSettings(1, nullptr, one, nullptr);
    EXPECT_NE(wrong->Execute(), neb::NEB_OK);

    // The program itself is fine: its own kernel is there.
    neb::NEBRefPtr<neb::compute::NEBCKernel> right = Kernel("NV12CSC", neb::ProgramIdNV12CSC);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->GetNative(&native), neb::NEB_OK);
}

// A program still generated from its row can never pass for a finished filter: its kernels
// take no arguments, so the first Execute with the filter's arguments fails.
TEST_F(VQProgramKernels, AGeneratedProgramFailsItsFirstExecute) {
    const Row* generated = nullptr;
    for (const Row& row : Rows()) {
        if (row.status == "generated") {
            generated = &row;
            break;
        }
    }
    if (!generated) GTEST_SKIP() << "every program is real";
    neb::RegisterVQPrograms();
    MakeDevice();
    const std::string name = Words(generated->kernels)[0];
    neb::NEBRefPtr<neb::compute::NEBCKernel> kernel = Kernel(name.c_str(), *generated->id);
    ASSERT_TRUE(kernel);
    cl_kernel native = nullptr;
    EXPECT_EQ(kernel->GetNative(&native), neb::NEB_OK) << name;
    const size_t one[1] = {1};
    kernel->SetExecutionSettings(1, nullptr, one, nullptr);
    EXPECT_EQ(kernel->SetArgInt32(0, 1), neb::NEB_OK);
    EXPECT_NE(kernel->Execute(), neb::NEB_OK) << name;
}

// Not a check: lists the programs whose filters have not made them real yet.
TEST(VQPrograms, ListsTheRowsStillGenerated) {
    std::string generated;
    int count = 0;
    for (const Row& row : Rows()) {
        if (row.status != "generated") continue;
        generated += " " + std::to_string(row.index);
        ++count;
    }
    std::cout << "generated programs (" << count << "):" << generated << "\n";
    RecordProperty("generated", generated);
}

}  // namespace
