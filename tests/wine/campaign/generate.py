"""The campaign's cases: random projects for one code page, each made from a
seed alone, and what kvnupd must do with each.

A case is data (a Case), turned into files by project_files(): update.toml
and, when it has strings, strings.txt. Its text is drawn from the code
page's own repertoire as kvnupd converts it, read from kvnupd-codepages
(the tables mended to Windows' answers, which a test holds the Windows
build to); Python's and iconv's codecs differ from Windows in 932, 936 and
950, so none is used here. What the case must give is worked out from the
case itself (expected()), so that a case made smaller while shrinking keeps
a right expectation.

Every case is valid unless it carries one fault (Case.fault): valid cases
must be made, with the outcome expected() says, and faulty ones refused.
"""
import random
import unicodedata

# The trailer's limits, and the updater's: a trailer line holds 254 bytes,
# the install folder 243 bytes of the code page, a value name 16,383 UTF-16
# units (16,384 and more the registry refuses).
ENTRY_BYTES = 254
FOLDER_BYTES = 243
NAME_UNITS = 16383

# The faults a case may carry, each a kind of input kvnupd must refuse.
FAULTS = (
    "source-unheld", "source-empty-name", "source-no-equals", "source-unknown-escape", "source-nul",
    "source-lone-cr", "source-not-utf8", "entry-unheld", "entry-too-long", "entry-line-feed",
    "entry-twice", "folder-reserved", "folder-device", "folder-relative", "too-many-entries",
)

# Characters of other scripts, one of which no code page holds with the
# others: what a fault of a character the code page cannot hold takes.
VOWELS = set("aăâeêioôơuưyAĂÂEÊIOÔƠUƯY")
TONES = "\u0300\u0301\u0303\u0309\u0323"  # grave, acute, tilde, hook above, dot below
FOREIGN = "\u0e01\u3042\u4e2d\ud55c\u0416\u05d0\u0627\u1ea1\u0142\u03a9\u00e9\u0160\u0131\u2603"


class Repertoire:
    """A code page as kvnupd reads and writes it: every character that it
    writes and that reads back as itself, by kind."""

    def __init__(self, codepage, table_text):
        self.codepage = codepage
        reads, writes = {}, {}
        for line in table_text.splitlines():
            f = line.split()
            if len(f) == 3 and f[0] == "read":
                reads[bytes.fromhex(f[1])] = int(f[2][2:], 16)
            elif len(f) == 3 and f[0] == "write":
                writes[int(f[1][2:], 16)] = bytes.fromhex(f[2])
        if not writes:
            raise ValueError("no table for code page %d" % codepage)
        self.bytes_of = {chr(c): b for c, b in writes.items() if reads.get(b) == c}
        # 1258's Vietnamese letters typed precomposed, as editors save
        # them: written as a base letter and a tone mark, which Windows
        # reads back as the same text, decomposed. In a text, never in a
        # folder's name, which Windows converts a character at a time.
        self.spelled = {}
        if codepage == 1258:
            for code in list(range(0xC0, 0x180)) + list(range(0x1EA0, 0x1EFA)):
                c = chr(code)
                parts = unicodedata.normalize("NFD", c)
                if c in self.bytes_of:
                    continue
                # The tone apart, the rest composed into a vowel 1258 holds.
                for i in range(1, len(parts)):
                    base = unicodedata.normalize("NFC", parts[:i] + parts[i + 1:])
                    if parts[i] in TONES and base in VOWELS and base in self.bytes_of and parts[i] in self.bytes_of:
                        self.spelled[c] = self.bytes_of[base] + self.bytes_of[parts[i]]
        self.double = any(len(b) == 2 for b in self.bytes_of.values())
        chars = sorted(self.bytes_of)
        printable = [c for c in chars if ord(c) >= 0x20 and ord(c) != 0x7F]
        self.any = [c for c in printable if ord(c) >= 0x80] or printable
        self.letters = [c for c in self.any if unicodedata.category(c).startswith("L")] or self.any
        self.text_letters = self.letters + sorted(self.spelled)
        # Letters whose other case the code page holds too: names that
        # differ in case alone.
        self.cased = [c for c in self.text_letters if self.variants(c)]
        self.controls = [c for c in chars if 0x80 <= ord(c) < 0xA0]
        # Two-byte characters whose second byte is a backslash's.
        self.fivec = [c for c in chars if len(self.bytes_of[c]) == 2 and self.bytes_of[c][1] == 0x5C]
        # The characters at the ends of every lead byte's row, and the rows
        # at the ends of each run of lead bytes: where a lead-byte range
        # that is cut or stretched shows.
        self.edges = []
        rows = {}
        for c in chars:
            b = self.bytes_of[c]
            if len(b) == 2:
                rows.setdefault(b[0], []).append(c)
        leads = sorted(rows)
        for lead in leads:
            row = sorted(rows[lead], key=lambda c: self.bytes_of[c])
            self.edges += [row[0], row[-1]]
        self.edge_rows = []
        for i, lead in enumerate(leads):
            if i == 0 or leads[i - 1] != lead - 1 or i == len(leads) - 1 or leads[i + 1] != lead + 1:
                self.edge_rows += rows[lead]
        self.leads = leads
        # Bytes that are no character alone: a lead byte, or a byte the
        # code page leaves out.
        self.strays = [b for b in range(0x80, 0x100) if bytes([b]) not in reads]
        self.foreign = [c for c in FOREIGN if c not in self.bytes_of]
        self.folder_foreign = self.foreign + sorted(self.spelled)

    def variants(self, c):
        """The other spellings of c in case, one character each, that the
        code page holds."""
        out = []
        for v in (c.upper(), c.lower(), c.title(), c.swapcase()):
            if len(v) == 1 and v != c and (v in self.bytes_of or v in self.spelled) and v not in out:
                out.append(v)
        return out

    def encode(self, text, spelled=True):
        """The text's bytes in the code page, or None when it holds a
        character the code page cannot hold (in a folder's name, one it
        can only spell)."""
        out = bytearray()
        for c in text:
            if c in self.bytes_of:
                out += self.bytes_of[c]
            elif spelled and c in self.spelled:
                out += self.spelled[c]
            elif ord(c) < 0x80:
                out.append(ord(c))
            else:
                return None
        return bytes(out)


