// The compute kernel: arguments of every kind, missing arguments, launch geometry, the required
// work-group size, profiling into a performance counter, rebuilds after a source change,
// kernels of unknown programs or of a released context, and bad input. Kernels run on PoCL.
#include "compute/computekernelimpl.h"

#include <cstdio>
#include <cstring>

#include "device_fixture.h"
#include "platform/perfmonitor.h"

using namespace neb;
using namespace neb::compute;
using neb_test::DeviceTest;

namespace {

// Runs small OpenCL kernels through the compute kernel class and reads their results back from
// buffers. The usual path is to register a program, get a kernel by name, set its arguments and
// execution settings, call Execute and read the output. Arguments and settings stay on the kernel
// between runs, so a test can change one of them and execute again. A wrong program, a wrong
// kernel name or a missing argument shows up at use, not when the kernel is made. Failures are
// matched by error code and often by the message traced under this scope.
const wchar_t kScope[] = L"NEBCKernelImplOCL";

// The two sources differ only in the added 100, so the output tells which version ran: with v = 5
// the first gives 5 and the second 105.
const char kFillSource[] = "kernel void fill(global int* out, int v) { out[get_global_id(0)] = v; }\n";
const char kFillPlusSource[] = "kernel void fill(global int* out, int v) { out[get_global_id(0)] = v + 100; }\n";

// Adds a ready-made kernel with known results and a probe for the launch geometry to the device
// fixture. The helpers return values, so they check with EXPECT, and a test carries on after a
// failed set-up step.
class KernelTest : public DeviceTest {
protected:
    // "scale" with all four arguments set: out[i] = 3 * in[i] + 1 over eight items.
    NEBRefPtr<NEBCKernel> Scale(NEBRefPtr<NEBCBuffer>& out) {
        NEBRefPtr<NEBCKernel> kernel = Kernel("scale", RegisterContainer());
        // The output starts at zero and the smallest result is 3 * 0 + 1 = 1, so an item the
        // kernel did not write stands out.
        out = Buffer(std::vector<int32_t>(8, 0));
        in_ = Buffer(std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_EQ(kernel->SetArgBuffer(0, out), NEB_OK);
        EXPECT_EQ(kernel->SetArgBuffer(1, in_), NEB_OK);
        EXPECT_EQ(kernel->SetArgInt32(2, 3), NEB_OK);
        EXPECT_EQ(kernel->SetArgInt32(3, 1), NEB_OK);
        // The callers execute after this array has gone out of scope, so they rely on the kernel
        // keeping its own copy of the sizes.
        const size_t global[] = {8};
        EXPECT_EQ(kernel->SetExecutionSettings(1, nullptr, global, nullptr), NEB_OK);
        return kernel;
    }
    // The first item is 3 * 0 + 1 = 1 and the last is 3 * 7 + 1 = 22.
    static std::vector<int32_t> Scaled() { return {1, 4, 7, 10, 13, 16, 19, 22}; }

    // The geometry the "geometry" kernel saw, after an Execute with these settings.
    NEB_ERROR Geometry(uint32_t dimensions, const size_t* global, const size_t* local, std::vector<uint32_t>* seen) {
        NEBRefPtr<NEBCKernel> kernel = Kernel("geometry", RegisterContainer());
        // Slot 0 receives the number of dimensions, 1 to 3 the global sizes, 4 to 6 the offsets,
        // and 7 and 8 the first two work-group sizes. The filler of all ones marks slots that were
        // not written.
        NEBRefPtr<NEBCBuffer> out = Buffer(std::vector<uint32_t>(10, 0xFFFFFFFF));
        EXPECT_EQ(kernel->SetArgBuffer(0, out), NEB_OK);
        EXPECT_EQ(kernel->SetExecutionSettings(dimensions, nullptr, global, local), NEB_OK);
        // The result is kept before the buffer is read, so a failed launch still reaches the
        // caller as its own error code.
        const NEB_ERROR err = kernel->Execute();
        const std::vector<uint32_t> values = Read<uint32_t>(out);
        if (seen) *seen = values;
        return err;
    }

    // The input of the latest Scale() call. A second call replaces it, while the earlier kernel
    // goes on holding the buffer it was given.
    NEBRefPtr<NEBCBuffer> in_;
};

TEST_F(KernelTest, ArgumentsOfEveryKindArriveExactly) {
    NEBRefPtr<NEBCKernel> kernel = Kernel("arguments", RegisterContainer());
    // One 64-bit slot for each expected value. The filler -1 is none of them, so a slot left
    // unwritten cannot pass.
    NEBRefPtr<NEBCBuffer> out = Buffer(std::vector<int64_t>(12, -1));
    // Only item 5 is not zero, so 4242 in the output shows that the right element of the right
    // buffer was read.
    NEBRefPtr<NEBCBuffer> in = Buffer(std::vector<int32_t>{0, 0, 0, 0, 0, 4242, 0, 0});
    std::vector<uint8_t> pixels(8 * 4);
    // The pixels run from 10 to 41 without repeats, so a wrong row or column gives a different
    // value.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(10 + i);
    NEBRefPtr<NEBCPlane> plane;
    ASSERT_EQ(memory_->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT8, 8, 4, 8, 0, pixels.data(), &plane), NEB_OK);
    // Seven bytes match no scalar size, and the values above 127 would turn negative if they were
    // read as signed.
    const uint8_t blob[7] = {1, 2, 3, 250, 251, 252, 7};
    const float value = -1.25f;
    EXPECT_EQ(kernel->SetArgBuffer(0, out), NEB_OK);
    EXPECT_EQ(kernel->SetArgInt32(1, -123456), NEB_OK);
    // This value needs more than 32 bits, so an argument cut to half its size would not match.
    EXPECT_EQ(kernel->SetArgInt64(2, 0x123456789ABCDEF0LL), NEB_OK);
    EXPECT_EQ(kernel->SetArgFloat(3, value), NEB_OK);
    EXPECT_EQ(kernel->SetArgBlob(4, sizeof(blob), blob), NEB_OK);
    EXPECT_EQ(kernel->SetArgPlane(5, plane), NEB_OK);
    EXPECT_EQ(kernel->SetArgBuffer(6, in), NEB_OK);
    const size_t global[] = {1};
    EXPECT_EQ(kernel->SetExecutionSettings(1, nullptr, global, nullptr), NEB_OK);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    int32_t bits = 0;
    // The float is compared by its bit pattern, which avoids rounding questions. For -1.25f the
    // bits are 0xBFA00000, a negative number once stored in an int32_t.
    std::memcpy(&bits, &value, sizeof(bits));
    // The pixel taken is column 3 of row 2, at index 19, whose value is 10 + 19 = 29.
    const std::vector<int64_t> expected = {-123456, 0x123456789ABCDEF0LL, bits, 1, 2, 3, 250, 251, 252, 7,
                                           pixels[2 * 8 + 3], 4242};
    EXPECT_EQ(Read<int64_t>(out), expected);
}

TEST_F(KernelTest, ArgumentsStaySetAndHoldTheirObjects) {
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCKernel> kernel = Scale(out);
    // A raw pointer adds no reference, so the count read below is the kernel's alone.
    NEBCBuffer* bound = in_;
    in_ = nullptr;  // the kernel holds the buffer bound to index 1
    EXPECT_EQ(bound->GetRefCount(), 1);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), Scaled());
    // A scalar bound to the same index leaves the buffer held; another buffer replaces it.
    EXPECT_EQ(kernel->SetArgInt32(1, 0), NEB_OK);
    EXPECT_EQ(bound->GetRefCount(), 1);
    // The buffer passed is a temporary, so the kernel's reference is what keeps it until Execute.
    // The old buffer loses its last reference here, and its raw pointer is not used again. The
    // scalar no longer applies either: 3 * 2 + 1 = 7.
    EXPECT_EQ(kernel->SetArgBuffer(1, Buffer(std::vector<int32_t>(8, 2))), NEB_OK);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), std::vector<int32_t>(8, 7));
}

