#include "child_process.h"

#include <algorithm>
#include <cwchar>

#include "win32_text.h"

DWORD run_to_file(const std::string &exe, const std::string &command_line, const std::string &out_path,
                  DWORD timeout_ms, const std::vector<std::string> &environment)
{
    SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
    HANDLE out = CreateFileW(wide(out_path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return 0xFFFF;
    // This process's environment, with the given entries in place of its own.
    std::vector<std::wstring> entries;
    if (!environment.empty()) {
        WCHAR *all = GetEnvironmentStringsW();
        for (const WCHAR *e = all; *e; e += wcslen(e) + 1)
            entries.push_back(e);
        FreeEnvironmentStringsW(all);
        for (const std::string &entry : environment) {
            std::wstring given = wide(entry);
            std::wstring name = given.substr(0, given.find(L'=') + 1);
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const std::wstring &e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; }),
                          entries.end());
            entries.push_back(given);
        }
    }
    std::wstring block;
    for (const std::wstring &e : entries)
        block += e + L'\0';
    block += L'\0';
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = wide(command_line);
    DWORD code = 0xFFFF;
    // In a job of its own, so that a program past its time is ended with
    // the programs it started.
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit = {};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (CreateProcessW(wide(exe).c_str(), &cmd[0], NULL, NULL, TRUE, flags, environment.empty() ? NULL : &block[0],
                       NULL, &si, &pi)) {
        bool in_job = job && AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_TIMEOUT) {
            if (in_job)
                TerminateJobObject(job, 0xDEAD);
            else
                TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 5000);
        }
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (job)
        CloseHandle(job);
    CloseHandle(out);
    return code;
}
