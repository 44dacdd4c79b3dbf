// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#pragma once
#include <string>
#include <string_view>

// A message's text as it is shown: one line, with control characters
// written as \xHH, so that nothing a user gave can break a line or drive
// the terminal. refuse, note and command_report::warn show what they are
// given so.
std::string message_text(const std::string &text);
// Prints "kvnupd: what" on stderr and returns KVNUPD_REFUSED.
int refuse(const std::string &what);
// Prints "kvnupd: what" on stderr: what a command did besides its output.
void note(const std::string &what);
// "1 value", "2 values": a count and its noun.
std::string count_of(size_t n, const char *one, const char *many);

// The warnings of one run of a command, counted as they are said, so that
// --warnings-as-errors can stop the command before it writes. Each command
// is handed its own; make hands it on to the code of stf build, pack and
// preview that it runs, so that their warnings count as make's.
class command_report {
public:
    // Prints "kvnupd: warning: what" on stderr: something the format
    // allows but that is likely a mistake.
    void warn(const std::string &what);
    // With --warnings-as-errors, a command that has warned writes nothing:
    // true, with the refusal to print, when that is so.
    bool stopped_by_warnings(bool warnings_as_errors, std::string &error) const;
    // The default code page is a guess: text beyond ASCII read or written
    // without a code page given is warned of, once a run, naming the code
    // page assumed, so that --warnings-as-errors stops there. text: the
    // bytes (or UTF-8) met; where: whose they are, as the warning names
    // it. Nothing is said when codepage_given, or when text is ASCII.
    void warn_if_codepage_assumed(bool codepage_given, int codepage, const std::string &where,
                                  std::string_view text);
    // Whether that warning was given: the code page is a guess for text
    // beyond ASCII.
    bool codepage_assumed() const { return codepage_assumed_said; }

private:
    int warnings = 0;
    bool codepage_assumed_said = false;
};
