#pragma once
// The lock under which the encoder loads its two driver libraries (the display library and the
// display driver's encode service) and binds their functions: encoder objects on several client
// threads of one process load each library once, and none calls into a library another thread
// is still binding. A load holds it for as long as the library's load (and, for the display
// library, its creation call) takes; nothing else does.
//
// Fork: the lock is taken before a fork and let go in both processes after it, so a fork waits
// for a load in progress, and the child never meets the lock held by a thread it does not have;
// it finds each library loaded and bound, or not loaded at all.
#include <mutex>

namespace neb {

std::mutex& DriverLibrariesLoadLock();

}  // namespace neb
