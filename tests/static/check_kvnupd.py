#!/usr/bin/python3
"""Static checks of the released kvnupd.exe (i686), run on Linux.

    check_kvnupd.py KVNUPD.EXE LINUX-KVNUPD

Reads the image with pefile: a 32-bit console program (it runs on 32- and
64-bit Windows) that declares Windows 7 (6.1) as its oldest Windows, with
ASLR and DEP, no time stamp, and imports from kernel32, advapi32 (the
registry, which verify --registry reads) and msvcrt alone (every Windows
has them; no DLL travels beside it), none of them a function
that Windows 7 lacks. Its manifest runs it as the user who starts it
(asInvoker), so that Windows does not guess from its name that it installs
something and ask for elevation, and names Windows 7 to 11 as supported;
its version record names the program and carries the version that the
Linux build's kvnupd --version prints.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

checks = kvtest.Checks(verbose=True)

# Functions that mingw-w64's runtime or libstdc++ may import and that came
# after Windows 7 (their "Minimum supported client" on learn.microsoft.com
# is Windows 8 or later): an image importing one does not start on Windows 7.
AFTER_WINDOWS_7 = {
    "AddDllDirectory", "CreateFile2", "CreateFileMappingFromApp", "EnterSynchronizationBarrier",
    "GetCurrentThreadStackLimits", "GetOverlappedResultEx", "GetSystemTimePreciseAsFileTime",
    "GetThreadDescription", "InitializeSynchronizationBarrier", "PrefetchVirtualMemory",
    "RemoveDllDirectory", "SetDefaultDllDirectories", "SetThreadDescription", "WaitOnAddress",
    "WakeByAddressAll", "WakeByAddressSingle",
}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def check(ok, what):
    checks.check(what, ok)


def resources(pe):
    """{(type id, name id): (language, data)}."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            for lang in entry.directory.entries:
                d = lang.data.struct
                found[(rtype.id, entry.id)] = (lang.id, pe.get_data(d.OffsetToData, d.Size))
    return found


def check_manifest(data):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        check(False, "the manifest is well-formed XML: %s" % e)
        return
    asm1, asm3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    check(root.tag == asm1 + "assembly" and root.get("manifestVersion") == "1.0", "an assembly manifest, version 1.0")
    levels = root.findall("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (asm3, asm3, asm3, asm3))
    check(len(levels) == 1 and levels[0].get("level") == "asInvoker" and levels[0].get("uiAccess") == "false",
          "requestedExecutionLevel asInvoker, uiAccess false: %s" % [l.attrib for l in levels])
    ids = [s.get("Id") for s in root.findall("%scompatibility/%sapplication/%ssupportedOS" % (compat, compat, compat))]
    check(sorted(ids) == sorted(SUPPORTED_OS), "supportedOS: Windows 7, 8, 8.1, 10 and 11: %s"
          % [SUPPORTED_OS.get(i, i) for i in ids])


def check_version(pe, version):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = [int(x) for x in (version + ".0.0.0").split(".")[:4]]
    expected = (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])
    check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) == expected
          and (fixed.ProductVersionMS, fixed.ProductVersionLS) == expected,
          "file and product version %d.%d.%d.%d" % tuple(numbers))
    check(fixed is not None and fixed.FileType == 1, "file type: an application (VFT_APP)")
    for key, value in (("FileVersion", version), ("ProductVersion", version), ("OriginalFilename", "kvnupd.exe"),
                       ("InternalName", "kvnupd"), ("CompanyName", "Mirelund"),
                       ("FileDescription", "kvnupd: builds and inspects Kelvane updates")):
        check(strings.get(key) == value, "version record %s: %r" % (key, strings.get(key)))


def main(path, version):
    pe = pefile.PE(path)
    print("image: %s, %d bytes" % (path, len(pe.__data__)))
    opt = pe.OPTIONAL_HEADER
    check(pe.FILE_HEADER.Machine == 0x14C and opt.Magic == 0x10B, "a 32-bit image (i386, PE32)")
    check(opt.Subsystem == 3, "console subsystem: %d" % opt.Subsystem)
    check((opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == (6, 1),
          "subsystem version 6.1, Windows 7: %d.%d" % (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion))
    check((opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == (6, 1),
          "operating system version 6.1")
    check(opt.DllCharacteristics & 0x0140 == 0x0140, "DYNAMIC_BASE and NX_COMPAT: 0x%04X" % opt.DllCharacteristics)
    check(pe.FILE_HEADER.TimeDateStamp == 0, "no time stamp: %d" % pe.FILE_HEADER.TimeDateStamp)

    imported = {d.dll.decode().lower(): {i.name.decode() for i in d.imports if i.name}
                for d in pe.DIRECTORY_ENTRY_IMPORT}
    check(set(imported) <= {"kernel32.dll", "advapi32.dll", "msvcrt.dll"},
          "imports only kernel32, advapi32 and msvcrt: %s" % sorted(imported))
    late = sorted(f for functions in imported.values() for f in functions if f in AFTER_WINDOWS_7)
    check(not late, "no import that Windows 7 lacks: %s" % late)

    found = resources(pe)
    manifests = [data for (rtype, _), (_, data) in found.items() if rtype == 24]
    check((24, 1) in found, "a manifest with id 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID)")
    if len(manifests) == 1:
        check_manifest(manifests[0])
    else:
        check(False, "one manifest: %d" % len(manifests))
    check((16, 1) in found, "a version record")
    check_version(pe, version)

    return checks.report("%d failure(s)" % len(checks.failures))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    said = subprocess.run([sys.argv[2], "--version"], capture_output=True, text=True, timeout=60).stdout.split()
    if len(said) < 2 or said[0] != "kvnupd":
        sys.exit("%s --version printed no version: %r" % (sys.argv[2], said))
    sys.exit(main(sys.argv[1], said[1]))
