#!/usr/bin/env python3
"""Fails when a platform-free file reaches Win32.

Only files whose name ends in "_win" before the extension (also "_win_test", "_win_bench",
"_main_win") may include <windows.h>, another Win32 header, or a header of a "_win" file.
Everything else must build natively, so it is tested under the sanitizers and fuzzed.

usage: check_pure_split.py ROOT [--xml OUT]
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import junit  # noqa: E402

FOLDERS = ("hub", "setup", "tests", "fuzz", "bench")
EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")
WIN_STEM = re.compile(r"_win(_test|_bench|_fuzz)?$")

WIN32_HEADERS = {
    "windows", "windef", "winbase", "winuser", "wingdi", "winreg", "winnt", "winerror",
    "minwindef", "winhttp", "wininet", "winsock2", "ws2tcpip", "iphlpapi", "shellapi", "shlobj",
    "shlobj_core", "shlwapi", "shobjidl", "shobjidl_core", "knownfolders", "commctrl", "commdlg",
    "objbase", "ole2", "oleauto", "olectl", "combaseapi", "unknwn", "bcrypt", "ncrypt",
    "wincrypt", "wintrust", "softpub", "mscat", "tlhelp32", "psapi", "dwmapi", "uxtheme",
    "vssym32", "gdiplus", "winnetwk", "wincred", "winternl", "ntstatus", "amsi", "mfplay",
    "mfapi", "richedit", "sddl", "aclapi", "accctrl", "winsvc", "wtsapi32", "userenv",
    "processthreadsapi", "synchapi", "fileapi", "handleapi", "memoryapi", "errhandlingapi",
    "libloaderapi", "sysinfoapi", "securitybaseapi", "shellscalingapi", "dbghelp", "winioctl",
    "cfapi", "propkey", "propsys", "taskschd", "comdef", "atlbase", "wrl", "winrt",
    "windowsx", "mmsystem", "versionhelpers", "winver", "lm", "ntsecapi", "dpapi",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def offending_includes(path):
    bad = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1).replace("\\", "/")
            stem = os.path.splitext(os.path.basename(target))[0]
            if stem.lower() in WIN32_HEADERS or WIN_STEM.search(stem) or stem.endswith("_main_win"):
                bad.append((number, target))
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--xml")
    args = ap.parse_args()
    cases = []
    failures = 0
    for folder in FOLDERS:
        top = os.path.join(args.root, folder)
        for dirpath, _, files in os.walk(top):
            for name in sorted(files):
                stem, ext = os.path.splitext(name)
                if ext not in EXTENSIONS or WIN_STEM.search(stem) or stem.endswith("_main_win"):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, args.root)
                bad = offending_includes(path)
                if bad:
                    failures += 1
                    text = "; ".join(f"line {n}: {t}" for n, t in bad)
                    print(f"{rel}: platform-free file includes Win32: {text}")
                    cases.append((rel, "failed", text))
                else:
                    cases.append((rel, "passed", ""))
    if args.xml:
        # One case for the whole check: the summary counts checks, not files.
        status = "failed" if failures else "passed"
        junit.write(args.xml, "pure_split", [("pure_split", status, f"{failures} files")])
    print(f"pure split: {len(cases)} platform-free files checked, {failures} include Win32")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