TEST_F(KernelTest, MissingArgumentIsNamedAtExecute) {
    NEBRefPtr<NEBCKernel> kernel = Kernel("scale", RegisterContainer());
    NEBRefPtr<NEBCBuffer> out = Buffer(std::vector<int32_t>(8, 0));
    NEBRefPtr<NEBCBuffer> in = Buffer(std::vector<int32_t>(8, 5));
    EXPECT_EQ(kernel->SetArgBuffer(0, out), NEB_OK);
    EXPECT_EQ(kernel->SetArgBuffer(1, in), NEB_OK);
    // Index 2 is left out on purpose while index 3 is set, so the gap lies between arguments that
    // are present.
    EXPECT_EQ(kernel->SetArgInt32(3, 1), NEB_OK);
    const size_t global[] = {8};
    EXPECT_EQ(kernel->SetExecutionSettings(1, nullptr, global, nullptr), NEB_OK);
    EXPECT_EQ(kernel->Execute(), NEB_OPENCL_FAILED);
    EXPECT_EQ(static_cast<int>(NEB_OPENCL_FAILED), 7);
    // The setters accept arguments in any order. The gap comes to light when Execute hands them to
    // OpenCL, and the message names the index.
    EXPECT_TRUE(Traced(kScope, L"\tSetArgBlob(index=2) clSetKernelArg() failed"));
    EXPECT_EQ(Read<int32_t>(out), std::vector<int32_t>(8, 0));  // nothing was enqueued
    // Filling the gap is enough, because the failed run did not drop the other arguments. The
    // result is 2 * 5 + 1 = 11.
    EXPECT_EQ(kernel->SetArgInt32(2, 2), NEB_OK);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), std::vector<int32_t>(8, 11));
}

