// kvnupd's exit codes, named once: the commands return them, the help
// footers and the manual's tables say them, and the try command's runner
// passes preview's on.
#pragma once

enum kvnupd_exit_code {
    KVNUPD_OK = 0,
    KVNUPD_REFUSED = 1, // an input refused or a check failed: the reason on stderr
    KVNUPD_USAGE = 2,   // the command line is wrong
    // preview and make: what the run they show does.
    PREVIEW_AS_SHOWN = 0,           // the run succeeds and applies its whole payload
    PREVIEW_RUN_FAILS = 3,          // the run fails: a warning and exit code -1
    PREVIEW_PAYLOAD_INCOMPLETE = 4, // the run succeeds, but not all of its payload is applied
    // verify: an export is partial, not updated or not checked; a PC or
    // user of --expect has no export.
    VERIFY_NOT_ALL_COMPLETE = 3,
    VERIFY_NO_EXPORT = 4,
};
