#pragma once
// Test primitives for the connector tests: one whose Process follows a script set by the test
// and records every call, and the frames that flow between them.
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/bufferimpl.h"
#include "framework/primitive.h"
#include "framework/primitiveconnector.h"
#include "framework/slotdescription.h"
#include "platform/refptr.h"
#include "wait_for.h"

namespace neb_test {

// A frame without memory; the number travels as its presentation time.
inline neb::NEBRefPtr<neb::NEBBuffer> MakeFrame(int64_t number) {
    neb::NEBRefPtr<neb::NEBBuffer> frame(new neb::NEBBufferImpl(nullptr));
    frame->SetReusable(false);
    frame->SetPts(number);
    return frame;
}

inline int64_t LiveBuffers() {
    const neb::NEBBufferTracer& tracer = neb::NEBBufferTracer::Instance();
    return tracer.m_iCreatedCount - tracer.m_iDestroyedCount;
}

// Stops the connectors when it goes, in the pipeline's order: every thread told to stop, then
// every connector stopped, then every thread joined. A test that returns early on a failed
// assertion would otherwise leave workers running over its locals. Stop may come earlier too;
// stopping again does nothing more.
class StopOnExit {
public:
    explicit StopOnExit(std::vector<neb::NEBRefPtr<neb::NEBPrimitiveConnector>> connectors)
        : m_connectors(std::move(connectors)) {}
    ~StopOnExit() { Stop(); }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

    void Stop() {
        for (neb::NEBPrimitiveConnector* connector : m_connectors) connector->StopThreads();
        for (neb::NEBPrimitiveConnector* connector : m_connectors) connector->Stop();
        for (neb::NEBPrimitiveConnector* connector : m_connectors) connector->WaitThreads();
    }

private:
    std::vector<neb::NEBRefPtr<neb::NEBPrimitiveConnector>> m_connectors;
};

class ScriptPrimitive : public neb::NEBPrimitiveImpl {
public:
    struct Call {
        int32_t inputSlot;
        int64_t input;  // the frame's number, -1 without a frame
        bool endOfStream;
    };
    // What a Process call does: fills the outputs and gives the result.
    using Behaviour = std::function<neb::NEB_ERROR(const Call& call, neb::NEBBuffer* input,
                                                   neb::NEBBuffer** outputs)>;

    // The kind of output slot description GetOutputSlotDescription gives.
    enum OutputKind { VIDEO, DATA, NONE };

    ScriptPrimitive(int32_t inputs, int32_t outputs)
        : NEBPrimitiveImpl(nullptr, L"Test|Script"), inputCount(inputs), outputCount(outputs) {}

    // Passes the input on in output 0 (the connector's array has at least one entry).
    static neb::NEB_ERROR PassThrough(const Call&, neb::NEBBuffer* input, neb::NEBBuffer** outputs) {
        if (input) {
            input->Acquire();
            outputs[0] = input;
        }
        return neb::NEB_OK;
    }

    // ---- settings (set before frames flow) ----
    std::atomic<int32_t> inputCount;
    std::atomic<int32_t> outputCount;
    Behaviour behaviour = PassThrough;
    std::atomic<int> outputKind{VIDEO};
    std::atomic<double> frameRate{25.0};
    neb::NEB_ERROR initResult = neb::NEB_OK;
    // Negotiation: each step fails with its code when set.
    neb::NEB_ERROR failGetInputDescription = neb::NEB_OK;
    neb::NEB_ERROR failConnectOutput = neb::NEB_OK;
    neb::NEB_ERROR failGetOutputDescription = neb::NEB_OK;
    neb::NEB_ERROR failConnectInput = neb::NEB_OK;

    // ---- what happened ----
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t CallCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    // Frame numbers offered to ConnectInputSlot: 1 for a description, 0 for null.
    std::vector<int> ConnectInputOffers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connectInputOffers;
    }
    std::atomic<int> initCount{0};
    std::atomic<int> terminateCount{0};
    std::atomic<int> flushCount{0};
    std::atomic<int> processAfterTerminate{0};
    std::atomic<int> terminateDuringProcess{0};

    neb::NEB_ERROR Init() override {
        ++initCount;
        if (initResult != neb::NEB_OK) return initResult;
        NEBPrimitiveImpl::Init();
        m_terminated = false;
        return neb::NEB_OK;
    }
    neb::NEB_ERROR Terminate() override {
        ++terminateCount;
        if (m_inProcess) ++terminateDuringProcess;
        m_terminated = true;
        return NEBPrimitiveImpl::Terminate();
    }
    neb::NEB_ERROR Flush(int32_t, int64_t, int32_t) override {
        ++flushCount;
        return neb::NEB_OK;
    }
    int32_t GetInputSlotCount() override { return inputCount; }
    int32_t GetOutputSlotCount() override { return outputCount; }

    neb::NEB_ERROR Process(int32_t inputSlot, neb::NEBBuffer* input, int32_t count,
                           neb::NEBBuffer** outputs, bool endOfStream) override {
        m_inProcess = true;
        if (m_terminated && initCount > 0) ++processAfterTerminate;
        const Call call{inputSlot, input ? input->GetPts() : -1, endOfStream};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        (void)count;
        const neb::NEB_ERROR result = behaviour(call, input, outputs);
        m_inProcess = false;
        return result;
    }

    neb::NEB_ERROR GetInputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override {
        if (failGetInputDescription != neb::NEB_OK) return failGetInputDescription;
        if (slot < 0 || slot >= inputCount) return neb::NEB_INVALID_PARAM;
        return MakeDescription(VIDEO, description);
    }
    neb::NEB_ERROR GetOutputSlotDescription(int32_t slot, neb::NEBSlotDescription** description) override {
        if (failGetOutputDescription != neb::NEB_OK) return failGetOutputDescription;
        if (slot < 0 || slot >= outputCount) return neb::NEB_INVALID_PARAM;
        return MakeDescription(static_cast<OutputKind>(outputKind.load()), description);
    }
    neb::NEB_ERROR ConnectOutputSlot(int32_t, neb::NEBSlotDescription*) override {
        return failConnectOutput;
    }
    neb::NEB_ERROR ConnectInputSlot(int32_t, neb::NEBSlotDescription* upstreamOutput) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connectInputOffers.push_back(upstreamOutput ? 1 : 0);
        }
        if (!upstreamOutput) return neb::NEB_OK;
        return failConnectInput;
    }

private:
    neb::NEB_ERROR MakeDescription(OutputKind kind, neb::NEBSlotDescription** description) {
        if (kind == NONE) return neb::NEB_NOT_IMPLEMENTED;
        if (kind == DATA) {
            neb::NEBDataSlotDescription* data = nullptr;
            const neb::NEB_ERROR err = neb::NEBCreateDataSlotDescription(&data);
            *description = data;
            return err;
        }
        neb::NEBVideoSlotDescription* video = nullptr;
        const neb::NEB_ERROR err = neb::NEBCreateVideoSlotDescription(&video);
        if (video) video->SetFrameRate(frameRate);
        *description = video;
        return err;
    }

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<int> m_connectInputOffers;
    std::atomic<bool> m_inProcess{false};
    std::atomic<bool> m_terminated{false};
};

}  // namespace neb_test
