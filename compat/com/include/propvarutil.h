#pragma once
// Stand-in for the variant helper header: the variant and the property store are all the
// product uses of it.
#include <propidl.h>
#include <propsys.h>
