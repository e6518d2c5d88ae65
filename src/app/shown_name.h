#pragma once
// A file name or argument as a terminal may show it: a name of printable characters as it is, any
// other in the shell's $'...' form, so that a newline, a tab or an escape sequence in a name never
// reaches the terminal and the name can be pasted back into a shell.

#include <string>

std::string ShownName(const std::string &name);

// An argument inside quotes, or in the $'...' form when it holds what a terminal would act on:
// how a message names what the user typed.
std::string QuotedName(const std::string &argument);
