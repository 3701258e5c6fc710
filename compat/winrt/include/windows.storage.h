#pragma once
// Stand-in for the application's data ("Windows.Storage.ApplicationData"): the current
// application's local folder, whose path tests set (compat_winrt.h).
#include <inspectable.h>

#define RuntimeClass_Windows_Storage_ApplicationData L"Windows.Storage.ApplicationData"

namespace ABI {
namespace Windows {
namespace Storage {

// A file or folder.
struct IStorageItem : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* path) = 0;
};

// A folder; its path through IStorageItem.
struct IStorageFolder : IInspectable {};

struct IApplicationData : IInspectable {
    // E_FAIL while no local folder is set.
    virtual HRESULT STDMETHODCALLTYPE get_LocalFolder(IStorageFolder** folder) = 0;
};

struct IApplicationDataStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Current(IApplicationData** current) = 0;
};

}  // namespace Storage
}  // namespace Windows
}  // namespace ABI

COMPAT_DECLARE_UUID(ABI::Windows::Storage::IStorageItem, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21,
                    0x4D, 0x88, 0x05);
COMPAT_DECLARE_UUID(ABI::Windows::Storage::IStorageFolder, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21,
                    0x4D, 0x88, 0x06);
COMPAT_DECLARE_UUID(ABI::Windows::Storage::IApplicationData, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21,
                    0x4D, 0x88, 0x07);
COMPAT_DECLARE_UUID(ABI::Windows::Storage::IApplicationDataStatics, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E,
                    0x21, 0x4D, 0x88, 0x08);
