// A kernel program the whole way: its source was compiled to bitcode and packed into a
// container by the build, embedded here as bytes; clCreateProgramWithBinary unwraps it and
// PoCL builds and runs it on an NV12 chroma plane and a BGRA image.
#include <cmath>
#include <cstring>

#include "kernel_programs/front_test_kernels.h"
#include "kernel_programs/front_test_kernels_rodata.h"
#include "opencl_test_helpers.h"

namespace {

// Builds the plain variant of the kernels anew for each test, so no kernel or program state passes
// from one test to another.
class KernelProgram : public OpenCLFrontTest {
protected:
    void SetUp() override {
        // The base class comes first because building the program needs its context and device.
        OpenCLFrontTest::SetUp();
        program_ = BuildFromBinary(neb::kernel_programs::front_test_kernels,
                                   neb::kernel_programs::front_test_kernels_size);
        ASSERT_NE(program_, nullptr);
    }
    // Also runs after a failed SetUp, hence the null check. The program is released before the
    // base class gives up the context.
    void TearDown() override {
        if (program_ != nullptr) clReleaseProgram(program_);
        OpenCLFrontTest::TearDown();
    }
    // The caller owns the kernel and releases it. The check is not fatal because gtest's fatal
    // assertions cannot be used in a function that returns a value.
    cl_kernel Kernel(const char* name) {
        cl_int status = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(program_, name, &status);
        EXPECT_EQ(status, CL_SUCCESS) << name;
        return kernel;
    }
    // A chroma plane of `width` x `height` pairs: U = 10 x + y, V = 200 - x - 3 y.
    static std::vector<uint8_t> Chroma(size_t width, size_t height) {
        std::vector<uint8_t> uv(width * height * 2);
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                // U and V depend differently on x and y, so swapped channels or mixed-up axes
                // show. In a plane 6 wide, the pair at x = 2, y = 1 starts at byte 16 and holds U
                // = 21, V = 195. At the sizes used here no value leaves the byte range.
                uv[(y * width + x) * 2] = static_cast<uint8_t>(10 * x + y);
                uv[(y * width + x) * 2 + 1] = static_cast<uint8_t>(200 - x - 3 * y);
            }
        }
        return uv;
    }

    // Stays null until SetUp has built the program, which is what TearDown tests.
    cl_program program_ = nullptr;
};

// CLK_FILTER_LINEAR with clamp to edge, on the host, for one channel.
float Bilinear(const std::vector<uint8_t>& uv, int width, int height, int channel, float x, float y) {
    // Clamping the indices repeats the edge texel outside the plane. The result is scaled to 0..1,
    // as a CL_UNORM_INT8 image gives it.
    auto at = [&](int i, int j) {
        i = std::min(std::max(i, 0), width - 1);
        j = std::min(std::max(j, 0), height - 1);
        return uv[(j * width + i) * 2 + channel] / 255.0f;
    };
    // Texel centres lie at half coordinates, so the shift puts them on whole indices. For x =
    // 2.25, y = 3.75 this gives i = 1, a = 0.75 and j = 3, b = 0.25. In the 5 x 4 plane row 4
    // clamps to row 3, so U is 0.25 * 13 + 0.75 * 23 = 20.5, divided by 255.
    const float px = x - 0.5f, py = y - 0.5f;
    // Floor, and not the cast alone, which rounds towards zero: y = 0.1 gives -0.4, so j must be
    // -1 and b 0.6. With j = 0 the weight would be negative.
    const int i = static_cast<int>(std::floor(px)), j = static_cast<int>(std::floor(py));
    const float a = px - i, b = py - j;
    return (1 - b) * ((1 - a) * at(i, j) + a * at(i + 1, j)) + b * ((1 - a) * at(i, j + 1) + a * at(i + 1, j + 1));
}

}  // namespace

TEST_F(KernelProgram, ReadsAndWritesAnNV12ChromaPlaneAsBytes) {
    const size_t width = 6, height = 3;  // pairs
    const std::vector<uint8_t> uv = Chroma(width, height);
    cl_mem source = MakeImage(CL_RG, CL_UNORM_INT8, width, height, uv.data());
    cl_mem target = MakeImage(CL_RG, CL_UNORM_INT8, width, height);
    cl_kernel kernel = Kernel("chroma_swap");
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(source), &source), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof(target), &target), CL_SUCCESS);
    // Finishes the queue before returning, so the target can be read straight after.
    RunKernel2D(kernel, width, height);

    const std::vector<uint8_t> out = ReadImage(target);
    // Fatal, because the loop indexes the output by the input's size.
    ASSERT_EQ(out.size(), uv.size());
    for (size_t i = 0; i < width * height; ++i) {
        SCOPED_TRACE(i);
        // The kernel is expected to swap the pair and add one to the byte that lands first: (0,
        // 200) becomes (201, 0). A plain copy or a swap without the step would fail.
        EXPECT_EQ(out[2 * i], static_cast<uint8_t>(uv[2 * i + 1] + 1));
        EXPECT_EQ(out[2 * i + 1], uv[2 * i]);
    }
    clReleaseKernel(kernel);
    clReleaseMemObject(source);
    clReleaseMemObject(target);
}

