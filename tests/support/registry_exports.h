// Registry exports as tests give them to kvnupd verify and its readers: the
// files in tools/kvnupd/testdata (exports that Wine's reg export wrote after
// a real update run, and the preview of the update they come from), and
// text written as reg export writes it.
#pragma once
#include <string>

// A file of tools/kvnupd/testdata, whole.
std::string testdata(const std::string &name);

// Text as a UTF-16LE file holds it (no mark).
std::string utf16le(const std::u16string &text);

// UTF-8 lines as reg export writes them: UTF-16LE after its mark, CR LF.
std::string regedit5(const std::string &utf8);

// A REGEDIT5 file's text as UTF-8 (its mark dropped, CR LF as LF), to edit.
std::string regedit5_text(const std::string &file);
