/*
 * Checks that TransformTrace picks frame-size refusals out of debugger text and handles the trace
 * folder named in the per-user registry settings. The first test feeds Hear directly; the others
 * call Listen and let the end of a scope undo it, reading the setting back through
 * TraceFolderSetting. The registry value is shared between tests: the second needs it unset at its
 * start and the last one sets it, so their order matters.
 */
#include "transformtrace.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winreg.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nebclip {
namespace {

const wchar_t kSettingsKey[] = L"SOFTWARE\\ZRV\\NEBVideoTransform";

// The trace folder the settings name for the transform library; empty when none.
std::wstring TraceFolderSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"";
    wchar_t text[1024] = {};
    // The size is in bytes and leaves out the last wide character. As the buffer starts zeroed,
    // the text stays terminated even if the stored value has no terminator.
    DWORD type = 0, size = sizeof(text) - sizeof(wchar_t);
    const bool read = RegQueryValueExW(key, L"TraceDirectory", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                      ERROR_SUCCESS;
    RegCloseKey(key);
    // A missing value, another type such as REG_SZ, or text too long for the buffer all count as
    // no folder.
    return read && type == REG_EXPAND_SZ ? std::wstring(text) : L"";
}

TEST(TransformTrace, KeepsEachSizeRefusalOnceAndNothingElse) {
    TransformTrace trace;
    // The 120x62 refusal comes twice, a second apart, and must be kept once, so duplicates are
    // judged without the time stamp. "Frame Type is not supported" must not pass for a size
    // refusal.
    const wchar_t* heard[] = {
        L"12/15/26 19:03:02 : ResourceInformation : CL_DEVICE_MAX_COMPUTE_UNITS:8\r\n",
        L"12/15/26 19:03:03 : MotionEstimation : Process() - frame size 120x62 not supported: a level holds no whole block\r\n",
        L"12/15/26 19:03:03 : ImageStabilization : StillpixVer2Filter::ExecuteMotionEstimation - Motion estimation Failed\r\n",
        L"12/15/26 19:03:03 : MotionEstimation : Process() - Frame Type is not supported, converted to NEBFT_FRAME_PROGRESSIVE\r\n",
        L"Assertion failed: exp_res==neb::NEB_OK, file x.cpp, line 259\n",
        L"mfhost: ProcessOutput failed, hr 0x80004005\n",
        L"12/15/26 19:03:04 : MotionEstimation : Process() - frame size 120x62 not supported: a level holds no whole block\r\n",
        L"12/15/26 19:03:04 : Other : frame size 64x16 not supported\r\n",
    };
    for (const wchar_t* text : heard) trace.Hear(text);
    EXPECT_EQ(trace.SizeRefusals(),
              (std::vector<std::string>{
                  "MotionEstimation: Process() - frame size 120x62 not supported: a level holds no whole block",
                  "Other: frame size 64x16 not supported"}));
}

// Without a trace folder in the settings the library would keep no log and say nothing a host
// can hear: the run names a folder of its own, hears the debugger output meanwhile, and
// removes the folder afterwards.
TEST(TransformTrace, NamesATemporaryTraceFolderAndHearsTheDebuggerOutput) {
    ASSERT_TRUE(TraceFolderSetting().empty());
    std::filesystem::path folder;
    {
        TransformTrace trace;
        trace.Listen();
        // Read while the trace is alive, since its end removes the folder and the path is needed
        // afterwards.
        folder = TraceFolderSetting();
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // The stamp has single digits, unlike the padded ones above, and must be stripped all the
        // same. The text has to be there as soon as the call returns, as the next line looks for
        // it.
        OutputDebugStringW(L"1/1/26 0:0:0 : S : frame size 10x10 not supported\r\n");
        EXPECT_EQ(trace.SizeRefusals(), std::vector<std::string>{"S: frame size 10x10 not supported"});
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    OutputDebugStringW(L"1/1/26 0:0:0 : S : frame size 12x12 not supported\r\n");  // no one listens
}

TEST(TransformTrace, KeepsATraceFolderTheSettingsName) {
    const std::filesystem::path own = std::filesystem::path(::testing::TempDir()) / "neb-clip-own-trace";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = own.wstring();
    // The registry counts bytes, terminator included, hence size + 1 wide characters. The type is
    // the one TraceFolderSetting accepts.
    RegSetValueExW(key, L"TraceDirectory", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    {
        TransformTrace trace;
        trace.Listen();
        EXPECT_EQ(TraceFolderSetting(), value);
    }
    // The end of the trace must leave a folder it did not name itself in the settings.
    EXPECT_EQ(TraceFolderSetting(), value);
}

}  // namespace
}  // namespace nebclip
