#pragma once
// Stand-in for the runtime's thread pool ("Windows.System.Threading.ThreadPool"). A work item
// never waits for another: each runs on a thread of its own.
#include <windows.foundation.h>

#define RuntimeClass_Windows_System_Threading_ThreadPool L"Windows.System.Threading.ThreadPool"

namespace ABI {
namespace Windows {
namespace System {
namespace Threading {

enum WorkItemPriority { WorkItemPriority_Low = -1, WorkItemPriority_Normal = 0, WorkItemPriority_High = 1 };

// The work; its result becomes the action's status (a failure: Error).
struct IWorkItemHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(Foundation::IAsyncAction* operation) = 0;
};

struct IThreadPoolStatics : IInspectable {
    // Runs handler->Invoke on a pool thread; the action completes when it returns. E_INVALIDARG
    // for a null handler or result place; a refusal (failure injection) starts nothing.
    virtual HRESULT STDMETHODCALLTYPE RunWithPriorityAsync(IWorkItemHandler* handler, WorkItemPriority priority,
                                                           Foundation::IAsyncAction** operation) = 0;
};

}  // namespace Threading
}  // namespace System
}  // namespace Windows
}  // namespace ABI

COMPAT_DECLARE_UUID(ABI::Windows::System::Threading::IWorkItemHandler, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C,
                    0x7E, 0x21, 0x4D, 0x88, 0x03);
COMPAT_DECLARE_UUID(ABI::Windows::System::Threading::IThreadPoolStatics, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C,
                    0x7E, 0x21, 0x4D, 0x88, 0x04);
