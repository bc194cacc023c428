"""Checks a cross-built kavrel.exe without running it: a GUI program for the given
machine that needs no DLL beyond the system's, with the version record, the icon
group and the manifest the program ships. Usage: inspect_exe.py EXE i686|x86_64"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

MACHINES = {"i686": (0x14C, 0x10B), "x86_64": (0x8664, 0x20B)}  # machine, optional header magic
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "oleaut32.dll",
               "windowscodecs.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "comctl32.dll",
               "winmm.dll"}  # winmm: the system timer period, for the pacing sleep
VERSION_STRINGS = {"FileVersion": "1.00", "ProductVersion": "1.00", "ProductName": "Kavrel"}
# Icon group entries: width, height, colour count, bits per pixel.
ICONS = [(32, 32, 2, 1), (32, 32, 16, 4), (16, 16, 16, 4)]
# The manifest's settings: a name, where the setting sits, the attribute that holds it
# (None: the element's text) and what the program declares.
SUPPORTED_OS = ["{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]  # Vista, 7, 8, 8.1, 10 and 11
SETTINGS = "asm3:application/asm3:windowsSettings/"
MANIFEST = [
    ("execution level", "asm3:trustInfo/asm3:security/asm3:requestedPrivileges/asm3:requestedExecutionLevel",
     "level", ["asInvoker"]),
    ("supported OS", "compat:compatibility/compat:application/compat:supportedOS", "Id", SUPPORTED_OS),
    ("dpiAware (to Windows 8.1)", SETTINGS + "ws2005:dpiAware", None, ["true/pm"]),
    # Per-monitor version 2 where Windows 10 has it (1703 on), version 1 before.
    ("dpiAwareness (Windows 10 on)", SETTINGS + "ws2016:dpiAwareness", None, ["PerMonitorV2, PerMonitor"]),
    ("dependencies (common controls are not needed)", "asm1:dependency", None, []),
]
NAMESPACES = {"asm1": "urn:schemas-microsoft-com:asm.v1", "asm3": "urn:schemas-microsoft-com:asm.v3",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}


def resources(pe, type_id):
    """The data of every resource of one type, by resource id."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                found[entry.id] = pe.get_data(rva, size)
    return found


def check_header(pe, arch):
    machine, magic = MACHINES[arch]
    if pe.FILE_HEADER.Machine != machine or pe.OPTIONAL_HEADER.Magic != magic:
        yield (f"machine {pe.FILE_HEADER.Machine:#x} magic {pe.OPTIONAL_HEADER.Magic:#x}, "
               f"expected {machine:#x} {magic:#x}")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        yield f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected the GUI subsystem"


def check_imports(pe):
    dlls = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if not dlls:
        yield "no imports found"
    if dlls - SYSTEM_DLLS:
        yield f"imports DLLs that are not the system's: {sorted(dlls - SYSTEM_DLLS)}"


def check_version(pe):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        yield "no version record"
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    versions = [(fixed.FileVersionMS, fixed.FileVersionLS), (fixed.ProductVersionMS, fixed.ProductVersionLS)]
    if versions != [(0x10000, 0)] * 2:
        yield f"file and product versions {versions}, expected 1.0.0.0 for both"
    tables, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            translations += [var.entry.get(b"Translation") for var in info.Var]
    if list(tables) != ["040904B0"] or tables["040904B0"] != VERSION_STRINGS:
        yield f"version strings {tables}, expected {{'040904B0': {VERSION_STRINGS}}}"
    if translations != ["0x0409 0x04b0"]:
        yield f"translations {translations}, expected US English with the Unicode code page"


def check_icons(pe):
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    images = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    if len(groups) != 1:
        yield f"{len(groups)} icon groups, expected 1"
        return
    group = next(iter(groups.values()))
    _, kind, count = struct.unpack_from("<HHH", group)
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    found = [(w, h, colours, bits) for w, h, colours, _, _, bits, _, _ in entries]
    if kind != 1 or found != ICONS:
        yield f"icon group type {kind} with {found}, expected {ICONS}"
    for w, h, _, _, _, bits, size, icon_id in entries:
        image = images.get(icon_id, b"")
        header = struct.unpack_from("<IiiHH", image) if len(image) >= 16 else None
        if len(image) != size or header != (40, w, 2 * h, 1, bits):
            yield (f"icon {icon_id}: {len(image)} bytes, header {header}; "
                   f"expected {size} bytes of a {w} x {h} DIB at {bits} bits")


def check_manifest(pe):
    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    if list(manifests) != [1]:
        yield f"manifest resources {sorted(manifests)}, expected one with id 1 (the process manifest)"
        return
    try:
        root = ElementTree.fromstring(manifests[1])
    except ElementTree.ParseError as error:
        yield f"the manifest is not XML: {error}"
        return
    for name, path, attribute, expected in MANIFEST:
        found = [element.get(attribute) if attribute else element.text
                 for element in root.iterfind(path, NAMESPACES)]
        if found != expected:
            yield f"manifest {name}: {found}, expected {expected}"


def main():
    path, arch = sys.argv[1], sys.argv[2]
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"{path}: {error} (scripts/build-windows.sh builds it)")
        return 1
    checks = (lambda: check_header(pe, arch), lambda: check_imports(pe),
              lambda: check_version(pe), lambda: check_icons(pe), lambda: check_manifest(pe))
    failures = [failure for check in checks for failure in check()]
    for failure in failures:
        print(f"{path}: {failure}")
    print(f"{path}: {len(failures)} failed" if failures else f"{path}: as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
