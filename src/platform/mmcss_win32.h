#pragma once
// On Windows the multimedia scheduler is the system's own (avrt).

#include "platform/kernel.h"

#include <avrt.h>
