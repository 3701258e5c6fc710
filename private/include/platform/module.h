#pragma once
// Loading of shared libraries at run time: the platform core's loader, used by the plug-in
// manager and by the framework to read the version of a driver library.
#include "platform/allocator.h"

namespace neb {
namespace module {

// Loads the library at path ('\' accepted as separator; a name without a folder is searched
// the system's way) with every symbol bound at once. Null when it cannot be loaded. Each
// successful load must be balanced by one Unload; loading a library twice gives the same handle.
// A path with a folder must name a regular file (a link counts as what it names): the loader
// would block for ever opening a FIFO, and nothing else can be a library.
void* Load(const neb_wstring& path);
// The same for a path given as the file system's own bytes, used as they are.
void* LoadNative(const neb_string& path);
// The address of an exported symbol, or null.
void* FindSymbol(void* module, const char* name);
// The full path of the file a loaded library came from; empty when it cannot be told.
neb_wstring FileName(void* module);
void Unload(void* module);

}  // namespace module
}  // namespace neb
