#pragma once
// What the factory tests know of the test primitive plug-in library besides its entry point.

namespace neb {
class NEBPlugin;
}

// The number of plug-in objects of this library that were initialised.
typedef int (*NebTestPluginInitsProc)();
#define NEB_TEST_PLUGIN_INITS "NebTestPluginInits"
// The plug-in object handed out last, while it is not terminated.
typedef neb::NEBPlugin* (*NebTestPluginLastProc)();
#define NEB_TEST_PLUGIN_LAST "NebTestPluginLast"
// A function the next plug-in Terminate of this library calls once.
typedef void (*NebTestTerminateHook)(void* context);
typedef void (*NebTestPluginSetTerminateHookProc)(NebTestTerminateHook hook, void* context);
#define NEB_TEST_PLUGIN_SET_TERMINATE_HOOK "NebTestPluginSetTerminateHook"
