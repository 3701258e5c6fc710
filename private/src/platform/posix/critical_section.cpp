// Critical sections: recursive mutexes, private to the process, that know their holder by its
// pthread_t, so that a forked child's thread can still let go of one it held (see
// compat_fork.h).
#include <compat_fork.h>

#include <new>

#include "platform/os.h"
#include "posix/kernel_object.h"

namespace {

using neb::posix::AsObject;
using neb::posix::KernelObject;
using neb::posix::ObjectKind;

struct CriticalSection : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::kCriticalSection;
    CriticalSection() : KernelObject(kKind) {}
    compat_fork::RecursiveMutex mutex;
};

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_critical_section() {
    return new (std::nothrow) CriticalSection;
}

bool neb_delete_critical_section(void* handle) {
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    if (!cs) return false;
    delete cs;
    return true;
}

bool neb_enter_critical_section(void* handle) {
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    if (!cs) return false;
    cs->mutex.lock();
    return true;
}

bool neb_leave_critical_section(void* handle) {
    // Refused to a thread that does not hold it.
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    if (!cs || !cs->mutex.Holds()) return false;
    cs->mutex.unlock();
    return true;
}

NEB_EXTERN_C_END
