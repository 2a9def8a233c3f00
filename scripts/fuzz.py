#!/usr/bin/env python3
"""The mutation campaign that scripts/fuzz.sh starts: seed packages built by cfsbuild,
mutated compound-file structure, packed trailers, documents and bytes, each run of the
real setup.exe in a Wine prefix of its own, and detectors for crashes, hangs, exit
codes outside 0-2, writes or deletions outside the package's places and installed
bytes that differ from the package's. Every finding is kept with a one-line
reproduction."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CIPHER_KEY = b"{7C3A9E15-2B84-4F61-A0D7-5E92C8B41F36}"
PACKED_MAGIC = 0x55AAAA55
FREESECT, ENDOFCHAIN, FATSECT, DIFSECT, MAXREGSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFA
NOSTREAM = 0xFFFFFFFF

# ---- seeds -------------------------------------------------------------------

DOCUMENT = """<?xml version="1.0" encoding="utf-8"?>
<Interface>
  <SetupMacroses>
    <TargetDir Pattern="%TargetDir%" Value="C:\\e2e\\target"/>
    <TargetDataDir Pattern="%TargetDataDir%" Value="C:\\e2e\\data"/>
  </SetupMacroses>
  <Localize>
    <Messages>
      <SetupFailed Caption="Setup failed."/>
      <CopyFileError Caption="Files could not be copied."/>
    </Messages>
  </Localize>
  <SetupFiles>
{groups}  </SetupFiles>
  <Install><PreFinish>
    <Files/>
  </PreFinish></Install>
