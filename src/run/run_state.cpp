/*
 * Defines the one shared record, which starts idle with no pad chosen.
 */
#include "run/run_state.h"

RunState g_runState;
