// The Direct3D 11 video objects: the enumerator's settable answers, the processor's index check
// and the output extension that reaches the display driver's stand-in.
#include <atlbase.h>
#include <compat_d3d.h>
#include <compat_display_driver.h>
#include <d3d11.h>

#include <gtest/gtest.h>

using ATL::CComPtr;

namespace {

TEST(Video11, EnumeratorAnswersAndProcessorIndexRange) {
    // The conversion list is set before the enumerator is made. Its two entries give the count of
    // 2 in the caps, and entry 1, {4, 4}, is the one read back below as PastFrames 4.
    const compat_d3d11_rate_conversion rates[] = {{1, 1}, {4, 4}};
    compat_d3d11_set_rate_conversions(rates, 2);
    CComPtr<ID3D11Device> device;
    CComPtr<ID3D11DeviceContext> context;
    ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, &context));
    CComPtr<ID3D11VideoDevice> video;
    ASSERT_EQ(S_OK, device->QueryInterface(IID_PPV_ARGS(&video)));
    CComPtr<ID3D11VideoContext> videoContext;
    ASSERT_EQ(S_OK, context->QueryInterface(IID_PPV_ARGS(&videoContext)));

    D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
    desc.InputWidth = desc.OutputWidth = 64;
    desc.InputHeight = desc.OutputHeight = 32;
    CComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    ASSERT_EQ(S_OK, video->CreateVideoProcessorEnumerator(&desc, &enumerator));
    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    ASSERT_EQ(S_OK, enumerator->GetVideoProcessorCaps(&caps));
    EXPECT_EQ(2u, caps.RateConversionCapsCount);
    D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS rate{};
    ASSERT_EQ(S_OK, enumerator->GetVideoProcessorRateConversionCaps(1, &rate));
    EXPECT_EQ(4u, rate.PastFrames);
    // Two entries make 0 and 1 the valid indices, so 2 is the first one past the end.
    EXPECT_EQ(E_INVALIDARG, enumerator->GetVideoProcessorRateConversionCaps(2, &rate));

    CComPtr<ID3D11VideoProcessor> processor;
    // The refused call must leave the pointer empty, because the same CComPtr is passed by address
    // again on the next line.
    EXPECT_EQ(E_INVALIDARG, video->CreateVideoProcessor(enumerator, 2, &processor));
    ASSERT_EQ(S_OK, video->CreateVideoProcessor(enumerator, 1, &processor));
    // The index log keeps refused requests as well as granted ones, in call order: first 2, then
    // 1.
    EXPECT_EQ((std::vector<UINT>{2, 1}), compat_d3d11_video_processor_indices());
    ASSERT_EQ(1u, compat_d3d11_enumerator_descs().size());
    EXPECT_EQ(32u, compat_d3d11_enumerator_descs()[0].InputHeight);

    // The output extension is the driver's: a record of the wrong size is its refusal.
    UINT32 record[3] = {12, 2, 1};
    EXPECT_EQ(E_INVALIDARG, videoContext->VideoProcessorSetOutputExtension(processor, &compat_driver_extension_guid,
                                                                           sizeof(record), record));
    EXPECT_EQ(1u, compat_driver_calls().size());
}

}  // namespace
