// The Store edition's libraries call neither Direct3D 9 nor the registry: neither function is
// among their undefined symbols, while the desktop's framework still needs both. The Store
// transform links Media Foundation's functions instead of looking them up by name.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

// The undefined symbols of an archive, as nm lists them; empty when nm cannot read it.
std::set<std::string> UndefinedSymbols(const std::string& archive) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -u --no-sort '" + archive + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const size_t name = text.find_last_of(' ');
        if (name != std::string::npos) names.insert(text.substr(name + 1));
    }
    pclose(pipe);
    return names;
}

const char* const kForbidden[] = {"Direct3DCreate9Ex", "RegOpenKeyExW", "RegQueryValueExW"};

TEST(StoreSymbols, StoreLibrariesCallNeitherDirect3D9NorTheRegistry) {
    const char* const libraries[] = {NEB_STORE_LIBRARIES};
    for (const char* library : libraries) {
        SCOPED_TRACE(library);
        const std::set<std::string> undefined = UndefinedSymbols(library);
        ASSERT_FALSE(undefined.empty()) << "nm read nothing";
        for (const char* name : kForbidden) EXPECT_EQ(0u, undefined.count(name)) << name;
    }
    // The check itself sees them where they are.
    const std::set<std::string> desktop = UndefinedSymbols(NEB_DESKTOP_FRAMEWORK);
    for (const char* name : kForbidden) EXPECT_EQ(1u, desktop.count(name)) << name;
}

TEST(StoreSymbols, StoreTransformLinksMediaFoundationAndLoadsNoLibrary) {
    struct Row {
        const char* name;
        bool store;    // among the Store transform's undefined symbols
        bool desktop;  // among the desktop transform's
    };
    const Row rows[] = {
        // Linked at build time in the Store edition, called through the loaded table on the desktop.
        {"MFCreateAttributes", true, false},
        {"MFCreateMediaType", true, false},
        {"MFCreateMemoryBuffer", true, false},
        {"MFCreateDXGISurfaceBuffer", true, false},
        {"MFCreateEventQueue", true, false},
        {"MFCreateMediaEvent", true, false},
        {"MFCreateTrackedSample", true, false},
        // Libraries loaded by name (Media Foundation, DXVA2) and Direct3D 9: desktop only.
        {"LoadLibraryW", false, true},
        {"GetProcAddress", false, true},
        {"Direct3DCreate9", false, true},
        {"MFCreateVideoSampleFromSurface", false, false},
        {"MFCreateDXSurfaceBuffer", false, false},
    };
    const std::set<std::string> store = UndefinedSymbols(NEB_STORE_TRANSFORM);
    const std::set<std::string> desktop = UndefinedSymbols(NEB_DESKTOP_TRANSFORM);
    ASSERT_FALSE(store.empty());
    ASSERT_FALSE(desktop.empty());
    for (const Row& row : rows) {
        EXPECT_EQ(row.store, store.count(row.name) == 1) << row.name;
        EXPECT_EQ(row.desktop, desktop.count(row.name) == 1) << row.name;
    }
}

}  // namespace
