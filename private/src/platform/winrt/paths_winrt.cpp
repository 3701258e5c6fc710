// The Store edition's application-data folder: the application's local folder.
#include <windows.storage.h>

#include <cwchar>

#include "platform/paths.h"
#include "platform/trace.h"
#include "winrt_ref.h"

namespace {

// The room the callers give: a classic path with its terminator.
constexpr size_t kMaxPath = 260;

}  // namespace

NEB_EXTERN_C_BEGIN

bool neb_get_application_data_path(wchar_t* buffer, uint32_t size) {
    using namespace ABI::Windows::Storage;
    // On every failure the function returns false with the buffer untouched.
    if (!buffer) return false;
    neb::winrt::Ref<IApplicationDataStatics> statics;
    neb::winrt::Ref<IApplicationData> current;
    neb::winrt::Ref<IStorageFolder> folder;
    neb::winrt::Ref<IStorageItem> item;
    neb::winrt::String path;
    // Each call needs the object from the one before, and || stops at the first failure, so no
    // null Ref is dereferenced. The path belongs to IStorageItem, hence the QueryInterface on the
    // folder.
    if (FAILED(neb::winrt::GetStatics(L"Windows.Storage.ApplicationData", statics)) ||
        FAILED(statics->get_Current(current.Out())) || FAILED(current->get_LocalFolder(folder.Out())) ||
        FAILED(folder->QueryInterface(__uuidof(IStorageItem), item.OutVoid())) ||
        FAILED(item->get_Path(path.Out()))) {
        nebTrace(0, L"neb_get_application_data_path", L"The local folder is not known");
        return false;
    }
    const neb::neb_wstring result = neb::neb_wstring(WindowsGetStringRawBuffer(path.Get(), nullptr)) + L"/ZRV/";
    // The +1 counts the terminator, and size is in characters. The suffix adds 5, so a folder of
    // 254 characters needs exactly 260 and passes; 255 fails.
    if (result.size() + 1 > kMaxPath || result.size() + 1 > size) return false;
    std::wmemcpy(buffer, result.c_str(), result.size() + 1);
    return true;
}

NEB_EXTERN_C_END
