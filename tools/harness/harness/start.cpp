// Starting the debuggee, with retries, and run_debuggee, which ties the
// harness's parts together.
#include <cstdio>

#include "harness.h"
#include "harness/box_watcher.h"
#include "harness/debug_session.h"
#include "harness/debuggee.h"
#include "win32_text.h"

namespace {

// Starts the debuggee, and on failure tries again, twice, after a pause.
// Under Wine on a loaded machine a start now and then fails with
// ERROR_INTERNAL_ERROR (1359): Wine saw the new process end before its
// start-up was done, and the next start of the same image succeeds. Each
// failed attempt is written to stderr with its error, so a passing test
// still leaves it in its log, and a start that keeps failing fails the
// test with its error. What is left of a failed start stays attached to
// this thread's debug object; debug_session ends it.
bool start_debuggee(const std::string &application, const std::string &command_line,
                    const std::string &directory, PROCESS_INFORMATION &pi, DWORD &error)
{
    const int attempts = 3;
    std::wstring app = wide(application);
    std::wstring dir = wide(directory);
    for (int attempt = 1;; attempt++) {
        std::wstring cmd = wide(command_line); // CreateProcessW may change it
        cmd.push_back(L'\0');
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        if (CreateProcessW(app.c_str(), &cmd[0], NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL,
                           dir.empty() ? NULL : dir.c_str(), &si, &pi))
            return true;
        error = GetLastError();
        fprintf(stderr, "harness: starting %s failed with error %lu (attempt %d of %d)\n",
                application.c_str(), (unsigned long)error, attempt, attempts);
        if (attempt == attempts)
            return false;
        Sleep(500);
    }
}

} // namespace

run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options)
{
    run_result result;
    PROCESS_INFORMATION pi = {};
    if (!start_debuggee(application, command_line, options.directory, pi, result.start_error))
        return result;
    result.started = true;
    result.image_is_32bit = debuggee_is_32bit(pi.hProcess);
    box_watcher watcher(pi.dwProcessId, options.on_box);
    run_debug_session(pi, options, result);
    result.boxes = watcher.finish();
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}
