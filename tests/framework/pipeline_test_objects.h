#pragma once
// Primitives, sources, presenters and listeners for the pipeline and playback-controller tests.
// Counters are atomics: connector threads update them while the test thread reads them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core_test_objects.h"
#include "framework/bufferimpl.h"
#include "framework/mediasource.h"
#include "framework/pipelineimpl.h"
#include "framework/playbackcontroller.h"
#include "framework/primitive.h"
#include "framework/slotdescription.h"
#include "platform/os.h"
#include "wait_for.h"

namespace pipetest {

constexpr int64_t kFrame25 = 400000;  // one frame at 25 frames per second, 100-ns units

// A frame with a time stamp and a duration; deleted on its last release.
inline neb::NEBRefPtr<neb::NEBBuffer> MakeFrame(int64_t pts, int64_t duration) {
    neb::NEBRefPtr<neb::NEBBuffer> frame = new neb::NEBBufferImpl(nullptr);
    frame->SetPts(pts);
    frame->SetDuration(duration);
    return frame;
}

// Polls `done` every millisecond until it holds or `limit` (a third of the test's limit unless
// given) has passed; the result says which.
template <class F>
bool WaitFor(F done, std::chrono::steady_clock::duration limit = neb_test::kSlowAnswerLimit) {
    return neb_test::WaitFor(done, limit, std::chrono::milliseconds(1));
}

// How long a held call waits at most for what lets it go: longer than a test waits for an answer,
// so that nothing is left hanging when the pipeline never lets it go.
const std::chrono::steady_clock::duration kHoldLimit = 2 * neb_test::kSlowAnswerLimit;

// Holds the one call that meets it armed until `letGo` answers true, or until kHoldLimit has
// passed; a test object calls Meet where its call is to be held.
class Hold {
public:
    // True when this call was the one held.
    bool Meet() {
        if (!armed.exchange(false)) return false;
        holding = true;
        letGone = WaitFor([&] { return letGo(); }, kHoldLimit);
        holding = false;
        return true;
    }

    std::function<bool()> letGo;
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    // The hold ended because `letGo` answered true.
    std::atomic<bool> letGone{false};
};

// A primitive with video slots of a given frame rate that passes each input on to output 0.
class TestPrimitive : public neb::NEBPrimitiveImpl {
public:
    TestPrimitive(const wchar_t* name, int32_t inputs, int32_t outputs, double rate = 25.0)
        : NEBPrimitiveImpl(nullptr, L"TestPrimitive"), m_inputs(inputs), m_outputs(outputs),
          m_rate(rate) {
        SetName(name);
        SetState(neb::NEB_OK);
    }

    int32_t GetInputSlotCount() override { return m_inputs; }
    int32_t GetOutputSlotCount() override { return m_outputs; }
    neb::NEB_ERROR GetInputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        if (inputDescriptionResult != neb::NEB_OK) return inputDescriptionResult;
        return Describe(slot, m_inputs, out);
    }
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** out) override {
        return Describe(slot, m_outputs, out);
    }
    neb::NEB_ERROR ConnectOutputSlot(int32_t, neb::NEBSlotDescription*) override { return neb::NEB_OK; }
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription*) override { return neb::NEB_OK; }
    neb::NEB_ERROR Init() override {
        ++inits;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Terminate() override {
        ++terminates;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Flush(int32_t, int64_t, int32_t) override {
        ++flushes;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer* input, int32_t count, neb::NEBBuffer** outputs,
                           bool endOfStream) override {
        ++processCalls;
        if (inputFullEvery > 0 && processCalls % inputFullEvery == 0) return neb::NEB_INPUT_FULL;
        if (input) ++frames;
        if (input && count > 0 && outputs) {
            input->Acquire();
            outputs[0] = input;
        }
        return endOfStream ? neb::NEB_EOF : neb::NEB_OK;
    }

    // Sets the error code the pipeline looks at before it starts the primitive.
    void SetErrorCode(neb::NEB_ERROR code) { SetState(code); }
    // As a primitive whose output changes (a property of it, say) would; the pipeline is not
    // asked to renegotiate.
    void SetOutputSlotCount(int32_t count) { m_outputs = count; }
    void SetFrameRate(double rate) { m_rate = rate; }

    std::atomic<int> processCalls{0};
    std::atomic<int> frames{0};
    std::atomic<int> inits{0};
    std::atomic<int> terminates{0};
    std::atomic<int> flushes{0};
    // Every n-th Process call answers NEB_INPUT_FULL (0: never).
    std::atomic<int> inputFullEvery{0};
    neb::NEB_ERROR inputDescriptionResult = neb::NEB_OK;

protected:
    neb::NEB_ERROR Describe(int32_t slot, int32_t count, neb::NEBSlotDescription** out) {
        if (slot < 0 || slot >= count || !out) return neb::NEB_INVALID_PARAM;
        neb::NEBVideoSlotDescription* description = nullptr;
        const neb::NEB_ERROR err = neb::NEBCreateVideoSlotDescription(&description);
        if (err != neb::NEB_OK) return err;
        description->SetFrameRate(m_rate);
        *out = description;
        return neb::NEB_OK;
    }

    int32_t m_inputs;
    std::atomic<int32_t> m_outputs;
    std::atomic<double> m_rate;  // of every slot
};

// A media source of `length` frames of 25 frames per second, then end of stream. Seek moves it
// to the frame at a position; a position at or past the end leaves it at its end.
class TestSource : public TestPrimitive, public neb::NEBMediaSource {
public:
    TestSource(const wchar_t* name, int64_t length) : TestPrimitive(name, 0, 1), m_length(length) {}

    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override {
        const neb::NEB_ERROR err = TestPrimitive::QueryInterface(iid, out);
        if (err != neb::NEB_NO_INTERFACE || !iid || !out) return err;
        if (neb::nebIIDEqual(iid, neb::NEBMediaSource::IID()))
            return QueryInterfaceAs(static_cast<neb::NEBMediaSource*>(this), out);
        return neb::NEB_NO_INTERFACE;
    }

    neb::NEB_ERROR Seek(int64_t position, int32_t, int32_t) override {
        ++seeks;
        lastSeek = position;
        const int64_t frame = (position - startTime) / kFrame25;
        m_next = frame < 0 ? 0 : frame;
        return neb::NEB_OK;
    }
    int64_t GetDuration() override { return m_length * kFrame25; }
    // Ends the media after the frames made so far: the next Process answers end of stream, which
    // a seek racing with a Process could not promise.
    void EndNow() { m_length = 0; }
    int64_t GetPosition() override { return position; }
    int64_t GetStartTime() override { return startTime; }

    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer*, int32_t count, neb::NEBBuffer** outputs,
                           bool) override {
        ++processCalls;
        if (pace) neb_sleep(1);
        const int64_t next = m_next;
        if (next >= m_length) return neb::NEB_EOF;
        m_next = next + 1;
        ++frames;
        if (count > 0 && outputs) outputs[0] = MakeFrame(startTime + next * kFrame25, kFrame25).Detach();
        return neb::NEB_OK;
    }

    std::atomic<int> seeks{0};
    std::atomic<int64_t> lastSeek{-1};
    std::atomic<int64_t> position{0};
    std::atomic<int64_t> startTime{0};
    // Sleep 1 ms per frame, so that a long source does not spin.
    std::atomic<bool> pace{false};

private:
    std::atomic<int64_t> m_length;
    std::atomic<int64_t> m_next{0};
};

