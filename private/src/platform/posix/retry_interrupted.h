#pragma once
// System calls of the file streams, run again while a signal interrupts them. Internal.
#include <errno.h>

namespace neb::native {

template <class Call>
auto RetryInterrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace neb::native
