// The transform's asynchronous mode: what the lock refuses, the event queue and its shutdown,
// the events the callback object raises, and its sample requests.
#include "mftransformasync.h"

#include <chrono>
#include <functional>
#include <thread>

#include "transform_fixture.h"

using ATL::CComPtr;
using namespace velotest;

namespace {

using TransformAsync = TransformFixture;

// One entry pairs a call with the name that SCOPED_TRACE prints, so a failure inside a loop says
// which operation it was. The lambdas return only the HRESULT, and objects they make are released
// when they return, so a list can be run again and again on the same transform.
struct Operation {
    const char* name;
    std::function<HRESULT(IMFTransform*)> call;
};

// These are the calls expected to answer MF_E_TRANSFORM_ASYNC_LOCKED while the transform is
// locked. ProcessInput and ProcessOutput get null pointers on purpose: the lock has to be checked
// before the arguments, or the locked passes would see another error such as E_POINTER. Once
// unlocked, the same calls really run, so SetInputType can change the transform that later entries
// and passes see.
std::vector<Operation> LockedOperations() {
    return {
        {"AddInputStreams", [](IMFTransform* t) { DWORD id = 0; return t->AddInputStreams(1, &id); }},
        {"DeleteInputStream", [](IMFTransform* t) { return t->DeleteInputStream(0); }},
        {"GetInputStreamInfo", [](IMFTransform* t) { MFT_INPUT_STREAM_INFO i{}; return t->GetInputStreamInfo(0, &i); }},
        {"GetOutputStreamInfo", [](IMFTransform* t) { MFT_OUTPUT_STREAM_INFO i{}; return t->GetOutputStreamInfo(0, &i); }},
        {"GetInputCurrentType", [](IMFTransform* t) { CComPtr<IMFMediaType> m; return t->GetInputCurrentType(0, &m); }},
        {"SetInputType", [](IMFTransform* t) { return t->SetInputType(0, VideoType(MFVideoFormat_NV12, 64, 32), 0); }},
        {"GetInputStatus", [](IMFTransform* t) { DWORD f = 0; return t->GetInputStatus(0, &f); }},
        {"GetOutputStatus", [](IMFTransform* t) { DWORD f = 0; return t->GetOutputStatus(&f); }},
        {"SetOutputBounds", [](IMFTransform* t) { return t->SetOutputBounds(0, 1); }},
        {"ProcessEvent",
         [](IMFTransform* t) {
             CComPtr<IMFMediaEvent> e;
             MFCreateMediaEvent(METransformMarker, GUID_NULL, S_OK, nullptr, &e);
             return t->ProcessEvent(0, e);
         }},
        {"ProcessInput", [](IMFTransform* t) { return t->ProcessInput(0, nullptr, 0); }},
        {"ProcessOutput", [](IMFTransform* t) { return t->ProcessOutput(0, 1, nullptr, nullptr); }},
    };
}

// The lock must not touch these calls. The tests only compare their result with the lock's error,
// so an entry may fail for another reason, for instance because no type has been set yet.
// SetOutputType belongs here although SetInputType is in the locked list.
std::vector<Operation> FreeOperations() {
    return {
        {"GetStreamCount", [](IMFTransform* t) { DWORD i = 0, o = 0; return t->GetStreamCount(&i, &o); }},
        {"GetStreamIDs", [](IMFTransform* t) { DWORD i = 0, o = 0; return t->GetStreamIDs(1, &i, 1, &o); }},
        {"GetAttributes", [](IMFTransform* t) { CComPtr<IMFAttributes> a; return t->GetAttributes(&a); }},
        {"GetInputAvailableType", [](IMFTransform* t) { CComPtr<IMFMediaType> m; return t->GetInputAvailableType(0, 0, &m); }},
        {"GetOutputAvailableType", [](IMFTransform* t) { CComPtr<IMFMediaType> m; return t->GetOutputAvailableType(0, 0, &m); }},
        {"SetOutputType", [](IMFTransform* t) { return t->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 64, 32), 0); }},
        {"GetOutputCurrentType", [](IMFTransform* t) { CComPtr<IMFMediaType> m; return t->GetOutputCurrentType(0, &m); }},
        {"GetInputStreamAttributes", [](IMFTransform* t) { CComPtr<IMFAttributes> a; return t->GetInputStreamAttributes(0, &a); }},
        {"ProcessMessage", [](IMFTransform* t) { return t->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0); }},
    };
}

