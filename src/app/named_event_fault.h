#pragma once
// What stood in the way of a named event's folder or file, in words: the path (escaped) first,
// then what is wrong with it, as one clause without a full stop. Linux only.

#include <string>

#include "platform/kernel_named_event_posix.h"

std::string NamedEventFaultText(const NamedEventFailure &failure);
