#pragma once
// The display driver's and the video stand-ins' state for the capability manager's and the
// feature overrides' tests: each test starts from the defaults and captures the debugger output.
#include <compat_d3d.h>
#include <compat_display_driver.h>
#include <compat_dxva2.h>
#include <compat_loader.h>
#include <compat_opencl.h>

#include <string>
#include <vector>

#include "driverextension.h"
#include "kvdrecords.h"
#include "test_support.h"
#include "velotx_test_devices.h"

struct KvdStandIns : ::testing::Test {
    platformtest::DebugOutputCapture output;

    // From the defaults, whatever tests of other fixtures left in the logs, and back to them.
    void SetUp() override { ResetStandIns(); }
    void TearDown() override { ResetStandIns(); }
    static void ResetStandIns() {
        compat_driver_reset();
        compat_dxva2_reset();
        compat_d3d_reset();
        compat_loader_reset();
    }

    // The diagnostic lines written so far.
    std::vector<std::wstring> Failures() const {
        std::vector<std::wstring> failures;
        for (const std::wstring& line : output.lines) {
            if (line.rfind(L"Failed, hr: ", 0) == 0) failures.push_back(line);
        }
        return failures;
    }

    static std::vector<compat_dxva2_entry> Dxva2Calls(compat_dxva2_call call) {
        std::vector<compat_dxva2_entry> found;
        for (const compat_dxva2_entry& e : compat_dxva2_log()) {
            if (e.call == call) found.push_back(e);
        }
        return found;
    }
};

inline void SetFeatures(UINT function, std::vector<KvdFeature> features) {
    compat_driver_set_answer(function, features.data(), UINT(features.size() * sizeof(KvdFeature)));
}
