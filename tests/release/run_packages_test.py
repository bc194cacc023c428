#!/usr/bin/env python3
"""The packages scripts/run.sh installs are enough to build and start the player.

Configures the player alone (cmake/player-only.cmake, as run.sh does) in a scratch
folder and collects every file of this machine the build would use: the compiler and
build tools, every header the player's sources include (the compiler's own -M list),
every library its targets link. Each must belong to a package that the "run" group of
scripts/packages.txt brings in, itself or through its dependencies; the commands run.sh
calls without a display must come with "run" and "run-headless". Nothing is installed:
the packages are looked up with dpkg and apt-cache on this machine.

Usage: run_packages_test.py SOURCE_DIR
"""
import functools
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

# What run.sh itself calls on the headless path, beyond the base system.
HEADLESS_COMMANDS = ["Xvfb", "xdpyinfo", "xwininfo", "import"]


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def packages_of(source, *purposes):
    return run("bash", os.path.join(source, "scripts/install-deps.sh"), "--list", *purposes).split()


@functools.cache
def installed():
    out = run("dpkg-query", "-W", "-f=${Package} ${db:Status-Abbrev}\\n")
    return {line.split()[0] for line in out.splitlines() if line.split()[1:2] == ["ii"]}


def closure(packages):
    """The packages and everything they depend on (Depends, Pre-Depends), as installed here."""
    missing = [p for p in packages if p not in installed()]
    if missing:
        sys.exit(f"FAIL: this check reads the installed packages; not installed: {' '.join(missing)}")
    out = run("apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
              "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", *packages)
    named = {line.split(":")[0] for line in out.splitlines() if line and not line.startswith((" ", "<"))}
    return named & installed()


def files_of(packages):
    """Every path the packages hold, as listed and with links resolved (/lib is /usr/lib)."""
    out = run("dpkg-query", "-L", *packages)
    listed = {line for line in out.splitlines() if line.startswith("/")}
    return listed | {os.path.realpath(path) for path in listed}


def owners(path):
    """Who holds path, for the failure message."""
    for candidate in (path, os.path.realpath(path)):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return ", ".join(line.partition(": ")[0] for line in result.stdout.splitlines())
    return "no package"


def configure(source, build):
    query = os.path.join(build, ".cmake/api/v1/query")
    os.makedirs(query)
    for kind in ("codemodel-v2", "cache-v2", "toolchains-v1"):
        open(os.path.join(query, kind), "w").close()
    run("cmake", "-C", os.path.join(source, "cmake/player-only.cmake"), "-S", source, "-B", build,
        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    reply = os.path.join(build, ".cmake/api/v1/reply")
    index = {}
    for name in os.listdir(reply):
        with open(os.path.join(reply, name)) as f:
            index[name] = json.load(f)
    return index


def used_files(source, build):
    """Every file outside the two trees that configuring and building the player uses."""
    index = configure(source, build)
    files = set()
    cache = next(v for k, v in index.items() if k.startswith("cache-v2"))
    for entry in cache["entries"]:
        if entry["name"] in ("CMAKE_COMMAND", "CMAKE_MAKE_PROGRAM", "PKG_CONFIG_EXECUTABLE",
                             "CMAKE_AR", "CMAKE_RANLIB", "CMAKE_LINKER"):
            files.add(entry["value"])
    toolchains = next(v for k, v in index.items() if k.startswith("toolchains-v1"))
    compiler = next(t["compiler"]["path"] for t in toolchains["toolchains"] if t["language"] == "CXX")
    files.add(compiler)

    # The libraries each target links, as the link line names them.
    codemodel = next(v for k, v in index.items() if k.startswith("codemodel-v2"))
    targets = [t["jsonFile"] for c in codemodel["configurations"] for t in c["targets"]]
    for name in targets:
        with open(os.path.join(build, ".cmake/api/v1/reply", name)) as f:
            target = json.load(f)
        for fragment in target.get("link", {}).get("commandFragments", []):
            if fragment["role"] != "libraries":
                continue
            for word in shlex.split(fragment["fragment"]):
                if word.startswith("-l"):
                    word = run(compiler, f"-print-file-name=lib{word[2:]}.so").strip()
                if os.path.isabs(word):
                    files.add(word)

    # Every header the sources include, as the compiler finds them with the build's flags.
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    for entry in commands:
        if not os.path.exists(entry["file"]):
            continue  # made while building (the embedded frames): it includes only our own header
        words = shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word == "-o":
                skip = True
            elif word != "-c":
                kept.append(word)
        out = run(*kept, "-M", "-MG", cwd=entry["directory"])
        files |= {w for w in out.replace("\\\n", " ").split()[1:] if os.path.isabs(w)}

    trees = (os.path.realpath(source) + os.sep, os.path.realpath(build) + os.sep)
    return {f for f in files if not os.path.realpath(f).startswith(trees)
            and not f.startswith(trees) and os.path.exists(f)}


def uncovered(paths, packages):
    held = files_of(packages)
    return [f"{path} (from {owners(path)})" for path in sorted(paths)
            if path not in held and os.path.realpath(path) not in held]


def main():
    source = os.path.realpath(sys.argv[1])
    build = tempfile.mkdtemp()
    try:
        files = used_files(source, build)
    finally:
        shutil.rmtree(build)
    run_closure = closure(packages_of(source, "run"))
    failures = uncovered(files, run_closure)
    print(f"{len(files)} files of the player's build checked against {len(run_closure)} packages")

    commands = {shutil.which(c) or c for c in HEADLESS_COMMANDS}
    failures += [f"{f}, which run.sh calls without a display" for f in
                 uncovered(commands, closure(packages_of(source, "run", "run-headless")))]

    for failure in failures:
        print(f"FAIL: not brought in by the run packages: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