TEST_F(TransformAsync, TheLockRefusesUntilTheHostUnlocks) {
    Make();
    for (const Operation& operation : LockedOperations()) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, operation.call(transform));
    }
    for (const Operation& operation : FreeOperations()) {
        SCOPED_TRACE(operation.name);
        EXPECT_NE(MF_E_TRANSFORM_ASYNC_LOCKED, operation.call(transform));
    }
    // Unlocked, nothing is refused on that ground; writing 0 locks again.
    for (UINT32 unlock : {1u, 0u, 5u}) {
        // The value counts as a flag, not as a number to match: 1 unlocks, 0 locks again, and 5
        // unlocks just as 1 does. The order matters too, because ending on 5 leaves the transform
        // unlocked for the checks after the loop.
        SCOPED_TRACE(unlock);
        ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, unlock));
        EXPECT_EQ(unlock != 0, object->IsUnlocked());
        for (const Operation& operation : LockedOperations()) {
            SCOPED_TRACE(operation.name);
            // The operation runs once per pass and its result is kept, so both branches judge the
            // same call and no side effect happens twice.
            const HRESULT hr = operation.call(transform);
            if (unlock) {
                EXPECT_NE(MF_E_TRANSFORM_ASYNC_LOCKED, hr);
            } else {
                EXPECT_EQ(MF_E_TRANSFORM_ASYNC_LOCKED, hr);
            }
        }
    }
    // Past the lock the streaming operations answer for themselves.
    EXPECT_EQ(E_POINTER, transform->ProcessInput(0, nullptr, 0));
    EXPECT_EQ(S_OK, transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0));
}

TEST_F(TransformAsync, SynchronousModeRefusesNothingAndHasNoQueue) {
    // Version 6.1 selects the synchronous mode; the asynchronous attribute is 0 there and 1 from
    // 6.2 on, as the identity attribute test checks.
    Make(6, 1);
    for (const Operation& operation : LockedOperations()) {
        SCOPED_TRACE(operation.name);
        EXPECT_NE(MF_E_TRANSFORM_ASYNC_LOCKED, operation.call(transform));
    }
    CComPtr<IMFMediaEventGenerator> generator;
    // The generator and shutdown interfaces are offered in this mode as well. A host therefore
    // can't tell the mode from QueryInterface; it learns from the calls, which answer as if the
    // queue had already been shut down.
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFMediaEventGenerator), reinterpret_cast<void**>(&generator)));
    CComPtr<IMFMediaEvent> event;
    EXPECT_EQ(MF_E_SHUTDOWN, generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
    EXPECT_EQ(MF_E_SHUTDOWN, generator->QueueEvent(METransformMarker, GUID_NULL, S_OK, nullptr));
    CComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFShutdown), reinterpret_cast<void**>(&shutdown)));
    // Starting from a different value shows that GetShutdownStatus really wrote
    // MFSHUTDOWN_COMPLETED, although nobody called Shutdown.
    MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
    EXPECT_EQ(S_OK, shutdown->GetShutdownStatus(&status));
    EXPECT_EQ(MFSHUTDOWN_COMPLETED, status);

    // Even unlocked, a synchronous transform raises nothing; its callback still answers 0.
    ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    TransformCallback* callback = object->Callback();
    EXPECT_EQ(0, callback->NeedInput());
    EXPECT_EQ(0, callback->HaveOutput(0));
    // The callback's 0 says nothing about whether an event was raised. QueueTransformEvent does
    // report it, with E_FAIL, and since the attribute was set to 1 above, the cause here is the
    // mode and not the lock.
    EXPECT_EQ(E_FAIL, object->QueueTransformEvent(METransformDrainComplete));
}

