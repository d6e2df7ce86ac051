"""The headers of a macOS SDK, assembled from Apple's open-source releases,
as the Mac checks compile against them: a call, constant or header macOS
lacks is then an error without any list of names. The tarball lies beside
the project (../shared/darwin-sysroot, never copied into it) and is unpacked
into a build folder; where it is absent the checks fall back to glibc's
headers with our declarations.
"""
import fcntl
import os
import re
import shutil
import tarfile
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# KOVIRA_DARWIN_SYSROOT names another folder holding the tarball (one that
# does not exist: the checks as a clone without it runs them).
TARBALL = Path(os.environ.get("KOVIRA_DARWIN_SYSROOT", ROOT.parent / "shared" / "darwin-sysroot")) / \
    "darwin-sysroot.tar.xz"
# The build's deployment target, as the top CMakeLists.txt sets it: calls newer than it fail.
DEPLOYMENT_TARGET = re.search(r'set\(CMAKE_OSX_DEPLOYMENT_TARGET "([0-9.]+)"',
                              (ROOT / "CMakeLists.txt").read_text()).group(1)
# Each slice: its name and clang's target; the target defines __APPLE__,
# __MACH__ and __arm64__ as Apple's compiler does, and not __linux__.
SLICES = [("x86-64", f"x86_64-apple-macos{DEPLOYMENT_TARGET}"), ("arm64", f"arm64-apple-macos{DEPLOYMENT_TARGET}")]
# What a build of ours may take from outside the SDK: the third-party
# libraries' headers, reached through a folder of links to just these, so
# that no other Linux header can stand in for a Darwin one.
THIRD_PARTY = ["gtest", "gmock", "benchmark", "vips", "glib.h", "glib", "glib-object.h", "gobject", "gio",
               "gmodule.h", "glibconfig.h", "lcms2.h", "lcms2_plugin.h", "plist", "nlohmann", "zlib.h", "zconf.h"]
# Where Debian keeps the headers the build's own include folders do not hold.
SYSTEM_INCLUDE = [Path("/usr/include"), Path("/usr/local/include")]
# What the Apple configure of ipc/ defines (its probes find these on every macOS).
APPLE_DEFINES = ["-DKOVIRA_HAVE_SPAWN_CLOEXEC_DEFAULT=1", "-DKOVIRA_HAVE_SPAWN_ADDCHDIR=1"]


def available():
    return TARBALL.is_file()


def absent_note():
    return (f"no Darwin sysroot at {TARBALL.parent}: compiled against glibc's headers with our declarations "
            "instead (the Mac CI workflow is the real check)")


def unpacked(folder):
    """The sysroot unpacked under `folder` (a build folder), unpacked again
    when the tarball changed. Checks run side by side: one unpacks while the
    others wait, and a finished tree appears whole, by a rename."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / "darwin-sysroot"
    stamp = target / ".unpacked-from"
    state = f"{TARBALL.stat().st_size} {TARBALL.stat().st_mtime_ns}\n"
    with open(folder / "darwin-sysroot.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if stamp.is_file() and stamp.read_text() == state:
            return target
        scratch = Path(tempfile.mkdtemp(dir=folder, prefix="darwin-sysroot-"))
        try:
            with tarfile.open(TARBALL) as archive:
                # Regular files and folders only, none outside `scratch`.
                archive.extractall(scratch, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
            (scratch / "darwin-sysroot" / ".unpacked-from").write_text(state)
            if target.exists():
                shutil.rmtree(target)
            os.rename(scratch / "darwin-sysroot", target)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return target


def third_party_links(scratch, include_folders):
    """A folder under `scratch` with a link to each THIRD_PARTY header or
    folder, found in the build's `include_folders` or the system's."""
    links = Path(tempfile.mkdtemp(dir=scratch, prefix="third-party-"))
    for name in THIRD_PARTY:
        found = next((folder / name for folder in [Path(f) for f in include_folders] + SYSTEM_INCLUDE
                      if (folder / name).exists()), None)
        if found is not None:
            (links / name).symlink_to(found)
    return links


def head(sysroot, target):
    """A C++ compile for `target` against the SDK and its libc++ alone."""
    return ["clang++", f"--target={target}", "-isysroot", str(sysroot), "-stdlib=libc++", "-nostdinc++",
            "-isystem", str(sysroot / "usr" / "include" / "c++" / "v1"), "-std=c++20", "-fblocks",
            "-fsyntax-only", "-x", "c++"] + APPLE_DEFINES
