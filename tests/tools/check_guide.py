#!/usr/bin/env python3
"""Checks that the package author's guide (docs/packages.md) names every document
path the engine asks for (common/config/DocumentPaths.h) and every script keyword
of the interpreter (setup/engine/ScriptKeywords.h)."""
import pathlib
import re
import sys

XPATH = re.compile(r'constexpr\s+wchar_t\s+(\w+)\[\]\s*=\s*L"([^"]+)"')
KEYWORD = re.compile(r'L"(\w+)"')


def document_paths(header):
    """Each path as a reader would write it: without a trailing "/" or "/*"."""
    for name, path in XPATH.findall(header.read_text(encoding="utf-8")):
        yield name, re.sub(r"/\*?$", "", path)


def keywords(header):
    text = header.read_text(encoding="utf-8")
    table = text.split("kNames[] = {", 1)[1].split("};", 1)[0]
    return KEYWORD.findall(table)


def main():
    root = pathlib.Path(sys.argv[1])
    guide = (root / "docs" / "packages.md").read_text(encoding="utf-8")
    missing = []
    paths = list(document_paths(root / "common" / "config" / "DocumentPaths.h"))
    for name, path in paths:
        if path not in guide:
            missing.append(f"document path {name} ({path})")
    words = keywords(root / "setup" / "engine" / "ScriptKeywords.h")
    for word in words:
        if f"`{word}`" not in guide:
            missing.append(f"script keyword {word}")
    if not paths or not words:
        print("check_guide: found no document paths or no keywords to look for")
        return 1
    for line in missing:
        print(f"docs/packages.md does not name the {line}")
    print(f"{len(paths)} paths and {len(words)} keywords checked, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
