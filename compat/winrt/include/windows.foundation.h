#pragma once
// Stand-in for the asynchronous action of the runtime's foundation.
#include <inspectable.h>

#ifndef E_ILLEGAL_METHOD_CALL
#define E_ILLEGAL_METHOD_CALL ((HRESULT)0x8000000Eu)
#endif
#ifndef E_ILLEGAL_DELEGATE_ASSIGNMENT
#define E_ILLEGAL_DELEGATE_ASSIGNMENT ((HRESULT)0x80000018u)
#endif

namespace ABI {
namespace Windows {
namespace Foundation {

enum AsyncStatus { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct IAsyncAction;

// Called once when the action completes.
struct IAsyncActionCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* asyncInfo, AsyncStatus status) = 0;
};

struct IAsyncAction : IInspectable {
    // Sets the completion handler; it runs on the stand-in's callback worker, also when set after
    // the action has completed. A second handler gives E_ILLEGAL_DELEGATE_ASSIGNMENT.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncActionCompletedHandler** handler) = 0;
    // S_OK once completed, E_ILLEGAL_METHOD_CALL while running, the work's failure otherwise.
    virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

}  // namespace Foundation
}  // namespace Windows
}  // namespace ABI

COMPAT_DECLARE_UUID(ABI::Windows::Foundation::IAsyncActionCompletedHandler, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51,
                    0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x01);
COMPAT_DECLARE_UUID(ABI::Windows::Foundation::IAsyncAction, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21,
                    0x4D, 0x88, 0x02);