TEST_F(KernelTest, RuntimeChoosesTheWorkGroupWithoutLocalSizes) {
    // The 7 lies beyond the two dimensions asked for. The kernel has to see 1 there, the size
    // OpenCL reports for an unused dimension.
    const size_t global[] = {1920, 1080, 7};
    std::vector<uint32_t> seen;
    ASSERT_EQ(Geometry(2, global, nullptr, &seen), NEB_OK);
    EXPECT_EQ(seen[0], 2u);                                  // dimensions
    EXPECT_EQ(seen[1], 1920u);                               // global sizes; the third is not kept
    EXPECT_EQ(seen[2], 1080u);
    EXPECT_EQ(seen[3], 1u);
    EXPECT_EQ(std::vector<uint32_t>(seen.begin() + 4, seen.begin() + 7), std::vector<uint32_t>(3, 0));  // offsets
    // Both sizes are divisors below, so a zero has to stop the test here before the remainder is
    // taken.
    ASSERT_NE(seen[7], 0u);
    ASSERT_NE(seen[8], 0u);
    // The runtime may choose the group size freely, so the test asks just that it divides the
    // global size.
    EXPECT_EQ(1920 % seen[7], 0u);
    EXPECT_EQ(1080 % seen[8], 0u);
}

TEST_F(KernelTest, LocalSizesAreUsedOnlyWhenTheFirstIsSet) {
    struct Row {
        const char* name;
        size_t global[2];
        size_t local[2];
        NEB_ERROR expected;
    };
    // 1088 is 68 times 16, while 1080 leaves a remainder of 8 and the launch is refused. In the
    // last row the leading 0 switches local sizes off, and the runtime chooses instead.
    const Row rows[] = {
        {"16x16 over 1920x1088", {1920, 1088}, {16, 16}, NEB_OK},
        {"16x16 over 1920x1080: not a multiple", {1920, 1080}, {16, 16}, NEB_OPENCL_FAILED},
        {"first entry 0: ignored", {1920, 1080}, {0, 8}, NEB_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        trace_.traces.clear();
        std::vector<uint32_t> seen;
        EXPECT_EQ(Geometry(2, row.global, row.local, &seen), row.expected);
        // The message has to appear when a failure is expected and stay away when it is not.
        EXPECT_EQ(Traced(kScope, L"\tExecute() clEnqueueNDRangeKernel() failed"), row.expected != NEB_OK);
        // There is nothing to compare in the other rows: after a refused launch the output holds
        // filler, and with ignored sizes the runtime made the choice.
        if (row.expected == NEB_OK && row.local[0] != 0) {
            EXPECT_EQ(seen[7], row.local[0]);
            EXPECT_EQ(seen[8], row.local[1]);
        }
    }
}

TEST_F(KernelTest, DimensionsOutsideOneToThreeFailAtExecute) {
    // Four entries, so that a launch with four dimensions has a size to read for each of them.
    const size_t global[] = {8, 8, 8, 8};
    // These are the neighbours of the valid range. SetExecutionSettings accepts both, as
    // Geometry() checks, and it is OpenCL that refuses them at launch.
    for (uint32_t dimensions : {0u, 4u}) {
        SCOPED_TRACE(dimensions);
        trace_.traces.clear();
        EXPECT_EQ(Geometry(dimensions, global, nullptr, nullptr), NEB_OPENCL_FAILED);
        EXPECT_TRUE(Traced(kScope, L"OpenCL Failed: err=-53"));  // CL_INVALID_WORK_DIMENSION
        EXPECT_TRUE(Traced(kScope, L"\tExecute() clEnqueueNDRangeKernel() failed"));
    }
    EXPECT_EQ(Geometry(3, global, nullptr, nullptr), NEB_OK);
}

TEST_F(KernelTest, CompileWorkgroupSizeComesFromTheKernelAndIsCached) {
    // No expected answer contains a 9, so an entry left unwritten would be noticed.
    size_t sizes[3] = {9, 9, 9};
    EXPECT_EQ(Kernel("fixed", RegisterContainer())->GetCompileWorkgroupSize(sizes), NEB_OK);
    EXPECT_EQ(std::vector<size_t>(sizes, sizes + 3), (std::vector<size_t>{4, 2, 1}));
    EXPECT_EQ(Kernel("scale", RegisterContainer())->GetCompileWorkgroupSize(sizes), NEB_OK);
    // Three zeros mean that the kernel declares no required size. The call still succeeds.
    EXPECT_EQ(std::vector<size_t>(sizes, sizes + 3), (std::vector<size_t>{0, 0, 0}));

    // Only the first size is left open, so the two versions of the program differ in nothing but
    // the answer under test.
    const char source[] = "__attribute__((reqd_work_group_size(%d, 1, 1))) kernel void k(global int* o) { o[0] = 1; }";
    char text[200];
    std::snprintf(text, sizeof(text), source, 4);
    const std::filesystem::path path = WriteSource(text, 1000000);
    const int64_t id = RegisterSource(path);
    NEBRefPtr<NEBCKernel> kernel = Kernel("k", id);
    ASSERT_EQ(kernel->GetCompileWorkgroupSize(sizes), NEB_OK);
    EXPECT_EQ(sizes[0], 4u);
    std::snprintf(text, sizeof(text), source, 8);
    WriteSource(text, 1000010);
    // The second answer comes from the cache, although the program has changed since.
    ASSERT_EQ(kernel->GetCompileWorkgroupSize(sizes), NEB_OK);
    EXPECT_EQ(sizes[0], 4u);
    // A new kernel object has no stored answer and sees the 8. The cache therefore belongs to the
    // kernel object, not to the program.
    ASSERT_EQ(Kernel("k", id)->GetCompileWorkgroupSize(sizes), NEB_OK);
    EXPECT_EQ(sizes[0], 8u);
}

TEST_F(KernelTest, ProfilingAddsOneValuePerExecute) {
    // Profiling has to be switched on before Scale(). The switch releases the context's OpenCL
    // objects, and a kernel made earlier could no longer run.
    resources_->EnableProfiling(true);
    NEBRefPtr<NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"kernels", &counter), NEB_OK);
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCKernel> kernel = Scale(out);
    EXPECT_EQ(kernel->SetPerformanceCounter(counter), NEB_OK);
    // The metric exists as soon as the counter is attached, before the first run, and is named
    // after the kernel with a leading dot.
    ASSERT_EQ(counter->GetMetricCount(), 1);
    EXPECT_EQ(std::wstring(counter->GetMetricName(0)), L".scale");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kernel->Execute(), NEB_OK);
    // Three runs give three values in the same metric, not three metrics.
    EXPECT_EQ(counter->GetMetricCallCount(0), 3);
    EXPECT_EQ(Read<int32_t>(out), Scaled());
    // Without a counter the kernel still runs and waits, and reports nowhere.
    EXPECT_EQ(kernel->SetPerformanceCounter(nullptr), NEB_OK);
    EXPECT_EQ(kernel->Execute(), NEB_OK);
    // The detached counter keeps its three values, and the fourth run adds nothing to it.
    EXPECT_EQ(counter->GetMetricCallCount(0), 3);
}