TEST_F(TransformAsync, ShutdownEndsTheQueueAndWakesAWaitingReader) {
    Make();
    CComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFShutdown), reinterpret_cast<void**>(&shutdown)));
    CComPtr<IMFMediaEventGenerator> generator;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFMediaEventGenerator), reinterpret_cast<void**>(&generator)));
    MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
    // While the queue is still running there is no status to give, so the request itself is
    // refused. After Shutdown the same call succeeds.
    EXPECT_EQ(MF_E_INVALIDREQUEST, shutdown->GetShutdownStatus(&status));
    EXPECT_EQ(E_POINTER, shutdown->GetShutdownStatus(nullptr));

    // The reader thread writes this variable and the test reads it only after join, which orders
    // the two accesses without a lock. It starts as S_OK so that the expected error must come from
    // GetEvent.
    HRESULT waited = S_OK;
    std::thread reader([&] {
        CComPtr<IMFMediaEvent> event;
        waited = generator->GetEvent(0, &event);  // blocks until the shutdown
    });
    // The reader may or may not be waiting yet; either way it ends with MF_E_SHUTDOWN.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Shutdown has to come before join. No event is ever queued here, so a reader waiting without
    // MF_EVENT_FLAG_NO_WAIT would otherwise block for good, and join with it.
    EXPECT_EQ(S_OK, shutdown->Shutdown());
    reader.join();
    EXPECT_EQ(MF_E_SHUTDOWN, waited);

    // A second Shutdown is accepted and changes nothing, so a host may call it more than once.
    EXPECT_EQ(S_OK, shutdown->Shutdown());
    EXPECT_EQ(S_OK, shutdown->GetShutdownStatus(&status));
    EXPECT_EQ(MFSHUTDOWN_COMPLETED, status);
    CComPtr<IMFMediaEvent> event;
    EXPECT_EQ(MF_E_SHUTDOWN, generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
    // The null arguments here and in EndGetEvent don't matter: the shutdown answer comes before
    // any complaint about them.
    EXPECT_EQ(MF_E_SHUTDOWN, generator->BeginGetEvent(nullptr, nullptr));
    EXPECT_EQ(MF_E_SHUTDOWN, generator->EndGetEvent(nullptr, &event));
    EXPECT_EQ(MF_E_SHUTDOWN, generator->QueueEvent(METransformMarker, GUID_NULL, S_OK, nullptr));
    // The other operations keep working.
    ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    // After a shutdown the transform's own events are still accepted with S_OK, while the host's
    // QueueEvent above gets MF_E_SHUTDOWN. An S_OK from QueueTransformEvent is thus no proof that
    // a reader will receive the event.
    EXPECT_EQ(S_OK, object->QueueTransformEvent(METransformNeedInput));
    DWORD flags = 7;
    EXPECT_EQ(S_OK, transform->GetOutputStatus(&flags));
}

