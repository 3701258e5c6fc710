/*
 * Runs the plug-in manager against real shared libraries: folder scans through LoadPlugins, single
 * loads through LoadPlugin, access by index and teardown. The fixture opens the good test library
 * itself, resets its globals and creates a manager whose load of that file reaches the same
 * globals. What happens to the plug-in objects is then read back from the library's event text,
 * even after the manager is released, while refused files show up as captured trace lines.
 */
#include "platform/pluginmanager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core_test_objects.h"
#include "platform/error.h"
#include "platform/refptr.h"
#include "test_plugin.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using neb::NEBPluginManager;
using neb::NEBRefPtr;

// The folder CMake builds the two test libraries into, and nothing else.
const fs::path kPluginFolder = NEB_TEST_PLUGIN_DIR;
const fs::path kGoodLibrary = kPluginFolder / "libneb-test-plugin-good.so";
const fs::path kNoEntryLibrary = kPluginFolder / "libneb-test-plugin-noentry.so";
const std::wstring kPluginFolderText = kPluginFolder.wstring();
const std::wstring kGoodLibraryText = kGoodLibrary.wstring();

// RTLD_NOLOAD maps nothing: a handle comes back only if the library is already resident. That
// handle counts as one more reference, so without the dlclose the question itself would keep the
// library loaded.
bool IsLoaded(const fs::path& library) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Holds the good library open to read and steer it; the manager's load gives the same library.
class PluginManagerTest : public testing::Test {
protected:
    void SetUp() override {
        m_library = dlopen(kGoodLibrary.c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, m_library) << dlerror();
        // dlclose need not unmap a library, so events and numbers of an earlier test could still
        // be there; after the reset the next object is number 1.
        Symbol<NebTestPluginResetProc>(NEB_TEST_PLUGIN_RESET)();
        ASSERT_EQ(neb::NEB_OK, NEBCreatePluginManager(&m_manager));
    }
    // GoogleTest runs this even after a failed ASSERT in SetUp, hence the null check. The manager
    // goes first because its release runs Terminate, which is code of the library.
    void TearDown() override {
        m_manager = 0;
        if (m_library) dlclose(m_library);
    }

    template <class Proc>
    Proc Symbol(const char* name) {
        return reinterpret_cast<Proc>(dlsym(m_library, name));
    }
    std::string Events() { return Symbol<NebTestPluginEventsProc>(NEB_TEST_PLUGIN_EVENTS)(); }
    // The downcast is unchecked: it holds only while NEBCreatePluginManager creates an
    // NEBPluginManagerImpl.
    NEBPluginManagerImpl& Impl() { return *static_cast<NEBPluginManagerImpl*>(static_cast<NEBPluginManager*>(m_manager)); }

    void* m_library = nullptr;
    NEBRefPtr<NEBPluginManager> m_manager;
};

using platformtest::TempFolder;

TEST_F(PluginManagerTest, LoadsTheLibrariesWithAnEntryPointFromAFolder) {
    // The Windows-style mask stands for the lib*.so names in the folder, so both test libraries
    // match and only one may stay.
    EXPECT_TRUE(m_manager->LoadPlugins(kPluginFolderText.c_str(), L"*.dll"));
    ASSERT_EQ(1, m_manager->GetPluginCount());
    EXPECT_EQ("init 1\n", Events());
    neb::NEBPlugin* plugin = nullptr;
    EXPECT_EQ(neb::NEB_OK, m_manager->GetPlugin(0, &plugin));
    EXPECT_NE(nullptr, plugin);
    // The library without the entry point was loaded, found wanting and let go again.
    EXPECT_FALSE(IsLoaded(kNoEntryLibrary));

    m_manager = 0;
    EXPECT_EQ("init 1\nterminate 1\n", Events());
}

TEST_F(PluginManagerTest, GetPluginOutsideTheListLeavesTheOutParameter) {
    EXPECT_TRUE(m_manager->LoadPlugins(kPluginFolderText.c_str(), L"neb-test-plugin-good.dll"));
    ASSERT_EQ(1, m_manager->GetPluginCount());
    // With one plug-in loaded, 1 is the first index past the end and -1 the first below. The
    // marker 0x1 is compared but not dereferenced; it also reveals a write of null.
    for (int32_t index : {1, -1}) {
        SCOPED_TRACE(index);
        neb::NEBPlugin* plugin = reinterpret_cast<neb::NEBPlugin*>(0x1);
        EXPECT_EQ(neb::NEB_INVALID_PARAM, m_manager->GetPlugin(index, &plugin));
        EXPECT_EQ(reinterpret_cast<neb::NEBPlugin*>(0x1), plugin);
    }
    EXPECT_EQ(neb::NEB_INVALID_PARAM, m_manager->GetPlugin(0, nullptr));
}