class Token:
    """A piece of a SOURCE field: its text as written in the file, whether
    it is one character of the code page (not a stray byte or a fault's
    text), and that character (what a name in other case changes)."""

    def __init__(self, written, plain=True, char=None):
        self.written, self.plain, self.char = written, plain, char


class Pair:
    def __init__(self, name, value):
        self.name, self.value = name, value  # lists of Token


class Case:
    def __init__(self, codepage, seed):
        self.codepage, self.seed = codepage, seed
        self.strings = None      # None, or a list of lines: Pair, or a text line as written
        self.bom = False
        self.crlf = False
        self.entries = []        # (table, name, value): table "settings" or "defaults"
        self.dotted = False      # entries as settings."N" = "V" lines, in their order
        self.folder = 'C:\\Program Files\\Kelvane'
        self.fault = None


def escape_char(c):
    """A character as a SOURCE field writes it."""
    if c == "\\":
        return "\\\\"
    if c == "\n":
        return "\\n"
    if c == "\r":
        return "\\r"
    return c


def source_field(rng, rep, length, name):
    """length tokens of a SOURCE name or value, drawn from the repertoire,
    escapes and the bytes Windows reads otherwise."""
    tokens = []
    for i in range(length):
        r = rng.random()
        if r < 0.30:
            c = rng.choice(rep.text_letters)
        elif r < 0.42:
            c = rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .")
        elif r < 0.50 and rep.fivec:
            c = rng.choice(rep.fivec)
        elif r < 0.58 and rep.edges:
            c = rng.choice(rep.edges + rep.edge_rows)
        elif r < 0.64:
            c = rng.choice(rep.cased or rep.letters)
        elif r < 0.70:
            tokens.append(Token(rng.choice(["\\t", "\\n", "\\r", "\\\\", "\\="]), True))
            continue
        elif r < 0.75:
            # A character of the code page written as its bytes.
            c = rng.choice(rep.any)
            tokens.append(Token("".join("\\x%02X" % b for b in rep.bytes_of[c]), True, c))
            continue
        elif r < 0.78 and rep.strays:
            # A byte that is no character alone: Windows reads it with the
            # byte after it, or as the code page's default character.
            tokens.append(Token("\\x%02X" % rng.choice(rep.strays), False))
            continue
        elif r < 0.84:
            c = rng.choice("=#\t ;'\"[]")
            if name and c == "=":
                tokens.append(Token("\\=", True, c))
                continue
            if name and c == "#" and i == 0:
                tokens.append(Token("\\x23", True, c))
                continue
        elif r < 0.86 and rep.controls:
            c = rng.choice(rep.controls)
        else:
            c = rng.choice(rep.any)
        tokens.append(Token(escape_char(c), True, c))
    return tokens


