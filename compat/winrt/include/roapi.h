#pragma once
// Stand-in for runtime-class activation. The stand-in serves the platform classes
// "Windows.System.Threading.ThreadPool", "Windows.Storage.ApplicationData" and
// "Windows.Foundation.PropertyValue" (static classes: their factories answer IActivationFactory,
// which activates nothing, and their statics interface) and
// "Windows.Foundation.Collections.PropertySet" (its factory answers IActivationFactory only).
#include <activation.h>

#pragma GCC visibility push(default)
extern "C" {

// The class's factory asked for `iid`. E_INVALIDARG for a null class name or result place,
// REGDB_E_CLASSNOTREG for a class the stand-in does not know, E_NOINTERFACE for an interface the
// factory lacks.
HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);
}
#pragma GCC visibility pop

#ifndef REGDB_E_CLASSNOTREG
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#endif
