#!/usr/bin/env python3
"""Checks that the bootstrap names no package host: scripts/backports-source.sh builds
the backports line from the apt sources of a made-up machine (a table of
configurations), and no tracked file writes out an apt source with an address."""
import pathlib
import re
import subprocess
import sys
import tempfile

MIRROR = "http://" + "mirror.example/debian"
SECURITY = "http://" + "mirror.example/debian-security"
OTHER = "https://" + "vendor.example/apt"
KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"

DEB822 = f"""Types: deb
# {MIRROR} as it was on some day
URIs: {MIRROR}
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEY}

Types: deb
URIs: {SECURITY}
Suites: bookworm-security
Components: main
Signed-By: {KEY}
"""

# (name, os-release codename, {file: text}, expected line or None for a refusal)
CASES = [
    ("deb822 file", "bookworm", {"sources.list.d/debian.sources": DEB822},
     f"deb [signed-by={KEY}] {MIRROR} bookworm-backports main"),
    ("one-line file with options", "bookworm",
     {"sources.list": f"# deb {OTHER} bookworm main\n"
                      f"deb-src {OTHER} bookworm main\n"
                      f"deb {SECURITY} bookworm-security main\n"
                      f"deb [arch=amd64 signed-by={KEY}] {MIRROR} bookworm main contrib\n"},
     f"deb [signed-by={KEY}] {MIRROR} bookworm-backports main"),
    ("one-line file without options", "trixie", {"sources.list": f"deb {MIRROR} trixie main\n"},
     f"deb {MIRROR} trixie-backports main"),
    ("sources.list first, then the folder", "bookworm",
     {"sources.list": f"deb {OTHER} bookworm main\n", "sources.list.d/debian.sources": DEB822},
     f"deb {OTHER} bookworm-backports main"),
    ("disabled stanzas, other releases and foreign files are passed over", "bookworm",
     {"sources.list.d/a.sources": f"Types: deb\nURIs: {OTHER}\nSuites: bookworm\nEnabled: no\n\n"
                                  f"Types: deb-src\nURIs: {OTHER}\nSuites: bookworm\n",
      "sources.list.d/b.list.disabled": f"deb {OTHER} bookworm main\n",
      "sources.list.d/c.list": f"deb {OTHER} nodistro main\n",
      "sources.list.d/d.sources": DEB822},
     f"deb [signed-by={KEY}] {MIRROR} bookworm-backports main"),
    ("an inline key is not carried", "bookworm",
     {"sources.list.d/debian.sources": f"Types: deb\nURIs: {MIRROR}\nSuites: bookworm\nSigned-By:\n"
                                       " -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n xyz\n"},
     f"deb {MIRROR} bookworm-backports main"),
    ("no source of the release", "bookworm", {"sources.list": f"deb {MIRROR} bullseye main\n"}, None),
]

# An apt source line with an address, one-line or deb822.
SOURCE_LINE = re.compile(r"(^|['\"\s])deb(-src)?\s+(\[[^\]]*\]\s+)?[a-z0-9+.-]+://|^\s*URIs:\s*[a-z0-9+.-]+://",
                         re.IGNORECASE | re.MULTILINE)


def check_script(root):
    script = root / "scripts" / "backports-source.sh"
    wrong = []
    for name, codename, files, expected in CASES:
        with tempfile.TemporaryDirectory() as folder:
            fake = pathlib.Path(folder)
            (fake / "etc" / "apt" / "sources.list.d").mkdir(parents=True)
            (fake / "etc" / "os-release").write_text(f'NAME="Debian"\nVERSION_CODENAME={codename}\n')
            for path, text in files.items():
                (fake / "etc" / "apt" / path).write_text(text)
            run = subprocess.run(["bash", str(script), str(fake)], capture_output=True, text=True)
        if expected is None:
            if run.returncode != 1 or run.stdout or not run.stderr:
                wrong.append(f"{name}: expected a refusal, got {run.returncode} {run.stdout!r} {run.stderr!r}")
        elif run.returncode != 0 or run.stdout != expected + "\n":
            wrong.append(f"{name}: expected {expected!r}, got {run.returncode} {run.stdout!r} {run.stderr!r}")
    return wrong


def check_tree(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True)
    files = [line for line in listed.stdout.splitlines() if line] if listed.returncode == 0 else []
    wrong = []
    for path in files:
        try:
            text = (root / path).read_text(encoding="utf-8")
        except (UnicodeDecodeError, OSError):
            continue
        for match in SOURCE_LINE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            wrong.append(f"{path}:{line}: an apt source with a host's address")
    return wrong


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    wrong = check_script(root) + check_tree(root)
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
