#include "verify.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "codepage.h"
#include "console.h"
#include "files.h"
#include "format/product.h"
#include "format/registration.h"
#include "kvnupd.h"
#include "reg_model.h"

namespace {

const uint64_t fnv_offset = 14695981039346656037ull;
const uint64_t fnv_prime = 1099511628211ull;

uint64_t fnv_step(uint64_t hash, char16_t unit)
{
    hash = (hash ^ (unit & 0xFF)) * fnv_prime;
    return (hash ^ (unit >> 8)) * fnv_prime;
}

uint32_t fold32(uint64_t hash)
{
    return (uint32_t)(hash ^ hash >> 32);
}

void fold_name(const std::u16string &name, std::u16string &out)
{
    out.resize(name.size());
    for (size_t i = 0; i < name.size(); i++)
        out[i] = registry_fold_unit(name[i]);
}

// "(code page N)": how kvnupd preview names its code page in its first lines.
int codepage_named_in(const std::u16string &comment)
{
    static const std::u16string words = u"(code page ";
    for (size_t at = comment.find(words); at != std::u16string::npos; at = comment.find(words, at + 1)) {
        int number = 0;
        size_t i = at + words.size(), digits = 0;
        for (; i < comment.size() && comment[i] >= '0' && comment[i] <= '9' && digits < 6; i++, digits++)
            number = number * 10 + (comment[i] - '0');
        if (digits && i < comment.size() && comment[i] == ')' && codepage_known(number))
            return number;
    }
    return 0;
}

// Whether the key at offset in the preview is the folded name.
bool key_is(reg_file_reader &preview, uint32_t offset, const std::u16string &folded, std::u16string &scratch)
{
    if (preview.read_at(offset) != reg_file_reader::KEY || preview.key().size() != folded.size())
        return false;
    fold_name(preview.key(), scratch);
    return scratch == folded;
}

// A name or key for people: control characters as \xHH.
std::string shown(const std::u16string &text)
{
    std::u16string safe;
    std::string out;
    for (char16_t u : text) {
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", (unsigned)u);
            out += utf8_from_utf16(safe) + buf;
            safe.clear();
        } else {
            safe += u;
        }
    }
    return out + utf8_from_utf16(safe);
}

std::string value_shown(const reg_file_reader &value)
{
    return value.is_default() ? "(default)" : "\"" + shown(value.name()) + "\"";
}

std::string count_of(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The files of a folder whose names end in ".reg" (in any case), in name
// order: a share that the logon batch fills.
bool list_exports(const std::string &folder, std::vector<std::string> &paths, std::string &why)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().u8string();
        std::error_code kind;
        if (name.size() < 4 || !it->is_regular_file(kind))
            continue;
        std::string suffix = name.substr(name.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return (char)tolower(c); });
        if (suffix == ".reg")
            names.push_back(name);
    }
    if (error)
        return (why = folder + ": " + error.message()), false;
    std::sort(names.begin(), names.end());
#if defined(_WIN32)
    const char *separator = folder.back() == '\\' || folder.back() == '/' || folder.back() == ':' ? "" : "\\";
#else
    const char *separator = folder.back() == '/' ? "" : "/";
#endif
    for (const std::string &name : names)
        paths.push_back(folder + separator + name);
    return true;
}

bool is_folder(const std::string &path)
{
    std::error_code unknown;
    return path != "-" && !path.empty() && std::filesystem::is_directory(std::filesystem::u8path(path), unknown);
}

const char *outcome_word(verify_result::kind o)
{
    switch (o) {
    case verify_result::COMPLETE: return "complete";
    case verify_result::PARTIAL: return "partial";
    case verify_result::NOT_UPDATED: return "not updated";
    case verify_result::NOTHING_CHECKED: return "not checked";
    case verify_result::UNREADABLE: break;
    }
    return "unreadable";
}

std::string joined(const std::vector<std::string> &parts, const char *separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i ? separator : "") + parts[i];
    return out;
}

