// Stand-ins for the few answers that Wine cannot be made to give for real:
// at a stop on a function's first instruction (run_options::on_call), the
// call returns at once with a chosen value, for a 64-bit debuggee or a
// 32-bit one under WoW64 alike. Nothing else of the platform is faked.
#pragma once
#include <windows.h>

// Makes the call the debuggee is entering return value without running.
// stdcall_argument_bytes: what a 32-bit stdcall function pops (4 per
// argument); a 64-bit call pops nothing but its return address.
bool return_at_once(HANDLE process, HANDLE thread, DWORD value, int stdcall_argument_bytes);
