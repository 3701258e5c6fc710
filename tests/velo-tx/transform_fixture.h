#pragma once
// A transform object created directly through the class library's CComObject, as the library's
// exports do, after what the library's DllMain would have run (debug settings, Media Foundation
// binding). The test class opens the members the tests look at, records the attribute hook and
// can put a clock of the test's under a drain's wait.
#include <atlbase.h>
#include <compat_d3d.h>
#include <compat_mf.h>
#include <compat_win32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core_test_objects.h"
#include "debugsettings.h"
#include "mfplatformapi.h"
#include "nebvideotransform.h"
#include "wait_for.h"

namespace velotest {

class TestTransform : public NEBVideoTransform {
public:
    using NEBVideoTransform::Callback;
    using NEBVideoTransform::m_pBufferCache;
    using NEBVideoTransform::m_pCallback;
    using NEBVideoTransform::m_deviceManagers;
    using NEBVideoTransform::m_pipeline;
    using NEBVideoTransform::kDrainWait;

    // Every key the hook hears after construction.
    HRESULT STDMETHODCALLTYPE OnAttributeChanged(REFGUID key) override {
        {
            std::lock_guard<std::mutex> guard(hookLock);
            hooked.push_back(key);
        }
        return NEBVideoTransform::OnAttributeChanged(key);
    }
    // The test's clock for a drain's wait when it sets one (read on the thread in ProcessOutput).
    std::chrono::steady_clock::time_point DrainClockNow() override {
        return drainClock ? drainClock() : NEBVideoTransform::DrainClockNow();
    }

    std::mutex hookLock;
    std::vector<GUID> hooked;
    std::function<std::chrono::steady_clock::time_point()> drainClock;
};

class TransformFixture : public ::testing::Test {
protected:
    void SetUp() override {
        compat_d3d_reset();
        ReadDebugSettings();
        ASSERT_TRUE(MFPlatformApi::Instance()->Load());
    }
    void TearDown() override {
        Drop();
        compat_mf_wait_for_callbacks();
        MFPlatformApi::Instance()->Unload();
        compat_set_windows_version(10, 0, 0);
        compat_d3d_reset();  // the adapters some cases choose
    }

    // A new transform at that OS version (6.1: synchronous; 6.2 and later: asynchronous).
    void Make(DWORD major = 10, DWORD minor = 0) {
        Drop();
        compat_set_windows_version(major, minor, 0);
        ATL::CComObject<TestTransform>* created = nullptr;
        ASSERT_EQ(S_OK, ATL::CComObject<TestTransform>::CreateInstance(&created));
        object = created;
        ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFTransform), reinterpret_cast<void**>(&transform)));
        ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFAttributes), reinterpret_cast<void**>(&attributes)));
    }
    // A transform the host has unlocked (asynchronous unless the version says otherwise).
    void MakeUnlocked(DWORD major = 10, DWORD minor = 0) {
        Make(major, minor);
        ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    }
    void Drop() {
        transform.Release();
        attributes.Release();
        object = nullptr;
    }

    // The object behind the faces; the faces hold it alive.
    TestTransform* object = nullptr;
    ATL::CComPtr<IMFTransform> transform;
    ATL::CComPtr<IMFAttributes> attributes;
};

// A video type with the given items; zero sizes and rates are left out.
inline ATL::CComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 width = 0, UINT32 height = 0,
                                            UINT32 rateNumerator = 0, UINT32 rateDenominator = 0) {
    ATL::CComPtr<IMFMediaType> type;
    EXPECT_EQ(S_OK, MFCreateMediaType(&type));
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (width && height) MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    if (rateNumerator && rateDenominator) MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rateNumerator, rateDenominator);
    return type;
}

inline UINT32 Uint32Of(IMFAttributes* attributes, REFGUID key, UINT32 absent = 0xDEADBEEF) {
    UINT32 value = absent;
    if (FAILED(attributes->GetUINT32(key, &value))) return absent;
    return value;
}

inline GUID GuidOf(IMFAttributes* attributes, REFGUID key) {
    GUID value = GUID_NULL;
    attributes->GetGUID(key, &value);
    return value;
}

// One ProcessOutput: the sample when one came, else null; *ended when the road says no more (a
// synchronous transform with a failure, an asynchronous one with a success and no sample, which
// also answers the end of the frames before a change of types, or an event of an ended run).
inline ATL::CComPtr<IMFSample> TakeOutput(IMFTransform* transform, bool synchronous, bool* ended) {
    MFT_OUTPUT_DATA_BUFFER buffer{};
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    ATL::CComPtr<IMFSample> sample;
    sample.Attach(buffer.pSample);
    *ended = synchronous ? hr != S_OK : (hr == S_OK && !sample);
    return sample;
}

// Every event queued, taken without a wait: how many of them were METransformDrainComplete.
inline int TakeDrainCompletes(IMFTransform* transform) {
    ATL::CComPtr<IMFMediaEventGenerator> events;
    if (FAILED(transform->QueryInterface(IID_PPV_ARGS(&events)))) return 0;
    int completes = 0;
    for (;;) {
        ATL::CComPtr<IMFMediaEvent> event;
        if (FAILED(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)) || !event) return completes;
        MediaEventType type = 0;
        event->GetType(&type);
        if (type == METransformDrainComplete) ++completes;
    }
}

// Feeds the frames as a host feeds them (when the transform does not accept a frame, an output is
// taken first), then drains; every output in the order it came. An asynchronous drain ends with
// its METransformDrainComplete (an answer without a sample may come before it), after which the
// host starts the next stream, as a real asynchronous host does. The waits are bounded by time:
// the first frame may wait for the runtime to compile the chain's kernels. A frame that is not
// taken in that time fails the test and ends the feeding, since every further frame would wait
// as long again.
inline std::vector<ATL::CComPtr<IMFSample>> FeedAndDrain(IMFTransform* transform, bool synchronous,
                                                         const std::vector<ATL::CComPtr<IMFSample>>& frames) {
    std::vector<ATL::CComPtr<IMFSample>> outputs;
    bool ended = false;
    for (size_t index = 0; index < frames.size(); ++index) {
        HRESULT hr = MF_E_NOTACCEPTING;
        const bool taken = neb_test::WaitForAnswer([&] {
            hr = transform->ProcessInput(0, frames[index], 0);
            if (hr != MF_E_NOTACCEPTING) return true;
            if (ATL::CComPtr<IMFSample> out = TakeOutput(transform, synchronous, &ended)) outputs.push_back(out);
            return false;
        });
        if (!taken) {
            ADD_FAILURE() << "frame " << index << " not taken after " << neb_test::kSlowAnswerLimit.count() << " s";
            return outputs;
        }
        EXPECT_EQ(hr, S_OK) << "frame " << index;
    }
    if (!synchronous) TakeDrainCompletes(transform);  // those of earlier drains
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
    ended = false;
    neb_test::WaitForAnswer([&] {
        if (ATL::CComPtr<IMFSample> out = TakeOutput(transform, synchronous, &ended)) outputs.push_back(out);
        if (!synchronous) ended = TakeDrainCompletes(transform) > 0;
        return ended;
    });
    EXPECT_TRUE(ended) << "no end of the drain after " << neb_test::kSlowAnswerLimit.count() << " s, "
                       << outputs.size() << " outputs";
    // An asynchronous transform asks for input again only once the host starts the next stream.
    if (!synchronous) {
        EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
    }
    return outputs;
}

}  // namespace velotest
