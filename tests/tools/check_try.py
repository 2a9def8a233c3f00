#!/usr/bin/env python3
"""Tries the small package beside this check with scripts/try.sh FOLDER (under Wine,
in try.sh's own prefix) and checks what it prints: each step's changes before its
listing, the files, value and record the install made and the uninstall took, the
exit codes, and a trace whose lines carry their times and end with the exit code.
Then tries a package that setup does not load: try.sh says so and why, ends with 1,
and blames nothing else."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def try_folder(root, build, folder, *options):
    env = dict(os.environ, SETUP_BUILD_DIR=str(build))
    return subprocess.run(["bash", str(root / "scripts" / "try.sh"), *options, str(folder)], capture_output=True,
                          text=True, env=env, stdin=subprocess.DEVNULL, timeout=900)


def check_unloadable(root, build, package):
    """What try.sh says of a package that setup does not load: the package's document
    as the one language of a multilingual package, without the Resources that such a
    document needs (built without the builder's check, which may refuse it)."""
    wrong = []
    with tempfile.TemporaryDirectory() as temp:
        folder = pathlib.Path(temp) / "unloadable"
        shutil.copytree(package / "files", folder / "files")
        (folder / "en").mkdir()
        shutil.copy(package / "setup.xml", folder / "en" / "setup.xml")
        (folder / "multilang.xml").write_text(
            '<Languages Default="en"><Language Value="en" LangID="9" Caption="English"/></Languages>\n',
            encoding="utf-8")
        run = try_folder(root, build, folder, "--no-check")
    out = run.stdout
    if run.returncode != 1:
        wrong.append(f"unloadable package: try.sh ended with {run.returncode}, not 1: {run.stderr}")
    said = out.partition("setup did not load the package, so the install did nothing.")[2]
    if not said:
        wrong.append("unloadable package: try.sh does not say that setup did not load it")
    elif "    Language 'en': \"\\en\\setup.xml\" has no Resources element\n" not in said:
        wrong.append("unloadable package: no trace line says why")
    for blame in ("RegUninstaller", "No uninstall record", "== After the install"):
        if blame in out:
            wrong.append(f"unloadable package: try.sh printed {blame!r}")
    if wrong:
        wrong.append(out + run.stderr)
    return wrong


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    package = pathlib.Path(__file__).resolve().parent / "trypackage"
    run = try_folder(root, build, package)
    out = run.stdout
    wrong = []
    if run.returncode != 0:
        wrong.append(f"try.sh ended with {run.returncode}: {run.stderr}")
    install, _, uninstall = out.partition("== After the uninstall")
    target = r"C:\Program Files (x86)\Acme Notes"
    record = r"Uninstall\{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}\DisplayName    REG_SZ    Acme Notes"
    expected = [
        (install, "== After the install\nChanged since the step before:\n"),
        (install, f"  + file    {target}\\notes.txt  (12 bytes, written "),
        (install, f"  + folder  {target}\\\n"),
        (install, r"  + value   HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Acme\Notes\InstallDir    REG_SZ    " + target),
        (install, "  + value   HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\" + record),
        (uninstall, "\nChanged since the step before:\n"),
        (uninstall, f"  - file    {target}\\notes.txt  (12 bytes, written "),
        (uninstall, "  - value   HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\" + record),
    ]
    for part, text in expected:
        if text not in part:
            wrong.append(f"missing: {text!r}")
    # The changes come before the full listing of the step.
    if install.find("Changed since the step before:") > install.find(target + "\n"):
        wrong.append("the install's listing comes before its changes")
    if out.count("    exit code: 0, trace: ") != 2:
        wrong.append("not two steps that ended with 0")
    for step in ("install", "uninstall"):
        log = build / "try" / f"try-{step}.log"
        lines = log.read_text(errors="replace").splitlines() if log.exists() else []
        if not lines or lines[-1] != "exit code 0":
            wrong.append(f"{log}: does not end with the exit code")
        elif not all(re.match(r"^ *\d+ Setup: ", line) for line in lines[:-1]):
            wrong.append(f"{log}: a line without its time")
    if wrong:
        wrong.append(out)
    wrong += check_unloadable(root, build, package)
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
