#pragma once
// How a worker is launched and ended: the part of NEBThread that each platform (and each
// edition) brings: posix/thread_posix.cpp, or winrt/thread_pool.cpp in the Store edition, whose
// workers are thread-pool work items.
#include <cstdint>

namespace neb::detail {

// Starts entry(argument) on a new worker that its owner never joins; stores a handle for it
// (never all bits set). False when no worker could be started.
bool LaunchWorker(void (*entry)(void*), void* argument, uintptr_t* handle);

// Lets go of a handle LaunchWorker stored, once its worker has ended (on the worker itself, which
// then waits for nothing more: the platform may join its thread from here on).
void ReleaseWorker(uintptr_t handle);

// Ends the calling thread; objects on its stack are destroyed on the way out.
[[noreturn]] void EndCallingThread();

}  // namespace neb::detail