// A CSV field (RFC 4180). A field that a spreadsheet would take for a
// formula (=, +, -, @ first: a file on the share may be named so) starts
// with an apostrophe.
std::string csv_field(const std::string &text)
{
    std::string field = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos ? "'" + text : text;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string out = "\"";
    for (char c : field)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

uint64_t registry_name_hash(const std::u16string &name)
{
    uint64_t hash = fnv_offset;
    for (char16_t u : name)
        hash = fnv_step(hash, registry_fold_unit(u));
    return hash;
}

bool verify_preview::read(std::string bytes, int codepage, std::string &why)
{
    bytes_ = std::move(bytes);
    keys_.clear();
    values_.clear();
    // The code page first, from the comments above the first key.
    reg_file_reader reader;
    int named = 0;
    if (reader.open(bytes_, 1252, why)) {
        for (reg_file_reader::item i; !named && (i = reader.next()) == reg_file_reader::COMMENT;)
            named = codepage_named_in(reader.comment());
    }
    named_ = named != 0;
    if (codepage && named && codepage != named) {
        why = "it names code page " + std::to_string(named) + ", and --codepage gives " + std::to_string(codepage);
        return false;
    }
    codepage_ = codepage ? codepage : named ? named : 1252;
    if (!reader.open(bytes_, codepage_, why))
        return false;

    reg_file_reader again; // re-reads lines by their offsets
    again.open(bytes_, codepage_, why);
    std::u16string a, b;
    auto same_key = [&](uint32_t x, uint32_t y) {
        again.read_at(x);
        fold_name(again.key(), a);
        return key_is(again, y, a, b);
    };
    // Each key once, at its first line: sorted by hash, later lines of the
    // same key dropped. Done whenever the list has doubled, so that a
    // file of one key repeated holds one entry, not one a line.
    size_t kept = 0;
    auto drop_repeated_keys = [&]() {
        std::sort(keys_.begin(), keys_.end(), [](const key_entry &x, const key_entry &y) {
            return x.hash() != y.hash() ? x.hash() < y.hash() : x.offset < y.offset;
        });
        size_t out = 0;
        for (size_t i = 0; i < keys_.size(); i++) {
            if (out && keys_[out - 1].hash() == keys_[i].hash()) {
                if (!same_key(keys_[out - 1].offset, keys_[i].offset))
                    return false; // two names the hash cannot tell apart
                continue;
            }
            keys_[out++] = keys_[i];
        }
        keys_.resize(out);
        kept = out;
        return true;
    };
    const char *collision = "two of its keys have names that kvnupd cannot tell apart (the same hash)";
    uint64_t current = 0;
    std::u16string folded;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED)
            return (why = reader.error()), false;
        if (i == reg_file_reader::KEY) {
            current = registry_name_hash(reader.key());
            if (!keys_.empty() && keys_.back().hash() == current)
                continue;
            keys_.push_back({ (uint32_t)current, (uint32_t)(current >> 32), reader.offset() });
            if (keys_.size() >= 4096 && keys_.size() >= 2 * kept && !drop_repeated_keys())
                return (why = collision), false;
        } else if (i == reg_file_reader::VALUE) {
            uint32_t name = fold32(registry_name_hash(reader.name()));
            values_.push_back({ (uint32_t)current, (uint32_t)(current >> 32), name, reader.offset() });
        }
    }
    if (!drop_repeated_keys())
        return (why = collision), false;
    keys_.shrink_to_fit();

    // A value given twice in a key: the registry keeps the last.
    std::sort(values_.begin(), values_.end(), [](const value_entry &x, const value_entry &y) {
        if (x.key() != y.key())
            return x.key() < y.key();
        return x.name_hash != y.name_hash ? x.name_hash < y.name_hash : x.offset < y.offset;
    });
    const uint32_t dropped = UINT32_MAX;
    std::vector<std::pair<std::u16string, size_t>> names; // in one run of equal hashes: each name and its last
    for (size_t run = 0; run < values_.size();) {
        size_t end = run + 1;
        while (end < values_.size() && values_[end].key() == values_[run].key()
               && values_[end].name_hash == values_[run].name_hash)
            end++;
        names.clear();
        for (size_t k = run; k < end && end - run > 1; k++) {
            again.read_name_at(values_[k].offset);
            fold_name(again.name(), folded);
            auto same = std::find_if(names.begin(), names.end(),
                                     [&](const std::pair<std::u16string, size_t> &n) { return n.first == folded; });
            if (same == names.end()) {
                names.push_back({ folded, k });
            } else {
                values_[same->second].offset = dropped;
                same->second = k;
            }
        }
        run = end;
    }
    values_.erase(std::remove_if(values_.begin(), values_.end(), [&](const value_entry &v) { return v.offset == dropped; }),
                  values_.end());
    values_.shrink_to_fit();

    std::string version = std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY;
    version_key_ = registry_name_hash(std::u16string(version.begin(), version.end()));
    return true;
}

