#!/usr/bin/env python3
"""Reads a Windows program's header versions, import tables (plain and delay-loaded)
and RCDATA resources from its bytes, with nothing but the standard library."""
import struct

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
RT_RCDATA = 10


class PeError(Exception):
    pass


class PeImage:
    def __init__(self, data, name="image"):
        self.data = data
        self.name = name
        if data[:2] != b"MZ":
            raise PeError(f"{name}: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError(f"{name}: no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic == 0x10B:
            self.pe32_plus = False
            directories = opt + 96
        elif magic == 0x20B:
            self.pe32_plus = True
            directories = opt + 112
        else:
            raise PeError(f"{name}: unknown optional header magic {magic:#x}")
        (self.os_version, self.image_version, self.subsystem_version) = (
            struct.unpack_from("<HH", data, opt + 40),
            struct.unpack_from("<HH", data, opt + 44),
            struct.unpack_from("<HH", data, opt + 48))
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(min(count, 16))]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            entry = table + 40 * i
            name_bytes = data[entry:entry + 8].rstrip(b"\0")
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name_bytes, virtual_address, max(virtual_size, raw_size), raw_pointer, raw_size))

    def offset(self, rva):
        for _, address, size, raw, raw_size in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise PeError(f"{self.name}: RVA {rva:#x} lies in uninitialised data")
                return raw + rva - address
        raise PeError(f"{self.name}: RVA {rva:#x} outside every section")

    def cstring(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("ascii")

    def _thunks(self, rva):
        width, fmt, flag = (8, "<Q", 1 << 63) if self.pe32_plus else (4, "<I", 1 << 31)
        position = self.offset(rva)
        while True:
            value = struct.unpack_from(fmt, self.data, position)[0]
            if value == 0:
                return
            if value & flag:
                yield f"#{value & 0xFFFF}"
            else:
                yield self.cstring((value & 0x7FFFFFFF) + 2)
            position += width

    def imports(self):
        """{dll name (lower case): [function names, '#n' for ordinals]} of the
        import table, the loader's work at start-up."""
        result = {}
        rva, size = self.directories[1] if len(self.directories) > 1 else (0, 0)
        if rva == 0:
            return result
        position = self.offset(rva)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from("<IIIII", self.data, position)
            if name == 0:
                break
            result.setdefault(self.cstring(name).lower(), []).extend(self._thunks(lookup or first_thunk))
            position += 20
        return result

    def delay_imports(self):
        """The same for the delay-load table: each is bound on its first call."""
        result = {}
        rva, _ = self.directories[13] if len(self.directories) > 13 else (0, 0)
        if rva == 0:
            return result
        position = self.offset(rva)
        while True:
            fields = struct.unpack_from("<8I", self.data, position)
            attributes, name, names = fields[0], fields[1], fields[4]
            if name == 0:
                break
            # Old-style descriptors hold addresses, not RVAs.
            base = 0 if attributes & 1 else self._image_base()
            result.setdefault(self.cstring(name - base).lower(), []).extend(self._thunks(names - base))
            position += 32
        return result

    def _image_base(self):
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        opt = pe + 24
        return struct.unpack_from("<Q", self.data, opt + 24)[0] if self.pe32_plus else \
            struct.unpack_from("<I", self.data, opt + 28)[0]

    def resource(self, kind, ident):
        """The bytes of the first language of resource kind/ident, or None."""
        rva, _ = self.directories[2] if len(self.directories) > 2 else (0, 0)
        if rva == 0:
            return None
        root = self.offset(rva)

        def find(directory, wanted):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not key & 0x80000000 and key == wanted):
                    return target
            return None

        level = root
        for wanted in (kind, ident, None):
            target = find(level, wanted)
            if target is None:
                return None
            if target & 0x80000000:
                level = root + (target & 0x7FFFFFFF)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, root + target)
                start = self.offset(data_rva)
                return self.data[start:start + data_size]
        return None


def load(path):
    with open(path, "rb") as f:
        return PeImage(f.read(), path.replace("\\", "/").rsplit("/", 1)[-1])
