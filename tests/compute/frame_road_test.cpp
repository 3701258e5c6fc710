// One frame's road: a host's Direct3D 11 texture becomes a picture buffer, a compute surface,
// runs through real kernels and comes back as the same picture, with Direct3D 11 sharing (no
// pixel is copied on the way in) and without it (the same pixels, by copying).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compat_d3d.h"
#include "compat_opencl.h"
#include "compute/computekernel.h"
#include "compute/picturesurfacehelpers.h"
#include "fake_pipeline.h"
#include "framework/picturebufferimpl.h"
#include "framework/resourcesimpl.h"
#include "kernel_programs/frame_road_kernels.h"
#include "program_cache_test_helpers.h"
#include "test_support.h"

using namespace neb;
using namespace neb::compute;

namespace {

const int32_t kWidth = 1920;
const int32_t kHeight = 1080;

// Luma and chroma of an NV12 frame, rows packed.
struct Frame {
    std::vector<uint8_t> luma = std::vector<uint8_t>(size_t{kWidth} * kHeight);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(size_t{kWidth} * kHeight / 2);
    uint8_t& Y(int32_t x, int32_t y) { return luma[size_t(y) * kWidth + x]; }
    uint8_t& UV(int32_t pair, int32_t y, int32_t i) { return chroma[size_t(y) * kWidth + 2 * pair + i]; }
};

Frame Original() {
    Frame frame;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) frame.Y(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
    for (int32_t y = 0; y < kHeight / 2; ++y) {
        for (int32_t p = 0; p < kWidth / 2; ++p) {
            frame.UV(p, y, 0) = static_cast<uint8_t>(p + y);
            frame.UV(p, y, 1) = static_cast<uint8_t>(3 * p);
        }
    }
    return frame;
}

// What the kernels make of a frame, computed here.
Frame Filtered(Frame frame) {
    for (int32_t y = 0; y < kHeight / 2; ++y) {
        for (int32_t p = 0; p < kWidth / 2; ++p) {
            const uint8_t top_left = frame.Y(2 * p, 2 * y);
            frame.UV(p, y, 0) = top_left;
            frame.UV(p, y, 1) = static_cast<uint8_t>(255 - top_left);
        }
    }
    for (uint8_t& sample : frame.luma) sample = static_cast<uint8_t>(255 - sample);
    return frame;
}

// Planes that lie `lumaPitch` and `chromaPitch` bytes a row apart from `luma` and `chroma`.
void Write(const Frame& frame, uint8_t* luma, size_t lumaPitch, uint8_t* chroma, size_t chromaPitch) {
    for (int32_t y = 0; y < kHeight; ++y) std::memcpy(luma + y * lumaPitch, &frame.luma[size_t(y) * kWidth], kWidth);
    for (int32_t y = 0; y < kHeight / 2; ++y)
        std::memcpy(chroma + y * chromaPitch, &frame.chroma[size_t(y) * kWidth], kWidth);
}
// Bytes of the planes that differ from the frame.
int Differences(const Frame& frame, const uint8_t* luma, size_t lumaPitch, const uint8_t* chroma, size_t chromaPitch) {
    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        wrong += std::memcmp(luma + y * lumaPitch, &frame.luma[size_t(y) * kWidth], kWidth) != 0;
    for (int32_t y = 0; y < kHeight / 2; ++y)
        wrong += std::memcmp(chroma + y * chromaPitch, &frame.chroma[size_t(y) * kWidth], kWidth) != 0;
    return wrong;
}

// The texture's own memory, as the Direct3D stand-in keeps it.
int TextureDifferences(ID3D11Texture2D* texture, const Frame& frame) {
    compat_d3d_pixels pixels{};
    EXPECT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
    return Differences(frame, pixels.data + pixels.planes[0].offset, pixels.planes[0].row_pitch,
                       pixels.data + pixels.planes[1].offset, pixels.planes[1].row_pitch);
}

// Parameter: whether the OpenCL runtime shares Direct3D 11 textures.
class FrameRoadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, GetParam());
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dx11_,
                          nullptr, nullptr);
        ASSERT_NE(dx11_, nullptr);
        // The pipeline's context adopts the host's device.
        ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, nullptr, dx11_), NEB_OK);
        pipeline_ = new neb_test::FakePipeline(resources_);
    }
    void TearDown() override {
        NEBRefPtr<NEBCDevice> device = NEBGetComputeDevice(pipeline_);
        if (device) device->Finish();
        pipeline_ = nullptr;
        resources_->Terminate();
        resources_ = nullptr;
        if (dx11_) dx11_->Release();
        compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true);
    }

    // An NV12 texture of the host holding the frame, written through its pixel memory.
    ID3D11Texture2D* Texture(const Frame& frame) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_NV12;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(dx11_->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        compat_d3d_pixels pixels{};
        EXPECT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
        Write(frame, pixels.data + pixels.planes[0].offset, pixels.planes[0].row_pitch,
              pixels.data + pixels.planes[1].offset, pixels.planes[1].row_pitch);
        return texture;
    }

    // The filter: chroma from luma, then luma inverted, luma through a buffer over its plane.
    void RunKernels(NEBCSurface* surface) {
        NEBRefPtr<NEBCDevice> device = NEBGetComputeDevice(pipeline_);
        ASSERT_TRUE(device);
        int64_t program = 0;
        ASSERT_EQ(NEBCKernelFactory::RegisterKernelBinary(&program, kernel_programs::frame_road_kernels_size,
                                                          kernel_programs::frame_road_kernels, nullptr),
                  NEB_OK);
        NEBRefPtr<NEBCPlane> luma = surface->GetPlane(NEBC_PLANE_Y);
        NEBRefPtr<NEBCPlane> chroma = surface->GetPlane(NEBC_PLANE_UV);
        ASSERT_TRUE(luma && chroma);
        NEBRefPtr<NEBCBuffer> lumaBuffer;
        ASSERT_EQ(luma->ToBuffer(&lumaBuffer), NEB_OK);

        NEBRefPtr<NEBCKernel> fromLuma, invert;
        ASSERT_EQ(device->GetKernelFactory()->GetKernel("chroma_from_luma", program, &fromLuma), NEB_OK);
        ASSERT_EQ(device->GetKernelFactory()->GetKernel("invert_luma", program, &invert), NEB_OK);
        const size_t chromaSize[2] = {kWidth / 2, kHeight / 2};
        ASSERT_EQ(fromLuma->SetArgBuffer(0, lumaBuffer), NEB_OK);
        ASSERT_EQ(fromLuma->SetArgInt32(1, luma->GetHPitch()), NEB_OK);
        ASSERT_EQ(fromLuma->SetArgPlane(2, chroma), NEB_OK);
        ASSERT_EQ(fromLuma->SetExecutionSettings(2, nullptr, chromaSize, nullptr), NEB_OK);
        ASSERT_EQ(fromLuma->Execute(), NEB_OK);
        const size_t lumaSize[2] = {kWidth, kHeight};
        ASSERT_EQ(invert->SetArgBuffer(0, lumaBuffer), NEB_OK);
        ASSERT_EQ(invert->SetArgInt32(1, luma->GetHPitch()), NEB_OK);
        ASSERT_EQ(invert->SetExecutionSettings(2, nullptr, lumaSize, nullptr), NEB_OK);
        ASSERT_EQ(invert->Execute(), NEB_OK);
        ASSERT_EQ(luma->FromBuffer(lumaBuffer, 0), NEB_OK);
        ASSERT_EQ(device->Finish(), NEB_OK);
    }

    platformtest::TempFolder temp_{"neb-frame-road"};
    cachetest::ScopedEnvironment appData_{"APPDATA", temp_.path().c_str()};
    ID3D11Device* dx11_ = nullptr;
    NEBRefPtr<NEBResourcesImpl> resources_{new NEBResourcesImpl()};
    NEBRefPtr<neb_test::FakePipeline> pipeline_;
};

}  // namespace