def field_length(rng, long_chance, longest):
    r = rng.random()
    if r < long_chance:
        return rng.randint(200, longest)
    if r < 0.15:
        return 0
    return rng.randint(1, 24)


def case_variant(rng, rep, name):
    """A name that differs from the given one in case alone, or None."""
    out, changed = [], False
    for t in name:
        vs = rep.variants(t.char) if t.char and t.written == t.char else []
        if not vs and t.char and t.char.isascii() and t.char.isalpha() and t.written == t.char:
            vs = [t.char.swapcase()]
        if vs and rng.random() < 0.7:
            v = rng.choice(vs)
            out.append(Token(v, True, v))
            changed = True
        else:
            out.append(t)
    return out if changed else None


def cased_name(rng, rep, length):
    """A name of letters that have another case."""
    pool = (rep.cased or []) + list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
    return [Token(c, True, c) for c in (rng.choice(pool) for _ in range(length))]


SPECIAL_NAMES = ["EXTRA_STR_DEFCAPTION", "extra_str_defcaption", "Extra_Str_DefCaption", "_ID", "_id"]


def make_strings(rng, rep, case):
    lines = []
    if rng.random() < 0.8:
        r = rng.random()
        if r < 0.5:
            ident = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(0, 2)))
        elif r < 0.8 and rep.double:
            ident = rng.choice(rep.any)
        else:
            ident = "".join(rng.choice(rep.any + ["\\x%02X" % b for b in rep.strays]) for _ in range(1))
            if rep.encode(ident) is not None and len(rep.encode(ident)) > 2:
                ident = "K"
        lines.append("#@id=" + ident)
    names = []
    for _ in range(rng.randint(0, 14)):
        r = rng.random()
        if names and r < 0.25:
            name = case_variant(rng, rep, rng.choice(names))
            if name is None:
                continue
        elif r < 0.40:
            name = cased_name(rng, rep, rng.randint(1, 30))
        elif r < 0.45:
            name = [Token(c, True, c) for c in rng.choice(SPECIAL_NAMES)]
        else:
            n = field_length(rng, 0.03, 600)
            name = source_field(rng, rep, max(n, 1), True)
        names.append(name)
        value = source_field(rng, rep, field_length(rng, 0.08, 6000), False)
        lines.append(Pair(name, value))
        r = rng.random()
        if r < 0.05:
            lines.append("")
        elif r < 0.10:
            lines.append("# " + "".join(rng.choice(rep.any) for _ in range(rng.randint(0, 12))))
    r = rng.random()
    at = rng.randint(1 if lines and isinstance(lines[0], str) else 0, len(lines))
    if r < 0.015:
        # A name the registry refuses: the run writes no value for it.
        lines.insert(at, Pair([Token(c, True, c) for c in rng.choices(rep.letters, k=NAME_UNITS + 1)],
                          [Token("x", True, "x")]))
    elif r < 0.03:
        # The longest name it takes.
        lines.insert(at, Pair([Token(c, True, c) for c in rng.choices(rep.letters, k=NAME_UNITS)],
                          [Token("y", True, "y")]))
    case.strings = lines
    case.bom = rng.random() < 0.1
    case.crlf = rng.random() < 0.2


