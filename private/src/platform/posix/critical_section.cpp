// Critical sections: recursive pthread mutexes, private to the process.
#include <pthread.h>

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
    pthread_mutex_t mutex;
};

}  // namespace

NEB_EXTERN_C_BEGIN

void* neb_create_critical_section() {
    auto* cs = new (std::nothrow) CriticalSection;
    if (!cs) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete cs;
        return nullptr;
    }
    return cs;
}

bool neb_delete_critical_section(void* handle) {
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    if (!cs) return false;
    pthread_mutex_destroy(&cs->mutex);
    delete cs;
    return true;
}

bool neb_enter_critical_section(void* handle) {
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    return cs && pthread_mutex_lock(&cs->mutex) == 0;
}

bool neb_leave_critical_section(void* handle) {
    // A recursive pthread mutex refuses (EPERM) an unlock by a thread that does not hold it.
    CriticalSection* cs = AsObject<CriticalSection>(handle);
    return cs && pthread_mutex_unlock(&cs->mutex) == 0;
}

NEB_EXTERN_C_END
