#!/usr/bin/env python3
"""check-mac-syntax --tests must fail what a Mac build of the tests, the
stand-in apps and the benchmarks would reject or run wrongly: copies of a test
source with one Linux-only use each (a call, flag or header, or a literal of
/proc or /dev/shm) fail it, the faithful copy passes.

Usage: stand_in_faults.py BUILD_DIR
"""
import sys
import tempfile
from pathlib import Path

from check_run import failures_by_source

ROOT = Path(__file__).resolve().parents[2]
SOURCE = ROOT / "tests" / "support" / "stderr_capture.cpp"
CHECK = ROOT / "scripts" / "check-mac-syntax"
ANCHOR = "namespace kovira::test {\n"

# name, what is added at the top of the namespace, a word of the diagnostic expected
FAULTS = [
    ("memfd", "int f() { return memfd_create(\"x\", 0); }\n", "poisoned"),
    ("pty.h", "}\n#include <pty.h>\nnamespace kovira::test {\n", "pty.h"),
    ("prctl", "}\n#include <sys/prctl.h>\nnamespace kovira::test {\n", "prctl.h"),
    ("the Linux platform layer", "}\n#include \"platform/linux/linux_platform.h\"\nnamespace kovira::test {\n",
     "linux_platform.h"),
    ("setresuid", "int f() { return setresuid(1, 1, 0); }\n", "poisoned"),
    ("tgkill", "long f() { return SYS_tgkill; }\n", "poisoned"),
    ("syscall", "long f() { return syscall(0); }\n", "deprecated"),
    ("MAP_POPULATE", "int f() { return MAP_POPULATE; }\n", "poisoned"),
    ("MADV_NOHUGEPAGE", "int f(void* p) { return madvise(p, 4096, MADV_NOHUGEPAGE); }\n", "poisoned"),
    # Defined by hand, the advice would compile and quietly fail at run time.
    ("MADV_POPULATE_WRITE defined by hand", "}\n#define MADV_POPULATE_WRITE 23\nnamespace kovira::test {\n",
     "poisoned"),
    ("RLIMIT_AS", "int f() { return RLIMIT_AS; }\n", "poisoned"),
    ("std::jthread", "}\n#include <thread>\nnamespace kovira::test {\nvoid f() { std::jthread t([] {}); }\n",
     "jthread"),
    ("a listing of /proc", "const char* f() { return \"/proc/self/fd\"; }\n", "Linux place"),
    ("a listing of /dev/shm", "const char* f() { return \"/dev/shm\"; }\n", "Linux place"),
    ("code for Linux taken on a Mac", "#if defined(__linux__)\nint f() { return memfd_create(\"x\", 0); }\n"
     "#else\nint f() { return undeclaredOnTheMac(); }\n#endif\n", "undeclaredOnTheMac"),
]


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build = argv[0]
    text = SOURCE.read_text()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        copies = [("faithful copy", Path(scratch) / "faithful.cpp", text, None)]
        for index, (name, added, word) in enumerate(FAULTS):
            copies.append((name, Path(scratch) / f"fault{index}.cpp", text.replace(ANCHOR, ANCHOR + added, 1), word))
        for _, path, body, _ in copies:
            path.write_text(body)
        reports = failures_by_source([CHECK, "--tests", build], [path for _, path, _, _ in copies])
        for name, path, _, word in copies:
            if word is None and reports[path]:
                failures.append(f"{name} fails the check:\n{reports[path]}")
            elif word is not None and word not in reports[path]:
                failures.append(f"{name} not caught (expected '{word}'):\n{reports[path]}")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"stand_in_faults: {len(copies) - len(failures)} of {len(copies)} copies judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
