#pragma once
// What stood in the way of a named event's folder or file, in words, for the tools that tell a
// person: one clause without a full stop, its path escaped. Linux only.

#include <string>

#include "platform/kernel_named_event_posix.h"

// What is wrong with the folder or file, said after its path: "is a symbolic link, ...".
std::string NamedEventFaultText(const NamedEventFailure &failure);

// The whole clause: "the folder PATH ..." for a folder, "PATH ..." for the file.
std::string NamedEventFaultClause(const NamedEventFailure &failure);
