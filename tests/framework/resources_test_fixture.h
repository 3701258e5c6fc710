#pragma once
// The fixture of the resources context tests: the stand-ins back at their defaults, the
// application-data folder (where the process-wide program cache lives) in a temporary folder,
// the trace and the assertions captured, and one context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat_d3d.h"
#include "compat_opencl.h"
#include "compat_registry.h"
#include "compat_version.h"
#include "core_test_objects.h"
#include "framework/resourcesimpl.h"
#include "program_cache_test_helpers.h"
#include "test_support.h"

namespace restest {

// An adapter of the stand-in's list; every adapter is distinct by its LUID.
inline compat_d3d_adapter Adapter(const wchar_t* description, DWORD luid, DWORD devCaps = 0x10000) {
    compat_d3d_adapter adapter{};
    adapter.description = description;
    adapter.vendor_id = 0x1234;
    adapter.device_id = 1;
    adapter.luid.LowPart = luid;
    adapter.luid.HighPart = 0;
    adapter.dev_caps = devCaps;
    adapter.max_feature_level = D3D_FEATURE_LEVEL_11_1;
    return adapter;
}

class ResourcesTest : public ::testing::Test {
protected:
    ResourcesTest() {
        compat_d3d_reset();
        compat_registry_clear();
        compat_version_clear();
    }

    void SetAdapters(const std::vector<compat_d3d_adapter>& adapters) {
        compat_d3d_set_adapters(adapters.data(), static_cast<UINT>(adapters.size()));
    }

    // The messages traced under the context's scope, in order.
    std::vector<std::wstring> Messages(const wchar_t* scope = L"NEBResourcesImpl") const {
        std::vector<std::wstring> messages;
        for (const auto& line : trace_.traces) {
            if (line.scope == scope) messages.push_back(line.message);
        }
        return messages;
    }
    int CountTraced(const std::wstring& message, const wchar_t* scope = L"NEBResourcesImpl") const {
        int count = 0;
        for (const std::wstring& m : Messages(scope)) count += m == message;
        return count;
    }
    bool Traced(const std::wstring& message, const wchar_t* scope = L"NEBResourcesImpl") const {
        return CountTraced(message, scope) > 0;
    }

    // The LUID of the context's preferred adapter, 0 when it has none.
    DWORD PreferredLuid() {
        IDXGIAdapter* adapter = nullptr;
        if (resources_->GetPreferredAdapter(&adapter) != neb::NEB_OK || !adapter) return 0;
        DXGI_ADAPTER_DESC desc{};
        adapter->GetDesc(&desc);
        adapter->Release();
        return desc.AdapterLuid.LowPart;
    }

    static ULONG RefCount(IUnknown* object) {
        object->AddRef();
        return object->Release();
    }

    platformtest::TempFolder temp_{"neb-resources"};
    cachetest::ScopedEnvironment appData_{"APPDATA", temp_.path().c_str()};
    coretest::TraceCapture trace_;
    coretest::AssertCapture asserts_;
    neb::NEBRefPtr<neb::NEBResourcesImpl> resources_{new neb::NEBResourcesImpl()};
};

}  // namespace restest
