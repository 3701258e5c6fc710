// The Store edition of the transform, made directly (its runtime-class face comes later): NV12
// frames in host memory and in Direct3D 11 textures through its real chain, each frame delivered,
// and its attribute store with the five Media Foundation attributes and no filter attribute.
//
// The kernel program cache lies below the application's local folder, a folder of the build tree
// that every process of this program uses; StoreProgramCache.Build, a CTest fixture, builds it
// once before the other cases run.
#include <compat_winrt.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "frame_helpers.h"
#include "nebtransformattributes.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

constexpr int kWidth = 176, kHeight = 144, kFrames = 3;

class StoreTransform : public TransformFixture {
protected:
    void SetUp() override {
        TransformFixture::SetUp();
        compat_winrt_set_local_folder(L"" NEB_STORE_LOCAL_FOLDER);
    }
    void TearDown() override {
        TransformFixture::TearDown();
        compat_winrt_wait_idle();  // the pipeline's workers are work items
    }

    // NV12 types of kWidth x kHeight; synchronous as on Windows 7, else asynchronous and unlocked.
    // With textures the host hands over its device manager; without, the transform makes its own
    // device and takes host memory.
    void Configure(bool synchronous, bool textures) {
        if (synchronous) {
            Make(6, 1);
        } else {
            MakeUnlocked(10, 0);
        }
        if (textures) {
            ASSERT_EQ(S_OK,
                      transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager_.p)));
        }
        ASSERT_EQ(S_OK, transform->SetInputType(0, VideoType(MFVideoFormat_NV12, kWidth, kHeight, 30, 1), 0));
        ASSERT_EQ(S_OK, transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, kWidth, kHeight, 30, 1), 0));
        ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
        // The application's settings switch stabilisation off by default (it holds a frame
        // back); the runtime class that applies them is not built, so the case does it.
        ASSERT_EQ(object->m_pipeline.Create(), neb::NEB_OK);
        ASSERT_EQ(object->m_pipeline.SetFilterProperty(transform_elements::kStillPix, L"Skip", neb::NEBVariant(true)),
                  neb::NEB_OK);
    }

    CComPtr<IMFSample> Frame(bool texture, int index) {
        CComPtr<IMFMediaBuffer> buffer;
        if (texture) {
            CComPtr<ID3D11Texture2D> pixels = NewTexture(device_, kWidth, kHeight);
            FillPixels(PixelsOf(pixels), 0, index);
            buffer = TextureBuffer(pixels);
        } else {
            buffer = HostBuffer(kWidth, kHeight, kWidth, kWidth * kHeight * 3 / 2, index);
        }
        CComPtr<IMFSample> sample = SampleOf(buffer);
        sample->SetSampleTime(1000 * index);
        sample->SetSampleDuration(1000);
        return sample;
    }

    CComPtr<ID3D11Device> device_ = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
};

// The CTest fixture's set-up: the first start builds the kernel programs and saves them below the
// local folder; a frame of each kind through the chain lets PoCL compile the kernels the cases
// run, once, instead of in every case's process at the same time.
class StoreProgramCache : public StoreTransform {};

TEST_F(StoreProgramCache, Build) {
    for (bool textures : {false, true}) {
        Configure(true, textures);
        EXPECT_EQ(1u, FeedAndDrain(transform, true, {Frame(textures, 0)}).size());
    }
    const std::filesystem::path cache = std::filesystem::path(NEB_STORE_LOCAL_FOLDER) / "ZRV" / "cl.cache";
    ASSERT_TRUE(std::filesystem::is_directory(cache)) << cache;
    EXPECT_FALSE(std::filesystem::is_empty(cache)) << cache;
}

// Most of a case's time is the start of the transform's chain (the kernel programs loaded into
// its own OpenCL context), so each memory kind runs in one of the two modes.
struct FramesCase {
    const char* name;
    bool textures;
    bool synchronous;
};

void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

class StoreTransformFrames : public StoreTransform, public testing::WithParamInterface<FramesCase> {};

TEST_P(StoreTransformFrames, EveryFrameComesOutInOrder) {
    const FramesCase& c = GetParam();
    Configure(c.synchronous, c.textures);
    std::vector<CComPtr<IMFSample>> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(Frame(c.textures, i));
    const std::vector<CComPtr<IMFSample>> outputs = FeedAndDrain(transform, c.synchronous, frames);
    ASSERT_EQ(outputs.size(), frames.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        LONGLONG time = -1;
        outputs[i]->GetSampleTime(&time);
        EXPECT_EQ(time, LONGLONG(1000 * i)) << "frame " << i;
        CComPtr<ID3D11Texture2D> texture = TextureOf(outputs[i]);
        ASSERT_TRUE(texture);
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Width, UINT(kWidth));
        EXPECT_EQ(desc.Height, UINT(kHeight));
        EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, StoreTransformFrames,
                         // The Windows version picks the mode: 7 synchronous, 10 asynchronous.
                         testing::Values(FramesCase{"HostMemoryAsOnWindows7", false, true},
                                         FramesCase{"TexturesAsOnWindows10", true, false}),
                         [](const testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

TEST_F(StoreTransform, AttributeStoreHoldsFiveMediaFoundationAttributesAndNoFilterAttribute) {
    Make(10, 0);
    UINT32 count = 0;
    ASSERT_EQ(S_OK, attributes->GetCount(&count));
    EXPECT_EQ(count, 5u);
    wchar_t name[64] = {};
    EXPECT_EQ(S_OK, attributes->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, nullptr));
    EXPECT_EQ(std::wstring(name), L"NEB Video Transform");
    EXPECT_EQ(Uint32Of(attributes, MF_TRANSFORM_ASYNC), 1u);
    EXPECT_EQ(Uint32Of(attributes, MF_TRANSFORM_ASYNC_UNLOCK), 0u);
    EXPECT_EQ(Uint32Of(attributes, MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE), 1u);
    EXPECT_EQ(Uint32Of(attributes, MF_SA_D3D11_AWARE), 1u);
    // No Direct3D 9, no class identifier, none of the transform's own switches.
    PROPVARIANT value;
    PropVariantInit(&value);
    for (const GUID& key : {MF_SA_D3D_AWARE, MFT_TRANSFORM_CLSID_Attribute, VT_ATTRIBUTE_IMMEDIATE_APPLY,
                            VT_ATTRIBUTE_APPLY_ALL}) {
        EXPECT_TRUE(FAILED(attributes->GetItem(key, &value)));
    }
    for (size_t row = 0; row < kTransformAttributeCount; ++row) {
        EXPECT_TRUE(FAILED(attributes->GetItem(TransformAttributeTable[row].key, &value))) << "row " << row;
    }
}

}  // namespace
