// The driver libraries' load lock, guarded across fork().
#include "driverlibraries.h"

#include <compat_fork.h>

namespace neb {

namespace {

std::mutex& TheLoadLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: a late unload may still load
    return *lock;
}

// Taken before a fork and let go after it in both processes, so that a child never inherits it
// held by a thread it does not have. It is taken outside every lock of the libraries it loads
// through, and the trace's, which this library adds first.
COMPAT_FORK_GUARD(std::mutex, LoadLock, &TheLoadLock());

}  // namespace

std::mutex& DriverLibrariesLoadLock() { return TheLoadLock(); }

}  // namespace neb
