#pragma once
// The Store edition of the transform made directly, with NV12 frames in host memory or in
// Direct3D 11 textures. Its kernel program cache lies below the application's local folder, a
// folder of the build tree that StoreProgramCache.Build (a CTest fixture) fills once.
#include <compat_winrt.h>

#include "frame_helpers.h"
#include "transform_fixture.h"
#include "velotx_test_devices.h"

namespace velotest {

constexpr int kWidth = 176, kHeight = 144;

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
        Prepare(synchronous, textures);
        ASSERT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    }
    // The same up to the start of streaming.
    void Prepare(bool synchronous, bool textures) {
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
    }

    ATL::CComPtr<IMFSample> Frame(bool texture, int index) {
        ATL::CComPtr<IMFMediaBuffer> buffer;
        if (texture) {
            ATL::CComPtr<ID3D11Texture2D> pixels = NewTexture(device_, kWidth, kHeight);
            FillPixels(PixelsOf(pixels), 0, index);
            buffer = TextureBuffer(pixels);
        } else {
            buffer = HostBuffer(kWidth, kHeight, kWidth, kWidth * kHeight * 3 / 2, index);
        }
        ATL::CComPtr<IMFSample> sample = SampleOf(buffer);
        sample->SetSampleTime(1000 * index);
        sample->SetSampleDuration(1000);
        return sample;
    }

    ATL::CComPtr<ID3D11Device> device_ = NewD3D11Device();
    ATL::CComPtr<IMFDXGIDeviceManager> manager_ = NewDXGIManager(device_);
};

}  // namespace velotest