TEST_F(PluginManagerTest, FoldersWithoutMatchesLoadNothing) {
    TempFolder empty;
    struct Row {
        const wchar_t* folder;
        const wchar_t* mask;
    };
    // The rows hold bare pointers, so these strings must be named objects that outlive the loop.
    const std::wstring emptyFolder = empty.path().wstring();
    const std::wstring missingFolder = (empty.path() / "missing").wstring();
    const Row rows[] = {
        {kPluginFolderText.c_str(), L"neb-primitives.dll"},
        {emptyFolder.c_str(), L"*.dll"},
        {missingFolder.c_str(), L"*.dll"},
        {L"", L"*.dll"},
        {nullptr, L"*.dll"},
        {kPluginFolderText.c_str(), nullptr},
        {kPluginFolderText.c_str(), L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.folder ? std::wstring(row.folder) : L"(null)") << " "
                                        << (row.mask ? std::wstring(row.mask) : L"(null)"));
        // The result is true even for a missing or null folder, so the count has to show that
        // nothing was loaded.
        EXPECT_TRUE(m_manager->LoadPlugins(row.folder, row.mask));
        EXPECT_EQ(0, m_manager->GetPluginCount());
    }
    EXPECT_EQ("", Events());
}

// A matching file that is no library: one line at level 2, which the default level 1 hides.
TEST_F(PluginManagerTest, FileThatIsNoLibraryGivesOneLevelTwoLine) {
    TempFolder folder;
    std::ofstream(folder.path() / "libfake.so") << "not a library";
    const std::wstring expected = L"Plugin \"" + (folder.path() / "libfake.so").wstring() + L"\" load failed";
    for (int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        coretest::TraceCapture trace;
        const int32_t previous = nebTraceSetLevel(level);
        EXPECT_TRUE(m_manager->LoadPlugins(folder.path().wstring().c_str(), L"fake.dll"));
        nebTraceSetLevel(previous);
        EXPECT_EQ(0, m_manager->GetPluginCount());
        if (level == 1) {
            EXPECT_TRUE(trace.lines.empty());
        } else {
            ASSERT_EQ(1u, trace.lines.size());
            EXPECT_EQ(L"NEBPluginManager", trace.lines[0].scope);
            EXPECT_EQ(expected, trace.lines[0].message);
        }
    }
}

// A hostile folder: entries named like libraries that are no regular file, and names that
// would reach other files if read back as wide paths ('\' separates there; bytes that are not
// UTF-8 come back as other bytes). Only the valid plug-ins of the folder itself load, each a
// copy of the good library of its own.
TEST_F(PluginManagerTest, LoadsOnlyRegularFilesByTheirOwnNames) {
    TempFolder root;
    const fs::path folder = root.path() / "plugins";
    fs::create_directories(folder / "lib");
    fs::create_directory(folder / "libdir.so");
    // Opening a FIFO for reading blocks until a writer appears, so a manager that tried it would
    // hang this test.
    ASSERT_EQ(0, mkfifo((folder / "libfifo.so").c_str(), 0600));
    fs::create_symlink(folder / "missing.so", folder / "libdangling.so");
    const fs::path backslashed = folder / "lib\\x.so";
    const fs::path notUtf8 = folder / std::string("libgood-\xff.so");
    const fs::path linkTarget = root.path() / "target.so";
    // Each copy is a file of its own, so the loader maps it apart from kGoodLibrary, which the
    // fixture already holds open.
    for (const fs::path& copy : {backslashed, notUtf8, linkTarget}) fs::copy_file(kGoodLibrary, copy);
    fs::create_symlink(linkTarget, folder / "liblink.so");
    // What the backslashed names would reach as wide paths: the subfolder and the folder above.
    const fs::path inSubfolder = folder / "lib" / "x.so";
    const fs::path outside = root.path() / "outside.so";
    for (const fs::path& copy : {inSubfolder, outside}) fs::copy_file(kGoodLibrary, copy);
    // Read with '\' as separator, the name is lib/../../outside.so, which climbs from plugins to
    // root and reaches the valid library there. The entry itself is text, so loading it by its
    // real name must fail.
    std::ofstream(folder / "lib\\..\\..\\outside.so") << "not a library";

    coretest::TraceCapture trace;
    const int32_t previous = nebTraceSetLevel(2);
    EXPECT_TRUE(m_manager->LoadPlugins(folder.wstring().c_str(), L"*.dll"));
    nebTraceSetLevel(previous);

    EXPECT_EQ(3, m_manager->GetPluginCount());
    for (const fs::path& library : {backslashed, notUtf8, linkTarget}) EXPECT_TRUE(IsLoaded(library)) << library;
    for (const fs::path& library : {inSubfolder, outside}) EXPECT_FALSE(IsLoaded(library)) << library;
    std::set<std::wstring> skipped;
    for (const coretest::TraceCapture::Line& line : trace.lines) {
        EXPECT_EQ(L"NEBPluginManager", line.scope);
        skipped.insert(line.message);
    }
    std::set<std::wstring> expected;
    for (const char* name : {"libdangling.so", "libdir.so", "libfifo.so", "lib\\..\\..\\outside.so"}) {
        expected.insert(L"Plugin \"" + (folder / name).wstring() + L"\" load failed");
    }
    EXPECT_EQ(expected, skipped);
    // The sets make directory order irrelevant but would swallow a repeated line; the size check
    // catches that.
    EXPECT_EQ(expected.size(), trace.lines.size());
}