TEST_F(TransformAsync, EventsCarryTheInputStreamExceptHaveOutput) {
    Make();
    CComPtr<IMFMediaEventGenerator> generator;
    ASSERT_EQ(S_OK, transform->QueryInterface(__uuidof(IMFMediaEventGenerator), reinterpret_cast<void**>(&generator)));
    TransformCallback* callback = object->Callback();
    // Locked: nothing is raised.
    EXPECT_EQ(0, callback->NeedInput());
    EXPECT_EQ(E_FAIL, object->QueueTransformEvent(METransformDrainComplete));
    CComPtr<IMFMediaEvent> none;
    // This error means a live but empty queue, unlike MF_E_SHUTDOWN. It is needed because
    // NeedInput answered 0 above, which alone would not show that the event was held back.
    EXPECT_EQ(MF_E_NO_EVENTS_AVAILABLE, generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &none));

    ASSERT_EQ(S_OK, attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
    // Level and capture are set before the three events are raised, because their trace lines are
    // written at that time. The attempts made while locked lie before the capture and so can't
    // appear in the comparison below.
    nebTraceSetLevel(2);
    coretest::TraceCapture trace;
    EXPECT_EQ(0, callback->NeedInput());
    EXPECT_EQ(0, callback->HaveOutput(12345));
    EXPECT_EQ(S_OK, object->QueueTransformEvent(METransformDrainComplete));
    // The rows stand in the order in which the events were raised, since the queue hands them out
    // first in, first out. Swapping rows without swapping the calls above breaks the test.
    struct Row {
        MediaEventType type;
        bool hasStream;
    };
    for (const Row& row : {Row{METransformNeedInput, true}, Row{METransformHaveOutput, false},
                           Row{METransformDrainComplete, true}}) {
        SCOPED_TRACE(row.type);
        // Declared inside the loop so that it is empty on each pass: CComPtr's address operator
        // asserts on a pointer that still holds an object.
        CComPtr<IMFMediaEvent> event;
        ASSERT_EQ(S_OK, generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
        MediaEventType type = 0;
        HRESULT status = E_FAIL;
        EXPECT_EQ(S_OK, event->GetType(&type));
        EXPECT_EQ(row.type, type);
        EXPECT_EQ(S_OK, event->GetStatus(&status));
        EXPECT_EQ(S_OK, status);
        UINT32 stream = 7;
        // Stream 0 is a real identifier, so a missing one can't be told by its value. The test
        // looks for MF_E_ATTRIBUTENOTFOUND instead, and the starting value 7 shows that a found
        // attribute was really read as 0.
        EXPECT_EQ(row.hasStream ? S_OK : MF_E_ATTRIBUTENOTFOUND, event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &stream));
        if (row.hasStream) {
            EXPECT_EQ(0u, stream);
        }
    }
    std::vector<std::wstring> lines;
    // Only lines of this scope are kept, so traces from other parts taking part in the calls don't
    // upset the exact comparison.
    for (const auto& line : trace.traces) {
        if (line.scope == L"MFTransformAsync") lines.push_back(line.message);
    }
    const std::vector<std::wstring> expected = {L"MFMediaEvent METransformNeedInput",
                                                L"MFMediaEvent METransformHaveOutput",
                                                L"MFMediaEvent METransformDrainComplete"};
    EXPECT_EQ(expected, lines);
    // The host's own events pass through the same queue.
    EXPECT_EQ(S_OK, generator->QueueEvent(METransformMarker, GUID_NULL, S_OK, nullptr));
    // The loop has taken out the three transform events, so the only event left to read is the
    // marker.
    CComPtr<IMFMediaEvent> marker;
    EXPECT_EQ(S_OK, generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &marker));
}

TEST_F(TransformAsync, TheCallbacksInterfacesAndSampleRequests) {
    Make();
    // The counted pointer keeps the callback alive through the reference counting below, whatever
    // the queries and releases do to the count.
    neb::NEBRefPtr<TransformCallback> callback = object->Callback();
    struct Row {
        const char* iid;
        neb::NEB_ERROR expected;
    };
    for (const Row& row : {Row{"NEBUnknown", neb::NEB_OK}, Row{"NEBOutStreamCallback", neb::NEB_OK},
                           Row{"NEBInStreamCallback", neb::NEB_NO_INTERFACE}, Row{"NEBOutStream", neb::NEB_NO_INTERFACE}}) {
        SCOPED_TRACE(row.iid);
        void* face = nullptr;
        // The count is read anew for each row. A successful query must add exactly one reference,
        // and the Release at the end of the row gives it back, so rows don't influence each other.
        const int32_t before = callback->GetRefCount();
        EXPECT_EQ(row.expected, callback->QueryInterface(row.iid, &face));
        if (row.expected == neb::NEB_OK) {
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(before + 1, callback->GetRefCount());
            callback->Release();
        }
    }

    // The pool without a format fails; with one it hands out a sample.
    CComPtr<IMFSample> sample;
    EXPECT_EQ(neb::NEB_NO_MEMORY, callback->RequestBuffer(&sample));
    ASSERT_EQ(S_OK, object->m_pBufferCache->SetFormat(64, 32, MFVideoFormat_NV12));
    EXPECT_EQ(neb::NEB_OK, callback->RequestBuffer(&sample));
    EXPECT_TRUE(sample);
    // The sample goes back before the next request, because taking the address of a filled CComPtr
    // asserts. It also makes sure that a sample left over from the success can't be mistaken for a
    // new one.
    sample.Release();
    object->m_pBufferCache->SetDeviceManagerHolder(nullptr);  // detached: fails again
    EXPECT_EQ(neb::NEB_NO_MEMORY, callback->RequestBuffer(&sample));
}

}  // namespace