// Two 32-bit words a texel, through the helpers: the words the kernel wrote come back.
TEST_F(KernelProgram, ReadsAndWritesTwoWordTexels) {
    const size_t width = 5, height = 2;
    std::vector<uint32_t> words(width * height * 2);
    // The high and low halves of the words differ, so exchanging them is visible. The first two
    // words are 0x01030302 and 0x02050606.
    for (size_t i = 0; i < words.size(); ++i) words[i] = 0x01020304u * static_cast<uint32_t>(i + 1) + 0xFFFEu;
    cl_mem source = MakeImage(CL_RG, CL_UNSIGNED_INT32, width, height, words.data());
    cl_mem target = MakeImage(CL_RG, CL_UNSIGNED_INT32, width, height);
    cl_kernel kernel = Kernel("words_step");
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(source), &source), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof(target), &target), CL_SUCCESS);
    RunKernel2D(kernel, width, height);

    const std::vector<uint8_t> bytes = ReadImage(target);
    ASSERT_EQ(bytes.size(), words.size() * 4);
    std::vector<uint32_t> out(words.size());
    // ReadImage returns bytes; copying them into words avoids reading a byte buffer through a
    // uint32_t pointer.
    std::memcpy(out.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < words.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i], words[i] + 1);
        // The second word comes back with its 16-bit halves exchanged: 0x02050606 becomes
        // 0x06060205.
        EXPECT_EQ(out[i + 1], (words[i + 1] << 16) | (words[i + 1] >> 16));
    }
    clReleaseKernel(kernel);
    clReleaseMemObject(source);
    clReleaseMemObject(target);
}

TEST_F(KernelProgram, ReadsAndWritesAChromaPlaneAsFloatsAndSaturates) {
    // Four pairs chosen around the limit for a gain of 2: 127 gives 254 and still fits, while 128
    // gives 256 and must stop at 255. A write that wrapped would give 0 there.
    const uint8_t uv[8] = {0, 10, 100, 127, 128, 200, 255, 1};
    cl_mem source = MakeImage(CL_RG, CL_UNSIGNED_INT8, 4, 1, uv);
    cl_mem target = MakeImage(CL_RG, CL_UNSIGNED_INT8, 4, 1);
    cl_kernel kernel = Kernel("chroma_gain");
    const float gain = 2.0f;
    clSetKernelArg(kernel, 0, sizeof(source), &source);
    clSetKernelArg(kernel, 1, sizeof(target), &target);
    clSetKernelArg(kernel, 2, sizeof(gain), &gain);
    RunKernel2D(kernel, 4, 1);
    const std::vector<uint8_t> expected = {0, 20, 200, 254, 255, 255, 255, 2};
    EXPECT_EQ(ReadImage(target), expected);
    clReleaseKernel(kernel);
    clReleaseMemObject(source);
    clReleaseMemObject(target);
}

