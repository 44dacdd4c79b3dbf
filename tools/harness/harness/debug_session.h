// The debug loop of one debuggee, from its start to its exit.
#pragma once
#include <windows.h>

#include "harness.h"

// Handles the debuggee's events until it has exited (ended once it
// outlives options.timeout_ms): its trace lines, the stops the options ask
// for and the audit's watches go into result. Returns whether the
// debuggee reached its loader breakpoint: a process that ended before it
// never ran a line of its image.
bool run_debug_session(const PROCESS_INFORMATION &pi, const run_options &options, run_result &result);
