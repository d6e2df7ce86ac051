#!/usr/bin/env python3
"""scripts/check-bundle on Mach-O modules, made here with LLVM's Mach-O tools
(clang for Apple targets, ld64.lld, llvm-lipo): the universal, signed bundle
exporting only _PluginMain passes; a module a host on some Mac would not load
or list fails, and says why.

Usage: macho_modules.py BUNDLE   (a built KoviraPlugin.plugin to copy)
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-bundle"

ENTRY = 'extern "C" __attribute__((visibility("default"))) void {name}(short, void*, long*, short* r) {{ *r = 0; }}\n'
EXTRA = 'extern "C" __attribute__((visibility("default"))) int KoviraLeak() { return 1; }\n'


def tool(*names):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    sys.exit(f"macho_modules: none of {names} found (Debian packages clang, lld, llvm)")


CLANG = tool("clang++")
LD = tool("ld64.lld", "ld64.lld-14", "ld64.lld-15", "ld64.lld-16")
LIPO = tool("llvm-lipo", "llvm-lipo-14", "llvm-lipo-15", "llvm-lipo-16")


def slice_for(scratch, arch, source, kind="-bundle", signed=True):
    stem = scratch / f"{arch}-{abs(hash((source, kind, signed)))}"
    stem.with_suffix(".cpp").write_text(source)
    subprocess.run([CLANG, "-target", f"{arch}-apple-macos11", "-fvisibility=hidden", "-nostdinc++", "-c",
                    str(stem.with_suffix(".cpp")), "-o", str(stem.with_suffix(".o"))], check=True)
    # ld64.lld signs arm64 output ad hoc unless told not to; x86_64 only when asked.
    signing = ["-adhoc_codesign"] if signed else ["-no_adhoc_codesign"]
    subprocess.run([LD, "-arch", arch, "-platform_version", "macos", "11.0", "11.0", kind, *signing,
                    "-undefined", "dynamic_lookup", "-o", str(stem), str(stem.with_suffix(".o"))], check=True)
    return stem


def universal(scratch, slices, output):
    subprocess.run([LIPO, "-create", *map(str, slices), "-output", str(output)], check=True)


def main(argv):
    built = Path(argv[0])
    good = ENTRY.format(name="PluginMain")
    cases = [
        # name, {arch: (source, kind, signed)}, word the fault names (None: passes)
        ("universal, signed, only the entry point", {"arm64": (good,), "x86_64": (good,)}, None),
        ("Intel only", {"x86_64": (good,)}, "no arm64 slice"),
        ("ARM only", {"arm64": (good,)}, "no x86_64 slice"),
        ("an extra export", {"arm64": (good + EXTRA,), "x86_64": (good,)}, "not only _PluginMain"),
        ("the entry point misspelt", {"arm64": (ENTRY.format(name="PluginMian"),), "x86_64": (good,)},
         "does not export _PluginMain"),
        ("unsigned x86_64 slice", {"arm64": (good,), "x86_64": (good, "-bundle", False)}, "not signed"),
        ("a dylib, not a bundle", {"arm64": (good, "-dylib"), "x86_64": (good, "-dylib")}, "MH_BUNDLE"),
    ]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kovira-macho-") as scratch_name:
        scratch = Path(scratch_name)
        for name, slices, fault in cases:
            bundle = scratch / name.replace(" ", "-").replace(",", "") / "KoviraPlugin.plugin"
            shutil.copytree(built, bundle)
            module = bundle / "Contents" / "MacOS" / "KoviraPlugin"
            module.unlink()
            made = [slice_for(scratch, arch, *recipe) for arch, recipe in slices.items()]
            universal(scratch, made, module)
            result = subprocess.run([sys.executable, str(CHECK), "--dump", str(bundle)], capture_output=True,
                                    text=True, check=False)
            if fault is None and result.returncode != 0:
                failures.append(f"{name}: refused\n{result.stderr}")
            elif fault is None and "module.format Mach-O" not in result.stdout:
                failures.append(f"{name}: not read as Mach-O\n{result.stdout}")
            elif fault is not None and (result.returncode != 1 or fault not in result.stderr):
                failures.append(f"{name}: wanted a fault naming {fault!r}, got {result.returncode}\n{result.stderr}")
    for text in failures:
        print(f"FAIL {text}", file=sys.stderr)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
