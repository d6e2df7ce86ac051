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

import darwin_sysroot
from check_run import failures_by_source

ROOT = Path(__file__).resolve().parents[2]
SOURCE = ROOT / "tests" / "support" / "stderr_capture.cpp"
CHECK = ROOT / "scripts" / "check-mac-syntax"
ANCHOR = "namespace kovira::test {\n"

# name, what is added at the top of the namespace, a word of the diagnostic
# expected against the Darwin sysroot, and against glibc without it
FAULTS = [
    ("memfd", "int f() { return memfd_create(\"x\", 0); }\n", "undeclared identifier 'memfd_create'", "poisoned"),
    ("pty.h", "}\n#include <pty.h>\nnamespace kovira::test {\n", "'pty.h' file not found", "pty.h"),
    ("prctl", "}\n#include <sys/prctl.h>\nnamespace kovira::test {\n", "'sys/prctl.h' file not found", "prctl.h"),
    ("the Linux platform layer", "}\n#include \"platform/linux/linux_platform.h\"\nnamespace kovira::test {\n",
     "linux_platform.h is for Linux builds", "linux_platform.h"),
    ("setresuid", "int f() { return setresuid(1, 1, 0); }\n", "undeclared identifier 'setresuid'", "poisoned"),
    ("tgkill", "long f() { return SYS_tgkill; }\n", "undeclared identifier 'SYS_tgkill'", "poisoned"),
    ("syscall", "long f() { return syscall(0); }\n", "deprecated", "deprecated"),
    ("MAP_POPULATE", "int f() { return MAP_POPULATE; }\n", "undeclared identifier 'MAP_POPULATE'", "poisoned"),
    ("MADV_NOHUGEPAGE", "int f(void* p) { return madvise(p, 4096, MADV_NOHUGEPAGE); }\n",
     "undeclared identifier 'MADV_NOHUGEPAGE'", "poisoned"),
    # Defined by hand, the advice would compile and quietly fail at run time.
    ("MADV_POPULATE_WRITE defined by hand", "}\n#define MADV_POPULATE_WRITE 23\nnamespace kovira::test {\n",
     "poisoned", "poisoned"),
    # Defined on a Mac, and not enforced there.
    ("RLIMIT_AS", "int f() { return RLIMIT_AS; }\n", "poisoned", "poisoned"),
    ("std::jthread", "}\n#include <thread>\nnamespace kovira::test {\nvoid f() { std::jthread t([] {}); }\n",
     "no member named 'jthread'", "jthread"),
    ("ppoll", "}\n#include <poll.h>\nnamespace kovira::test {\nint f() { return ppoll(nullptr, 0, nullptr, nullptr); }\n",
     "undeclared identifier 'ppoll'", "poisoned"),
    ("O_TMPFILE", "}\n#include <fcntl.h>\nnamespace kovira::test {\nint f() { return open(\"/tmp\", O_TMPFILE | O_RDWR, 0600); }\n",
     "undeclared identifier 'O_TMPFILE'", "poisoned"),
    ("fallocate", "}\n#include <fcntl.h>\nnamespace kovira::test {\nint f(int fd) { return fallocate(fd, 0, 0, 4096); }\n",
     "undeclared identifier 'fallocate'", "poisoned"),
    # A forked child of a test process that has loaded the module may die on a Mac at its first +initialize.
    ("a fork that does not exec", "}\n#include \"tests/support/child_report.h\"\nnamespace kovira::test {\n"
     "std::string f() { return runInChild([] { return std::string(); }); }\n",
     "undeclared identifier 'runInChild'", "undeclared identifier 'runInChild'"),
    ("a listing of /proc", "const char* f() { return \"/proc/self/fd\"; }\n", "Linux place", "Linux place"),
    ("a listing of /dev/shm", "const char* f() { return \"/dev/shm\"; }\n", "Linux place", "Linux place"),
    ("code for Linux taken on a Mac", "#if defined(__linux__)\nint f() { return memfd_create(\"x\", 0); }\n"
     "#else\nint f() { return undeclaredOnTheMac(); }\n#endif\n", "undeclaredOnTheMac", "undeclaredOnTheMac"),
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
        for index, (name, added, against_sysroot, against_glibc) in enumerate(FAULTS):
            word = against_sysroot if darwin_sysroot.available() else against_glibc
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
