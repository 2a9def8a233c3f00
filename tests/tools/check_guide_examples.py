#!/usr/bin/env python3
"""Builds every example package of the package guide (docs/packages.md) from the
guide's own text and tries it with scripts/try.sh under Wine, as an author would:
install, the update when the guide gives one, uninstall and Wine's restart. Each
setup run must end with 0, cfsbuild must find nothing to warn about, the install
must make what the example says it makes, and nothing may be left behind against
the prefix before the install. An example in two languages is tried once as an
English and once as a German user.

The guide gives each file of an example as a line "`folder\\path`:" followed by a
fenced block with its text; a file an example's layout block lists without a text
(a program, a picture) is made up here."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

CONTENT = re.compile(r"^`([A-Za-z][\w-]*)\\([^`]+)`:\s*$")
FENCE = re.compile(r"^\s*```")
LISTED = re.compile(r"^\s*([A-Za-z][\w-]*)\\(\S+)")
PRODUCT = re.compile(r'\sProductID="([^"]+)"')
UPDATE = re.compile(r'<SetupFiles\b[^>]*\sUpdate="true"')

PROGRAMS = r"C:\Program Files (x86)"
COMMON_FILES = PROGRAMS + r"\Common Files"
MACHINE = r"HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
RECORD = MACHINE + r"\Microsoft\Windows\CurrentVersion\Uninstall"
CLASSES = r"HKEY_LOCAL_MACHINE\SOFTWARE\Classes"
VENDOR_UNINSTALLERS = COMMON_FILES + r"\Acme"

# What each example's steps must show among their changes ("+" came, "-" went),
# by the example's folder and the user's language. Every example of the guide has
# its entry, so that one added to the guide is tried here too.
WRITER_ID = "{5B8E2F14-9C3A-4D71-B6E0-7A1F2C9D4E83}"
WRITER = PROGRAMS + r"\Acme Writer"


def writer_steps(language):
    return {
        "install": [
            rf"+ file    {WRITER}\AcmeWriter.exe ",
            rf"+ file    {WRITER}\readme.txt ",
            rf"+ file    {WRITER}\manual.txt ",
            rf"+ file    {WRITER}\Samples\welcome.awd ",
            rf"+ file    {WRITER}\Templates\letter.awt ",
            rf"+ file    {WRITER}\Templates\Business\invoice.awt ",
            rf"+ file    {START_MENU}\Acme Writer.lnk ",
            r"+ folder  C:\ProgramData\Acme\Acme Writer" + "\\",
            rf"+ file    {COMMON_FILES}\Acme\Acme Writer\{WRITER_ID}.exe ",
            rf"+ value   {MACHINE}\Acme Writer\InstallDir    REG_SZ    {WRITER}",
            rf"+ value   {MACHINE}\Acme Writer\Version    REG_SZ    1.0.0",
            r"+ value   HKEY_CURRENT_USER\Software\Acme Writer\ShowRuler    REG_DWORD    0x1",
            rf"+ value   {CLASSES}\.awd\(Default)    REG_SZ    Acme.WriterDocument",
            rf'+ value   {CLASSES}\Acme.WriterDocument\shell\open\command\(Default)    REG_SZ    "{WRITER}\AcmeWriter.exe" "%1"',
            rf"+ value   {CLASSES}\.awu\(Default)    REG_SZ    Acme.WriterUpdate",
            rf"+ value   {RECORD}\{WRITER_ID}\DisplayVersion    REG_SZ    1.0.0",
            rf"+ value   {RECORD}\{WRITER_ID}\LanguageID    REG_SZ    {language}",
        ],
        "update": [
            rf"+ file    {WRITER}\AcmeWriter.exe ",
            rf"+ file    {WRITER}\whatsnew.txt ",
            rf"+ value   {MACHINE}\Acme Writer\Version    REG_SZ    1.1.0",
            rf"+ value   {RECORD}\{WRITER_ID}\DisplayVersion    REG_SZ    1.1.0",
        ],
        "uninstall": [
            rf"- file    {WRITER}\whatsnew.txt ",
            rf"- folder  {WRITER}" + "\\",
            rf"- file    {START_MENU}\Acme Writer.lnk ",
        ],
    }


EXAMPLES = {
    "acme": [
        ("en", "C", {
            "install": [
                rf"+ file    {PROGRAMS}\Acme Notes\AcmeNotes.exe ",
                rf"+ file    {PROGRAMS}\Acme Notes\readme.txt ",
                rf"+ file    {START_MENU}\Acme Notes.lnk ",
                rf"+ value   {MACHINE}\Acme Notes\InstallDir    REG_SZ    {PROGRAMS}\Acme Notes",
                rf"+ value   {RECORD}\{{0D5C8E52-7A3B-4E2B-9F4D-2B1E6A7C9D10}}\DisplayName    REG_SZ    Acme Notes",
            ],
            "uninstall": [rf"- folder  {PROGRAMS}\Acme Notes" + "\\"],
        }),
    ],
    "writer": [
        ("en", "C", writer_steps("en")),
        ("de", "de_DE.UTF-8", writer_steps("de")),
    ],
}


def read_examples(guide):
    """The examples' files: {folder: {relative path: bytes or None}}."""
    examples = {}
    lines = guide.splitlines()
    i = 0
    while i < len(lines):
        header = CONTENT.match(lines[i])
        if header:
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j < len(lines) and FENCE.match(lines[j]):
                k = j + 1
                while k < len(lines) and not FENCE.match(lines[k]):
                    k += 1
                text = "\n".join(lines[j + 1:k]) + "\n"
                examples.setdefault(header.group(1), {})[header.group(2)] = text.encode("utf-8")
                i = k + 1
                continue
        i += 1
    # The layout blocks list the files without a text.
    inside = False
    for line in lines:
        if FENCE.match(line):
            inside = not inside
            continue
        listed = LISTED.match(line) if inside else None
        if listed and listed.group(1) in examples:
            examples[listed.group(1)].setdefault(listed.group(2), None)
    return examples


