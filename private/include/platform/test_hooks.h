#pragma once
// Inspection hooks for the platform core's own tests; product code never calls them.
#include <cstdint>

namespace neb::posix {

// Threads blocked in a wait on the event (0 for anything that is not an event). A thread is
// counted from the moment it holds the event's lock to wait until its wait ends, so once the
// count reaches N, N threads are waiting and none can miss a set.
uint32_t EventWaiterCount(void* event);

// Threads in line for the semaphore or the mutex (0 for anything else): counted from the moment
// they hold the object's lock to wait until a release hands them the object or their wait ends,
// so once the count reaches N, the next release goes to one of those N.
uint32_t SemaphoreWaiterCount(void* semaphore);
uint32_t MutexWaiterCount(void* mutex);

}  // namespace neb::posix
