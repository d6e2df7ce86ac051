#!/usr/bin/env python3
"""scripts/sum-test-results counts a real ctest run as ctest itself does, sums
several runs, and fails on a report it cannot read.

    tests/test_summary/sum_test_results_test.py ROOT CTEST CMAKE
"""
import pathlib
import subprocess
import sys
import tempfile

# (case, CMake lines, how ctest counts it)
CASES = [
    ("passes", "add_test(NAME passes COMMAND {true})", "passed"),
    ("fails", "add_test(NAME fails COMMAND {false})", "failed"),
    ("missing executable", "add_test(NAME missing COMMAND {scratch}/no-such-program)", "failed"),
    ("skipped by its output",
     "add_test(NAME skip_output COMMAND {true})\n"
     "set_tests_properties(skip_output PROPERTIES SKIP_REGULAR_EXPRESSION \"^$\")", "skipped"),
    ("skipped by its exit status",
     "add_test(NAME skip_status COMMAND {false})\n"
     "set_tests_properties(skip_status PROPERTIES SKIP_RETURN_CODE 1)", "skipped"),
    ("disabled",
     "add_test(NAME disabled COMMAND {true})\n"
     "set_tests_properties(disabled PROPERTIES DISABLED TRUE)", "skipped"),
]


def run(*command):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True)


def ctest_report(ctest, cmake, scratch, name, cases):
    project = scratch / name
    project.mkdir()
    # CMake's own -E commands: a true and a false that exist on every system.
    commands = {"true": f"{cmake} -E true", "false": f"{cmake} -E false", "scratch": scratch}
    lines = [line.format(**commands) for _, line, _ in cases]
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.21)\nproject(summary NONE)\nenable_testing()\n" + "\n".join(lines) + "\n")
    configured = run(cmake, "-S", project, "-B", project / "build")
    if configured.returncode != 0:
        sys.exit("configuring the scratch project failed:\n" + configured.stdout + configured.stderr)
    report = project / "results.xml"
    run(ctest, "--test-dir", project / "build", "--output-junit", report)
    return report


def expected(cases, times=1):
    count = lambda kind: times * sum(1 for _, _, counted in cases if counted == kind)
    return f"{count('passed')} passed, {count('failed')} failed, {count('skipped')} skipped"


def main():
    root, ctest, cmake = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    summary = root / "scripts" / "sum-test-results"
    failures = []
    with tempfile.TemporaryDirectory(prefix="kovira-summary-") as scratch:
        scratch = pathlib.Path(scratch)
        each = [(name, ctest_report(ctest, cmake, scratch, f"case{i}", [case]))
                for i, case in enumerate(CASES) for name in [case[0]]]
        for (name, report), case in zip(each, CASES):
            got = run(sys.executable, summary, report)
            if got.stdout.strip() != expected([case]) or got.returncode != 0:
                failures.append(f"{name}: got {got.stdout.strip()!r} (status {got.returncode}), "
                                f"expected {expected([case])!r}")
        # Three stages' reports, one line.
        whole = ctest_report(ctest, cmake, scratch, "all", CASES)
        got = run(sys.executable, summary, whole, whole, whole)
        if got.stdout.strip() != expected(CASES, 3):
            failures.append(f"three reports summed: got {got.stdout.strip()!r}, expected {expected(CASES, 3)!r}")
        # A stage that left no report must not sum up as a clean run.
        absent = scratch / "absent.xml"
        got = run(sys.executable, summary, whole, absent)
        if got.returncode == 0 or got.stdout or str(absent) not in got.stderr:
            failures.append(f"a missing report: status {got.returncode}, out {got.stdout!r}, err {got.stderr!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
