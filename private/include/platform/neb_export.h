#pragma once
// Visibility and calling-convention markers of the platform core.
//
// Everything is compiled with hidden visibility; what the platform API exports carries NEB_API.
// Plain C functions are declared inside NEB_EXTERN_C_BEGIN/END so they keep their bare names.
//
// Edition switches, set by the build for the whole platform core (never by a copy of a source):
//   NEB_BUILD_STORE   - the Store-app edition (velotx-winrt): thread-pool threads, no memory data
//                       stream, no file-path parser, local application folder.
//   NEB_BUILD_ENCODER - the encoder library's edition (castrel-win32): wide interface
//                       identifiers, a root without a reference-count getter, the thread
//                       object behind NEBThread, its own listener trace (encoder/) in place of
//                       trace.cpp, and neb_dir_exists.
//   neither           - the desktop transform edition (velotx-win32).
//
// NEB_BUILDING_CORE is set for the platform core's sources and for every binary that links the
// core (libraries, deliverables, their tests), never for a host that loads a deliverable and only
// includes its headers; like a DLL's export and import switch. An exported class whose key
// function the deliverable must define has it only where the core is built: a host sees the class
// without it and makes its own type information of the interfaces derived from it, which it could
// not link otherwise.

#define NEB_API __attribute__((visibility("default")))
#define NEB_INTERNAL __attribute__((visibility("hidden")))

// The Windows standard-call convention has no meaning on x86_64; kept as a marker.
#define NEB_STDCALL

#ifdef __cplusplus
#define NEB_EXTERN_C extern "C"
#define NEB_EXTERN_C_BEGIN extern "C" {
#define NEB_EXTERN_C_END }
#else
#define NEB_EXTERN_C
#define NEB_EXTERN_C_BEGIN
#define NEB_EXTERN_C_END
#endif

#if defined(NEB_BUILD_STORE) && defined(NEB_BUILD_ENCODER)
#error "NEB_BUILD_STORE and NEB_BUILD_ENCODER are exclusive"
#endif
