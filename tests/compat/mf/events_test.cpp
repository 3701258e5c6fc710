// Media events and the event queue.
#include "test_callbacks.h"

#include <atlbase.h>
#include <compat_mf.h>
#include <mfapi.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using ATL::CComPtr;

namespace {

// EXPECT rather than ASSERT, because the function returns a value. The caller gets the only
// reference.
CComPtr<IMFMediaEventQueue> NewQueue() {
    CComPtr<IMFMediaEventQueue> queue;
    EXPECT_EQ(S_OK, MFCreateEventQueue(&queue));
    return queue;
}

TEST(MediaEvent, CarriesTypeStatusValueAndAttributes) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 42;
    CComPtr<IMFMediaEvent> event;
    ASSERT_EQ(S_OK, MFCreateMediaEvent(METransformNeedInput, MFMediaType_Video, E_FAIL, &value, &event));
    MediaEventType type = 0;
    GUID extended{};
    HRESULT status = S_OK;
    PROPVARIANT read;
    PropVariantInit(&read);
    EXPECT_EQ(S_OK, event->GetType(&type));
    EXPECT_EQ(S_OK, event->GetExtendedType(&extended));
    EXPECT_EQ(S_OK, event->GetStatus(&status));
    EXPECT_EQ(S_OK, event->GetValue(&read));
    // METransformNeedInput has the value 601. The tests below use 602 for METransformHaveOutput
    // and 603 for METransformDrainComplete.
    EXPECT_EQ(601u, type);
    EXPECT_EQ(MFMediaType_Video, extended);
    EXPECT_EQ(E_FAIL, status);
    EXPECT_EQ(VT_UI4, read.vt);
    EXPECT_EQ(42u, read.ulVal);
    // An event is an attribute store as well. The stored value is 0, so the variable read into
    // starts at 7 to show that it was written.
    EXPECT_EQ(S_OK, event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 0));
    UINT32 stream = 7;
    EXPECT_EQ(S_OK, event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &stream));
    EXPECT_EQ(0u, stream);
    // Without a value the event's value is empty.
    CComPtr<IMFMediaEvent> plain;
    ASSERT_EQ(S_OK, MFCreateMediaEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr, &plain));
    // read still holds the 42 from the first event, so VT_EMPTY proves that GetValue overwrote it.
    EXPECT_EQ(S_OK, plain->GetValue(&read));
    EXPECT_EQ(VT_EMPTY, read.vt);
    EXPECT_EQ(E_POINTER, MFCreateMediaEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr, nullptr));
}

TEST(EventQueue, EventsComeOutInOrderAndNoWaitAnswersAtOnce) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    CComPtr<IMFMediaEvent> event;
    // Without the flag this call would block, as nothing has been queued yet.
    EXPECT_EQ(MF_E_NO_EVENTS_AVAILABLE, queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
    EXPECT_EQ(nullptr, event.p);
    EXPECT_EQ(S_OK, queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr));
    EXPECT_EQ(S_OK, queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr));
    for (MediaEventType expected : {601u, 602u}) {
        CComPtr<IMFMediaEvent> next;
        ASSERT_EQ(S_OK, queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &next));
        MediaEventType type = 0;
        next->GetType(&type);
        EXPECT_EQ(expected, type);
    }
    // The queue is empty again and the flags allow waiting, so the null pointer must be refused
    // before the wait or the test would hang.
    EXPECT_EQ(E_POINTER, queue->GetEvent(0, nullptr));
    EXPECT_EQ(E_POINTER, queue->QueueEvent(nullptr));
}

TEST(EventQueueThread, BlockedGetEventWakesWithAnEvent) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    HRESULT result = E_FAIL;
    MediaEventType type = 0;
    // The waiter may reach GetEvent before or after the event is queued, and both orders must give
    // the same result. The variables it writes are read only after the join.
    std::thread waiter([&] {
        CComPtr<IMFMediaEvent> event;
        result = queue->GetEvent(0, &event);
        if (event) event->GetType(&type);
    });
    EXPECT_EQ(S_OK, queue->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr));
    waiter.join();
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(603u, type);
}

