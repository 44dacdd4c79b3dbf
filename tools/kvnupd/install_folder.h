// The folder preview --install-dir names: one update.exe can run from, as
// Windows names its module's folder. That is an absolute folder, on a
// drive (C:\Kelvane) or a share (\\server\share\Kelvane), with
// backslashes and no backslash at its end.
#pragma once
#include <string>
#include <vector>

// The folder as a run has it, in UTF-8; false with why when no run can
// have it (a name with a character Windows reserves, or of dots and
// spaces alone). Forward slashes, backslashes at the end and dots and
// spaces at the end of a name are mended, and notes say so. The text is UTF-8, in which a 0x5C byte is always a
// backslash (unlike the second byte of a double-byte character in 932,
// 936, 949 or 950), so the mending never touches a character.
bool take_install_dir(const std::string &given, std::string &folder, std::vector<std::string> &notes,
                      std::string &why);
