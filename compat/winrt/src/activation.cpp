// Activation of the platform's static classes, and the folders tests set.
#include <compat_fork.h>
#include <compat_winrt.h>
#include <roapi.h>

#include "stand_in.h"

namespace compat_winrt {

Settings& TheSettings() {
    static Settings* settings = new Settings;  // never destroyed: pool threads may outlive exit
    return *settings;
}

COMPAT_FORK_GUARD(std::mutex, SettingsLock, &TheSettings().lock);

}  // namespace compat_winrt

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory) {
    if (!factory) return E_INVALIDARG;
    *factory = nullptr;
    if (!activatableClassId) return E_INVALIDARG;
    // The whole string: a name with a zero inside is no class, not the class named up to the zero.
    UINT32 length = 0;
    const wchar_t* text = WindowsGetStringRawBuffer(activatableClassId, &length);
    const std::wstring name(text, length);
    IInspectable* created = nullptr;
    if (name == L"Windows.System.Threading.ThreadPool") {
        created = compat_winrt::CreateThreadPoolFactory();
    } else if (name == L"Windows.Storage.ApplicationData") {
        created = compat_winrt::CreateApplicationDataFactory();
    } else if (name == L"Windows.Foundation.Collections.PropertySet") {
        created = compat_winrt::CreatePropertySetFactory();
    } else if (name == L"Windows.Foundation.PropertyValue") {
        created = compat_winrt::CreatePropertyValueFactory();
    } else {
        return REGDB_E_CLASSNOTREG;
    }
    if (!created) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, factory);
    created->Release();
    return hr;
}

void compat_winrt_set_local_folder(LPCWSTR path) {
    compat_winrt::Settings& s = compat_winrt::TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.localFolder = path ? path : L"";
}

void compat_winrt_set_package_folder(LPCWSTR path) {
    compat_winrt::Settings& s = compat_winrt::TheSettings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.packageFolder = path ? path : L"";
}