TEST_P(FrameRoadTest, ATextureRunsThroughAFilterAndComesBack) {
    const bool sharing = GetParam();
    const Frame original = Original();
    const Frame expected = Filtered(original);
    ID3D11Texture2D* texture = Texture(original);
    ASSERT_NE(texture, nullptr);

    // The texture arrives in a picture buffer from the cache, which holds its own reference.
    NEBRefPtr<NEBPictureBuffer> picture;
    ASSERT_EQ(pipeline_->GetBufferCache()->AllocPictureBuffer(NEBMT_UNKNOWN, NEBPF_NV12, kWidth, kHeight, 0, 0,
                                                               &picture),
              NEB_OK);
    NEBRefPtr<NEBBuffer> buffer(picture);
    ASSERT_EQ(buffer->Attach(NEBMT_SURFACEDX11, kWidth * kHeight * 3 / 2, texture), NEB_OK);

    NEBRefPtr<NEBCSurface> surface;
    ASSERT_EQ(NEBFromPictureToSurface(pipeline_, picture, &surface), NEB_OK);
    ASSERT_EQ(buffer->GetMemoryType(), NEBMT_IMAGEOPENCL);
    // Shared, the surface's planes are views of the texture itself.
    for (int32_t i = 0; i < 2; ++i) {
        ID3D11Resource* resource = nullptr;
        const cl_int shared = clGetMemObjectInfo(static_cast<cl_mem>(surface->GetPlane(i)->GetNative()),
                                                 CL_MEM_D3D11_RESOURCE_KHR, sizeof(resource), &resource, nullptr);
        EXPECT_EQ(shared, sharing ? CL_SUCCESS : CL_INVALID_VALUE) << "plane " << i;
        if (sharing) {
            EXPECT_EQ(resource, static_cast<ID3D11Resource*>(texture)) << "plane " << i;
        }
    }
    RunKernels(surface);

    // Shared, the kernels wrote into the texture's own memory; copied, the texture waits for
    // the picture to turn back.
    EXPECT_EQ(TextureDifferences(texture, sharing ? expected : original), 0);

    NEBRefPtr<NEBPictureBuffer> back;
    ASSERT_EQ(NEBFromSurfaceToPicture(pipeline_, surface, &back), NEB_OK);
    EXPECT_EQ(static_cast<NEBPictureBuffer*>(back), static_cast<NEBPictureBuffer*>(picture));
    surface = nullptr;

    NEBRefPtr<NEBBuffer> copy;
    ASSERT_EQ(buffer->Duplicate(NEBMT_HOST, &copy), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> host(copy);
    void* memory = nullptr;
    ASSERT_EQ(copy->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    uint8_t* bytes = static_cast<uint8_t*>(memory);
    EXPECT_EQ(Differences(expected, bytes, host->GetPlaneHPitch(0), bytes + host->GetPlaneOffset(1),
                          host->GetPlaneHPitch(1)),
              0);

    // Back in Direct3D 11 (the sharing step hands out no pointer; a second call does).
    void* native = nullptr;
    ASSERT_EQ(buffer->GetMemory(NEBMT_SURFACEDX11, &native), NEB_OK);
    if (native == nullptr) {
        ASSERT_EQ(buffer->GetMemory(NEBMT_SURFACEDX11, &native), NEB_OK);
    }
    ID3D11Texture2D* result = static_cast<ID3D11Texture2D*>(native);
    if (sharing) {
        EXPECT_EQ(result, texture);
    }
    EXPECT_EQ(TextureDifferences(result, expected), 0);
    result->Release();
    texture->Release();
}

INSTANTIATE_TEST_SUITE_P(Sharing, FrameRoadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shared" : "Copied"; });