TEST_F(KernelTest, WithoutProfilingTheCounterGetsNothing) {
    NEBRefPtr<NEBPerformanceCounter> counter;
    ASSERT_EQ(NEBGetPerformanceMonitor()->CreateCounter(L"kernels", &counter), NEB_OK);
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCKernel> kernel = Scale(out);
    EXPECT_EQ(kernel->SetPerformanceCounter(counter), NEB_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), Scaled());
    // With profiling off the counter does not even get a metric, although it was attached and the
    // kernel ran three times.
    EXPECT_EQ(counter->GetMetricCount(), 0);
}

TEST_F(KernelTest, ChangedSourceRunsWithTheArgumentsSetBefore) {
    const std::filesystem::path path = WriteSource(kFillSource, 1000000);
    NEBRefPtr<NEBCKernel> kernel = Kernel("fill", RegisterSource(path));
    NEBRefPtr<NEBCBuffer> out = Buffer(std::vector<int32_t>(4, 0));
    EXPECT_EQ(kernel->SetArgBuffer(0, out), NEB_OK);
    EXPECT_EQ(kernel->SetArgInt32(1, 5), NEB_OK);
    const size_t global[] = {4};
    EXPECT_EQ(kernel->SetExecutionSettings(1, nullptr, global, nullptr), NEB_OK);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), std::vector<int32_t>(4, 5));
    // The kernel object and its arguments stay as they are, and just the source changes. The next
    // Execute has to notice this, rebuild, and bind the stored buffer and the value 5 to the new
    // kernel, which gives 5 + 100 = 105.
    WriteSource(kFillPlusSource, 1000010);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), std::vector<int32_t>(4, 105));
}