TEST(EventQueueThread, BlockedGetEventReturnsShutdownAfterShutdown) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    // Shows that the thread is running, not that it is already inside GetEvent. The expected
    // answer is MF_E_SHUTDOWN in either case.
    std::atomic<bool> started{false};
    HRESULT result = S_OK;
    IMFMediaEvent* event = nullptr;
    std::thread waiter([&] {
        started = true;
        result = queue->GetEvent(0, &event);
    });
    while (!started) std::this_thread::yield();
    EXPECT_EQ(S_OK, queue->Shutdown());
    waiter.join();
    EXPECT_EQ(MF_E_SHUTDOWN, result);
    EXPECT_EQ(nullptr, event);
    // Every later call answers the same.
    EXPECT_EQ(MF_E_SHUTDOWN, queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr));
    EXPECT_EQ(MF_E_SHUTDOWN, queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
    RecordingCallback callback;
    EXPECT_EQ(MF_E_SHUTDOWN, queue->BeginGetEvent(&callback, nullptr));
    // Even a second Shutdown reports the state instead of succeeding quietly.
    EXPECT_EQ(MF_E_SHUTDOWN, queue->Shutdown());
}

TEST(EventQueueThread, BeginGetEventCallbackRunsOnTheWorkerNeverInsideQueueEvent) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    // The caller queues while holding a lock of its own that the callback takes too: a callback
    // run inside QueueEvent would deadlock or finish before QueueEvent returns.
    std::mutex callerLock;
    MediaEventType delivered = 0;
    // Takes callerLock first, so it cannot collect the event until the queuing scope below has
    // ended.
    RecordingCallback callback([&](IMFAsyncResult* result) {
        std::lock_guard<std::mutex> lock(callerLock);
        CComPtr<IMFMediaEvent> event;
        EXPECT_EQ(S_OK, queue->EndGetEvent(result, &event));
        if (event) event->GetType(&delivered);
    });
    ASSERT_EQ(S_OK, queue->BeginGetEvent(&callback, nullptr));
    RecordingCallback second;
    // One subscription is already pending, and the queue takes no second one until that is served.
    EXPECT_EQ(MF_E_MULTIPLE_SUBSCRIBERS, queue->BeginGetEvent(&second, nullptr));
    {
        std::lock_guard<std::mutex> lock(callerLock);
        EXPECT_EQ(S_OK, queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr));
        // Checked while callerLock is still held, as the worker may finish the callback once the
        // scope ends.
        EXPECT_EQ(0, callback.invocations.load());
    }
    // Must come before the checks below, which read what the worker thread wrote.
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(1, callback.invocations.load());
    EXPECT_NE(std::this_thread::get_id(), callback.thread);
    EXPECT_EQ(602u, delivered);
    EXPECT_EQ(1u, callback.references.load());  // the queue let go of the subscriber
}

TEST(EventQueueThread, SubscriptionMadeAfterTheEventIsServedAndStateReturned) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    RecordingCallback stateObject;
    // A raw pointer that receives a reference from GetState, so the test has to release it after
    // the comparison.
    IUnknown* state = nullptr;
    RecordingCallback callback([&](IMFAsyncResult* result) {
        result->GetState(&state);
        CComPtr<IMFMediaEvent> event;
        EXPECT_EQ(S_OK, queue->EndGetEvent(result, &event));
    });
    // Queued before anyone subscribes. The event must be kept, and BeginGetEvent must then lead to
    // a callback without another event arriving.
    queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr);
    ASSERT_EQ(S_OK, queue->BeginGetEvent(&callback, &stateObject));
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(1, callback.invocations.load());
    EXPECT_EQ(static_cast<IUnknown*>(&stateObject), state);
    if (state) state->Release();
    // The remaining 1 is the stack object's own reference: the queue and the result must have
    // dropped theirs.
    EXPECT_EQ(1u, stateObject.references.load());
}

TEST(EventQueueThread, ShutdownEndsAPendingSubscription) {
    CComPtr<IMFMediaEventQueue> queue = NewQueue();
    HRESULT status = S_OK, ended = S_OK;
    // A pending subscriber is called on shutdown rather than forgotten. It sees the failure twice,
    // in the status of the result and from EndGetEvent.
    RecordingCallback callback([&](IMFAsyncResult* result) {
        status = result->GetStatus();
        IMFMediaEvent* event = nullptr;
        ended = queue->EndGetEvent(result, &event);
    });
    ASSERT_EQ(S_OK, queue->BeginGetEvent(&callback, nullptr));
    EXPECT_EQ(S_OK, queue->Shutdown());
    // The callback writes to locals of this test, so it must have finished before they are read or
    // go out of scope.
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(1, callback.invocations.load());
    EXPECT_EQ(MF_E_SHUTDOWN, status);
    EXPECT_EQ(MF_E_SHUTDOWN, ended);
}

}  // namespace
