/*
 * Declares the factory that returns a new host-memory buffer directly.
 */
#pragma once
#include "stand_in.h"

namespace compat_mf {
IMFMediaBuffer* CreateMemoryBuffer(DWORD maxLength);
}