verify_result verify_export(const verify_preview &preview, const std::string &bytes)
{
    verify_result result;
    reg_file_reader file, shown_preview;
    if (!file.open(bytes, preview.codepage(), result.error))
        return result;
    shown_preview.open(preview.bytes(), preview.codepage(), result.error);
    const std::vector<verify_preview::key_entry> &keys = preview.keys();
    const std::vector<verify_preview::value_entry> &values = preview.values();
    // Per preview value, the offset + 1 of the export's line for it (0:
    // none); per preview key, whether the export has it. And every key of
    // the export, hashed, for what it covers.
    std::vector<uint32_t> found(values.size(), 0);
    std::vector<uint8_t> present(keys.size(), 0), covered(keys.size(), 0);
    std::vector<uint64_t> export_keys;

    std::u16string folded, scratch;
    size_t current = SIZE_MAX;
    for (;;) {
        reg_file_reader::item i = file.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED) {
            result.error = file.error();
            return result;
        }
        if (i == reg_file_reader::KEY) {
            fold_name(file.key(), folded);
            uint64_t hash = registry_name_hash(file.key());
            export_keys.push_back(hash);
            current = SIZE_MAX;
            auto k = std::lower_bound(keys.begin(), keys.end(), hash,
                                      [](const verify_preview::key_entry &e, uint64_t h) { return e.hash() < h; });
            if (k != keys.end() && k->hash() == hash && key_is(shown_preview, k->offset, folded, scratch)) {
                current = (size_t)(k - keys.begin());
                present[current] = 1;
            }
        } else if (i == reg_file_reader::VALUE && current != SIZE_MAX) {
            uint64_t key = keys[current].hash();
            uint32_t name = fold32(registry_name_hash(file.name()));
            auto v = std::lower_bound(values.begin(), values.end(), std::make_pair(key, name),
                                      [](const verify_preview::value_entry &e, const std::pair<uint64_t, uint32_t> &p) {
                                          return e.key() != p.first ? e.key() < p.first : e.name_hash < p.second;
                                      });
            fold_name(file.name(), folded);
            for (; v != values.end() && v->key() == key && v->name_hash == name; ++v) {
                // The name itself, read back from the preview: a hash
                // alone could take one value for another.
                shown_preview.read_name_at(v->offset);
                if (shown_preview.name().size() != folded.size())
                    continue;
                fold_name(shown_preview.name(), scratch);
                if (scratch == folded)
                    found[(size_t)(v - values.begin())] = file.offset() + 1; // the registry keeps the last
            }
        }
    }
    std::sort(export_keys.begin(), export_keys.end());
    auto in_export = [&](uint64_t hash) { return std::binary_search(export_keys.begin(), export_keys.end(), hash); };

    // A preview key is covered when it, or a key above it, is in the export.
    for (size_t k = 0; k < keys.size(); k++) {
        shown_preview.read_at(keys[k].offset);
        uint64_t hash = fnv_offset;
        bool above = false;
        for (char16_t u : shown_preview.key()) {
            if (u == '\\' && (above = in_export(hash)))
                break;
            hash = fnv_step(hash, registry_fold_unit(u));
        }
        covered[k] = above || in_export(hash);
    }

    // The first few that differ or are missing, in the preview's order:
    // (offset, what), the text made only for those shown.
    struct failure {
        uint32_t offset;
        size_t key;
        bool is_key; // the key itself is missing
        bool differs;
    };
    std::vector<failure> first;
    auto note_failure = [&](const failure &f) {
        auto at = std::upper_bound(first.begin(), first.end(), f.offset,
                                   [](uint32_t o, const failure &x) { return o < x.offset; });
        if (at - first.begin() < VERIFY_FIRST_SHOWN) {
            first.insert(at, f);
            if (first.size() > VERIFY_FIRST_SHOWN)
                first.pop_back();
        }
    };
    struct unchecked {
        uint32_t offset;
        size_t key;
    };
    std::vector<unchecked> tops;
    size_t v = 0;
    for (size_t k = 0; k < keys.size(); k++) {
        size_t begin = v;
        while (v < values.size() && values[v].key() == keys[k].hash())
            v++;
        if (keys[k].hash() == preview.version_key() && covered[k] && !present[k])
            result.version_key_missing = true;
        if (!covered[k]) {
            result.keys_not_checked++;
            continue;
        }
        if (begin == v) { // a key without values: it must be there
            result.checked++;
            if (!present[k]) {
                result.missing++;
                note_failure({ keys[k].offset, k, true, false });
            }
            continue;
        }
        for (size_t i = begin; i < v; i++) {
            result.checked++;
            if (!found[i]) {
                result.missing++;
                note_failure({ values[i].offset, k, false, false });
                continue;
            }
            shown_preview.read_at(values[i].offset);
            file.read_at(found[i] - 1);
            if (!same_data(shown_preview.data(), file.data())) {
                result.differing++;
                note_failure({ values[i].offset, k, false, true });
            }
        }
    }
    // The keys not checked, each named once with those below it.
    for (size_t k = 0; k < keys.size(); k++) {
        if (covered[k])
            continue;
        shown_preview.read_at(keys[k].offset);
        uint64_t hash = fnv_offset;
        bool below = false;
        for (char16_t u : shown_preview.key()) {
            if (u == '\\') {
                auto above = std::lower_bound(keys.begin(), keys.end(), hash,
                                              [](const verify_preview::key_entry &e, uint64_t h) { return e.hash() < h; });
                if (above != keys.end() && above->hash() == hash && !covered[(size_t)(above - keys.begin())]) {
                    below = true;
                    break;
                }
            }
            hash = fnv_step(hash, registry_fold_unit(u));
        }
        if (!below)
            tops.push_back({ keys[k].offset, k });
    }
    std::sort(tops.begin(), tops.end(), [](const unchecked &a, const unchecked &b) { return a.offset < b.offset; });
    result.top_keys_not_checked = tops.size();
    for (size_t i = 0; i < tops.size() && i < VERIFY_KEYS_SHOWN; i++) {
        shown_preview.read_at(tops[i].offset);
        result.first_not_checked.push_back(shown(shown_preview.key()));
    }
    for (const failure &f : first) {
        shown_preview.read_at(keys[f.key].offset);
        std::string key = shown(shown_preview.key());
        if (f.is_key) {
            result.first.push_back(key + " missing");
            continue;
        }
        shown_preview.read_at(f.offset);
        result.first.push_back(key + " " + value_shown(shown_preview) + (f.differs ? " differs" : " missing"));
    }

    size_t failed = result.differing + result.missing;
    if (result.checked == 0)
        result.outcome = verify_result::NOTHING_CHECKED;
    else if (result.version_key_missing || failed == result.checked)
        result.outcome = verify_result::NOT_UPDATED;
    else if (failed)
        result.outcome = verify_result::PARTIAL;
    else
        result.outcome = verify_result::COMPLETE;
    return result;
}

