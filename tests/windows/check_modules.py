#!/usr/bin/python3
"""Independent checks of the built modules, reading the files themselves.

  check_modules.py pe  Fendrolith.aex Fendrolith.so   the Windows module (with pefile)
  check_modules.py elf Fendrolith.so                  the Linux module's exports
"""
import struct
import subprocess
import sys

EXPORTS = ["MainEntry", "PluginDataEntryFunction2"]
# DLLs every Windows installation has; anything else (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1, ...) would have to ship with the module.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "user32.dll", "advapi32.dll",
               "ntdll.dll", "shell32.dll", "ole32.dll", "ws2_32.dll", "bcrypt.dll", "gdi32.dll"}

failures = []


def check(ok, message):
    print(("ok    " if ok else "FAIL  ") + message)
    if not ok:
        failures.append(message)


def elf_section(path, wanted):
    """The bytes of a 64-bit little-endian ELF file's section, or None."""
    data = open(path, "rb").read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return None
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        name, _type, _flags, _addr, offset, size = struct.unpack_from(
            "<IIQQQQ", data, shoff + i * shentsize)
        return name, offset, size

    _, names_offset, names_size = header(shstrndx)
    names = data[names_offset:names_offset + names_size]
    for i in range(shnum):
        name, offset, size = header(i)
        if names[name:names.index(b"\0", name)].decode() == wanted:
            return data[offset:offset + size]
    return None


def check_pe(aex_path, so_path):
    import pefile
    pe = pefile.PE(aex_path)
    check(pe.FILE_HEADER.Machine == 0x8664, "machine is x86-64")
    check(pe.OPTIONAL_HEADER.Magic == 0x20B, "PE32+ image")
    check(pe.FILE_HEADER.Characteristics & 0x2000 != 0, "image is a DLL")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = exports.symbols if exports else []
    names = sorted(s.name.decode() if s.name else "#%d" % s.ordinal for s in symbols)
    check(names == EXPORTS, "exports exactly %s (found %s)" % (EXPORTS, names))
    check(all(s.forwarder is None for s in symbols), "no forwarded exports")

    pipl = []
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries \
        if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for type_entry in resources:
        type_name = str(type_entry.name) if type_entry.name is not None else type_entry.id
        if type_name != "PIPL":
            continue
        for id_entry in type_entry.directory.entries:
            for lang_entry in id_entry.directory.entries:
                pipl.append((id_entry.id, lang_entry.id, lang_entry.data.struct))
    found = [(res_id, lang) for res_id, lang, _ in pipl]
    check(found == [(16000, 1033)],
          'one resource of type "PIPL", id 16000, language 1033 (found %s)' % found)
    native = elf_section(so_path, ".pipl")
    check(native is not None, "the Linux module has a .pipl section")
    if pipl and native is not None:
        entry = pipl[0][2]
        data = pe.get_data(entry.OffsetToData, entry.Size)
        check(data == native, "PIPL resource (%d bytes) equals the Linux module's list (%d bytes)"
              % (len(data), len(native)))

    imports = [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imports += [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    foreign = [d for d in imports
               if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
    check(not foreign, "imports only Windows' own DLLs: %s%s"
          % (", ".join(imports), "; foreign: " + ", ".join(foreign) if foreign else ""))


def check_elf(so_path):
    out = subprocess.run(["nm", "-D", "--defined-only", so_path], check=True,
                         capture_output=True, text=True).stdout
    names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    check(names == EXPORTS, "defines exactly %s in its dynamic symbols (found %s)"
          % (EXPORTS, names))
    check(elf_section(so_path, ".pipl") is not None, "carries a .pipl section")


def main(argv):
    if len(argv) == 4 and argv[1] == "pe":
        check_pe(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "elf":
        check_elf(argv[2])
    else:
        print(__doc__)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