TEST_F(KernelTest, KernelOfAnUnknownProgramFailsAtUse) {
    // This test registers nothing, so neither id names a program.
    for (int64_t id : {int64_t{0}, int64_t{77}}) {
        SCOPED_TRACE(id);
        trace_.traces.clear();
        NEBRefPtr<NEBCKernel> kernel = Kernel("scale", id);
        // Getting the kernel succeeds even so, because the program is looked up at first use.
        ASSERT_TRUE(kernel);
        cl_kernel native = nullptr;
        // GetNative reports a missing handle with its own code, while Execute and
        // GetCompileWorkgroupSize below answer with the general failure.
        EXPECT_EQ(kernel->GetNative(&native), NEB_NOT_ALLOCATED);
        EXPECT_TRUE(Traced(kScope, L"GetNative() m_hKernel==NULL"));
        EXPECT_EQ(kernel->Execute(), NEB_FAIL);
        size_t sizes[3];
        EXPECT_EQ(kernel->GetCompileWorkgroupSize(sizes), NEB_FAIL);
    }
}

TEST_F(KernelTest, UnknownKernelNameFailsAtUse) {
    NEBRefPtr<NEBCKernel> kernel = Kernel("nothing", RegisterContainer());
    // Here the program is known and just the name is wrong, so the error differs from the NEB_FAIL
    // of an unknown program.
    EXPECT_EQ(kernel->Execute(), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"rebuildKernelIfNeeded():GetOpenCLKernel failes"));
}

