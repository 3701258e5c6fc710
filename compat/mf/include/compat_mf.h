#pragma once
// Test hooks of the Media Foundation stand-in (libmfplat.so); product code never includes this.
// Everything here is process-wide. Tests run one per process, so they start from the defaults.
#include <mfapi.h>
#include <mfidl.h>

#include <string>
#include <vector>

#pragma GCC visibility push(default)

// ---- callbacks -------------------------------------------------------------------------------
// Waits until every callback posted to the stand-in's worker thread so far (event-queue
// completions, tracked-sample releases) has run. Returns at once on the worker thread itself.
void compat_mf_wait_for_callbacks();

// ---- device managers -------------------------------------------------------------------------
enum compat_mf_dm_call {
    COMPAT_MF_DM_OPEN,    // OpenDeviceHandle
    COMPAT_MF_DM_CLOSE,   // CloseDeviceHandle
    COMPAT_MF_DM_LOCK,    // LockDevice
    COMPAT_MF_DM_UNLOCK,  // UnlockDevice
    COMPAT_MF_DM_TEST,    // TestDevice
    COMPAT_MF_DM_RESET,   // ResetDevice
    COMPAT_MF_DM_CALL_COUNT
};

#define COMPAT_MF_ALWAYS 0xFFFFFFFFu

// Calls made on one manager so far, failed ones included.
struct compat_mf_dm_counts {
    UINT calls[COMPAT_MF_DM_CALL_COUNT];
};

// The counts of a manager made by MFCreateDXGIDeviceManager or DXVA2CreateDirect3DDeviceManager9;
// E_INVALIDARG for any other object or a null argument.
HRESULT compat_mf_device_manager_counts(IUnknown* manager, compat_mf_dm_counts* counts);
// The next `times` calls (COMPAT_MF_ALWAYS: all) of `call`, on any manager, answer `result`
// without doing anything. Replaces an earlier rule for the call; times 0 removes it.
void compat_mf_device_manager_fail(compat_mf_dm_call call, HRESULT result, UINT times = 1);
// The next OpenDeviceHandle or LockDevice on any manager answers 0x80041001, once.
void compat_mf_device_manager_new_device_once();
void compat_mf_device_manager_clear_failures();

// ---- registration ----------------------------------------------------------------------------
enum compat_mf_registration_call {
    COMPAT_MF_TREGISTER,                  // MFTRegister
    COMPAT_MF_TUNREGISTER,                // MFTUnregister
    COMPAT_MF_TREGISTER_LOCAL,            // MFTRegisterLocal
    COMPAT_MF_TUNREGISTER_LOCAL_BY_CLSID, // MFTUnregisterLocalByCLSID
    COMPAT_MF_REGISTRATION_CALL_COUNT
};

// One registration call with copies of its arguments (fields a call does not take stay zero).
struct compat_mf_registration {
    compat_mf_registration_call call;
    CLSID clsid;
    GUID category;
    std::wstring name;
    bool has_name;
    UINT32 flags;
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    bool has_attributes;
    IClassFactory* factory;  // identity only: no reference is kept
    HRESULT result;
};

// Every registration call so far, in call order.
std::vector<compat_mf_registration> compat_mf_registrations();
void compat_mf_clear_registrations();
// What a call answers from now on (default S_OK).
void compat_mf_set_registration_result(compat_mf_registration_call call, HRESULT result);

#pragma GCC visibility pop
