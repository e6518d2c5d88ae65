#pragma once
// thrumlet-doctor as a procedure: parses argv, prints the report on stdout (a complaint about the
// arguments on stderr) and returns the exit status: 0 when nothing stands in the way of a pulse,
// 1 when something does, 2 for a wrong argument.

int RunDoctor(int argc, char **argv);
