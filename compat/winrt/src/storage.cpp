// The application's data: the current application and its local folder, whose path tests set.
#include <activation.h>
#include <compat_winrt.h>
#include <windows.storage.h>

#include "stand_in.h"

namespace compat_winrt {
namespace {

using namespace ABI::Windows::Storage;

// Hands out the application data object and, through it, the local folder. get_Current makes a new
// CurrentApplication on each call, and get_LocalFolder copies the path out of the shared settings
// under their lock and wraps it in a new LocalFolder. That folder keeps its copy, so a later
// change of the setting shows only in folders asked for afterwards. Each object handed out starts
// with one reference, which the caller must release.
class LocalFolder : public Object<IStorageFolder, IStorageItem> {
public:
    explicit LocalFolder(std::wstring path) : m_path(std::move(path)) {}

    HRESULT STDMETHODCALLTYPE get_Path(HSTRING* path) override {
        if (!path) return E_INVALIDARG;
        return WindowsCreateString(m_path.c_str(), static_cast<UINT32>(m_path.size()), path);
    }

private:
    std::wstring ClassName() const override { return L"Windows.Storage.StorageFolder"; }

    const std::wstring m_path;
};

class CurrentApplication : public Object<IApplicationData> {
public:
    HRESULT STDMETHODCALLTYPE get_LocalFolder(IStorageFolder** folder) override {
        if (!folder) return E_INVALIDARG;
        *folder = nullptr;
        Settings& s = TheSettings();
        std::wstring path;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            path = s.localFolder;
        }
        // An unset path is a failure, not an empty folder: the caller gets E_FAIL and a null
        // *folder.
        if (path.empty()) return E_FAIL;
        auto* created = new (std::nothrow) LocalFolder(path);
        if (!created) return E_OUTOFMEMORY;
        *folder = created;
        return S_OK;
    }

private:
    std::wstring ClassName() const override { return L"Windows.Storage.ApplicationData"; }
};

class ApplicationDataFactory : public StaticClassFactory<IApplicationDataStatics> {
public:
    ApplicationDataFactory() : StaticClassFactory(L"Windows.Storage.ApplicationData") {}

    HRESULT STDMETHODCALLTYPE get_Current(IApplicationData** current) override {
        if (!current) return E_INVALIDARG;
        *current = new (std::nothrow) CurrentApplication;
        return *current ? S_OK : E_OUTOFMEMORY;
    }
};

}  // namespace

IInspectable* CreateApplicationDataFactory() {
    // Picks the statics face, since the factory reaches IInspectable by two bases.
    return static_cast<IApplicationDataStatics*>(new (std::nothrow) ApplicationDataFactory);
}

}  // namespace compat_winrt