TEST_F(KernelProgram, FiltersAChromaPlaneLikeALinearSampler) {
    const int width = 5, height = 4;
    const std::vector<uint8_t> uv = Chroma(width, height);
    cl_mem plane = MakeImage(CL_RG, CL_UNORM_INT8, width, height, uv.data());
    // Texel centres, points between them, and points past every edge (clamped).
    const std::vector<cl_float2> coords = {{{0.5f, 0.5f}}, {{1.0f, 1.0f}}, {{2.25f, 3.75f}}, {{4.9f, 0.1f}},
                                           {{-3.0f, 2.0f}}, {{7.0f, 9.0f}}, {{3.5f, 2.5f}}};
    cl_int status = CL_SUCCESS;
    const size_t bytes = coords.size() * sizeof(cl_float2);
    // The buffer is filled with the texel coordinates when it is created, which is what the first
    // pass reads. The const_cast is there because the parameter is not const; with this flag the
    // runtime copies from the memory.
    cl_mem in = clCreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                               const_cast<cl_float2*>(coords.data()), &status);
    cl_mem out = clCreateBuffer(context_, CL_MEM_WRITE_ONLY, bytes, nullptr, &status);
    cl_kernel kernel = Kernel("chroma_sample");
    // The order matters: the pass with texel coordinates uses the buffer's initial contents, and
    // the normalized pass then overwrites them.
    for (cl_int normalized : {0, 1}) {
        SCOPED_TRACE(normalized ? "normalized" : "texels");
        std::vector<cl_float2> given = coords;
        if (normalized) {
            // Normalized coordinates run from 0 to 1 across the plane, so x = 2.25 becomes 0.45 at
            // width 5.
            for (cl_float2& c : given) c.s[0] /= width, c.s[1] /= height;
            // A blocking write, since the vector it reads from lives only for this pass.
            clEnqueueWriteBuffer(queue_, in, CL_TRUE, 0, bytes, given.data(), 0, nullptr, nullptr);
        }
        clSetKernelArg(kernel, 0, sizeof(plane), &plane);
        clSetKernelArg(kernel, 1, sizeof(in), &in);
        clSetKernelArg(kernel, 2, sizeof(out), &out);
        clSetKernelArg(kernel, 3, sizeof(normalized), &normalized);
        const size_t global = coords.size();
        ASSERT_EQ(clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
        std::vector<cl_float2> result(coords.size());
        // The queue runs in order and the read blocks, so the kernel has finished before the
        // results are compared.
        ASSERT_EQ(clEnqueueReadBuffer(queue_, out, CL_TRUE, 0, bytes, result.data(), 0, nullptr, nullptr), CL_SUCCESS);
        for (size_t i = 0; i < coords.size(); ++i) {
            SCOPED_TRACE(i);
            for (int c = 0; c < 2; ++c) {
                // Both passes are compared with the original texel coordinates, because they name
                // the same points. The tolerance is far below one 8-bit step, about 0.0039.
                EXPECT_NEAR(result[i].s[c], Bilinear(uv, width, height, c, coords[i].s[0], coords[i].s[1]), 1e-4);
            }
        }
    }
    clReleaseKernel(kernel);
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    clReleaseMemObject(plane);
}

TEST_F(KernelProgram, ReadsAndWritesABgraImage) {
    const size_t width = 5, height = 3;
    std::vector<uint8_t> bgra(width * height * 4);
    // The product wraps at 256, for example i = 37 gives 259 and is stored as 3, so the image
    // covers low and high values.
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 7);
    cl_mem source = MakeImage(CL_BGRA, CL_UNORM_INT8, width, height, bgra.data());
    cl_mem target = MakeImage(CL_BGRA, CL_UNORM_INT8, width, height);
    cl_kernel kernel = Kernel("bgra_invert");
    clSetKernelArg(kernel, 0, sizeof(source), &source);
    clSetKernelArg(kernel, 1, sizeof(target), &target);
    RunKernel2D(kernel, width, height);
    const std::vector<uint8_t> out = ReadImage(target);
    ASSERT_EQ(out.size(), bgra.size());
    for (size_t i = 0; i < bgra.size(); ++i) {
        SCOPED_TRACE(i);
        // Byte 3 of a texel is alpha and must come back unchanged. The three colour bytes are
        // inverted, so 7 becomes 248.
        EXPECT_EQ(out[i], i % 4 == 3 ? bgra[i] : 255 - bgra[i]);
    }
    clReleaseKernel(kernel);
    clReleaseMemObject(source);
    clReleaseMemObject(target);
}

TEST_F(KernelProgram, EachVariantRunsWithItsOwnDefinesAndBuildOptionsAreAccepted) {
    struct Row {
        const unsigned char* bytes;
        size_t size;
        const char* options;
        cl_uint expected;
    };
    // The expected values are the FILL_VALUE defines with which the two variants were compiled.
    // The options here are passed to the later build of the bitcode: they must be accepted and
    // must not alter the value.
    const Row rows[] = {
        {neb::kernel_programs::front_test_kernels, neb::kernel_programs::front_test_kernels_size, "", 7},
        {neb::kernel_programs::front_test_kernels_rodata, neb::kernel_programs::front_test_kernels_rodata_size,
         "-D FMT_8", 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // Each row builds its own program beside the fixture's program_, because the second row
        // needs other bytes and options.
        cl_program program = BuildFromBinary(row.bytes, row.size, row.options);
        ASSERT_NE(program, nullptr);
        cl_int status = CL_SUCCESS;
        cl_kernel kernel = clCreateKernel(program, "fill_value", &status);
        cl_mem out = clCreateBuffer(context_, CL_MEM_WRITE_ONLY, 4 * sizeof(cl_uint), nullptr, &status);
        clSetKernelArg(kernel, 0, sizeof(out), &out);
        const size_t global = 4;
        ASSERT_EQ(clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
        // Zero differs from both expected values, so an element the kernel did not write is
        // noticed.
        cl_uint values[4] = {};
        ASSERT_EQ(clEnqueueReadBuffer(queue_, out, CL_TRUE, 0, sizeof(values), values, 0, nullptr, nullptr), CL_SUCCESS);
        for (cl_uint v : values) EXPECT_EQ(v, row.expected);
        clReleaseMemObject(out);
        clReleaseKernel(kernel);
        clReleaseProgram(program);
    }
}