def entry_text(rng, rep, name):
    """A setting's name or value: characters of the code page (a tab or a
    carriage return now and then), at most ENTRY_BYTES bytes in it."""
    r = rng.random()
    if r < 0.1:
        length = 0 if not name else 1
    elif r < 0.2:
        length = rng.randint(60, 200)
    else:
        length = rng.randint(1, 20)
    out = []
    for _ in range(length):
        r = rng.random()
        if r < 0.35:
            out.append(rng.choice(rep.text_letters))
        elif r < 0.5:
            out.append(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _.=#\\\"'"))
        elif r < 0.6 and rep.fivec:
            out.append(rng.choice(rep.fivec))
        elif r < 0.68 and rep.edges:
            out.append(rng.choice(rep.edges + rep.edge_rows))
        elif r < 0.76:
            out.append(rng.choice(rep.cased or rep.letters))
        elif r < 0.79:
            out.append(rng.choice("\t\r"))
        else:
            out.append(rng.choice(rep.any))
    text = "".join(out)
    while len(rep.encode(text)) > ENTRY_BYTES:
        text = text[:-1]
    return text


def entry_variant(rng, rep, text):
    out, changed = [], False
    for c in text:
        vs = rep.variants(c) or ([c.swapcase()] if c.isascii() and c.isalpha() else [])
        if vs and rng.random() < 0.7:
            out.append(rng.choice(vs))
            changed = True
        else:
            out.append(c)
    return "".join(out) if changed else None


SPECIAL_ENTRIES = [("defaults", "Def_WndCaption"), ("defaults", "DEF_WNDCAPTION"), ("settings", "nokvnarc"),
                   ("settings", "NoKVNArc"), ("defaults", "Def_Language")]


def make_entries(rng, rep, case):
    taken = set()
    for _ in range(rng.randint(0, 10)):
        r = rng.random()
        if case.entries and r < 0.25:
            table, name, _ = rng.choice(case.entries)
            name = entry_variant(rng, rep, name)
            if name is None:
                continue
            if rng.random() < 0.3:
                table = "defaults" if table == "settings" else "settings"
        elif r < 0.35:
            table, name = rng.choice(SPECIAL_ENTRIES)
        else:
            table = rng.choice(["settings", "defaults"])
            name = entry_text(rng, rep, True)
        if (table, name) in taken:
            continue
        taken.add((table, name))
        case.entries.append((table, name, entry_text(rng, rep, False)))
    case.dotted = rng.random() < 0.5


FOLDER_PUNCTUATION = " -_()&'!+,;=@#$%^~[]{}"


def folder_name(rng, rep, length):
    out = []
    for i in range(length):
        r = rng.random()
        if r < 0.55:
            out.append(rng.choice(rep.letters))
        elif r < 0.65 and rep.fivec:
            out.append(rng.choice(rep.fivec))
        elif r < 0.75:
            out.append(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        elif r < 0.82 and 0 < i < length - 1:
            out.append(rng.choice(FOLDER_PUNCTUATION))
        else:
            c = rng.choice(rep.any)
            out.append(c if is_folder_char(c) else rng.choice(rep.letters))
    # Private-use characters are no letters, and Wine keeps some of them for
    # the characters a Unix file name may hold and a Windows one may not.
    out = [c if not 0xE000 <= ord(c) <= 0xF8FF else "k" for c in out]
    return "".join(out)


def is_folder_char(c):
    return ord(c) >= 0x20 and c not in '<>:"|?*\\/' and not 0x7F <= ord(c) < 0xA0


def make_folder(rng, rep, case):
    r = rng.random()
    drive = "C:" if rng.random() < 0.9 else "c:"
    if r < 0.1:
        case.folder = drive + "\\Program Files\\" + folder_name(rng, rep, rng.randint(1, 12))
        return
    parts = [folder_name(rng, rep, rng.randint(1, 12)) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.08:
        # Near the updater's limit, either side of it.
        want = FOLDER_BYTES + rng.randint(-3, 4)
        parts = []
        while True:
            folder = drive + "\\" + "\\".join(parts)
            have = len(rep.encode(folder))
            if have >= want:
                break
            part = parts.pop() if parts and len(parts[-1]) < 60 else ""
            parts.append(part + rng.choice(rep.letters + list("abcdefgh")))
        # What is over the mark comes off the last name.
        while len(rep.encode(drive + "\\" + "\\".join(parts))) > want and len(parts[-1]) > 1:
            parts[-1] = parts[-1][:-1]
    elif rng.random() < 0.05 and rep.folder_foreign:
        # A letter of another script (or one 1258 only spells): the run
        # fails, as the preview says.
        parts[-1] += rng.choice(rep.folder_foreign)
    folder = drive + "\\" + "\\".join(parts)
    if rng.random() < 0.05:
        folder = folder.replace("\\", "/")
    if rng.random() < 0.05:
        folder += rng.choice([".", " ", "\\", ". ."])
    case.folder = folder


def add_fault(rng, rep, case):
    """One fault that kvnupd must refuse the case for."""
    kind = rng.choice(FAULTS)
    if kind.startswith("source-") and case.strings is None:
        case.strings = []
    if kind == "source-unheld" and not rep.foreign:
        kind = "entry-too-long"
    if kind == "entry-unheld" and not rep.foreign:
        kind = "entry-line-feed"
    case.fault = kind
    if kind == "source-unheld":
        c = rng.choice(rep.foreign)
        case.strings.append(Pair([Token("STR_X")], [Token("a"), Token(c, True, c)]))
    elif kind == "source-empty-name":
        case.strings.append(Pair([], [Token("value")]))
    elif kind == "source-no-equals":
        case.strings.append("NO_EQUALS_HERE")
    elif kind == "source-unknown-escape":
        case.strings.append(Pair([Token("STR_Q")], [Token("a\\qb", False)]))
    elif kind == "source-nul":
        case.strings.append(Pair([Token("STR_N")], [Token("a\\x00b", False)]))
    elif kind == "source-lone-cr":
        case.strings.append(Pair([Token("STR_R")], [Token("a\rb", False)]))
        case.crlf = False
    elif kind == "source-not-utf8":
        case.strings.append(Pair([Token("STR_U")], [Token("a\udcffb", False)]))
    elif kind == "entry-unheld":
        case.entries.append(("settings", "Unheld", "x" + rng.choice(rep.foreign)))
    elif kind == "entry-too-long":
        case.entries.append(("defaults", "Long", "x" * (ENTRY_BYTES + rng.randint(1, 40))))
    elif kind == "entry-line-feed":
        case.entries.append(("settings", "Lines", "one\ntwo"))
    elif kind == "entry-twice":
        case.entries.append(("settings", "Twice", "1"))
        case.entries.append(("settings", "Twice", "2"))
    elif kind == "folder-reserved":
        case.folder = "C:\\Kelvane" + rng.choice('<>|?*"') + "x"
    elif kind == "folder-device":
        case.folder = "C:\\" + rng.choice(["CON", "nul", "Com3", "LPT1", "aux.txt", "PRN"])
    elif kind == "folder-relative":
        case.folder = rng.choice(["Kelvane", "..\\Kelvane", "C:Kelvane", ""])
    elif kind == "too-many-entries":
        case.entries = [("settings", "E%d" % i, "v") for i in range(256)]


def generate(codepage, seed, rep, fault_chance=0.12):
    """The case of a seed: the same case for the same seed and tables."""
    rng = random.Random("%d:%d" % (codepage, seed))
    case = Case(codepage, seed)
    if rng.random() < 0.85:
        make_strings(rng, rep, case)
    make_entries(rng, rep, case)
    make_folder(rng, rep, case)
    if rng.random() < fault_chance:
        add_fault(rng, rep, case)
    return case


def normal_folder(folder):
    """The folder as Windows names it: backslashes, no backslash at its
    end, no dots or spaces at the end of a name (as kvnupd takes it)."""
    folder = folder.replace("/", "\\")
    while len(folder) > 3 and folder.endswith("\\"):
        folder = folder[:-1]
    head, names = folder[:3], folder[3:].split("\\")
    return head + "\\".join(n.rstrip(". ") for n in names)


def expected(case, rep):
    """What kvnupd make must do: ("refused", None) for a case with a
    fault, else ("made", OUTCOME), the preview's exit code: 3 when the run
    fails (a folder the code page cannot hold, or longer than the updater
    takes), 4 when it is not applied whole (a name the registry refuses),
    else 0."""
    if case.fault:
        return "refused", None
    folder = rep.encode(normal_folder(case.folder), spelled=False)
    if folder is None or len(folder) > FOLDER_BYTES:
        return "made", 3
    for line in case.strings or []:
        if isinstance(line, Pair) and len(line.name) > NAME_UNITS:
            return "made", 4
    return "made", 0


def toml_text(text):
    """A TOML basic string of the text."""
    out = ['"']
    for c in text:
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\t":
            out.append("\\t")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0:
            out.append("\\u%04X" % ord(c))
        else:
            out.append(c)
    return "".join(out) + '"'


def project_files(case, image=None):
    """The case's files: {name: bytes}. image: the bare image's path, for
    the project's image key (left out of a corpus case)."""
    files = {}
    top = ["codepage = %d" % case.codepage]
    if image:
        top.append("image = " + toml_text(image))
    if case.strings is not None:
        top.append('strings = "strings.txt"')
        end = "\r\n" if case.crlf else "\n"
        lines = []
        for line in case.strings:
            if isinstance(line, Pair):
                lines.append("".join(t.written for t in line.name) + "=" + "".join(t.written for t in line.value))
            else:
                lines.append(line)
        text = ("\ufeff" if case.bom else "") + end.join(lines) + (end if lines else "")
        files["strings.txt"] = text.encode("utf-8", "surrogateescape")
    body = []
    if case.dotted:
        for table, name, value in case.entries:
            body.append("%s.%s = %s" % (table, toml_text(name), toml_text(value)))
        body.append("")
    else:
        for table in ("settings", "defaults"):
            mine = [(n, v) for t, n, v in case.entries if t == table]
            if mine:
                body.append("[%s]" % table)
                body += ["%s = %s" % (toml_text(n), toml_text(v)) for n, v in mine]
                body.append("")
    body += ["[preview]", "install-dir = " + toml_text(case.folder), ""]
    files["update.toml"] = ("\n".join(top) + "\n\n" + "\n".join(body)).encode("utf-8")
    return files