std::string verify_text_line(const std::string &name, const verify_result &r)
{
    std::string line = name + ": " + outcome_word(r.outcome);
    size_t failed = r.differing + r.missing;
    std::string firsts = joined(r.first, ", ");
    if (failed > r.first.size())
        firsts += " and " + std::to_string(failed - r.first.size()) + " more";
    switch (r.outcome) {
    case verify_result::UNREADABLE:
        return line + ": " + r.error + "\n";
    case verify_result::NOTHING_CHECKED:
        line += ": none of the preview's keys is in this export or below one of its keys";
        break;
    case verify_result::COMPLETE:
        line += ": " + count_of(r.checked, "value", "values") + " as in the preview";
        break;
    case verify_result::NOT_UPDATED:
    case verify_result::PARTIAL:
        line += ": ";
        if (r.version_key_missing)
            line += "no key " + std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY "; ";
        line += std::to_string(failed) + " of " + count_of(r.checked, "value", "values") + " "
                + (failed == 1 ? "differs or is missing: " : "differ or are missing: ") + firsts;
        break;
    }
    if (r.keys_not_checked && r.outcome != verify_result::NOTHING_CHECKED) {
        line += "; not checked, outside this export: " + count_of(r.keys_not_checked, "key", "keys") + " ("
                + joined(r.first_not_checked, ", ");
        if (r.top_keys_not_checked > r.first_not_checked.size())
            line += ", ...";
        else if (r.keys_not_checked > r.first_not_checked.size())
            line += " and the keys below them";
        line += ")";
    }
    return line + "\n";
}

