// The driver libraries' load lock and its fork handlers.
#include "driverlibraries.h"

#include <pthread.h>

namespace neb {

namespace {

struct LoadLock {
    LoadLock() { pthread_atfork(&BeforeFork, &AfterFork, &AfterFork); }
    static void BeforeFork();
    static void AfterFork();
    std::mutex mutex;
};

LoadLock& TheLoadLock() {
    static LoadLock* lock = new LoadLock;  // never destroyed: its fork handlers stay registered
    return *lock;
}

void LoadLock::BeforeFork() { TheLoadLock().mutex.lock(); }
// In the child as in the parent: the child's one thread is the copy of the one that took it.
void LoadLock::AfterFork() { TheLoadLock().mutex.unlock(); }

}  // namespace

std::mutex& DriverLibrariesLoadLock() { return TheLoadLock().mutex; }

}  // namespace neb
