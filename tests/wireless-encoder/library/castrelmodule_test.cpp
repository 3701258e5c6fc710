// libcastrel-win32.so as a host sees it: its dynamic symbols, and its trace reached through the
// loader.
#include <cxxabi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "castrel_library.h"
#include "elf_symbols.h"
#include "test_support.h"

namespace {

std::string Demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The C names of the trace, handle, memory, time and global path families.
const std::vector<std::string> kCNames = {
    "nebTrace", "nebTraceVa", "nebTraceVaW", "nebTraceBuffer", "nebTraceSetLevel", "nebTraceEnableFacility",
    "nebTraceDisableFacility", "nebTraceSetFilePath", "nebTraceGetFilePath", "nebTraceCloseFile",
    "nebTraceEnableConsole", "nebTraceDisableConsole",
    "neb_get_application_data_path", "neb_get_canonic_path", "neb_get_relative_path_to",
    "neb_path_fix_os_slashes", "neb_path_is_absolute",
    "neb_alloc", "neb_free", "neb_aligned_alloc", "neb_aligned_free", "neb_virtual_alloc", "neb_virtual_free",
    "neb_atomic_inc", "neb_atomic_dec", "neb_create_critical_section", "neb_delete_critical_section",
    "neb_enter_critical_section", "neb_leave_critical_section", "neb_create_event", "neb_delete_event",
    "neb_set_event", "neb_reset_event", "neb_wait_for_event", "neb_wait_for_event_timeout", "neb_create_mutex",
    "neb_open_mutex", "neb_delete_mutex", "neb_release_mutex", "neb_wait_for_mutex", "neb_create_semaphore",
    "neb_delete_semaphore", "neb_release_semaphore", "neb_wait_for_semaphore",
    "neb_sleep", "neb_clock", "neb_high_precision_clock", "neb_get_current_utc_time",
    "get_time_in_seconds_with_fraction", "neb_double2fraction", "neb_isinf", "neb_isnan", "neb_file_open",
    "neb_debug_trace",
};

// Demangled entries that must be there: members of every exported class, the thread procedure,
// the console switch, the identifier text and one of each free C++ family.
const std::vector<std::string> kCppEntries = {
    "neb::NEBSyncBase::~NEBSyncBase()", "neb::NEBCriticalSection::Lock(unsigned int)",
    "neb::NEBEvent::NEBEvent(bool, bool, wchar_t const*)", "neb::NEBEvent::LockTimeout(unsigned int)",
    "neb::NEBMutex::NEBMutex(bool, wchar_t const*, bool)", "neb::NEBSemaphore::Create(int, int, wchar_t const*)",
    "neb::NEBLock::IsLocked() const", "neb::NEBThread::StopRequested()", "neb::NEBThreadObj::NEBThreadObj(neb::NEBThread*)",
    "neb::NEBThreadObj::NEBThreadProc(void*)", "neb::NEBThreadObj::Run()", "neb::ExitThread()",
    "neb::NEBPropertyInfoImpl::NEBPropertyInfoImpl()", "neb::NEBPropertyStorageEx::IID()",
    "neb::NEBPropertyStorageEx::s_iid", "neb::NEBPropertyStorageImpl::QueryInterface(wchar_t const*, void**)",
    "neb::NEBPropertyStorageExImpl::ValidateProperty(",
    "vtable for neb::NEBThreadObj", "vtable for neb::NEBMutex", "VTT for neb::NEBPropertyStorageExImpl",
    "neb::NEBVariantChangeType(neb::NEBVARIANT*, neb::NEBVARIANT const*, neb::NEB_VARIANT_TYPE)",
    "neb::nebGetErrorText(neb::NEB_ERROR, wchar_t*, unsigned int)", "neb::neb_asserts_enabled()",
    "neb::NEBRegisterTraceListener(neb::NEBTraceListener*)", "NEBTraceListenerConsole::Enable()",
    "NEBTraceListenerConsole::Disable()", "neb::neb_dir_exists", "neb::neb_string_ci_rfind",
    "neb::neb_enumerate_directory", "neb::neb_get_process_path",
    "neb::neb_convert_path_to_url_accepted_path", "neb::NEBCreateEncoderTQEJXD(neb::NEBEncoderTQEJXD**)",
};

// Demangled entries that must be there by their whole name: members and class data that are
// inline or never emitted unless defined out of line, and whose names are prefixes of others'.
const std::vector<std::string> kCppExactEntries = {
    "neb::NEBSyncBase::NEBSyncBase()", "neb::NEBPropertyStorageEx::NEBPropertyStorageEx()",
    "neb::NEBPropertyStorageEx::~NEBPropertyStorageEx()", "vtable for neb::NEBPropertyStorageEx",
    "VTT for neb::NEBPropertyStorageEx",
};

// What the families allow of C++ names, by prefix of the demangled name.
const std::vector<std::string> kCppFamilies = {
    "neb::NEBSyncBase::", "neb::NEBCriticalSection::", "neb::NEBEvent::", "neb::NEBMutex::", "neb::NEBSemaphore::",
    "neb::NEBLock::", "neb::NEBThread::", "neb::NEBThreadObj::", "neb::ExitThread()",
    "neb::NEBPropertyInfoImpl::", "neb::NEBPropertyStorageEx::", "neb::NEBPropertyStorageImpl::",
    "neb::NEBPropertyStorageExImpl::", "virtual thunk to neb::NEBPropertyStorageImpl::",
    "virtual thunk to neb::NEBPropertyStorageExImpl::", "vtable for neb::NEB", "VTT for neb::NEBPropertyStorage",
    "neb::NEBVariant", "neb::nebGetErrorText(", "neb::neb_asserts_enable", "neb::NEBRegisterTraceListener(",
    "neb::NEBUnregisterTraceListener(", "NEBTraceListenerConsole::Enable()", "NEBTraceListenerConsole::Disable()",
    "neb::neb_from_", "neb::neb_string_", "neb::neb_open_file(", "neb::neb_read_file(", "neb::neb_write_file(",
    "neb::neb_close_file(", "neb::neb_delete_file(", "neb::neb_file_stat(", "neb::neb_make_dir(",
    "neb::neb_delete_dir(", "neb::neb_dir_exists(", "neb::neb_enumerate_directory(", "neb::neb_get_process_",
    "neb::neb_get_current_", "neb::neb_convert_path_to_", "neb::NEBCreateEncoderTQEJXD(",
};

TEST(CastrelLibrary, DynamicSymbolsAreTheExportFamiliesAndNothingElse) {
    const std::set<std::string> symbols = platformtest::DynamicSymbols(NEB_CASTREL_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << NEB_CASTREL_LIBRARY;
    std::set<std::string> demangled;
    for (const std::string& name : symbols) demangled.insert(Demangled(name));

    for (const std::string& name : kCNames) EXPECT_EQ(symbols.count(name), 1u) << name;
    for (const std::string& entry : kCppEntries) {
        bool found = false;
        for (const std::string& name : demangled) found = found || StartsWith(name, entry);
        EXPECT_TRUE(found) << entry;
    }
    for (const std::string& entry : kCppExactEntries) EXPECT_EQ(demangled.count(entry), 1u) << entry;

    const std::set<std::string> cNames(kCNames.begin(), kCNames.end());
    for (const std::string& name : demangled) {
        bool allowed = cNames.count(name) > 0;
        for (const std::string& family : kCppFamilies) allowed = allowed || StartsWith(name, family);
        EXPECT_TRUE(allowed) << "outside the export families: " << name;
    }
    // Named, so that a slip of the script is told plainly: desktop-only trace functions, the
    // plug-in manager, internal classes and the thread object's own bookkeeping.
    for (const char* absent : {"nebTraceSetFileMode", "nebTraceGetLastMessage", "NEBCreatePluginManager",
                               "NEBGetPerformanceMonitor", "neb_init_com", "DllMain"})
        EXPECT_EQ(symbols.count(absent), 0u) << absent;
    for (const std::string& name : demangled) {
        EXPECT_FALSE(StartsWith(name, "neb::NEBPropertyValues::")) << name;
        EXPECT_FALSE(StartsWith(name, "neb::NEBThreadObj::WorkerEnded")) << name;
    }
}

// The library is found by its system name, its trace is built at load with level 2, and the
// built-in console listener answers through its export.
TEST(CastrelLibrary, LoadsByNameWithItsOwnTrace) {
    HMODULE module = castreltest::LoadCastrelLibrary();
    ASSERT_NE(module, nullptr) << GetLastError();
    auto setLevel = reinterpret_cast<int32_t (*)(int32_t)>(GetProcAddress(module, "nebTraceSetLevel"));
    auto disableConsole = reinterpret_cast<bool (*)()>(GetProcAddress(module, "nebTraceDisableConsole"));
    auto trace = reinterpret_cast<void (*)(int32_t, const wchar_t*, const wchar_t*, ...)>(GetProcAddress(module, "nebTrace"));
    ASSERT_TRUE(setLevel && disableConsole && trace);
    EXPECT_EQ(setLevel(2), 2);
    EXPECT_TRUE(disableConsole());
    {
        platformtest::DebugOutputCapture debugger;
        trace(2, L"Host", L"%d lines", 1);
        ASSERT_EQ(debugger.lines.size(), 1u);
        EXPECT_NE(debugger.lines[0].find(L" : Host : 1 lines\r\n"), std::wstring::npos);
    }
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
