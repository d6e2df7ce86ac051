#!/usr/bin/env python3
"""The Mac syntax check must catch what only a Mac build would otherwise find:
copies of module sources with one fault each fail it, faithful copies pass.
The copies are checked in one run, side by side.

Usage: broken_copies.py GENERATED_DIR
"""
import sys
import tempfile
from pathlib import Path

import darwin_sysroot
from check_run import failures_by_source

ROOT = Path(__file__).resolve().parents[2]
LAYER = ROOT / "platform" / "mac" / "mac_platform.mm"
COPY = ROOT / "parallel" / "parallel_copy.cpp"
INSTANCE = ROOT / "platform" / "platform_instance.cpp"
DESCRIPTOR = ROOT / "posix" / "file_descriptor.cpp"
CHECK = ROOT / "scripts" / "check-mac-syntax"
BOTH = ("x86-64", "arm64")

# source, name, text in it, replacement, a word of the diagnostic expected, the slices that must fail
FAULTS = [
    # A call glibc declares and macOS lacks.
    (DESCRIPTOR, "a module source calling dup3", "fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)",
     "dup3(descriptor.get(), STDERR_FILENO + 1, O_CLOEXEC)",
     "undeclared identifier 'dup3'" if darwin_sysroot.available() else "poisoned", BOTH),
    # Newer than the deployment target: compiles for a later macOS, fails on the oldest the module runs on.
    (DESCRIPTOR, "a call newer than the deployment target", "    if (lifted < 0) {",
     "    char target[16];\n    if (freadlink(lifted, target, sizeof target) < 0) {\n        return false;\n    }\n"
     "    if (lifted < 0) {",
     # Without the sysroot glibc lacks it altogether.
     "only available on macOS 13.0 or newer" if darwin_sysroot.available() else "undeclared identifier 'freadlink'",
     BOTH),
    (LAYER, "misspelt selector", "setMessageText:", "setMesageText:", "setMesageText", BOTH),
    (LAYER, "misspelt class method", "labelWithString:", "labelWithText:", "labelWithText", BOTH),
    (LAYER, "Objective-C argument of the wrong type", "[panel setCanChooseFiles:YES]",
     "[panel setCanChooseFiles:@\"YES\"]", "BOOL", BOTH),
    (LAYER, "CoreFoundation argument of the wrong type", "CFRunLoopAddSource(mainLoop, handOver.get(),",
     "CFRunLoopAddSource(mainLoop, &handOverContext,", "CFRunLoopAddSource", BOTH),
    (LAYER, "misspelt CoreFoundation call", "CFBundleCopyExecutableURL", "CFBundleCopyExecutableUrl",
     "CFBundleCopyExecutableUrl", BOTH),
    (LAYER, "bytes where a path buffer of UInt8 is wanted", "reinterpret_cast<const UInt8*>(bytes.data())",
     "bytes.data()", "UInt8", BOTH),
    # Code behind the SSE2 macros is compiled on x86-64 only: what the other branch leaves unused
    # fails the arm64 slice alone.
    (COPY, "a capture only the SSE2 branch uses", "static_cast<void>(maximum);", "", "maximum", ("arm64",)),
    (COPY, "an unused variable in the branch without SSE2", "return samples;\n#endif",
     "const int unusedWithoutSse2 = 0;\n                                     return samples;\n#endif",
     "unusedWithoutSse2", ("arm64",)),
    # Compiled only by the tests' build of the module whose dialogs are the terminal's.
    (INSTANCE, "a fault in the terminal-dialogs build alone", "TerminalDialogPlatform<MacPlatform>",
     "TerminalDialogPlatform<MacPlatfrom>", "MacPlatfrom", BOTH),
]


def failed_slices(report):
    return {name for name in BOTH if f"({name})" in report}


def main(argv):
    generated = argv[0]
    with tempfile.TemporaryDirectory(prefix="kovira-mac-syntax-") as scratch:
        copies = []  # (what, path, expected word or None, slices that must fail)
        for index, source in enumerate([LAYER, COPY, INSTANCE, DESCRIPTOR]):
            copy = Path(scratch) / f"faithful-{index}" / source.name
            copy.parent.mkdir()
            copy.write_text(source.read_text(encoding="utf-8"), encoding="utf-8")
            copies.append((f"the faithful copy of {source.name}", copy, None, ()))
        failures = []
        for index, (source, name, text, replacement, expected, slices) in enumerate(FAULTS):
            original = source.read_text(encoding="utf-8")
            if text not in original:
                failures.append(f"{name}: {text!r} is no longer in {source.name}; update this table")
                continue
            copy = Path(scratch) / f"fault-{index}" / source.name
            copy.parent.mkdir()
            copy.write_text(original.replace(text, replacement, 1), encoding="utf-8")
            copies.append((name, copy, expected, slices))
        reports = failures_by_source([CHECK, generated], [copy for _, copy, _, _ in copies])
    for name, copy, expected, slices in copies:
        report = reports[copy]
        if expected is None:
            if report:
                failures.append(f"{name} fails:\n{report}")
        elif not report:
            failures.append(f"{name}: the check passed a broken copy")
        elif expected not in report:
            failures.append(f"{name}: failed, but not for the fault ({expected!r}):\n{report}")
        elif failed_slices(report) != set(slices):
            failures.append(f"{name}: failed on {sorted(failed_slices(report))}, expected {sorted(slices)}")
    for text in failures:
        print(f"FAIL {text}", file=sys.stderr)
    print(f"{len(copies) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