// A presenter primitive with one video input of a given frame rate; shows nothing by itself.
class TestPresenter : public TestPrimitive, public neb::NEBPresenter {
public:
    explicit TestPresenter(double frameRate = 25.0, double rate = 1.0)
        : TestPrimitive(L"presenter", 1, 0, frameRate), m_rate(rate) {}

    neb::NEB_ERROR QueryInterface(neb::NEBIID iid, void** out) override {
        const neb::NEB_ERROR err = TestPrimitive::QueryInterface(iid, out);
        if (err != neb::NEB_NO_INTERFACE || !iid || !out) return err;
        if (neb::nebIIDEqual(iid, neb::NEBPresenter::IID()))
            return QueryInterfaceAs(static_cast<neb::NEBPresenter*>(this), out);
        return neb::NEB_NO_INTERFACE;
    }

    int64_t GetPresentedTime() override { return presented; }
    void OnPauseEnd() override {}
    void OnResume() override {}
    double GetRate() override { return m_rate; }
    void OnPauseBegin() override {}
    void OnPause() override {}
    bool IsAtPausePosition() override { return atPausePosition; }

    std::atomic<int64_t> presented{-1};
    std::atomic<bool> atPausePosition{true};

private:
    double m_rate;
};

// Records every state it hears and the thread it heard it on.
class TestListener : public neb::NEBPipeline::StatusListener {
public:
    void OnStatusChanged(int32_t state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(state);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<int32_t> States() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::vector<int32_t> m_states;
    std::vector<std::thread::id> m_threads;
};

// Told a given state the first time, calls the pipeline on the thread that told it.
class ActingListener : public TestListener {
public:
    ActingListener(int32_t on, std::function<void()> act) : m_on(on), m_act(std::move(act)) {}
    void OnStatusChanged(int32_t state) override {
        TestListener::OnStatusChanged(state);
        if (state == m_on && !m_acted.exchange(true)) m_act();
    }

private:
    const int32_t m_on;
    const std::function<void()> m_act;
    std::atomic<bool> m_acted{false};
};

// Keeps a listener on a pipeline while it lives. When it goes, it terminates the pipeline before
// it takes the listener off: the command thread, which tells the listeners outside any lock, is
// joined then, so a test that returns early on a failed assertion never leaves a thread calling a
// listener that is gone.
class Listening {
public:
    Listening(neb::NEBPipelineImpl* pipeline, TestListener* listener) : m_pipeline(pipeline), m_listener(listener) {
        pipeline->AddStatusListener(listener);
    }
    ~Listening() {
        m_pipeline->Terminate();
        m_pipeline->RemoveStatusListener(m_listener);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    neb::NEBRefPtr<neb::NEBPipelineImpl> m_pipeline;
    TestListener* m_listener;
};

// A new pipeline, held once by the returned pointer.
inline neb::NEBRefPtr<neb::NEBPipelineImpl> NewPipeline() {
    neb::NEBPipeline* pipeline = nullptr;
    neb::NEBCreatePipeline(&pipeline);
    neb::NEBRefPtr<neb::NEBPipelineImpl> held = static_cast<neb::NEBPipelineImpl*>(pipeline);
    pipeline->Release();
    return held;
}

}  // namespace pipetest
