#!/usr/bin/env python3
"""Configures the project as on a Mac (cmake/apple-on-linux.cmake) with a
single- and a multi-config generator, and checks what a Mac build would do:
the module linked to Contents/MacOS/KoviraPlugin in every configuration,
universal for macOS 11, the exported-symbols list a link input, Foundation,
AppKit and the Objective-C runtime linked, the resources written before the
bundle is signed, and the signature made with the chosen identity; and, with
the tests configured too, that the tests' build of the module whose dialogs
are the terminal's is the only module with them.

Usage: check_apple_configure.py [CMAKE]
"""
import glob
import plistlib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOLCHAIN = ROOT / "cmake" / "apple-on-linux.cmake"
MODULE = "KoviraPlugin.plugin/Contents/MacOS/KoviraPlugin"
DIALOGS_MODULE = "KoviraPluginTerminalDialogs.plugin/Contents/MacOS/KoviraPlugin"
TERMINAL_DIALOGS = "libkovira_terminal_dialogs.a"
# The tests that answer the module's dialogs and wait on a pseudo-terminal, and whether each loads the module.
DIALOG_TESTS = {"tests/start_flow/start_flow_test": True, "tests/reliability/reliability_supervision_test": True,
                "tests/platform/platform_dialogs_test": False, "tests/platform/platform_wait_window_test": False}
CMAKE = sys.argv[1] if len(sys.argv) > 1 else "cmake"

failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)


def link_statements(ninja_text, module=MODULE):
    """(outputs, inputs, variables) of every build statement producing the module."""
    found = []
    lines = ninja_text.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("build ") and f"{module}:" in line.split(" ", 2)[1] + ":":
            variables = {}
            for follow in lines[index + 1:]:
                if not follow.startswith("  "):
                    break
                key, _, value = follow.strip().partition(" = ")
                variables[key] = value
            found.append((line, variables))
    return found


def compile_defines(ninja_text, target_dir, source):
    """The DEFINES of the compile of `source` (a path under the tree) into the target's object folder."""
    pattern = re.compile(r"^build " + re.escape(target_dir) + r"/\S*" + re.escape(source) + r"\.o: [^\n]*\n"
                         r"(?:  [^\n]*\n)*?  DEFINES = ([^\n]*)", re.MULTILINE)
    return [match.group(1) for match in pattern.finditer(ninja_text)]


def check_product_lacks_terminal_dialogs(where, ninja):
    """The product module links no terminal dialogs and compiles gPlatform without them."""
    for line, variables in link_statements(ninja):
        expect(TERMINAL_DIALOGS not in line and TERMINAL_DIALOGS not in variables.get("LINK_LIBRARIES", "")
               and "terminal_dialogs.cpp" not in line, f"{where}: the product module links the terminal dialogs")
    defines = compile_defines(ninja, "plugin/CMakeFiles/KoviraPlugin.dir", "platform/platform_instance.cpp")
    expect(len(defines) == 1 and "KOVIRA_TERMINAL_DIALOGS" not in defines[0],
           f"{where}: the product's platform_instance.cpp compiles {defines}")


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
            check_product_lacks_terminal_dialogs(f"{generator} {name}", ninja)
            expect(re.search(r"-fno-objc-arc.*mac_platform\.mm|mac_platform\.mm[^\n]*\n(  [^\n]*\n)*"
                             r"  FLAGS = [^\n]*-fno-objc-arc", ninja) is not None,
                   f"{generator} {name}: the Objective-C++ layer is not built with manual reference counting")


def host_library_settings():
    """Debian's libraries where a Mac would find Homebrew's: this toolchain looks
    for .dylib and .tbd files, so zlib and GoogleTest are named."""
    zlib = sorted(glob.glob("/usr/lib/*/libz.so")) + sorted(glob.glob("/usr/lib/libz.so"))
    gtest = sorted(glob.glob("/usr/lib/*/cmake/GTest")) + sorted(glob.glob("/usr/lib/cmake/GTest"))
    expect(zlib and gtest, "no zlib or GoogleTest CMake package here (Debian packages zlib1g-dev, libgtest-dev)")
    return [f"-DZLIB_LIBRARY={zlib[0]}", f"-DGTest_DIR={gtest[0]}"] if zlib and gtest else None


def check_stand_ins():
    """The tests configured as on a Mac: the tests that answer dialogs get the
    module built with the terminal's dialogs, for the Mac's own architecture."""
    settings = host_library_settings()
    if settings is None:
        return
    where = "Ninja with the tests"
    with tempfile.TemporaryDirectory(prefix="kovira-apple-configure-") as scratch:
        build = Path(scratch)
        if not configure(build, "Ninja", ["-DCMAKE_BUILD_TYPE=Release", "-DKOVIRA_BUILD_STAND_INS=ON"] + settings):
            return
        ninja = (build / "build.ninja").read_text()
        check_product_lacks_terminal_dialogs(where, ninja)
        statements = link_statements(ninja, DIALOGS_MODULE)
        expect(len(statements) == 1, f"{where}: {len(statements)} statements link {DIALOGS_MODULE}")
        for line, variables in statements:
            inputs = line.split("||")[0]
            expect(TERMINAL_DIALOGS in inputs, f"{where}: {DIALOGS_MODULE} does not link the terminal dialogs")
            expect(str(ROOT / "plugin" / "exports_mac.txt") in inputs,
                   f"{where}: {DIALOGS_MODULE} without the exported-symbols list")
            arch = variables.get("ARCH_FLAGS", "")
            expect(arch.count("-arch ") == 1, f"{where}: {DIALOGS_MODULE} not for one architecture: {arch!r}")
            expect(variables.get("POST_BUILD", "").endswith("KoviraPluginTerminalDialogs.plugin"),
                   f"{where}: {DIALOGS_MODULE} is not signed")
        defines = compile_defines(ninja, "tests/CMakeFiles/KoviraPluginTerminalDialogs.dir",
                                  "platform/platform_instance.cpp")
        expect(len(defines) == 1 and "-DKOVIRA_TERMINAL_DIALOGS=1" in defines[0],
               f"{where}: the dialogs module's platform_instance.cpp compiles {defines}")
        for test, loads_module in DIALOG_TESTS.items():
            found = [line for line in ninja.splitlines() if line.startswith(f"build {test} ")]
            expect(len(found) == 1, f"{where}: {test} is not built")
            if found and loads_module:
                expect(DIALOGS_MODULE in found[0].split("||", 1)[-1], f"{where}: {test} does not wait for {DIALOGS_MODULE}")
        expect("KOVIRA_DIALOG_PLUGIN_BUNDLE_DIR=\\\"" + str(build / "KoviraPluginTerminalDialogs.plugin") in ninja,
               f"{where}: the tests are not pointed at the dialogs module's bundle")


def main():
    check("Ninja", ["-DCMAKE_BUILD_TYPE=Release"], "-", ["build.ninja"])
    check_stand_ins()
    identity = "Developer-ID-Kovira"
    check("Ninja Multi-Config", [f"-DKOVIRA_CODESIGN_IDENTITY={identity}"], identity,
          ["CMakeFiles/impl-Debug.ninja", "CMakeFiles/impl-Release.ninja"])
    for text in failures:
        print(f"FAIL {text}", file=sys.stderr)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
