#!/usr/bin/env python3
"""Configures the project as on a Mac (cmake/apple-on-linux.cmake) with a
single- and a multi-config generator, and checks what a Mac build would do:
the module linked to Contents/MacOS/KoviraPlugin in every configuration,
universal for macOS 11, the exported-symbols list a link input, Foundation,
AppKit and the Objective-C runtime linked, the resources written before the
bundle is signed, and the signature made with the chosen identity.

Usage: check_apple_configure.py [CMAKE]
"""
import plistlib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOLCHAIN = ROOT / "cmake" / "apple-on-linux.cmake"
MODULE = "KoviraPlugin.plugin/Contents/MacOS/KoviraPlugin"
CMAKE = sys.argv[1] if len(sys.argv) > 1 else "cmake"

failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)


def link_statements(ninja_text):
    """(outputs, inputs, variables) of every build statement producing the module."""
    found = []
    lines = ninja_text.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("build ") and f"{MODULE}:" in line.split(" ", 2)[1] + ":":
            variables = {}
            for follow in lines[index + 1:]:
                if not follow.startswith("  "):
                    break
                key, _, value = follow.strip().partition(" = ")
                variables[key] = value
            found.append((line, variables))
    return found


def configure(build, generator, extra):
    result = subprocess.run([CMAKE, "-S", str(ROOT), "-B", str(build), "-G", generator, "-Wno-dev",
                             f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}"] + extra,
                            capture_output=True, text=True, check=False)
    expect(result.returncode == 0, f"{generator}: configure failed\n{result.stdout}\n{result.stderr}")
    return result.returncode == 0


def check(generator, extra, identity, ninja_files):
    with tempfile.TemporaryDirectory(prefix="kovira-apple-configure-") as scratch:
        build = Path(scratch)
        if not configure(build, generator, extra):
            return
        contents = build / "KoviraPlugin.plugin" / "Contents"
        with open(contents / "Info.plist", "rb") as file:
            info = plistlib.load(file)
        expect(info.get("LSMinimumSystemVersion") == "11.0", f"{generator}: LSMinimumSystemVersion {info}")
        expect((contents / "PkgInfo").read_bytes() == b"8BFM8BIM", f"{generator}: PkgInfo")
        for name in ninja_files:
            ninja = (build / name).read_text()
            statements = link_statements(ninja)
            expect(len(statements) == 1, f"{generator} {name}: {len(statements)} statements link {MODULE}")
            for line, variables in statements:
                where = f"{generator} {name}"
                expect(line.startswith(f"build {MODULE}:"), f"{where}: module not at {MODULE}: {line[:120]}")
                expect(str(ROOT / "plugin" / "exports_mac.txt") in line.split("||")[0],
                       f"{where}: the exported-symbols list is not a link input")
                expect("KoviraPlugin_resources" in line, f"{where}: resources not made before the link")
                for sealed in ["Resources/KoviraPlugin.rsrc", "Resources/PiPLs.json", "Contents/Info.plist"]:
                    expect(sealed in line.split("||")[0], f"{where}: a new {sealed} does not sign again")
                arch = variables.get("ARCH_FLAGS", "")
                expect("-arch arm64 -arch x86_64" in arch and "-mmacosx-version-min=11.0" in arch,
                       f"{where}: ARCH_FLAGS {arch!r}")
                expect("-exported_symbols_list" in variables.get("LINK_FLAGS", ""), f"{where}: LINK_FLAGS")
                libraries = variables.get("LINK_LIBRARIES", "")
                for framework in ["-framework CoreFoundation", "-framework Foundation", "-framework AppKit",
                                  "-lobjc"]:
                    expect(framework in libraries, f"{where}: {framework} not linked")
                post = variables.get("POST_BUILD", "")
                expect(re.search(r"codesign --force --sign " + re.escape(identity) + r"( --timestamp)? \S*"
                                 r"KoviraPlugin\.plugin$", post) is not None, f"{where}: POST_BUILD {post!r}")
                expect((identity != "-") == ("--timestamp" in post), f"{where}: timestamp in {post!r}")
            expect(re.search(r"-fno-objc-arc.*mac_platform\.mm|mac_platform\.mm[^\n]*\n(  [^\n]*\n)*"
                             r"  FLAGS = [^\n]*-fno-objc-arc", ninja) is not None,
                   f"{generator} {name}: the Objective-C++ layer is not built with manual reference counting")


def main():
    check("Ninja", ["-DCMAKE_BUILD_TYPE=Release"], "-", ["build.ninja"])
    identity = "Developer-ID-Kovira"
    check("Ninja Multi-Config", [f"-DKOVIRA_CODESIGN_IDENTITY={identity}"], identity,
          ["CMakeFiles/impl-Debug.ninja", "CMakeFiles/impl-Release.ninja"])
    for text in failures:
        print(f"FAIL {text}", file=sys.stderr)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
