#!/usr/bin/env python3
"""scripts/check-layers passes the tree and fails copies of it with one bad include or link each.

    tests/layers/broken_copies.py ROOT
"""
import concurrent.futures
import pathlib
import shutil
import subprocess
import sys
import tempfile

# (what the copy has, folder, line appended to its first source, what the check must say)
BAD_INCLUDES = [
    ("a layer including one above it, in angle brackets", "ipc", "#include <plugin/start_flow.h>",
     "ipc/ may not include plugin/"),
    ("the exchange including ipc/, below it but not its own", "exchange", '#include "ipc/pipe.h"',
     "exchange/ may not include ipc/"),
    ("the exchange including platform/", "exchange", '#  include "platform/platform.h"',
     "exchange/ may not include platform/"),
    ("a stand-in app including ipc/", "app", '#include "ipc/pipe.h"', "app/ may not include ipc/"),
    ("the host including the plug-in", "host", "#include <plugin/start_flow.h>", "host/ may not include plugin/"),
    ("the product including a test", "plugin", '#include "tests/support/watchdog.h"',
     "plugin/ may not include tests/"),
]
# (what the copy has, CMakeLists.txt, text replaced, its replacement, what the check must say)
BAD_LINKS = [
    ("the plug-in not linking the exchange it includes", "plugin/CMakeLists.txt", "kovira_exchange ", "",
     "plugin/CMakeLists.txt: includes exchange/ but links none of kovira_exchange"),
    ("the exchange linking ipc it does not include", "exchange/CMakeLists.txt",
     "target_link_libraries(kovira_exchange PUBLIC", "target_link_libraries(kovira_exchange PUBLIC kovira_ipc",
     "links kovira_ipc but includes nothing of ipc/"),
]
FOLDERS = ["posix", "hostapi", "protocol", "parallel", "ipc", "platform", "exchange", "plugin", "host", "app"]


def check(root, copy):
    result = subprocess.run([sys.executable, str(root / "scripts" / "check-layers"), str(copy)],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def broken_copy(root, scratch, change):
    copy = pathlib.Path(tempfile.mkdtemp(dir=scratch))
    for folder in FOLDERS:
        shutil.copytree(root / folder, copy / folder)
    change(copy)
    return copy


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="kovira-layers-") as scratch:
        status, output = check(root, root)
        if status != 0:
            failures.append("the tree itself fails:\n" + output)
        jobs = []
        for name, folder, line, expected in BAD_INCLUDES:
            def add_include(copy, folder=folder, line=line):
                first = next(p for p in sorted((copy / folder).rglob("*")) if p.suffix in {".h", ".cpp"})
                first.write_text(first.read_text() + line + "\n")
            jobs.append((name, expected, broken_copy(root, scratch, add_include)))
        for name, lists, old, new, expected in BAD_LINKS:
            def change_links(copy, lists=lists, old=old, new=new):
                path = copy / lists
                text = path.read_text()
                if old not in text:
                    raise SystemExit(f"{lists} no longer holds {old!r}: update {__file__}")
                path.write_text(text.replace(old, new, 1))
            jobs.append((name, expected, broken_copy(root, scratch, change_links)))
        with concurrent.futures.ThreadPoolExecutor() as pool:
            results = list(pool.map(lambda job: (job, check(root, job[2])), jobs))
        for (name, expected, _), (status, output) in results:
            if status == 0 or expected not in output:
                failures.append(f"{name}: expected a failure saying {expected!r}, got status {status}:\n{output}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"check-layers passes the tree and fails {len(jobs)} broken copies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
