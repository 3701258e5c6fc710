#pragma once
// What the plug-in manager tests know of the good test plug-in library besides its entry point.
//
// Every plug-in object the library hands out gets the next number from 1; the library records
// "init <n>" and "terminate <n>" as its objects are called, one event per line. A terminated
// object deletes itself.

// The events recorded so far.
typedef const char* (*NebTestPluginEventsProc)();
#define NEB_TEST_PLUGIN_EVENTS "NebTestPluginEvents"
// Forgets the events, numbers from 1 again and hands objects over again.
typedef void (*NebTestPluginResetProc)();
#define NEB_TEST_PLUGIN_RESET "NebTestPluginReset"
// false: the entry point leaves the plug-in pointer as it is.
typedef void (*NebTestPluginSetHandOverProc)(bool handOver);
#define NEB_TEST_PLUGIN_SET_HAND_OVER "NebTestPluginSetHandOver"