def lay_out(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    for relative, data in files.items():
        path = folder.joinpath(*relative.split("\\"))
        path.parent.mkdir(parents=True, exist_ok=True)
        if data is None:
            data = f"{path.name}: a file of the guide's example\r\n".encode()
        path.write_bytes(data)


def document_of(files):
    """The text of the package's document (setup.xml, or the first language's)."""
    for relative in sorted(files):
        if relative.lower().endswith("setup.xml") and files[relative] is not None:
            return files[relative].decode("utf-8")
    return ""


def steps_of(output):
    """Each step's changes, by step: the lines after "== After the <step>"."""
    steps = {}
    for part in output.split("\n== After the ")[1:]:
        name, _, rest = part.partition("\n")
        steps[name] = rest.split("\n== ")[0]
    return steps


def left_after(output, step):
    """The lines of try.sh's list of what is left after the step."""
    part = output.partition(f"== Left behind after the {step}, against before the install:\n")[2]
    return part.split("\n\n")[0].splitlines() if part else []


def try_example(root, build, name, folder, update, locale, expected):
    wrong = []
    arguments = ["bash", str(root / "scripts" / "try.sh"), str(folder)] + ([str(update)] if update else [])
    env = dict(os.environ, SETUP_BUILD_DIR=str(build), LC_ALL=locale)
    run = subprocess.run(arguments, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL,
                         timeout=900)
    out = run.stdout
    if run.returncode != 0:
        wrong.append(f"try.sh ended with {run.returncode}: {run.stderr.strip()}")
    for line in out.splitlines():
        if "warning:" in line:
            wrong.append(f"cfsbuild warns: {line.strip()}")
    codes = re.findall(r"^    exit code: (\d+), trace: ", out, re.M)
    if len(codes) != len(expected) or any(code != "0" for code in codes):
        wrong.append(f"setup's exit codes {codes}, expected {len(expected)} times 0")
    steps = steps_of(out)
    for step, texts in expected.items():
        for text in texts:
            if text not in steps.get(step, ""):
                wrong.append(f"after the {step}, missing: {text}")
    # Before the restart only the uninstaller copy waits, in the vendor's folder of
    # uninstallers; after it nothing is left.
    waiting = left_after(out, "uninstall")
    if not waiting or any(VENDOR_UNINSTALLERS not in line for line in waiting):
        wrong.append("left behind after the uninstall, beside the uninstaller copy:\n" + "\n".join(waiting))
    left = left_after(out, "restart")
    if left != ["  (nothing)"]:
        wrong.append("left behind after the restart:\n" + ("\n".join(left) or "  (no listing)"))
    if wrong:
        print(f"== {name} ({locale}): {len(wrong)} problems")
        for line in wrong:
            print(line)
        print(out)
    else:
        print(f"== {name} ({locale}): built, installed, uninstalled, nothing left")
    return not wrong


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    examples = read_examples((root / "docs" / "packages.md").read_text(encoding="utf-8"))
    work = build / "guide-examples"
    products = {}
    updates = {}
    for name, files in examples.items():
        lay_out(work / name, files)
        document = document_of(files)
        product = PRODUCT.search(document)
        (updates if UPDATE.search(document) else products)[name] = product.group(1) if product else None
    ok = True
    for name in sorted(set(products) ^ set(EXAMPLES)):
        print(f"{name}: an example of the guide without its expectations here, or the other way round")
        ok = False
    for name in sorted(set(products) & set(EXAMPLES)):
        update = next((work / other for other, product in updates.items() if product == products[name]), None)
        for language, locale, expected in EXAMPLES[name]:
            ok &= try_example(root, build, f"{name}, {language}", work / name, update, locale, expected)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
