// The primitive base's shared steps and the default primitive.
#include "framework/primitive.h"

#include <cstring>
#include <string>

#include "platform/wideformat.h"

namespace neb {

// Turns status messages and error codes into text and supplies the defaults a primitive starts
// from. A status message is flattened to one line; copying a description prefers that message and
// asks nebGetErrorText only when it is empty. The default primitive has no slots, and its
// performance counter is set in Init and dropped in Terminate.
neb_wstring NEBFormatStatusText(const wchar_t* format, va_list args) {
    if (!format) return neb_wstring();
    std::wstring message;
    // If formatting fails, the raw format string stands in, so the message is not lost.
    if (!neb_vformat(message, format, args)) message = format;
    neb_wstring text;
    text.reserve(message.size());
    for (wchar_t c : message) {
        if (c == L'\n') {
            text += L"; ";
        } else {
            text += c;
        }
    }
    return text;
}

NEB_ERROR NEBCopyErrorDescription(const neb_wstring& statusText, NEB_ERROR code, wchar_t* buffer,
                                  size_t length) {
    if (!buffer) return NEB_INVALID_POINTER;
    if (statusText.empty()) {
        // Clamped because nebGetErrorText takes a 32-bit size; a plain cast could wrap a huge
        // length to a small one.
        const uint32_t size = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
        const uint32_t textLength = nebGetErrorText(code, buffer, size);
        return textLength + 1 <= length ? NEB_OK : NEB_INVALID_PARAM;
    }
    // The terminator needs a place too: 5 characters fit a length of 6, not 5. A short buffer is
    // left untouched.
    if (statusText.size() + 1 > length) return NEB_INVALID_PARAM;
    std::memcpy(buffer, statusText.c_str(), (statusText.size() + 1) * sizeof(wchar_t));
    return NEB_OK;
}

NEBPrimitiveImpl::NEBPrimitiveImpl(NEBPipeline* context, const wchar_t* id)
    : NEBPrimitiveBase(context, id) {}

NEBPrimitiveImpl::~NEBPrimitiveImpl() {}

const wchar_t* NEBPrimitiveImpl::GetName() { return m_name.c_str(); }

// Null is stored as an empty name, which makes Init fall back to the ID.
void NEBPrimitiveImpl::SetName(const wchar_t* name) { m_name = name ? name : L""; }

NEB_ERROR NEBPrimitiveImpl::Init() {
    const wchar_t* name = GetName();
    if (!name || !*name) name = GetID();
    NEBRefPtr<NEBPerformanceCounter> counter;
    NEBGetPerformanceMonitor()->CreateCounter(name, &counter);
    SetPerformanceCounter(counter);
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveImpl::Terminate() {
    SetPerformanceCounter(nullptr);
    return NEB_OK;
}

NEB_ERROR NEBPrimitiveImpl::Flush(int32_t, int64_t, int32_t) { return NEB_OK; }

// With no inputs, the connector's RunThreads adds a source record whose thread drives the
// primitive.
int32_t NEBPrimitiveImpl::GetInputSlotCount() { return 0; }

int32_t NEBPrimitiveImpl::GetOutputSlotCount() { return 0; }

NEB_ERROR NEBPrimitiveImpl::GetInputSlotDescription(int32_t, NEBSlotDescription**) {
    return NEB_NOT_IMPLEMENTED;
}

NEB_ERROR NEBPrimitiveImpl::GetOutputSlotDescription(int32_t, NEBSlotDescription**) {
    return NEB_NOT_IMPLEMENTED;
}

NEB_ERROR NEBPrimitiveImpl::ConnectOutputSlot(int32_t, NEBSlotDescription*) { return GetErrorCode(); }

NEB_ERROR NEBPrimitiveImpl::ConnectInputSlot(int32_t, NEBSlotDescription*) { return NEB_OK; }

}  // namespace neb
