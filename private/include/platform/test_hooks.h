#pragma once
// Inspection hooks for the platform core's own tests; product code never calls them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// How long the last close of a named mutex waits for its lock file's gate before it leaves the file
// for the next maker to replace; tests shorten it. Returns the previous value, in milliseconds.
uint32_t SetNamedMutexPatience(uint32_t ms);
// The lock file that a named mutex of that name has in the lock folder that the environment gives
// now; false for a name that cannot have one.
bool NamedMutexLockFile(const wchar_t* name, std::string& path);
// Runs inside while the calling thread holds the guard over a named mutex's shared state, as every
// wait and release of any process takes it for a moment; false for anything that is not a usable
// named mutex.
bool InsideNamedMutexGuard(void* mutex, const std::function<void()>& inside);
// The claim of its process slot that this process takes a name it makes with, and how far past the
// last claim each of its opens of a name draws the next (1 and 1 unless set): a few opens then draw
// the claims that millions would.
void SetNamedMutexClaims(uint64_t first, uint64_t step);
// The word of a named mutex's shared state that the guard's waiters sleep on as a futex, as mapped
// in this process; null for anything that is not a usable named mutex.
const void* NamedMutexGuardWord(void* mutex);

}  // namespace neb::posix
