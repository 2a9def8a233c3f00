#!/usr/bin/env python3
"""Checks that the package author's guide (docs/packages.md) names every document
path the engine asks for (common/config/DocumentPaths.h), every script keyword of
the interpreter (setup/engine/ScriptKeywords.h), every attribute, engine variable
and engine condition of the attribute table (common/config/DocumentAttributes.h)
and every folder variable (common/tools/PathVariables.cpp); and that the guide's
attribute tables give a boolean default (true, false) only to what setup reads as
a boolean and a numeric one only to what it reads as a number."""
import pathlib
import re
import sys

XPATH = re.compile(r'constexpr\s+wchar_t\s+(\w+)\[\]\s*=\s*L"([^"]+)"')
KEYWORD = re.compile(r'L"(\w+)"')


def document_paths(header):
    """Each path as a reader would write it: without a trailing "/" or "/*"."""
    for name, path in XPATH.findall(header.read_text(encoding="utf-8")):
        yield name, re.sub(r"/\*?$", "", path)


ATTRIBUTE = re.compile(r'constexpr\s+C(\w+)\s+k\w+\{L"([^"]+)"\}')
NAMED = re.compile(r'constexpr\s+wchar_t\s+k\w+\[\]\s*=\s*L"([^"]+)"')
FOLDER = re.compile(r'\{L"(%FOLDERID_\w+%)",')
# A row of an attribute table of the guide: the attributes (each in backticks) and the default.
ROW = re.compile(r"^\|\s*((?:`[\w]+`(?:,\s*)?)+)\s*\|\s*([^|]*?)\s*\|")
NUMERIC = {"Integer", "Unsigned", "Number"}


def attributes(header):
    """name -> the kinds it is read as, over every element."""
    kinds = {}
    for kind, name in ATTRIBUTE.findall(header.read_text(encoding="utf-8")):
        kinds.setdefault(name, set()).add(kind)
    return kinds


def engine_names(header):
    """The variables and conditions the engine defines."""
    text = header.read_text(encoding="utf-8")
    return NAMED.findall(text.split("namespace Variables", 1)[1])


def attribute_rows(guide):
    """The rows of the tables whose first two columns are Attribute and Default."""
    in_table = False
    for line in guide.splitlines():
        if re.match(r"^\|\s*Attribute\s*\|\s*Default\s*\|", line):
            in_table = True
            continue
        if not line.startswith("|"):
            in_table = False
        match = ROW.match(line) if in_table else None
        if match:
            yield match.group(1), match.group(2)


def kind_mismatches(guide, kinds):
    for names, default in attribute_rows(guide):
        for name in re.findall(r"`(\w+)`", names):
            read = kinds.get(name)
            if not read:
                continue
            if default in ("true", "false") and "Bool" not in read:
                yield f"{name}: the guide's default {default} is a boolean, setup reads it as {'/'.join(sorted(read))}"
            elif re.fullmatch(r"-?\d+(\.\d+)?", default) and not read & (NUMERIC | {"Bool"}):
                yield f"{name}: the guide's default {default} is a number, setup reads it as {'/'.join(sorted(read))}"
            elif read == {"Bool"} and default not in ("true", "false", "absent", "–", "-"):
                yield f"{name}: setup reads a boolean, the guide's default is {default}"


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
    kinds = attributes(root / "common" / "config" / "DocumentAttributes.h")
    for name in sorted(kinds):
        if f"`{name}`" not in guide:
            missing.append(f"attribute {name}")
    names = engine_names(root / "common" / "config" / "DocumentAttributes.h")
    folders = FOLDER.findall((root / "common" / "tools" / "PathVariables.cpp").read_text(encoding="utf-8"))
    for name in names + folders:
        if f"`{name}`" not in guide:
            missing.append(f"engine's name {name}")
    wrong = list(kind_mismatches(guide, kinds))
    if not paths or not words or not kinds or not names or not folders:
        print("check_guide: found no document paths, keywords, attributes or engine names to look for")
        return 1
    for line in missing:
        print(f"docs/packages.md does not name the {line}")
    for line in wrong:
        print(f"docs/packages.md: {line}")
    print(f"{len(paths)} paths, {len(words)} keywords, {len(kinds)} attributes and {len(names) + len(folders)} "
          f"engine names checked, {len(missing)} missing, {len(wrong)} defaults of the wrong kind")
    return 1 if missing or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