// A path given to LoadPlugin itself must name a regular file too: a FIFO is not opened.
TEST_F(PluginManagerTest, LoadPluginSkipsWhatIsNoRegularFile) {
    TempFolder folder;
    ASSERT_EQ(0, mkfifo((folder.path() / "libfifo.so").c_str(), 0600));
    // The empty name leaves the folder itself as the path. LoadPlugin returns false here just as
    // it does for the successful loads in TeardownInLoadOrder, so the count is what tells the
    // cases apart.
    for (const char* name : {"libfifo.so", "fifo.dll", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Impl().LoadPlugin((folder.path() / name).wstring().c_str()));
    }
    EXPECT_EQ(0, m_manager->GetPluginCount());
}

// Two loads of one library give two plug-ins; destruction terminates them in load order.
TEST_F(PluginManagerTest, TeardownInLoadOrder) {
    EXPECT_FALSE(Impl().LoadPlugin(kGoodLibraryText.c_str()));
    const std::wstring windowsName = (kPluginFolder / "neb-test-plugin-good.dll").wstring();
    // The second name leads to the same library, whose creation counter goes on from 1 to 2.
    EXPECT_FALSE(Impl().LoadPlugin(windowsName.c_str()));
    ASSERT_EQ(2, m_manager->GetPluginCount());
    neb::NEBPlugin* first = nullptr;
    neb::NEBPlugin* second = nullptr;
    ASSERT_EQ(neb::NEB_OK, m_manager->GetPlugin(0, &first));
    ASSERT_EQ(neb::NEB_OK, m_manager->GetPlugin(1, &second));
    EXPECT_NE(first, second);
    m_manager = 0;
    EXPECT_EQ("init 1\ninit 2\nterminate 1\nterminate 2\n", Events());
}

TEST_F(PluginManagerTest, EntryPointThatHandsOverNothingIsSkipped) {
    // The entry point now returns NEB_OK without writing the pointer, so the manager cannot go by
    // the result alone. No object exists, hence no init or terminate event.
    Symbol<NebTestPluginSetHandOverProc>(NEB_TEST_PLUGIN_SET_HAND_OVER)(false);
    EXPECT_FALSE(Impl().LoadPlugin(kGoodLibraryText.c_str()));
    EXPECT_EQ(0, m_manager->GetPluginCount());
    m_manager = 0;
    EXPECT_EQ("", Events());
}

TEST_F(PluginManagerTest, AnswersItsInterfaces) {
    EXPECT_EQ(1, m_manager->GetRefCount());
    // A void pointer carries no type, so each answer is cast to exactly the interface asked for
    // before Release gives its reference back.
    void* answer = nullptr;
    EXPECT_EQ(neb::NEB_OK, m_manager->QueryInterface(NEBPluginManager::IID(), &answer));
    static_cast<NEBPluginManager*>(answer)->Release();
    EXPECT_EQ(neb::NEB_OK, m_manager->QueryInterface(neb::NEBInterface::IID(), &answer));
    static_cast<neb::NEBInterface*>(answer)->Release();
    answer = nullptr;
    EXPECT_EQ(neb::NEB_NO_INTERFACE, m_manager->QueryInterface("NEBPlugin", &answer));
    EXPECT_EQ(nullptr, answer);
    EXPECT_EQ(neb::NEB_INVALID_PARAM, NEBCreatePluginManager(nullptr));
}

}  // namespace
