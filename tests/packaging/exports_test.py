#!/usr/bin/env python3
"""libqorrun's dynamic symbols against cmake/qorrun.exports.

Usage: exports_test.py LIBQORRUN PLUGIN EXPORTS_LIST [--hooks]

- the symbols of version QORRUN_1 are exactly the list: each one is named by an entry (exact,
  or a glob for the entries with '*'), and each entry names at least one symbol;
- without --hooks nothing else is exported; with --hooks everything else is QORRUN_TESTING_1;
- everything the plug-in imports from the library is in QORRUN_1, so a build for installing
  (no hooks) links and loads the plug-in;
- the library's SONAME is libqorrun.so.<major> and the plug-in has none.
"""
import fnmatch
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def plain_name(name):
    """A demangled name without ABI tags and without its parameter list."""
    name = re.sub(r"\[abi:[a-z0-9]+\]", "", name)
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            return name[:i]
    return name


def dynamic_symbols(path, which):
    """(plain name, version) of each dynamic symbol; which: --defined-only or --undefined-only."""
    symbols = set()
    for line in run("nm", "-D", which, "--with-symbol-versions", "-C", path).splitlines():
        parts = line.split(None, 2) if which == "--defined-only" else line.split(None, 1)
        if len(parts) < 2:
            continue
        kind, full = parts[-2], parts[-1]
        if kind == "A":  # the version definitions themselves
            continue
        name, _, version = full.rpartition("@")
        name = name.rstrip("@")
        if not name:
            name, version = full, ""
        symbols.add((plain_name(name), version))
    return symbols


def soname(path):
    match = re.search(r"SONAME\s+(\S+)", run("objdump", "-p", path))
    return match.group(1) if match else None


def main():
    library, plugin, exports_list = sys.argv[1:4]
    hooks = "--hooks" in sys.argv[4:]
    entries = []
    with open(exports_list) as listing:
        for line in listing:
            line = line.strip()
            if line and not line.startswith("#"):
                entries.append(line)

    def entry_for(name):
        for entry in entries:
            if entry == name or ("*" in entry and fnmatch.fnmatchcase(name, entry)):
                return entry
        return None

    failures = []
    defined = dynamic_symbols(library, "--defined-only")
    public = {name for name, version in defined if version == "QORRUN_1"}
    for name in sorted(public):
        if entry_for(name) is None:
            failures.append(f"exported but not in the list: {name}")
    used = {entry_for(name) for name in public}
    for entry in entries:
        if entry not in used:
            failures.append(f"listed but not exported: {entry}")
    for name, version in sorted(defined):
        if version == "QORRUN_1":
            continue
        if not hooks or version != "QORRUN_TESTING_1":
            failures.append(f"exported outside the list: {name} ({version or 'no version'})")

    provided = {name for name, _ in defined}
    for name, version in sorted(dynamic_symbols(plugin, "--undefined-only")):
        if name in provided and name not in public:
            failures.append(f"the plug-in imports {name}, which is not in the list")

    library_soname = soname(library)
    if library_soname is None or not re.fullmatch(r"libqorrun\.so\.\d+", library_soname):
        failures.append(f"libqorrun's SONAME is {library_soname}")
    if soname(plugin) is not None:
        failures.append(f"the plug-in has the SONAME {soname(plugin)}")

    for failure in failures:
        print(failure)
    print(f"{len(public)} symbols in QORRUN_1, {len(entries)} entries, "
          f"{len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