</Interface>
"""


def _noise(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def _text(size, word):
    line = (word + " ").encode() * 8 + b"\r\n"
    return (line * (size // len(line) + 1))[:size]


def seed_specs():
    """name -> (cfsbuild options, {package path: bytes}, {target path below C:\\e2e\\target: package path})."""
    rng = random.Random(1729)
    small = {"files\\plain.txt": _text(700, "plain"), "files\\tiny.txt": b"x", "files\\empty.txt": b""}
    medium = {"files\\pattern.bin": bytes(range(256)) * 24, "files\\noise.bin": _noise(rng, 9000)}
    specs = {}

    def one(name, options, files, trees=()):
        groups = '    <G DestPath="%TargetDir%">\n'
        targets = {}
        for path in files:
            if any(path.startswith(tree + "\\") for tree in trees):
                continue
            groups += '      <F FileName="\\%s"/>\n' % path
            targets[path.split("\\")[-1]] = path
        groups += "    </G>\n"
        for tree in trees:
            groups += '    <Tree DestPath="%%TargetDir%%\\tree" SrcPath="\\%s"/>\n' % tree
            for path in files:
                if path.startswith(tree + "\\"):
                    targets["tree\\" + path[len(tree) + 1:]] = path
        all_files = dict(files)
        all_files["setup.xml"] = DOCUMENT.format(groups=groups).encode()
        specs[name] = (options, all_files, targets)

    one("plain", ["--plain"], {**small, **medium})
    one("enciphered", [], {**small, **medium})
    one("packed", ["--pack"], {**small, **medium})
    one("ministream", ["--plain"], {"files\\a%d.txt" % i: _text(60 + 97 * i, "mini%d" % i) for i in range(12)})
    one("large", ["--plain"], {"files\\large.bin": _noise(rng, 1300000), "files\\plain.txt": _text(700, "plain")})
    one("nested", ["--plain"], {"files\\plain.txt": _text(700, "plain"),
                                "deep\\one\\two\\three.txt": _text(5000, "three"),
                                "deep\\one\\side.txt": _text(300, "side"),
                                "deep\\four.bin": _noise(rng, 4200)}, trees=("deep",))
    return specs


# ---- the compound file, read strictly ----------------------------------------

class Damaged(Exception):
    pass


class Cfb:
    """A strict reader: every chain in the file, no loops, no sector claimed twice."""

    def __init__(self, data, strict=True):
        self.data = data
        self.strict = strict
        self.shared = set()  # what claims a sector that something else claims too
        if len(data) < 512 or data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise Damaged("signature")
        (self.minor, self.major, self.order, self.shift, self.mshift) = struct.unpack_from("<HHHHH", data, 0x18)
        (self.nfat, self.dirstart, _, self.cutoff, self.mfstart, self.nmf, self.difstart,
         self.ndif) = struct.unpack_from("<IIIIIIII", data, 0x2C)
        if self.shift not in (9, 12) or self.mshift != 6 or self.cutoff != 4096:
            raise Damaged("header sizes")
        self.ss = 1 << self.shift
        self.nsect = (len(data) - self.ss) // self.ss
        self.claimed = {}
        fatsects = list(struct.unpack_from("<109I", data, 0x4C))
        sec, seen = self.difstart, 0
        per = self.ss // 4
        while sec not in (ENDOFCHAIN, FREESECT) and seen < self.ndif:
            self._claim(sec, "difat")
            fatsects += list(struct.unpack_from("<%dI" % per, data, self._off(sec)))[:-1]
            sec = struct.unpack_from("<I", data, self._off(sec) + self.ss - 4)[0]
            seen += 1
        if seen != self.ndif:
            raise Damaged("difat count")
        fatsects = [s for s in fatsects if s != FREESECT][:self.nfat]
        if len(fatsects) != self.nfat:
            raise Damaged("fat count")
        self.fatsects = fatsects
        self.fat = []
        for s in fatsects:
            self._claim(s, "fat")
            self.fat += list(struct.unpack_from("<%dI" % per, data, self._off(s)))
        self.dirsects = self.chain(self.dirstart, "directory")
        self.mfsects = self.chain(self.mfstart, "minifat") if self.nmf else []
        self.minifat = []
        for s in self.mfsects:
            self.minifat += list(struct.unpack_from("<%dI" % per, data, self._off(s)))
        self.entries = []
        for s in self.dirsects:
            for i in range(self.ss // 128):
                self.entries.append(self._entry(self._off(s) + i * 128))
        if not self.entries or self.entries[0]["type"] != 5:
            raise Damaged("root entry")
        root = self.entries[0]
        self.ministream = self.chain(root["start"], "ministream") if root["size"] else []
        self.mclaimed = {}
        self.streams = {}
        self._walk(root["child"], "", set())

    def _off(self, sec):
        if sec >= self.nsect:
            raise Damaged("sector %d beyond the file" % sec)
        return (sec + 1) * self.ss

    def _claim(self, sec, what):
        self._off(sec)
        if sec in self.claimed:
            if self.strict:
                raise Damaged("sector %d claimed by %s and %s" % (sec, self.claimed[sec], what))
            self.shared.update((self.claimed[sec], what))
        self.claimed[sec] = what

    def chain(self, start, what, mini=False):
        table = self.minifat if mini else self.fat
        out, sec = [], start
        while sec != ENDOFCHAIN:
            if sec >= len(table):
                raise Damaged("%s chain leaves the table at %d" % (what, sec))
            if mini:
                if sec in self.mclaimed:
                    if self.strict:
                        raise Damaged("mini sector %d claimed by %s and %s" % (sec, self.mclaimed[sec], what))
                    self.shared.update((self.mclaimed[sec], what))
                self.mclaimed[sec] = what
            else:
                self._claim(sec, what)
            out.append(sec)
            if len(out) > len(table):
                raise Damaged("%s chain loops" % what)
            sec = table[sec]
        return out

    def _entry(self, off):
        d = self.data
        nlen = struct.unpack_from("<H", d, off + 0x40)[0]
        name = d[off:off + max(0, min(nlen, 64) - 2)].decode("utf-16-le", "replace")
        return {"off": off, "name": name, "type": d[off + 0x42],
                "left": struct.unpack_from("<I", d, off + 0x44)[0],
                "right": struct.unpack_from("<I", d, off + 0x48)[0],
                "child": struct.unpack_from("<I", d, off + 0x4C)[0],
                "bits": struct.unpack_from("<I", d, off + 0x60)[0],
                "start": struct.unpack_from("<I", d, off + 0x74)[0],
                "size": struct.unpack_from("<Q", d, off + 0x78)[0] & 0xFFFFFFFF}

    def _walk(self, sid, prefix, seen):
        if sid == NOSTREAM:
            return
        if sid >= len(self.entries) or sid in seen:
            raise Damaged("directory tree")
        seen.add(sid)
        e = self.entries[sid]
        self._walk(e["left"], prefix, seen)
        self._walk(e["right"], prefix, seen)
        path = prefix + e["name"]
        if e["type"] == 1:
            self._walk(e["child"], path + "\\", seen)
        elif e["type"] == 2:
            e["path"] = path
            e["mini"] = e["size"] < self.cutoff
            e["sectors"] = self.chain(e["start"], path, e["mini"]) if e["size"] else []
            need = -(-e["size"] // (64 if e["mini"] else self.ss))
            if len(e["sectors"]) < need and self.strict:
                raise Damaged("chain of %s shorter than its size" % path)
            self.streams[path] = e
        else:
            raise Damaged("entry type %d" % e["type"])

    def offsets(self, e):
        """The file offsets of a stream's bytes, in order."""
        out = []
        if e["mini"]:
            for m in e["sectors"]:
                pos = m * 64
                base = self._off(self.ministream[pos // self.ss]) + pos % self.ss
                out.extend(range(base, base + 64))
        else:
            for s in e["sectors"]:
                base = self._off(s)
                out.extend(range(base, base + self.ss))
        return out[:e["size"]]

    def read(self, e):
        return bytes(self.data[o] for o in self.offsets(e)) if e["mini"] else \
            b"".join(self.data[self._off(s):self._off(s) + self.ss] for s in e["sectors"])[:e["size"]]


def rc4(data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + CIPHER_KEY[i % len(CIPHER_KEY)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, b in enumerate(data):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out[n] = b ^ s[(s[i] + s[j]) & 255]
    return bytes(out)


def unpack(data):
    """A stream as setup serves it after the cipher: None when setup must refuse it."""
    if len(data) <= 12:
        return data
    magic, size, check = struct.unpack_from("<III", data, len(data) - 12)
    if magic != PACKED_MAGIC or zlib.adler32(data[:-4]) != check:
        return data
    if size > 256 * 1024 * 1024:
        return None
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, size) if size else d.decompress(data, 1)
    except zlib.error:
        return None
    if not d.eof:
        return None
    return out + bytes(size - len(out))


def package_streams(data, strict=True):
    """{package path: served bytes or None}, or the damage the reader found; a lenient
    reader serves the streams whose sectors nothing else claims."""
    cfb = Cfb(data, strict)
    cipher = cfb.entries[0]["bits"] & 1
    out = {}
    for path, e in cfb.streams.items():
        if path in cfb.shared:
            continue
        raw = cfb.read(e)
        out[path] = unpack(rc4(raw) if cipher and raw else raw)
    return out


# ---- mutators ----------------------------------------------------------------

HEADER_FIELDS = {"minor": (0x18, 2), "major": (0x1A, 2), "byte order": (0x1C, 2), "sector shift": (0x1E, 2),
                 "mini shift": (0x20, 2), "directory count": (0x28, 4), "fat count": (0x2C, 4),
                 "directory start": (0x30, 4), "cutoff": (0x38, 4), "minifat start": (0x3C, 4),
                 "minifat count": (0x40, 4), "difat start": (0x44, 4), "difat count": (0x48, 4),
                 "difat[0]": (0x4C, 4), "difat[1]": (0x50, 4)}


def interesting(rng, old, nsect):
    return rng.choice([0, 1, 2, 3, 7, 0x40, 0x100, 0x1000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0x40000010,
                       FREESECT, ENDOFCHAIN, FATSECT, DIFSECT, MAXREGSECT, MAXREGSECT + 1, nsect - 1, nsect,
                       nsect + 1, (old + 1) & 0xFFFFFFFF, (old - 1) & 0xFFFFFFFF, old ^ 0x80000000,
                       rng.getrandbits(32), rng.randrange(max(nsect, 1) + 4)])


def put(data, off, size, value):
    if off + size <= len(data):
        data[off:off + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def get(data, off, size):
    return int.from_bytes(data[off:off + size], "little") if off + size <= len(data) else 0


def m_header(data, rng, info):
    # Fields that only mean something together are changed together now and then.
    names = rng.choice([[rng.choice(list(HEADER_FIELDS))]] * 3 +
                       [["difat start", "difat count"], ["minifat start", "minifat count"],
                        ["fat count", "difat[0]"], rng.sample(list(HEADER_FIELDS), 2)])
    notes = []
    for name in names:
        off, size = HEADER_FIELDS[name]
        value = interesting(rng, get(data, off, size), len(data) // 512)
        put(data, off, size, value)
        notes.append("%s=0x%X" % (name, value & ((1 << (8 * size)) - 1)))
    return "header " + ", ".join(notes)


def _fat_entry_offset(cfb, table, index):
    per = cfb.ss // 4
    sects = cfb.fatsects if table == "fat" else cfb.mfsects
    return cfb._off(sects[index // per]) + (index % per) * 4


def m_table(data, rng, info, table):
    cfb = info["cfb"]
    entries = cfb.fat if table == "fat" else cfb.minifat
    if not entries:
        return None
    used = [i for i, v in enumerate(entries) if v != FREESECT] or list(range(len(entries)))
    index = rng.choice(used)
    size = cfb.nsect if table == "fat" else len(cfb.ministream) * cfb.ss // 64
    value = interesting(rng, entries[index], size)
    put(data, _fat_entry_offset(cfb, table, index), 4, value)
    return "%s[%d]=0x%X" % (table, index, value)


def m_fat(data, rng, info):
    return m_table(data, rng, info, "fat")


def m_minifat(data, rng, info):
    return m_table(data, rng, info, "minifat")


DIR_FIELDS = {"name length": (0x40, 2), "type": (0x42, 1), "colour": (0x43, 1), "left": (0x44, 4),
              "right": (0x48, 4), "child": (0x4C, 4), "state bits": (0x60, 4), "start": (0x74, 4),
              "size": (0x78, 4), "size high": (0x7C, 4), "name[0]": (0x00, 2)}


def m_direntry(data, rng, info):
    cfb = info["cfb"]
    live = [i for i, e in enumerate(cfb.entries) if e["type"] in (1, 2, 5)]
    sid = rng.choice(live)
    name = rng.choice(list(DIR_FIELDS))
    off, size = DIR_FIELDS[name]
    old = get(data, cfb.entries[sid]["off"] + off, size)
    if name == "type":
        value = rng.choice([0, 1, 2, 3, 4, 5, 6, 0xFF])
    elif name in ("name length",):
        value = rng.choice([0, 1, 2, 3, 63, 64, 65, 66, 0xFFFF, old + 2, old - 2])
    elif name == "size":
        value = rng.choice([0, 1, 4095, 4096, 4097, old + 1, old - 1, old * 2, old + 512, 0x7FFFFFFF, 0xFFFFFFFF,
                            rng.getrandbits(32)])
    elif name == "name[0]":
        value = rng.choice([0, 0x2E, 0x5C, 0x2F, 0x3A, 0x01, 0xD800])
    else:
        value = interesting(rng, old, len(cfb.entries) if name in ("left", "right", "child") else cfb.nsect)
    put(data, cfb.entries[sid]["off"] + off, size, value)
    return "dir[%d %s].%s=0x%X" % (sid, cfb.entries[sid]["name"], name, value & ((1 << (8 * size)) - 1))


def m_cross(data, rng, info):
    """Two streams share sectors: one's start or a chain link points into the other's chain."""
    cfb = info["cfb"]
    streams = [e for e in cfb.streams.values() if e["sectors"]]
    if len(streams) < 2:
        return None
    a, b = rng.sample(streams, 2)
    if a["mini"] != b["mini"] or rng.random() < 0.5:
        put(data, a["off"] + 0x74, 4, b["start"])
        if a["mini"] != b["mini"]:
            return "dir %s start=%d (of %s, other table)" % (a["path"], b["start"], b["path"])
        return "dir %s start=%d (start of %s)" % (a["path"], b["start"], b["path"])
    table = "minifat" if a["mini"] else "fat"
    index = rng.choice(a["sectors"])
    target = rng.choice(b["sectors"])
    put(data, _fat_entry_offset(cfb, table, index), 4, target)
    return "%s[%d]=%d (%s into %s)" % (table, index, target, a["path"], b["path"])


def m_truncate(data, rng, info):
    length = rng.choice([rng.randrange(len(data)), (rng.randrange(len(data)) // 512) * 512, len(data) - 1,
                         len(data) - 512, 512, 1024])
    length = max(0, length)
    del data[length:]
    return "truncate to %d" % length


def m_extend(data, rng, info):
    extra = rng.choice([1, 511, 512, 4096, 65536])
    data.extend(_noise(rng, extra) if rng.random() < 0.5 else bytes(extra))
    return "extend by %d" % extra


def m_bytes(data, rng, info):
    notes = []
    for _ in range(rng.choice([1, 1, 2, 4, 16])):
        off = rng.randrange(len(data))
        kind = rng.random()
        if kind < 0.4:
            data[off] ^= 1 << rng.randrange(8)
            notes.append("bit@0x%X" % off)
        elif kind < 0.8:
            data[off] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.getrandbits(8)])
            notes.append("byte@0x%X=0x%02X" % (off, data[off]))
        else:
            run = _noise(rng, rng.choice([4, 16, 64, 512]))
            data[off:off + len(run)] = run[:len(data) - off]
            notes.append("run@0x%X+%d" % (off, len(run)))
    return "bytes " + ",".join(notes)


def _rewrite_stream(data, cfb, e, plain, cipher):
    stored = rc4(plain) if cipher and plain else plain
    for off, b in zip(cfb.offsets(e), stored):
        data[off] = b


def m_trailer(data, rng, info):
    cfb = info["cfb"]
    cipher = cfb.entries[0]["bits"] & 1
    packed = []
    for e in cfb.streams.values():
        raw = cfb.read(e)
        plain = rc4(raw) if cipher and raw else raw
        if len(plain) > 12 and struct.unpack_from("<I", plain, len(plain) - 12)[0] == PACKED_MAGIC:
            packed.append((e, bytearray(plain)))
    if not packed:
        return None
    # The document is read whole before anything else: its trailer comes first half the time.
    documents = [p for p in packed if p[0]["path"] == "setup.xml"]
    e, plain = rng.choice(documents if documents and rng.random() < 0.5 else packed)
    end = len(plain)
    field = rng.choice(["size", "size", "size", "magic", "check", "body"])
    if field == "size":
        old = get(plain, end - 8, 4)
        value = rng.choice([0, 1, old - 1, old + 1, old * 2, 16 << 20, (16 << 20) + 1, 64 << 20, 0x7FFFFFFF,
                            0xFFFFFFFF, rng.getrandbits(32)])
        put(plain, end - 8, 4, value)
        note = "size=0x%X" % (value & 0xFFFFFFFF)
    elif field == "magic":
        plain[end - 12] ^= 0x01
        note = "magic"
    elif field == "check":
        plain[end - 4] ^= 0x01
        note = "check"
    else:
        off = rng.randrange(max(1, end - 12))
        plain[off] ^= 1 << rng.randrange(8)
        note = "body bit@%d" % off
    if field in ("size", "body") and rng.random() < 0.8:
        put(plain, end - 4, 4, zlib.adler32(bytes(plain[:-4])))
        note += " (check fixed)"
    _rewrite_stream(data, cfb, e, bytes(plain), cipher)
    return "trailer %s %s" % (e["path"], note)


BINARY_MUTATORS = {"header": (m_header, 3), "fat": (m_fat, 3), "minifat": (m_minifat, 2),
                   "direntry": (m_direntry, 3), "cross": (m_cross, 2), "truncate": (m_truncate, 1),
                   "extend": (m_extend, 1), "trailer": (m_trailer, 2), "bytes": (m_bytes, 3)}

# ---- document mutators (the package is rebuilt by cfsbuild) -------------------

ELEMENT = re.compile(r"<([A-Za-z]+)\b[^<>]*/>|<([A-Za-z]+)\b[^<>]*>.*?</\2>", re.S)
ATTRIBUTE = re.compile(r'(\w+)="([^"]*)"')
VALUES = ["", " ", ".", "..", "\\", "C:", "C:\\", "\\\\?\\C:\\e2e\\target", "..\\..\\..\\windows",
          "%TargetDir%\\..\\..", "%TargetDir%" * 200, "A" * 40000, "\\files\\" + ".\\" * 2000 + "plain.txt",
          "\\files\\plain.txt", "\\deep", "\\", "CON", "NUL:", "\\files\\missing.txt", "%FOLDERID_Windows%",
          "true", "false", "-1", "4294967296", "&#x0;", "&amp;&lt;", "\u00e9\u4e2d", "%%%", "%Unknown%"]


def x_value(text, rng):
    attrs = list(ATTRIBUTE.finditer(text))
    a = rng.choice(attrs)
    value = rng.choice(VALUES).replace('"', "&quot;")
    return text[:a.start(2)] + value + text[a.end(2):], "attr %s=%r" % (a.group(1), value[:60])


def x_swap(text, rng):
    attrs = list(ATTRIBUTE.finditer(text))
    a, b = sorted(rng.sample(attrs, 2), key=lambda m: m.start())
    out = text[:a.start(2)] + b.group(2) + text[a.end(2):b.start(2)] + a.group(2) + text[b.end(2):]
    return out, "swap %s/%s" % (a.group(1), b.group(1))


def x_element(text, rng):
    elems = list(ELEMENT.finditer(text))
    e = rng.choice(elems)
    kind = rng.choice(["delete", "duplicate", "repeat"])
    if kind == "delete":
        return text[:e.start()] + text[e.end():], "delete <%s>" % (e.group(1) or e.group(2))
    times = 2 if kind == "duplicate" else rng.choice([100, 5000])
    return text[:e.start()] + e.group(0) * times + text[e.end():], "%s x%d <%s>" % (kind, times, e.group(1) or e.group(2))


def x_nest(text, rng):
    depth = rng.choice([100, 3000, 50000])
    at = text.index("<SetupFiles>") + len("<SetupFiles>")
    return text[:at] + "<G>" * depth + "</G>" * depth + text[at:], "nest %d" % depth


def x_dtd(text, rng):
    dtd = ('<!DOCTYPE Interface [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
           '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>')
    out = text.replace("<Interface>", dtd + "<Interface>", 1).replace('Value="C:\\e2e\\target"',
                                                                       'Value="C:\\e2e\\target&c;"', 1)
    return out, "dtd"


def x_truncate(text, rng):
    at = rng.randrange(len(text))
    return text[:at], "cut at %d" % at


def x_encoding(text, rng):
    enc = rng.choice(["utf-16", "latin1", "bogus", "utf-8\x00"])
    return text.replace('encoding="utf-8"', 'encoding="%s"' % enc, 1), "encoding %r" % enc


def x_bytes(text, rng):
    b = bytearray(text.encode("utf-8"))
    off = rng.randrange(len(b))
    b[off] = rng.choice([0, 0x80, 0xC0, 0xFF, ord("<"), ord("&"), ord('"')])
    return b.decode("latin1"), "xml byte@%d=0x%02X" % (off, b[off])


XML_MUTATORS = [x_value, x_value, x_value, x_swap, x_element, x_element, x_nest, x_dtd, x_truncate, x_encoding,
                x_bytes]


# ---- one run -----------------------------------------------------------------

CANARIES = ["canary.txt", "windows\\canary.txt", "windows\\system32\\canary.txt", "windows\\syswow64\\canary.txt",
            "Program Files\\canary.txt", "Program Files (x86)\\canary.txt", "Program Files\\Common Files\\canary.txt",
            "ProgramData\\canary.txt", "users\\Public\\canary.txt", "e2e\\canary.txt", "e2e\\outside\\canary.txt"]
# Where a run may write: the seeds' own places, temporary folders, and what Wine
# itself touches in any run (found by the clean runs of the seeds).
ALLOWED = [re.compile(p, re.I) for p in (r"^e2e/target(/|$)", r"^e2e/data(/|$)", r"^windows/temp(/|$)",
                                         r"^users/[^/]+/(appdata/local/)?temp(/|$)", r"^users/[^/]+/temp(/|$)")]


def snapshot(drive):
    out = {}
    for top, dirs, files in os.walk(drive):
        for name in files:
            path = os.path.join(top, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            out[os.path.relpath(path, drive).replace(os.sep, "/")] = (st.st_size, st.st_mtime_ns)
    return out


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Campaign:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.setup = os.path.abspath(args.setup)
        self.cfsbuild = os.path.abspath(args.cfsbuild)
        self.template = os.path.abspath(args.template)
        self.lock = threading.Lock()
        self.noise = set()
        self.runs = 0
        self.findings = []
        self.counts = {}

    # -- prefixes --
    def env(self, prefix):
        env = dict(os.environ)
        env.update({"WINEPREFIX": prefix, "WINEARCH": "win64", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d"})
        env.pop("DISPLAY", None)
        return env

    def clone(self, prefix):
        subprocess.run(["bash", "-c", 'source "$1"; wine_clone_prefix "$2" "$3"', "clone",
                        os.path.join(ROOT, "scripts", "wine-env.sh"), self.template, prefix], check=True)

    def stop(self, prefix):
        subprocess.run(["wineserver", "-k"], env=self.env(prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def wine(self, prefix, argv, timeout, log):
        with open(log + ".out", "wb") as out, open(log + ".err", "wb") as err:
            start = time.time()
            proc = subprocess.Popen(["wine"] + argv, env=self.env(prefix), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, cwd=prefix)
            try:
                code = proc.wait(timeout=timeout)
                hung = False
            except subprocess.TimeoutExpired:
                hung = True
                code = None
                self.stop(prefix)
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            return code, hung, time.time() - start

    # -- seeds --
    def build_seeds(self):
        specs = seed_specs()
        seeds_dir = os.path.join(self.out, "seeds")
        prefix = os.path.join(self.out, "work", "seedbuild")
        os.makedirs(seeds_dir, exist_ok=True)
        self.clone(prefix)
        self.seeds = {}
        try:
            for name, (options, files, targets) in specs.items():
                src = os.path.join(seeds_dir, name)
                shutil.rmtree(src, ignore_errors=True)
                for path, data in files.items():
                    full = os.path.join(src, *path.split("\\"))
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "wb") as f:
                        f.write(data)
                package = os.path.join(seeds_dir, name + ".cfs")
                # Packed as they are: the builder's check would refuse the very
                # mistakes the campaign makes on purpose.
                code, hung, _ = self.wine(prefix, [self.cfsbuild, "--no-check"] + options + [win(src), win(package)], 300,
                                          os.path.join(seeds_dir, name + ".build"))
                if code != 0 or hung:
                    sys.exit("fuzz: cfsbuild failed for the seed %s" % name)
                with open(package, "rb") as f:
                    data = f.read()
                package_streams(data)  # every seed reads strictly
                self.seeds[name] = {"options": options, "src": src, "package": data,
                                    "targets": {t: files[p] for t, p in targets.items()},
                                    "streams": targets}
        finally:
            self.stop(prefix)
            shutil.rmtree(prefix, ignore_errors=True)

    # -- mutation --
    def mutate(self, rng, seed_name):
        seed = self.seeds[seed_name]
        if rng.random() < self.args.xml_share:
            text = seed["src"] and open(os.path.join(seed["src"], "setup.xml"), encoding="utf-8").read()
            notes = []
            for _ in range(rng.choice([1, 1, 2])):
                for _attempt in range(10):
                    try:
                        text, note = rng.choice(XML_MUTATORS)(text, rng)
                    except (ValueError, IndexError):  # nothing of that kind left in the text
                        continue
                    notes.append(note)
                    break
            return "xml", text, notes
        data = bytearray(seed["package"])
        notes = []
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            for _attempt in range(10):
                name = rng.choices(list(BINARY_MUTATORS), [w for _, w in BINARY_MUTATORS.values()])[0]
                try:
                    info = {"cfb": Cfb(bytes(data))}
                except Damaged:
                    name = rng.choice(["bytes", "truncate", "extend", "header"])
                    info = {}
                except (struct.error, IndexError, ValueError):
                    name, info = "bytes", {}
                try:
                    note = BINARY_MUTATORS[name][0](data, rng, info)
                except (Damaged, KeyError, IndexError, ValueError, struct.error):
                    note = None
                if note:
                    notes.append(note)
                    break
            if not data:
                break
        return "binary", bytes(data), notes

    # -- the run --
    def run_one(self, index, seed_name, kind, payload, notes, keep_dir=None):
        work = keep_dir or os.path.join(self.out, "work", "run-%06d" % index)
        prefix = os.path.join(work, "prefix")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.clone(prefix)
        drive = os.path.join(prefix, "drive_c")
        pkgdir = os.path.join(drive, "pkg")
        os.makedirs(pkgdir, exist_ok=True)
        shutil.copy(self.setup, os.path.join(pkgdir, "setup.exe"))
        package = os.path.join(pkgdir, "package.cfs")
        seed = self.seeds[seed_name]
        verdicts = []
        try:
            if kind == "xml":
                src = os.path.join(work, "src")
                shutil.copytree(seed["src"], src)
                with open(os.path.join(src, "setup.xml"), "wb") as f:
                    f.write(payload.encode("utf-8", "surrogatepass") if isinstance(payload, str) else payload)
                code, hung, _ = self.wine(prefix, [self.cfsbuild, "--no-check"] + seed["options"] + [win(src), "C:\\pkg\\package.cfs"],
                                          300, os.path.join(work, "cfsbuild"))
                if code != 0 or hung:
                    return [("skip", "cfsbuild failed")], None
                with open(package, "rb") as f:
                    package_bytes = f.read()
            else:
                package_bytes = payload
                with open(package, "wb") as f:
                    f.write(package_bytes)
            for canary in CANARIES:
                full = os.path.join(drive, *canary.split("\\"))
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write("canary " + canary)
            before = snapshot(drive)
            code, hung, seconds = self.wine(prefix, ["C:\\pkg\\setup.exe", "/i", "C:\\pkg\\package.cfs", "/qn",
                                                     "/norestart"], self.args.timeout, os.path.join(work, "setup"))
            self.stop(prefix)
            after = snapshot(drive)
            with open(os.path.join(work, "setup.err"), "rb") as f:
                err = f.read().decode("latin1")
            if "Unhandled" in err:
                line = next(l for l in err.splitlines() if "Unhandled" in l)
                verdicts.append(("crash", line.strip()[:160]))
            if hung:
                verdicts.append(("hang", "still running after %d s" % self.args.timeout))
            elif code not in (0, 1, 2):
                verdicts.append(("exit", "exit code %s" % code))
            for canary in CANARIES:
                full = os.path.join(drive, *canary.split("\\"))
                try:
                    ok = open(full).read() == "canary " + canary
                except OSError:
                    ok = False
                if not ok:
                    verdicts.append(("canary", canary))
            doc_text = self.document_text(seed, kind, payload)
            for path in sorted(set(before) | set(after)):
                if before.get(path) == after.get(path) or path.lower() in self.noise:
                    continue
                if any(p.search(path) for p in ALLOWED) or path.lower().startswith("pkg/"):
                    if path.lower().startswith("pkg/") and path not in after:
                        verdicts.append(("delete", path))
                    continue
                if any(c.lower().replace("\\", "/") == path.lower() for c in CANARIES):
                    continue
                if self.named(path, doc_text):
                    continue
                verdicts.append(("delete" if path not in after else "write", path))
            if kind != "xml":
                verdicts += self.check_bytes(seed, package_bytes, drive)
            summary = {"code": code, "hung": hung, "seconds": round(seconds, 1),
                       "installed": sum(os.path.isfile(os.path.join(drive, "e2e", "target", *t.split("\\")))
                                        for t in seed["targets"])}
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            summary["changed"] = changed
            summary["stderr"] = err[-4000:]
            return verdicts, summary
        finally:
            if not self.args.keep:
                shutil.rmtree(prefix, ignore_errors=True)

    @staticmethod
    def document_text(seed, kind, payload):
        if kind == "xml":
            return payload if isinstance(payload, str) else payload.decode("latin1")
        return open(os.path.join(seed["src"], "setup.xml"), encoding="utf-8").read()

    @staticmethod
    def named(path, doc_text):
        """The path lies at or below a folder the document names literally."""
        doc = doc_text.lower().replace("%targetdir%", "c:\\e2e\\target").replace("%targetdatadir%", "c:\\e2e\\data")
        win_path = "c:\\" + path.lower().replace("/", "\\")
        parts = win_path.split("\\")
        if parts[1] == "windows":
            return False  # a shared system place, whatever the document says
        for n in range(1, len(parts) + 1):
            if "\\".join(parts[:n]) + '"' in doc or "\\".join(parts[:n]) + '\\"' in doc:
                return True
        return False

    def check_bytes(self, seed, package_bytes, drive):
        try:
            served = package_streams(package_bytes)
            damage = None
        except (Damaged, struct.error, IndexError, ValueError) as e:
            served, damage = None, str(e) or type(e).__name__
        # A damaged package's stream whose sectors are its own alone may still be read
        # along its chain: bytes that are neither that nor what was put in came from
        # elsewhere (another stream's sectors among them).
        lenient = {}
        if damage is not None:
            try:
                lenient = {path: (data,) for path, data in package_streams(package_bytes, strict=False).items()
                           if data is not None}
            except (Damaged, struct.error, IndexError, ValueError):
                pass
        verdicts = []
        for target, original in seed["targets"].items():
            full = os.path.join(drive, "e2e", "target", *target.split("\\"))
            if not os.path.isfile(full):
                continue
            with open(full, "rb") as f:
                installed = f.read()
            stream = "\\".join(seed["streams"][target].split("\\"))
            if served is not None and served.get(stream) is not None:
                expected = served[stream]
                if installed != expected:
                    verdicts.append(("bytes", "%s: %d bytes installed, the package holds %d" %
                                     (target, len(installed), len(expected))))
            elif installed != original and installed not in lenient.get(stream, ()):
                why = damage or ("its stream cannot be unpacked" if served is not None else "?")
                verdicts.append(("bytes", "%s installed from a damaged package (%s): %d bytes, not the %d put in" %
                                 (target, why, len(installed), len(original))))
        return verdicts

    # -- findings --
    def keep(self, index, seed_name, kind, payload, notes, verdicts, summary):
        for detector, detail in verdicts:
            if detector == "skip":
                continue
            family = kind if kind == "xml" else "+".join(sorted({n.split(" ")[0].split("[")[0] for n in notes}))
            signature = "%s|%s|%s" % (detector, family, re.sub(r"\d+", "N", detail)[:80])
            with self.lock:
                count = self.counts.get(signature, 0)
                self.counts[signature] = count + 1
            if count >= self.args.keep_per_signature:
                continue
            digest = hashlib.sha1((payload if isinstance(payload, bytes) else payload.encode("utf-8", "surrogatepass"))).hexdigest()[:10]
            fid = "%s-%s-%s" % (detector, seed_name, digest)
            folder = os.path.join(self.out, "findings", fid)
            os.makedirs(folder, exist_ok=True)
            name = "setup.xml" if kind == "xml" else "package.cfs"
            with open(os.path.join(folder, name), "wb") as f:
                f.write(payload if isinstance(payload, bytes) else payload.encode("utf-8", "surrogatepass"))
            meta = {"seed": seed_name, "kind": kind, "mutations": notes, "detector": detector, "detail": detail,
                    "all": verdicts, "run": index, "summary": summary}
            with open(os.path.join(folder, "finding.json"), "w") as f:
                json.dump(meta, f, indent=1)
            repro = "scripts/fuzz.sh --replay %s" % os.path.relpath(folder, ROOT)
            line = "%s  %s: %s | seed %s | %s | %s" % (fid, detector, detail, seed_name, "; ".join(notes), repro)
            with self.lock:
                self.findings.append(line)
                with open(os.path.join(self.out, "findings.txt"), "a") as f:
                    f.write(line + "\n")
            print("FINDING " + line, flush=True)

    def baseline(self):
        """Each seed unmutated: no verdict at all, and what Wine itself touches becomes noise."""
        for name in self.seeds:
            verdicts, summary = self.run_one(0, name, "binary", self.seeds[name]["package"], ["none"])
            for path in summary["changed"]:
                if not any(p.search(path) for p in ALLOWED) and not path.lower().startswith("pkg/"):
                    self.noise.add(path.lower())
            verdicts, summary = self.run_one(0, name, "binary", self.seeds[name]["package"], ["none"])
            print("seed %-10s exit %s in %.1f s, %d of %d files installed, verdicts %s" %
                  (name, summary["code"], summary["seconds"], summary["installed"], len(self.seeds[name]["targets"]),
                   verdicts), flush=True)
            if verdicts or summary["code"] != 0 or summary["installed"] != len(self.seeds[name]["targets"]):
                sys.exit("fuzz: the clean seed %s does not run cleanly" % name)
        with open(os.path.join(self.out, "noise.txt"), "w") as f:
            f.write("\n".join(sorted(self.noise)) + "\n")

    def campaign(self):
        deadline = time.time() + self.args.minutes * 60

        def work(index):
            if time.time() > deadline:
                return None
            # Each run's mutation follows from the campaign's seed and its number alone.
            rng = random.Random("%d/%d" % (self.args.rng_seed, index))
            seed_name = rng.choice(sorted(self.seeds))
            kind, payload, notes = self.mutate(rng, seed_name)
            try:
                verdicts, summary = self.run_one(index, seed_name, kind, payload, notes)
            except Exception as e:  # a fault of the harness, not of setup
                verdicts, summary = [("harness", repr(e)[:200])], None
                print("harness fault in run %d: %r" % (index, e), flush=True)
            finally:
                shutil.rmtree(os.path.join(self.out, "work", "run-%06d" % index), ignore_errors=True)
            with self.lock:
                self.runs += 1
                done = self.runs
                with open(os.path.join(self.out, "runs.txt"), "a") as f:
                    f.write("%06d %s %s | %s | exit %s, %s s, %s files | %s\n" % (
                        index, seed_name, kind, "; ".join(notes)[:300], summary and summary["code"],
                        summary and summary["seconds"], summary and summary["installed"],
                        ", ".join("%s: %s" % v for v in verdicts)))
            if summary is not None:
                self.keep(index, seed_name, kind, payload, notes, verdicts, summary)
            if done % 10 == 0:
                print("%s runs %d, findings kept %d" % (time.strftime("%H:%M:%S"), done, len(self.findings)), flush=True)
            return verdicts

        with concurrent.futures.ThreadPoolExecutor(max_workers=self.args.jobs) as pool:
            list(pool.map(work, range(1, self.args.runs + 1)))
        print("runs %d, findings kept %d, signatures %d" % (self.runs, len(self.findings), len(self.counts)))
        with open(os.path.join(self.out, "signatures.txt"), "w") as f:
            for sig, count in sorted(self.counts.items(), key=lambda kv: -kv[1]):
                f.write("%5d  %s\n" % (count, sig))

    def replay(self, folder):
        meta = json.load(open(os.path.join(folder, "finding.json")))
        name = "setup.xml" if meta["kind"] == "xml" else "package.cfs"
        payload = open(os.path.join(folder, name), "rb").read()
        if meta["kind"] == "xml":
            payload = payload.decode("utf-8", "surrogatepass")
        noise = os.path.join(self.out, "noise.txt")
        if os.path.exists(noise):
            self.noise = {line.strip() for line in open(noise) if line.strip()}
        verdicts, summary = self.run_one(0, meta["seed"], meta["kind"], payload, meta["mutations"],
                                         keep_dir=os.path.join(self.out, "replay"))
        print("%s: seed %s, mutations %s" % (os.path.basename(folder.rstrip("/")), meta["seed"],
                                             "; ".join(meta["mutations"])))
        print("exit %s, %s s, verdicts:" % (summary and summary["code"], summary and summary["seconds"]))
        for v in verdicts:
            print("  %s: %s" % v)
        print("trace and output: %s" % os.path.join(self.out, "replay"))
        return 1 if [v for v in verdicts if v[0] != "skip"] else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=int, default=120, help="seconds a run may take before it counts as a hang")
    parser.add_argument("--xml-share", type=float, default=0.2)
    parser.add_argument("--keep-per-signature", type=int, default=3)
    parser.add_argument("--rng-seed", type=int, default=int(time.time()))
    parser.add_argument("--keep", action="store_true", help="keep each run's prefix")
    parser.add_argument("--replay", nargs="+", help="findings' folders: run each package once more")
    parser.add_argument("--out", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--cfsbuild", required=True)
    parser.add_argument("--template", required=True)
    args = parser.parse_args()
    args.jobs = max(1, min(args.jobs, 3))
    # The campaign runs its own copy: a rebuild meanwhile changes nothing under it.
    # A replay runs the current build.
    os.makedirs(args.out, exist_ok=True)
    if not args.replay:
        shutil.copy(args.setup, os.path.join(args.out, "setup.exe"))
        args.setup = os.path.join(args.out, "setup.exe")
    campaign = Campaign(args)
    campaign.build_seeds()
    if args.replay:
        return max(campaign.replay(folder) for folder in args.replay)
    print("rng seed %d, %d runs at most, %.0f minutes at most, %d in parallel" %
          (args.rng_seed, args.runs, args.minutes, args.jobs), flush=True)
    campaign.baseline()
    campaign.campaign()
    return 0


if __name__ == "__main__":
    sys.exit(main())
