// A library without the plug-in entry point: the manager must load it, find nothing and let it
// go again.
#include "platform/neb_export.h"

NEB_EXTERN_C NEB_API int NebTestNotAPlugin() { return 1; }
