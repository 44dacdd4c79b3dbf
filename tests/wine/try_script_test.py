#!/usr/bin/env python3
"""scripts/try.sh as a release engineer runs it, on two code pages, in
folders named in the update's language: a Japanese update (code page 932,
表 in a value, the folder C:\\Program Files\\一覧表, whose last character
ends in the byte 0x5C) and a Polish one (1250, C:\\Programy\\Kelvane Łódź)
run, read as their language and match their previews with exit code 0. A
Polish update.stf with a wrong checksum shows the updater's message and
ends with 4; so does a good update.stf beside an image whose trailer does
not import it, naming --import-translation (an ASCII update, tried without
--codepage). A Polish project file (update.toml, code page "cp1250",
strings and settings) is made and tried with its own code page and folder,
and ends with 0; a code page given besides it is a usage error (2). A
Windows program that is not the updater, tried by mistake, runs but
differs from the preview of an update (5). A code page that does not
exist, an update with text beyond ASCII tried without --codepage, and a
project for a folder on another drive (before anything is made) are usage
errors (2).

    try_script_test.py --source DIR --kvnupd KVNUPD --image update.exe --other PROGRAM.exe --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

checks = kvtest.Checks()


def check(what, ok, text=""):
    checks.check(what, ok, text[-6000:])


def main():
    p = argparse.ArgumentParser()
    for option in ("--source", "--kvnupd", "--image", "--other", "--work"):
        p.add_argument(option, required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)

    def stf(name, lines, codepage):
        source = os.path.join(a.work, name + ".txt")
        with open(source, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        target = os.path.join(a.work, name + ".stf")
        subprocess.run([a.kvnupd, "stf", "build", source, "--codepage", codepage, "-o", target], check=True)
        return target

    def try_run(*args, image=a.image):
        return kvtest.run(["bash", os.path.join(a.source, "scripts", "try.sh"), image, "--no-build"] + list(args),
                          os.path.join(a.work, "try.log"), timeout=500)

    def pack(name, codepage, *entries):
        target = os.path.join(a.work, name + ".exe")
        subprocess.run([a.kvnupd, "pack", a.image, "--codepage", codepage, "-o", target] + list(entries), check=True)
        return target

    # A good update in a folder named in its language: exit 0, every line
    # shown as the language reads, the registry as the preview says.
    def good_update(language, codepage, folder, stf_file, image, lines):
        code, text = try_run("--stf", stf_file, "--codepage", codepage, "--install-dir", folder, image=image)
        check("a %s update on code page %s in %s ends with 0" % (language, codepage, folder), code == 0, text)
        shown = '"InstallPath"="%s"' % folder.replace("\\", "\\\\")
        for line in lines + [shown, "ANSI code page: " + codepage, "verdict: the run succeeded, applied its whole "
                             "payload and matched the preview (code page %s)" % codepage]:
            check("the %s run shows %s" % (language, line), "\n" + line + "\n" in text, text)
        check("the %s run agrees with its preview" % language, "\nthe registry agrees with the preview: " in text,
              text)
        check("the %s run removes update.stf" % language, "update.stf removed, update.inf removed" in text, text)

    japanese = stf("ja", ["#@id=JA", "EXTRA_STR_DEFCAPTION=自己解凍書庫", "STR_LIST=一覧表", "STR_OPEN=表示"], "932")
    good_update("Japanese", "932", "C:\\Program Files\\一覧表", japanese, a.image,
                ['"STR_LIST"="一覧表"', '"STR_OPEN"="表示"', '"EXTRA_STR_DEFCAPTION"="自己解凍書庫"'])
    polish = stf("pl-good", ["#@id=PL", "STR_OPEN=Otwórz", "STR_LANG=Język"], "1250")
    colour = pack("pl", "1250", "--import-translation", "--setting", "Colour=żółty")
    good_update("Polish", "1250", "C:\\Programy\\Kelvane Łódź", polish, colour,
                ['"STR_OPEN"="Otwórz"', '"STR_LANG"="Język"', '"Colour"="żółty"'])

    # The same update without its code page: refused before Wine starts,
    # since 1252 would write żółty as ¿ó³ty and still match its preview.
    code, text = try_run("--stf", polish, "--install-dir", "C:\\Programy\\Kelvane Łódź", image=colour)
    check("a Polish update without --codepage is a usage error that asks for it",
          code == 2 and "give --codepage N" in text and "running " not in text, text)

    # pack without --import-translation: the translation is never read.
    english = stf("en", ["#@id=EN", "STR_OPEN=Open"], "1252")
    code, text = try_run("--stf", english, image=pack("no-import", "1252", "--setting", "Colour=blue"))
    check("an update.stf the trailer does not import ends with 4", code == 4, text)
    check("its verdict names the missing --import-translation",
          "\nverdict: the run succeeded but did NOT apply its whole payload (the trailer does not ask for an import, "
          "so " + english + " stays unread: no translation is applied (pack with --import-translation)), as the "
          "preview says (code page 1252; exit 4)\n" in text, text)
    check("no verdict says the whole payload was applied", "applied its whole payload and" not in text, text)
    check("update.stf stays, unread", "0 Translation values imported" in text and "update.stf kept" in text, text)

    polish = stf("pl", ["#@id=PL", "STR_OPEN=Otwórz", "STR_LANG=Język"], "1250")
    data = bytearray(open(polish, "rb").read())
    data[-3] ^= 0x01  # a body byte: the checksum no longer matches
    open(polish, "wb").write(bytes(data))
    code, text = try_run("--stf", polish, "--codepage", "1250")
    check("a wrong checksum ends with 4", code == 4, text)
    for line in ("  [Kelvane Update] Invalid checksum for kvnupd.stf", "ANSI code page: 1250"):
        check("the wrong checksum shows " + line, "\n" + line + "\n" in text, text)
    check("the wrong checksum's verdict", "\nverdict: the run succeeded but did NOT apply its whole payload" in text,
          text)
    check("the wrong checksum's run agrees with its preview", "\nthe registry agrees with the preview: " in text, text)
    check("update.stf stays", "update.stf kept, update.inf removed" in text, text)

    # A project: made into out beside it, tried in its code page and folder.
    project_dir = os.path.join(a.work, "Projekt")
    os.makedirs(project_dir)
    with open(os.path.join(project_dir, "polish.txt"), "w", encoding="utf-8") as f:
        f.write("#@id=PL\nSTR_OPEN=Otwórz\nSTR_SIZE=Rozmiar źółć\n")
    project = os.path.join(project_dir, "update.toml")
    with open(project, "w", encoding="utf-8") as f:
        f.write("codepage = \"cp1250\"\nimage = '%s'\nstrings = \"polish.txt\"\n[settings]\nColour = \"żółty\"\n"
                "[defaults]\nDef_Language = \"17\"\n[preview]\ninstall-dir = 'C:\\Program Files\\Kelvane'\n"
                % os.path.abspath(a.image))
    code, text = try_run(image=project)
    check("a Polish project ends with 0", code == 0, text)
    for line in ("   code page: 1250 (Central European)", '"STR_SIZE"="Rozmiar źółć"', '"Colour"="żółty"',
                 '"Def_Language"="17"', "ANSI code page: 1250",
                 "verdict: the run succeeded, applied its whole payload and matched the preview (code page 1250)"):
        check("the Polish project's try shows " + line, "\n" + line + "\n" in text, text)
    for made in ("update.stf", "update.exe", "preview.reg"):
        check("the project was made into out: " + made, os.path.exists(os.path.join(project_dir, "out", made)))
    code, text = try_run("--codepage", "1250", image=project)
    check("a code page besides the project is a usage error",
          code == 2 and "--codepage: the project %s names it" % project in text, text)

    # A project for a folder the try cannot run in: refused before anything
    # is made, naming the project's key.
    elsewhere = os.path.join(a.work, "Elsewhere")
    os.makedirs(elsewhere)
    with open(os.path.join(elsewhere, "update.toml"), "w", encoding="utf-8") as f:
        f.write("codepage = 1252\nimage = '%s'\n[preview]\ninstall-dir = 'D:\\Kelvane'\n" % os.path.abspath(a.image))
    code, text = try_run(image=os.path.join(elsewhere, "update.toml"))
    check("a project on drive D is a usage error naming its key",
          code == 2 and "\ntry: %s: [preview] install-dir is 'D:\\Kelvane'; the try runs on drive C alone: give one "
          "there\n" % os.path.join(elsewhere, "update.toml") in text, text)
    check("nothing is made for a folder the try refuses", not os.path.exists(os.path.join(elsewhere, "out")))

    code, text = try_run("--codepage", "1250", image=a.other)
    check("a program that is not the updater differs from the preview", code == 5, text)
    for line in ("   differs: update.inf stayed where the prediction says the run deletes it",
                 '   differs: the registry: HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5 "InstallPath" missing',
                 "the registry differs from the preview"):
        check("the other program's try shows " + line, "\n" + line + "\n" in text, text)

    code, text = try_run("--codepage", "437")
    check("an unknown code page is a usage error", code == 2 and "code page 437 is unknown" in text, text)

    return checks.report("try.sh: %d failures" % len(checks.failures))


if __name__ == "__main__":
    sys.exit(main())
