#pragma once
// Pipeline primitives: one processing stage with numbered input and output slots, handed one
// buffer at a time.
//
// NEBPrimitive is the interface. Plug-in libraries hand over objects that implement it and
// callers reach its operations by position, so their order is fixed. NEBPrimitiveBase<T> gives a
// primitive its identifier, its pipeline, its error code and its status text;
// NEBPerformanceCounted_T<B> its performance counter; NEBPrimitiveImpl is the complete default
// for primitives that are not compute filters (those join their filter class with
// NEBPrimitiveBase<NEBPrimitive>).
//
// A primitive's error code starts at NEB_NOT_INITIALIZED and becomes NEB_OK once its input is
// connected and usable; the pipeline does not play while any primitive answers another code.
// The base takes no lock: the connector serialises Process, the pipeline's control path makes
// the other calls.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "framework/buffer.h"
#include "framework/slotdescription.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/interface.h"
#include "platform/perfmonitor.h"
#include "platform/propertyinfo.h"
#include "platform/refptr.h"

namespace neb {

class NEBPipeline;

class NEBPrimitive : public virtual NEBPropertyStorageEx {
public:
    NEB_DECLARE_IID(NEBPrimitive)

    // The name the primitive was created under: the trace scope of its status lines and the
    // fallback name of its performance counter.
    virtual const wchar_t* GetID() = 0;
    // 0 in every primitive.
    virtual int32_t GetStatus() = 0;
    // The instance name, empty until SetName.
    virtual const wchar_t* GetName() = 0;
    virtual void SetName(const wchar_t* name) = 0;
    virtual NEB_ERROR GetErrorCode() = 0;
    // Copies the status text, or the text of the error code when there is none, with its
    // terminator into `buffer` when it fits in `length` characters; otherwise the buffer is left
    // as it was.
    virtual NEB_ERROR GetErrorDescription(wchar_t* buffer, size_t length) = 0;
    // Not acquired; null when the primitive has none.
    virtual NEBPerformanceCounter* GetPerformanceCounter() = 0;
    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    // Drops what the primitive holds for an input slot (-1: all).
    virtual NEB_ERROR Flush(int32_t inputSlot, int64_t time, int32_t flags) = 0;
    // One step. `input` may be null (sources, repeat calls). `outputs` has one entry per output
    // slot; the primitive stores a reference owned by the caller in each entry it fills.
    // Results: NEB_OK; NEB_EOF, end of stream reached; NEB_REPEAT, call again without input;
    // NEB_INPUT_FULL, keep the input and call again later; anything else is a failure.
    virtual NEB_ERROR Process(int32_t inputSlot, NEBBuffer* input, int32_t outputCount,
                              NEBBuffer** outputs, bool endOfStream) = 0;
    virtual int32_t GetInputSlotCount() = 0;
    virtual int32_t GetOutputSlotCount() = 0;
    // The descriptions are handed out acquired.
    virtual NEB_ERROR GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) = 0;
    virtual NEB_ERROR GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) = 0;
    // Offers a slot the description of the other end; null disconnects.
    virtual NEB_ERROR ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstreamInput) = 0;
    virtual NEB_ERROR ConnectInputSlot(int32_t slot, NEBSlotDescription* upstreamOutput) = 0;
};

// Builds a status text: the formatted message with every line feed written as "; ". A format
// that cannot be formatted gives the format text itself; a null one an empty text.
neb_wstring NEBFormatStatusText(const wchar_t* format, va_list args);
// The description GetErrorDescription copies; see NEBPrimitive.
NEB_ERROR NEBCopyErrorDescription(const neb_wstring& statusText, NEB_ERROR code, wchar_t* buffer,
                                  size_t length);

template <class T>
class NEBPrimitiveBase : public virtual T {
public:
    // The context is held raw: the pipeline owns the primitive and outlives it.
    NEBPrimitiveBase(NEBPipeline* context, const wchar_t* id)
        : m_errorCode(NEB_NOT_INITIALIZED), m_pContext(context), m_id(id ? id : L"") {}
    ~NEBPrimitiveBase() override {}

    virtual NEBPipeline* GetContext() { return m_pContext; }
    // Error code := code, status text cleared.
    virtual void SetState(NEB_ERROR code) {
        m_errorCode = code;
        m_statusText.clear();
    }
    // Error code := code, status text := the message on one line; then one trace line at
    // level 0 in the scope of GetID: "<instance name> : <status text>".
    virtual void SetStatusText(NEB_ERROR code, const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        m_statusText = NEBFormatStatusText(format, args);
        va_end(args);
        m_errorCode = code;
        const wchar_t* name = this->GetName();
        nebTrace(0, GetID(), L"%s : %s", name ? name : L"", m_statusText.c_str());
    }

    const wchar_t* GetID() override { return m_id.c_str(); }
    int32_t GetStatus() override { return 0; }
    NEB_ERROR GetErrorCode() override { return m_errorCode; }
    NEB_ERROR GetErrorDescription(wchar_t* buffer, size_t length) override {
        return NEBCopyErrorDescription(m_statusText, m_errorCode, buffer, length);
    }

protected:
    neb_wstring m_statusText;
    NEB_ERROR m_errorCode;
    NEBPipeline* m_pContext;
    neb_wstring m_id;
};

template <class B>
class NEBPerformanceCounted_T : public virtual B {
public:
    ~NEBPerformanceCounted_T() override {}

    // Holds the new counter (null clears) and lets the old one go.
    virtual void SetPerformanceCounter(NEBPerformanceCounter* counter) { m_pPerformanceCounter = counter; }
    NEBPerformanceCounter* GetPerformanceCounter() override { return m_pPerformanceCounter; }

protected:
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
};

// The default primitive: no slots, connections accepted, a performance counter from each Init
// to the next Terminate. A derived class supplies Process, its slots, and clears the error code
// with SetState(NEB_OK) once it is usable.
class NEBPrimitiveImpl
    : public NEBPrimitiveBase<
          NEBPerformanceCounted_T<NEBPropertyStorageExImpl_T<NEBInterfaceImpl<NEBPrimitive>>>> {
public:
    NEBPrimitiveImpl(NEBPipeline* context, const wchar_t* id);
    ~NEBPrimitiveImpl() override;

    const wchar_t* GetName() override;
    void SetName(const wchar_t* name) override;
    // Makes a counter named after the instance name, or the identifier when the name is empty.
    // Always NEB_OK; a primitive without a counter works as well.
    NEB_ERROR Init() override;
    // Lets the counter go.
    NEB_ERROR Terminate() override;
    NEB_ERROR Flush(int32_t inputSlot, int64_t time, int32_t flags) override;
    int32_t GetInputSlotCount() override;
    int32_t GetOutputSlotCount() override;
    // NEB_NOT_IMPLEMENTED; nothing is stored.
    NEB_ERROR GetInputSlotDescription(int32_t slot, NEBSlotDescription** description) override;
    NEB_ERROR GetOutputSlotDescription(int32_t slot, NEBSlotDescription** description) override;
    // The error code, whatever is offered.
    NEB_ERROR ConnectOutputSlot(int32_t slot, NEBSlotDescription* downstreamInput) override;
    NEB_ERROR ConnectInputSlot(int32_t slot, NEBSlotDescription* upstreamOutput) override;

protected:
    neb_wstring m_name;
};

}  // namespace neb
