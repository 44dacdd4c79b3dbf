#include "install_folder.h"

#include <cstring>

namespace {

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The parts between backslashes, from the start.
std::vector<std::string> parts_of(const std::string &path, size_t from)
{
    std::vector<std::string> parts;
    for (size_t at = from; at <= path.size();) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// A name Windows keeps for a device, whatever the case and whatever follows
// a dot (NUL.txt too): CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and
// with the superscript digits Windows takes as digits (COM¹, LPT³).
bool is_device_name(const std::string &name)
{
    std::string stem = name.substr(0, name.find('.'));
    stem.erase(stem.find_last_not_of(' ') + 1);
    for (char &c : stem)
        c = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)
        return false;
    const std::string digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2"
           || digit == "\xC2\xB3";
}

} // namespace

bool take_install_dir(const std::string &given, std::string &folder, std::vector<std::string> &notes,
                      std::string &why)
{
    const std::string shown = "--install-dir \"" + given + "\"";
    const std::string absolute = "; give the absolute folder update.exe runs from, on a drive (C:\\Kelvane) or a "
                                 "share (\\\\server\\share\\Kelvane)";
    folder = given;
    bool slashes = false;
    for (char &c : folder) {
        if (c == '/') {
            c = '\\';
            slashes = true;
        }
    }
    size_t trailing = 0;
    // A drive's root keeps its backslash until the end: "C:\" is a folder, "C:" is not.
    while (folder.size() > 3 && folder.back() == '\\') {
        folder.pop_back();
        trailing++;
    }
    size_t first; // where the folder's names begin
    if (folder.size() >= 3 && is_letter(folder[0]) && folder[1] == ':' && folder[2] == '\\') {
        first = 3;
    } else if (folder.compare(0, 2, "\\\\") == 0) {
        std::vector<std::string> share = parts_of(folder, 2);
        if (share.size() < 2 || share[0].empty() || share[1].empty()) {
            why = shown + ": a network folder names a server and a share: \\\\server\\share" + absolute;
            return false;
        }
        first = 2;
    } else if (folder.size() >= 2 && is_letter(folder[0]) && folder[1] == ':') {
        why = shown + ": a drive without a backslash after it is relative to that drive's current folder" + absolute;
        return false;
    } else {
        why = shown + ": not an absolute Windows folder" + absolute;
        return false;
    }
    bool trimmed = false;
    if (first == 3 && folder.size() == 3) {
        folder.pop_back(); // the updater takes "C:" and puts its own backslash behind it
        trailing++;
    } else {
        std::string names;
        for (std::string part : parts_of(folder, first)) {
            if (part.empty() || part == "." || part == "..") {
                why = shown + ": " + (part.empty() ? "an empty name between two backslashes" : "a \"" + part + "\" in it")
                      + ", which no folder Windows names has" + absolute;
                return false;
            }
            for (char c : part) {
                if ((unsigned char)c >= 0x20 && !strchr("<>:\"|?*", c))
                    continue;
                why = shown + ": the name \"" + part + "\" holds \"" + std::string(1, c)
                      + "\", which no Windows folder name holds (< > : \" | ? * and control characters)"
                      + (c == ':' ? "; a colon belongs only after the drive letter (C:\\)" : "");
                return false;
            }
            // Windows drops them from a name it is given, so the folder
            // that exists, and that a run is in, has none.
            size_t kept = part.find_last_not_of(". ");
            if (kept == std::string::npos) {
                why = shown + ": the name \"" + part + "\" is dots and spaces alone, which no Windows folder name is";
                return false;
            }
            if (is_device_name(part)) {
                why = shown + ": the name \"" + part + "\" is a device of Windows (CON, PRN, AUX, NUL, COM1 to COM9, "
                      "LPT1 to LPT9, also with ¹, ² or ³), which no folder can be called";
                return false;
            }
            trimmed = trimmed || kept + 1 < part.size();
            names += (names.empty() ? "" : "\\") + part.substr(0, kept + 1);
        }
        folder = folder.substr(0, first) + names;
    }
    // One backslash at the end is how people write a folder; more, or a
    // slash, is worth saying.
    std::string mended = slashes ? "forward slashes written as backslashes" : "";
    if (trailing > 1)
        mended += std::string(mended.empty() ? "" : ", ") + "the backslashes at its end dropped";
    if (trimmed)
        mended += std::string(mended.empty() ? "" : ", ") + "the dots and spaces at the end of a name dropped";
    if (!mended.empty())
        notes.push_back(shown + ": taken as \"" + folder + (first == 3 && folder.size() == 2 ? "\\" : "")
                        + "\" (" + mended + "), as Windows names the folder");
    return true;
}