TEST_F(KernelTest, KernelsOfAReleasedContextFailCleanly) {
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCKernel> old = Scale(out);
    ASSERT_EQ(old->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), Scaled());
    resources_->EnableProfiling(true);  // releases the context's OpenCL objects
    NEBRefPtr<NEBCBuffer> fresh;
    // A kernel made after the switch is built in the new context. Scale() also replaces in_, while
    // the old kernel holds on to its own input.
    NEBRefPtr<NEBCKernel> kernel = Scale(fresh);
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(fresh), Scaled());
    // The old kernel belongs to the released context: the runtime refuses it on the new queue.
    trace_.traces.clear();
    EXPECT_EQ(old->Execute(), NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(kScope, L"\tExecute() clEnqueueNDRangeKernel() failed"));
    // The setter takes the new buffer without complaint, but a fresh argument does not move the
    // kernel to the new context, so the next run fails too.
    EXPECT_EQ(old->SetArgBuffer(0, fresh), NEB_OK);
    EXPECT_EQ(old->Execute(), NEB_OPENCL_FAILED);
    size_t sizes[3];
    EXPECT_EQ(old->GetCompileWorkgroupSize(sizes), NEB_OK);  // the kernel object itself is still valid
}

TEST_F(KernelTest, BadArgumentsAreRefusedAndChangeNothing) {
    NEBRefPtr<NEBCBuffer> out;
    NEBRefPtr<NEBCKernel> kernel = Scale(out);
    trace_.traces.clear();
    EXPECT_EQ(kernel->SetArgBlob(2, 4, nullptr), NEB_INVALID_PARAM);
    // The null blob is refused without a trace, unlike the cases below. This has to be checked
    // before the next call adds a message.
    EXPECT_TRUE(trace_.traces.empty());
    // Index 3 holds the scalar 1 from Scale(). The refused call has to leave it in place, or the
    // final results would change.
    EXPECT_EQ(kernel->SetArgBuffer(3, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"SetArgBuffer(index=3) invalid param: buffer==NULL"));
    EXPECT_EQ(kernel->SetArgPlane(4, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"SetArgPlane(index=4) invalid param: plane==NULL"));
    NEBRefPtr<NEBCBuffer> empty;
    // A buffer of size 0 can be created but has no OpenCL object, so it gets past the null check
    // and is refused for its missing handle.
    ASSERT_EQ(memory_->CreateBuffer(0, nullptr, &empty), NEB_OK);
    EXPECT_EQ(kernel->SetArgBuffer(5, empty), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"SetArgBuffer(index=5) GetNative() returned NULL"));
    NEBRefPtr<NEBCPlane> imageless;
    // A plane of an unknown type is created without an image, which gives the plane setter the
    // same missing handle.
    ASSERT_EQ(memory_->CreatePlane(static_cast<NEBC_PLANE_TYPE>(9), NEBC_UNSIGNED_INT8, 8, 8, 0, 0, nullptr, &imageless),
              NEB_OK);
    EXPECT_EQ(kernel->SetArgPlane(6, imageless), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"SetArgPlane(index=6) GetNative() returned NULL"));
    // The largest index would wrap to 0 if 1 were added to it in 32 bits, so it tests that the
    // limit is applied to the index itself.
    const uint32_t huge = 0xFFFFFFFF;
    EXPECT_EQ(kernel->SetArgInt32(huge, 1), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"SetArgBlob(index=4294967295) invalid param: index too large"));
    // kMaxArguments is the first index refused. The valid ones run from 0 to one less.
    EXPECT_EQ(kernel->SetArgBlob(NEBCKernelImplOCL::kMaxArguments, 1, "x"), NEB_INVALID_PARAM);
    EXPECT_EQ(kernel->SetArgBuffer(huge, out), NEB_INVALID_PARAM);
    EXPECT_EQ(kernel->SetArgPlane(huge, imageless), NEB_INVALID_PARAM);
    EXPECT_EQ(kernel->GetNative(nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(kernel->GetCompileWorkgroupSize(nullptr), NEB_INVALID_PARAM);
    // No refused setter added an argument record, so the four arguments are still all there is.
    ASSERT_EQ(kernel->Execute(), NEB_OK);
    EXPECT_EQ(Read<int32_t>(out), Scaled());
}

}  // namespace
