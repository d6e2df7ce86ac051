"""One run of scripts/check-mac-syntax over many copies, its compiles side by
side and its prefix made once, and its report cut into each copy's failures
(every failure it reports begins "FAILED <source> (<slice>)")."""
import subprocess
import sys


def failures_by_source(arguments, sources):
    result = subprocess.run([sys.executable] + [str(word) for word in arguments] + [str(each) for each in sources],
                            capture_output=True, text=True, check=False)
    reports = {source: "" for source in sources}
    current = None
    for line in result.stderr.splitlines(keepends=True):
        if line.startswith("FAILED "):
            current = next((source for source in sources if line.startswith(f"FAILED {source} (")), None)
        if current is not None:
            reports[current] += line
    if result.returncode != 0 and not any(reports.values()):
        sys.exit(f"the check itself failed:\n{result.stdout}{result.stderr}")
    return reports