std::string verify_csv_header()
{
    return "export,result,values_checked,values_differing,values_missing,first_differences,keys_not_checked,"
           "first_keys_not_checked,error\r\n";
}

std::string verify_csv_row(const std::string &name, const verify_result &r)
{
    bool read = r.outcome != verify_result::UNREADABLE;
    std::vector<std::string> fields = {
        name,
        outcome_word(r.outcome),
        read ? std::to_string(r.checked) : "",
        read ? std::to_string(r.differing) : "",
        read ? std::to_string(r.missing) : "",
        joined(r.first, "; "),
        read ? std::to_string(r.keys_not_checked) : "",
        joined(r.first_not_checked, "; "),
        r.error,
    };
    std::string row;
    for (size_t i = 0; i < fields.size(); i++)
        row += (i ? "," : "") + csv_field(fields[i]);
    return row + "\r\n";
}

int run_verify(const verify_options &o, command_report &report)
{
    if (o.codepage_given && !codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    size_t from_stdin = (size_t)std::count(o.exports.begin(), o.exports.end(), "-") + (o.preview == "-");
    if (from_stdin > 1)
        return refuse("only one of PREVIEW and the EXPORTs can be standard input (-)");
    std::string bytes, error;
    if (!read_whole_file(o.preview, bytes, error))
        return refuse(error);
    verify_preview preview;
    if (!preview.read(std::move(bytes), o.codepage_given ? o.codepage : 0, error))
        return refuse((o.preview == "-" ? std::string("standard input") : o.preview) + ": " + error);
    if (!preview.codepage_named() && !o.codepage_given)
        report.warn(o.preview + " does not say which code page it is in (kvnupd preview does, in its first line): read as "
             "1252; give --codepage N for another");

    // The exports, each folder as its .reg files; a folder that cannot be
    // listed is a file that cannot be read.
    struct named_export {
        std::string path, error;
    };
    std::vector<named_export> exports;
    std::vector<std::string> inputs = { o.preview };
    for (const std::string &given : o.exports) {
        if (!is_folder(given)) {
            exports.push_back({ given, "" });
            inputs.push_back(given);
            continue;
        }
        std::vector<std::string> paths;
        if (!list_exports(given, paths, error)) {
            exports.push_back({ given, error });
            continue;
        }
        if (paths.empty())
            report.warn(given + ": a folder without .reg files");
        for (const std::string &path : paths) {
            exports.push_back({ path, "" });
            inputs.push_back(path);
        }
    }
    if (exports.empty())
        return refuse("no export to check");

    output_file out;
    out.show_as_text(UTF8_TEXT);
    if (!out.open(o.output, inputs, error))
        return refuse(error);
    if (o.csv && !out.write(verify_csv_header(), error))
        return refuse(error);
    size_t counts[verify_result::UNREADABLE + 1] = {};
    for (const named_export &e : exports) {
        verify_result r;
        r.error = e.error;
        if (r.error.empty() && !read_whole_file(e.path, bytes, r.error))
            ; // r stays unreadable, with why
        else if (r.error.empty())
            r = verify_export(preview, bytes);
        std::string().swap(bytes);
        if (r.outcome == verify_result::UNREADABLE) {
            // read_whole_file names the path; the line names it once.
            if (r.error.compare(0, e.path.size() + 2, e.path + ": ") == 0)
                r.error.erase(0, e.path.size() + 2);
            note((e.path == "-" ? std::string("standard input") : e.path) + ": " + r.error);
        }
        counts[r.outcome]++;
        if (!out.write(o.csv ? verify_csv_row(e.path, r) : verify_text_line(e.path, r), error))
            return refuse(error);
    }
    if (!out.commit(error))
        return refuse(error);

    std::string summary;
    for (int i = 0; i <= verify_result::UNREADABLE; i++)
        if (counts[i])
            summary += (summary.empty() ? "" : ", ") + std::to_string(counts[i]) + " "
                       + outcome_word((verify_result::kind)i);
    note(count_of(exports.size(), "export", "exports") + ": " + summary);
    if (counts[verify_result::UNREADABLE])
        return 1;
    return counts[verify_result::COMPLETE] == exports.size() ? 0 : VERIFY_NOT_ALL_COMPLETE;
}
