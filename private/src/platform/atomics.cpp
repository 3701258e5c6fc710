// Interlocked increment and decrement, full barrier, as the reference counts need.
#include "platform/os.h"

NEB_EXTERN_C_BEGIN

int32_t neb_atomic_inc(volatile int32_t* value) {
    if (!value) return 0;
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t neb_atomic_dec(volatile int32_t* value) {
    if (!value) return 0;
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

NEB_EXTERN_C_END
