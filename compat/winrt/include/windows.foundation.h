#pragma once
// Stand-in for the asynchronous action and the boxed values of the runtime's foundation.
#include <inspectable.h>
#include <rpcndr.h>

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

// Boxed scalar values ("Windows.Foundation.PropertyValue"): the static class's creators make them,
// IPropertyValue reads them back. A getter converts between the numeric types (the integers,
// Single and Double) when the value fits the asked type exactly: an integer in its range, a
// floating value without a fraction for an integer type, a finite value within the range of
// Single. A value that does not fit gives DISP_E_OVERFLOW (GetUInt32 of Int32 -1, GetInt32 of
// Double 1.5); Boolean and String convert to nothing else and nothing else converts to them
// (TYPE_E_TYPEMISMATCH). A failed getter leaves its out value as it was.
#define RuntimeClass_Windows_Foundation_PropertyValue L"Windows.Foundation.PropertyValue"

#ifndef DISP_E_OVERFLOW
#define DISP_E_OVERFLOW ((HRESULT)0x8002000Au)
#endif
#ifndef TYPE_E_TYPEMISMATCH
#define TYPE_E_TYPEMISMATCH ((HRESULT)0x80028CA0u)
#endif

namespace ABI {
namespace Windows {
namespace Foundation {

// The platform's numbering of the value types.
enum PropertyType {
    PropertyType_Empty = 0,
    PropertyType_UInt8 = 1,
    PropertyType_Int16 = 2,
    PropertyType_UInt16 = 3,
    PropertyType_Int32 = 4,
    PropertyType_UInt32 = 5,
    PropertyType_Int64 = 6,
    PropertyType_UInt64 = 7,
    PropertyType_Single = 8,
    PropertyType_Double = 9,
    PropertyType_Char16 = 10,
    PropertyType_Boolean = 11,
    PropertyType_String = 12,
    PropertyType_Inspectable = 13,
    PropertyType_DateTime = 14,
    PropertyType_TimeSpan = 15,
    PropertyType_Guid = 16,
    PropertyType_Point = 17,
    PropertyType_Size = 18,
    PropertyType_Rect = 19,
    PropertyType_OtherType = 20,
};

struct IPropertyValue : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt16(INT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
    // A new copy of the text, which the caller deletes.
    virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
};

// Each creator gives a new boxed value (an IPropertyValue, handed out as IInspectable);
// E_INVALIDARG without a place for it.
struct IPropertyValueStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateUInt8(BYTE value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt16(INT16 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt16(UINT16 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt32(INT32 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt32(UINT32 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt64(INT64 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt64(UINT64 value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSingle(FLOAT value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDouble(double value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBoolean(boolean value, IInspectable** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateString(HSTRING value, IInspectable** result) = 0;
};

}  // namespace Foundation
}  // namespace Windows
}  // namespace ABI

COMPAT_DECLARE_UUID(ABI::Windows::Foundation::IPropertyValue, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E,
                    0x21, 0x4D, 0x88, 0x15);
COMPAT_DECLARE_UUID(ABI::Windows::Foundation::IPropertyValueStatics, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C,
                    0x7E, 0x21, 0x4D, 0x88, 0x16);
