#pragma once
// Stand-in for the COM class library's module base: the one module object of a library, whose
// lock count tells whether the library may be unloaded. The count rises with every live COM
// object of the library and every LockServer(TRUE) on its class factories.
//
// Every library has its own module: _pAtlModule is a per-library variable (hidden, as all of a
// library's symbols are), set by the module's constructor.
#include <atlbase.h>

struct IGlobalInterfaceTable;

namespace ATL {

class IRegistrarBase;

class CAtlModule {
public:
    CAtlModule();
    virtual ~CAtlModule();
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    // Interlocked; each answers the count after the change.
    virtual LONG Lock() { return static_cast<LONG>(CComMultiThreadModel::Increment(&m_nLockCnt)); }
    virtual LONG Unlock() { return static_cast<LONG>(CComMultiThreadModel::Decrement(&m_nLockCnt)); }
    virtual LONG GetLockCount() { return __atomic_load_n(&m_nLockCnt, __ATOMIC_ACQUIRE); }
    // There is no cross-apartment marshalling on this platform, so there is no global interface
    // table to hand out: null and E_NOTIMPL. Nothing of the product asks for it.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git) {
        if (!git) return E_POINTER;
        *git = nullptr;
        return E_NOTIMPL;
    }
    // The replacements every script of the module may use (the derived module adds "APPID").
    virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) = 0;

protected:
    LONG m_nLockCnt = 0;
};

// The library's module; null before it is built and after it is destroyed.
inline CAtlModule* _pAtlModule = nullptr;

inline CAtlModule::CAtlModule() {
    if (!_pAtlModule) _pAtlModule = this;
}
inline CAtlModule::~CAtlModule() {
    if (_pAtlModule == this) _pAtlModule = nullptr;
}

// Objects and factories count themselves through these; a library without a module (a test
// that links the classes directly) counts nothing.
inline void AtlModuleLock() {
    if (_pAtlModule) _pAtlModule->Lock();
}
inline void AtlModuleUnlock() {
    if (_pAtlModule) _pAtlModule->Unlock();
}

}  // namespace ATL
