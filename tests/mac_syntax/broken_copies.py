#!/usr/bin/env python3
"""The Mac syntax check must catch what only a Mac build would otherwise find:
copies of the macOS layer with one fault each fail it, the faithful copy passes.

Usage: broken_copies.py GENERATED_DIR
"""
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LAYER = ROOT / "platform" / "mac" / "mac_platform.mm"
CHECK = ROOT / "scripts" / "check-mac-syntax"

# name, text in the layer, replacement, a word of the diagnostic expected
FAULTS = [
    ("misspelt selector", "setMessageText:", "setMesageText:", "setMesageText"),
    ("misspelt class method", "labelWithString:", "labelWithText:", "labelWithText"),
    ("Objective-C argument of the wrong type", "[panel setCanChooseFiles:YES]",
     "[panel setCanChooseFiles:@\"YES\"]", "BOOL"),
    ("CoreFoundation argument of the wrong type", "CFRunLoopWakeUp(mainLoop)", "CFRunLoopWakeUp(block)",
     "CFRunLoopWakeUp"),
    ("misspelt CoreFoundation call", "CFBundleCopyExecutableURL", "CFBundleCopyExecutableUrl",
     "CFBundleCopyExecutableUrl"),
    ("bytes where a path buffer of UInt8 is wanted", "reinterpret_cast<const UInt8*>(bytes.data())",
     "bytes.data()", "UInt8"),
]


def check(generated, source):
    return subprocess.run([sys.executable, str(CHECK), generated, str(source)], capture_output=True, text=True,
                          check=False)


def main(argv):
    generated = argv[0]
    original = LAYER.read_text(encoding="utf-8")
    failures = []
    with tempfile.TemporaryDirectory(prefix="kovira-mac-syntax-") as scratch:
        copy = Path(scratch) / LAYER.name
        copy.write_text(original, encoding="utf-8")
        faithful = check(generated, copy)
        if faithful.returncode != 0:
            failures.append(f"the faithful copy fails:\n{faithful.stderr}")
        for name, text, replacement, expected in FAULTS:
            if text not in original:
                failures.append(f"{name}: {text!r} is no longer in the layer; update this table")
                continue
            copy.write_text(original.replace(text, replacement, 1), encoding="utf-8")
            result = check(generated, copy)
            if result.returncode == 0:
                failures.append(f"{name}: the check passed a broken copy")
            elif expected not in result.stderr:
                failures.append(f"{name}: failed, but not for the fault ({expected!r}):\n{result.stderr}")
    for text in failures:
        print(f"FAIL {text}", file=sys.stderr)
    passed = len(FAULTS) + 1 - len(failures)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
