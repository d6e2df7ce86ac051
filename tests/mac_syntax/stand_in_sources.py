"""check-mac-syntax --tests: the sources above the product (host/, app/,
tests/, bench/) and the build's resource generator (plugin/resources)
compiled as a Mac build would, as the module check compiles
the module's: clang, C++20, the build's warnings and definitions, against the
Darwin sysroot for both slices, with the libraries' Debian headers reached
through a folder of links to just those (darwin_sysroot.py). Where the
sysroot is absent: for arm64, against glibc and libstdc++ with __APPLE__ and
__MACH__ and our declarations of the Apple-only items the sources use
(tests/mac_syntax/declarations), what glibc has and macOS lacks poisoned.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import darwin_sysroot

# The stand-ins and tests, and the generator of the resources, which a Mac build runs on the Mac.
FOLDERS = ["host", "app", "tests", "bench", "plugin/resources"]
# Generated or replayed input, not sources of ours.
NOT_SOURCES = ["tests/fuzz/corpus", "tests/mac_syntax/declarations"]
# Places of Linux's own file system that macOS lacks: a literal naming one in
# code a Mac compiles reads nothing there, or fails, at run time.
LINUX_PLACES = re.compile(r'"(/proc(/[^"]*)?|/dev/shm(/[^"]*)?)"')
# Literals that mean a place no file can be made in, on either system.
UNWRITABLE_ON_PURPOSE = {"/proc/self/out.png", "/proc/self/r.txt"}
# What the Linux configure probes for; the Apple compile gets what a Mac has instead.
LINUX_PROBES = ("-DKOVIRA_HAVE_",)
APPLE_DEFINES = darwin_sysroot.APPLE_DEFINES
# Without the sysroot: what Apple's libc++ lacks that Debian's libstdc++,
# compiled against then, has (LLVM's libc++ itself cannot stand in there:
# with __APPLE__ it wants Darwin's headers).
ABSENT_FROM_LIBCXX = [re.compile(r"\bstd::(jthread|stop_token|stop_source)\b")]


def stand_in_sources(root):
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*.cpp")):
            relative = path.relative_to(root).as_posix()
            if not any(relative.startswith(prefix + "/") for prefix in NOT_SOURCES):
                found.append(path)
    return found


def build_flags(build):
    """Each compiled source's include folders and definitions, and their union
    for the sources this build does not compile (the benchmarks, the fuzzers)."""
    per_source = {}
    union = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        kept = []
        for index, word in enumerate(words):
            if word.startswith(LINUX_PROBES) or word.endswith("_EXPORTS"):
                continue
            if word.startswith(("-D", "-I")):
                kept.append(word)
            elif word == "-isystem":
                kept += [word, words[index + 1]]
        per_source[str(Path(entry["file"]).resolve())] = kept
        for index, word in enumerate(kept):
            if word == "-isystem" or (index > 0 and kept[index - 1] == "-isystem"):
                if word == "-isystem" and kept[index + 1] not in union:
                    union += [word, kept[index + 1]]
            elif word not in union and not any(u.split("=")[0] == word.split("=")[0] for u in union):
                union.append(word)
    return per_source, union


def within(flags, folders):
    """`flags` without the include folders outside `folders`."""
    kept = []
    words = iter(flags)
    for word in words:
        folder = next(words) if word == "-isystem" else word[2:] if word.startswith("-I") else None
        if folder is None:
            kept.append(word)
        elif any(Path(folder) == each or each in Path(folder).parents for each in folders):
            kept += ["-isystem", folder] if word == "-isystem" else [word]
    return kept


def include_folders(flags):
    words = iter(flags)
    return [next(words) if word == "-isystem" else word[2:] for word in words
            if word == "-isystem" or word.startswith("-I")]


def main(argv, module_check):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    root = module_check.ROOT
    build = Path(argv[0]).resolve()
    if not (build / "compile_commands.json").is_file():
        sys.exit(f"check-mac-syntax --tests: no compile_commands.json in {build}")
    listed = build / "linux_only_sources.txt"
    if not listed.is_file():
        sys.exit(f"check-mac-syntax --tests: no linux_only_sources.txt in {build}")
    linux_only = {str(Path(line).resolve()) for line in listed.read_text().split() if line}
    per_source, union = build_flags(build)
    declarations = module_check.DECLARATIONS
    sources = [Path(s).resolve() for s in argv[1:]] or [
        path for path in stand_in_sources(root)
        if str(path) not in linux_only]
    sysroot = darwin_sysroot.unpacked(build) if darwin_sysroot.available() else None
    if sysroot is not None:
        # Both slices, as a universal build of the tests would be.
        slices = [(name, target, []) for name, target in darwin_sysroot.SLICES]
    else:
        print(f"check-mac-syntax --tests: {darwin_sysroot.absent_note()}")
        # Without the SDK the stand-ins are compiled for the Mac's own
        # architecture, arm64, what Apple silicon builds them for. The libraries'
        # headers are Debian's x86-64 ones, whose configuration (glibconfig.h)
        # holds for arm64's LP64 too.
        slices = [next(each for each in module_check.SLICES if each[0] == "arm64")]

    def source_flags(source):
        flags = per_source.get(str(source))
        if flags is None:
            # Not compiled by this build (benchmarks or fuzzers off): the settings
            # the build gives its targets elsewhere stand in as placeholders.
            text = source.read_text()
            defined = {word.split("=")[0][2:] for word in union if word.startswith("-D")}
            used = set(re.findall(r"\bKOVIRA_[A-Z0-9_]+\b", "\n".join(
                line for line in text.splitlines() if not line.lstrip().startswith("#"))))
            flags = union + [f'-D{name}="placeholder"' for name in sorted(used - defined)]
        # Against the SDK, no folder outside the tree: the libraries come through the links.
        return within(flags, [root, build]) if sysroot is not None else flags

    def common_head(target, defines, links):
        if sysroot is not None:
            return (darwin_sysroot.head(sysroot, target) + module_check.WARNINGS +
                    ["-include", str(declarations / "misleading_on_mac.h"),
                     "-I", str(root), "-I", str(build / "generated"), "-idirafter", str(links)])
        return (["clang++", f"--target={target}", "-std=c++20", "-fsyntax-only", "-D__APPLE__=1",
                 "-D__MACH__=1", "-U__linux__", "-U__linux", "-Ulinux", "-U__gnu_linux__", "-x", "c++"] +
                defines + module_check.WARNINGS + APPLE_DEFINES +
                ["-include", str(declarations / "posix_additions.h"),
                 "-include", str(declarations / "stand_in_additions.h"),
                 "-I", str(declarations), "-I", str(root), "-I", str(build / "generated")])

    def linux_places(source, command):
        """Literals of LINUX_PLACES in the source's own lines as a Mac build
        compiles them (code for Linux alone preprocessed away)."""
        expanded = subprocess.run([word for word in command if word != "-fsyntax-only"] + ["-E"],
                                  capture_output=True, text=True, check=False).stdout
        found = []
        current, number = None, 0
        for line in expanded.splitlines():
            marker = re.match(r'# (\d+) "([^"]*)"', line)
            if marker:
                number, current = int(marker.group(1)), marker.group(2)
                continue
            if current == str(source):
                for match in LINUX_PLACES.finditer(line):
                    text = f"{source}:{number}: {match.group(0)} is a Linux place macOS does not have"
                    if match.group(1) not in UNWRITABLE_ON_PURPOSE and text not in found:
                        found.append(text)
            number += 1
        return found

    # GoogleTest's settings, the same for every test source, go into the
    # precompiled prefix with GoogleTest itself; the other sources load it too.
    gtest_defines = sorted({word for flags in per_source.values() for word in flags if word.startswith("-DGTEST_")})
    prefix_headers = module_check.PREFIX_HEADERS + ["gtest/gtest.h", "gmock/gmock.h"]

    def check(source, plain, head):
        flags = source_flags(source)
        whole = plain + flags + [str(source)]
        if head is not None:
            command = head + [word for word in flags if not word.startswith("-DGTEST_")] + [str(source)]
        else:
            command = whole
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        text = source.read_text()
        # Only a literal of the source's own can name such a place (the check
        # reads the source's own lines): none in its text, nothing to preprocess.
        if result.returncode == 0 and LINUX_PLACES.search(text):
            places = linux_places(source, whole)
            if places:
                result.returncode = 1
                result.stderr += "\n".join(places) + "\n"
        for number, line in enumerate(text.splitlines(), 1):
            for pattern in ABSENT_FROM_LIBCXX if sysroot is None else []:
                if pattern.search(line):
                    result.returncode = 1
                    result.stderr += f"{source}:{number}: {pattern.search(line).group(0)} is absent from Apple's libc++\n"
        return source, result

    failed = 0
    with tempfile.TemporaryDirectory(prefix="kovira-mac-syntax-") as scratch, \
            ThreadPoolExecutor(max_workers=module_check.cores()) as pool:
        links = darwin_sysroot.third_party_links(scratch, include_folders(union)) if sysroot is not None else None
        plains = [common_head(target, defines, links) for _, target, defines in slices]
        heads = [None] * len(slices)
        if len(sources) >= module_check.PREFIX_MINIMUM:
            made = pool.map(lambda plain: module_check.precompiled_prefix(plain + gtest_defines, prefix_headers,
                                                                          scratch), plains)
            heads = [None if head == plain + gtest_defines else head for plain, head in zip(plains, made)]
        jobs = [(source, index) for source in sources for index in range(len(slices))]
        for (source, index), (_, result) in zip(jobs, pool.map(lambda job: check(job[0], plains[job[1]],
                                                                                   heads[job[1]]), jobs)):
            if result.returncode != 0:
                failed += 1
                name = source.relative_to(root) if root in source.parents else source
                print(f"FAILED {name} ({slices[index][0]})\n{result.stderr}", file=sys.stderr)
    print(f"check-mac-syntax --tests: {len(jobs) - failed} of {len(jobs)} compiles pass ({len(sources)} sources, "
          f"{', '.join(name for name, _, _ in slices)}; "
          f"{'against the Darwin sysroot' if sysroot is not None else 'against glibc'}; "
          f"{len(linux_only)} Linux-only sources left out)")
    return 1 if failed else 0
