#!/usr/bin/env python3
"""An update packed first and Authenticode-signed second still works.

Packs the bare image with the Linux kvnupd, signs it with osslsigncode and
a key made for this run only (never kept), checks the signature, and runs
the signed image under Wine (through kvrun, which watches it as a debugger
would): its trailer must be found and applied. Also: pack refuses the
signed image, and with --strip-signature packs it again.

    kvnupd_signed_image_test.py --kvnupd KVNUPD --runner WINE-RUN --kvrun kvrun.exe --image update-bare.exe --work DIR
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    for option in ("--kvnupd", "--runner", "--kvrun", "--image", "--work"):
        p.add_argument(option, required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    app = os.path.join(a.work, "Kelvane")
    os.makedirs(app)
    os.chdir(a.work)
    checks = kvtest.Checks()
    check = checks.check

    def run(command, log, cwd=None):
        return kvtest.run(command, log, cwd=cwd, encoding="latin-1")

    shutil.copy(a.image, "bare.exe")
    code, text = run([a.kvnupd, "pack", "bare.exe", "-o", "packed.exe", "--default", "Def_Language=2",
                      "--setting", "SignedImage=applied"], "pack.log")
    check("pack", code == 0, text)
    code, text = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                      "-out", "cert.pem", "-days", "1", "-subj", "/CN=Kelvane update test signer"], "openssl.log")
    check("a throwaway key and certificate", code == 0, text)
    code, text = run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Kelvane Update",
                      "-in", "packed.exe", "-out", os.path.join(app, "update.exe")], "sign.log")
    check("osslsigncode sign", code == 0, text)
    os.remove("key.pem")
    code, text = run(["osslsigncode", "verify", "-CAfile", "cert.pem", "-in", os.path.join(app, "update.exe")],
                     "verify.log")
    check("the signature verifies", code == 0, text)

    code, text = run([a.kvnupd, "inspect", os.path.join(app, "update.exe")], "inspect.log")
    check("inspect finds the trailer in the signed image", code == 0 and "SignedImage = applied" in text, text)
    code, text = run([a.kvnupd, "pack", os.path.join(app, "update.exe"), "-o", "again.exe"], "again.log")
    check("pack refuses the signed image", code == 1 and "Authenticode signature" in text
          and not os.path.exists("again.exe"), text)
    code, text = run([a.kvnupd, "pack", os.path.join(app, "update.exe"), "-o", "again.exe", "--strip-signature",
                      "--setting", "SignedImage=again"], "strip.log")
    check("pack --strip-signature", code == 0 and os.path.exists("again.exe"), text)

    # The run under Wine, on a registry without the trees an update writes.
    code, text = run([a.runner, a.kvrun, "--clear"], "clear.log")
    check("kvrun --clear", code == 0, text)
    code, text = run([a.runner, a.kvrun, "update.exe", "DoUpdate"], "kvrun.log", cwd=app)
    check("the signed image runs", code == 0 and "exit code: 0 (0x00000000)" in text, text)
    def block(key):
        flat = text.replace("\r\n", "\n")
        start = flat.find("[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\" + key + "]\n")
        return flat[start:flat.find("\n\n", start)].split("\n")[1:] if start >= 0 else []
    check("its trailer is found and applied",
          "\"SignedImage\"=\"applied\"" in block("Settings") and "\"NoKVNArc\"=\"1\"" in block("Settings")
          and "\"Def_Language\"=\"2\"" in block("DefSettings"), text)
    run([a.runner, a.kvrun, "--clear"], "clear.log")

    return checks.report("packed, signed, run: %d failures" % len(checks.failures))


if __name__ == "__main__":
    sys.exit(main())
