#pragma once
// Loading of shared libraries at run time. Internal to the platform core.
#include "platform/allocator.h"

namespace neb {
namespace module {

// Loads the library at path ('\' accepted as separator; a name without a folder is searched
// the system's way) with every symbol bound at once. Null when it cannot be loaded. Each
// successful load must be balanced by one Unload; loading a library twice gives the same handle.
void* Load(const neb_wstring& path);
// The address of an exported symbol, or null.
void* FindSymbol(void* module, const char* name);
void Unload(void* module);

}  // namespace module
}  // namespace neb
