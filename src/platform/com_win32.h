#pragma once
// On Windows the component runtime is the system's own: CoInitialize, CoCreateInstance and the
// task allocator come from the system headers and ole32.

#include "platform/kernel.h"

#include <objbase.h>
