#!/usr/bin/env bash
# Tries a package with setup.exe under Wine, quietly, in a prefix of its own
# (build/wine/try), with setup's trace switched on.
#   try.sh                 the sample product (sample/): sample/stage.py lays it out
#                          (pictures drawn, the editor program added) and cfsbuild
#                          builds its two packages into build/sample/dist, beside a
#                          copy of setup.exe, the licence texts and the splash picture:
#                            setup.cfs        Sample Document Editor 1.0 (English and German)
#                            update-1.1.qsu   the update package to 1.1
#                          Steps: 1. install (setup.exe /i setup.cfs /qn /norestart),
#                          2. update (setup.exe /i update-1.1.qsu /qn /norestart),
#                          3. reconfiguration (the uninstaller copy with /config:
#                          manual out, spelling checker in), 4. uninstall (the
#                          record's UninstallString plus /qn /norestart), 5. restart.
#   try.sh [--no-check] FOLDER [UPDATE]
#                          a package folder of your own (what cfsbuild packs: setup.xml,
#                          or multilang.xml with a folder per language), built into
#                          build/try/dist/setup.cfs beside a copy of setup.exe, and
#                          the folder of its update package, built into update.cfs
#                          (with --no-check, without cfsbuild's check of the documents).
#                          Steps: 1. install, 2. the update (with UPDATE), 3. uninstall
#                          through the record it registered, 4. restart.
# After each step: what changed since the step before (files of drive C: but the
# temporary folders, registry values under HKLM\SOFTWARE and HKCU\Software, the
# deletions waiting for the restart), then the full listing. The restart is Wine's
# (wineboot -r), which does the deletions waiting for it; after the uninstall and
# after the restart comes what all the steps left, against the prefix before the
# install. Each step's trace goes to <out>/try-<step>.log (build/sample or
# build/try), one line each with the milliseconds since setup started. A step in
# which setup did not load its package ends the try with 1, after the trace lines
# that say why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SETUP_BUILD_DIR:-$root/build}
. "$root/scripts/wine-env.sh"

bin=$build/win32/bin
if [ ! -f "$bin/setup.exe" ] || [ ! -f "$bin/tracecap.exe" ] || [ ! -f "$bin/cfsbuild.exe" ] ||
   [ ! -f "$bin/SampleEditor.exe" ]; then
    echo "try.sh: no build in $build; run scripts/build.sh first" >&2
    exit 2
fi

check=
if [ "${1:-}" = --no-check ]; then
    check=--no-check
    shift
    [ $# -gt 0 ] || { echo "try.sh: --no-check is for a package folder" >&2; exit 2; }
fi
package= update=
if [ $# -gt 2 ]; then
    echo "usage: try.sh [--no-check] [FOLDER [UPDATE-FOLDER]]" >&2
    exit 2
fi
if [ $# -gt 0 ]; then
    for folder in "$@"; do
        if [ ! -f "$folder/setup.xml" ] && [ ! -f "$folder/multilang.xml" ]; then
            echo "try.sh: $folder holds neither setup.xml nor multilang.xml" >&2
            exit 2
        fi
    done
    package=$(cd "$1" && pwd)
    [ $# -lt 2 ] || update=$(cd "$2" && pwd)
    stage=$build/try
    rm -rf "$stage"
    dist=$stage/dist
    mkdir -p "$dist"
else
    stage=$build/sample
    /usr/bin/python3 "$root/sample/stage.py" --program "$bin/SampleEditor.exe" --out "$stage"
    dist=$stage/dist
fi
cp "$bin/setup.exe" "$dist/setup.exe"

wine_make_template "$build/wine/template"
wine_fresh_prefix "$build/wine/template" "$build/wine/try"
trap 'wine_stop_server; rm -rf "$WINEPREFIX"' EXIT

# Wine programs write through a file, never straight into a pipe: a background
# process of the prefix may hold a pipe open long after the program ended.
wine_out() {
    local out rc=0
    out=$(mktemp)
    wine "$@" </dev/null >"$out" 2>/dev/null || rc=$?
    tr -d '\r' <"$out"
    rm -f "$out"
    return $rc
}
winpath() { echo "Z:${1//\//\\}"; }
indent() { sed 's/^/    /'; }

if [ -n "$package" ]; then
    if ! wine_out "$bin/cfsbuild.exe" $check "$(winpath "$package")" "$(winpath "$dist/setup.cfs")"; then
        echo "try.sh: cfsbuild refused $package" >&2
        exit 1
    fi
    if [ -n "$update" ] &&
        ! wine_out "$bin/cfsbuild.exe" $check "$(winpath "$update")" "$(winpath "$dist/update.cfs")"; then
        echo "try.sh: cfsbuild refused $update" >&2
        exit 1
    fi
    # The document that names the product: setup.xml, or the first language's.
    xml=$package/setup.xml
    [ -f "$xml" ] || xml=$(find "$package" -mindepth 2 -maxdepth 2 -iname setup.xml | sort | head -n 1)
else
    # Only the manual is stored packed: setup reads packed and plain streams alike.
    wine_out "$bin/cfsbuild.exe" --pack-only 'files\app\manual.txt' \
        "$(winpath "$stage/package")" "$(winpath "$dist/setup.cfs")" >/dev/null
    wine_out "$bin/cfsbuild.exe" "$(winpath "$stage/update")" "$(winpath "$dist/update-1.1.qsu")" >/dev/null
    # What the sample's document names (sample/package/en/setup.xml).
    xml=$root/sample/package/en/setup.xml
fi
attribute() { sed -n "s/.*[[:space:]]$1=\"\\([^\"]*\\)\".*/\\1/p" "$xml" | head -n 1; }
product=$(attribute ProductID)
alias=$(attribute UpdateAlias)
ext=$(attribute UpdateExt)
uninstall_key="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
machine_key='HKLM\SOFTWARE\Quorvant\Sample Document Editor'
# The vendor's keys: the product's own below them, and setup's trace switch.
vendor_keys='HKLM\SOFTWARE\Quorvant HKCU\Software\Quorvant'

# setup is a 32-bit program: its switch lives in the 32-bit registry view.
wine_out reg add 'HKLM\Software\Quorvant\Setup' /v LogLevel /t REG_DWORD /d 1 /f /reg:32 >/dev/null

# A registry value's data from "reg query" output ("    NAME    REG_SZ    DATA").
reg_value() {
    wine_out reg query "$1" /v "$2" /reg:32 2>/dev/null | sed -n "s/^ *$2 \{4\}REG_[A-Z_]* \{4\}//p" | head -n 1 || true
}
# The Unix path of a Windows path of the prefix.
unix_path() { wine_out winepath -u "$1" 2>/dev/null | head -n 1 || true; }
reg_show() {
    echo "$1"
    wine_out reg query "$1" /s /reg:32 | sed '/^$/d; /^reg:/d; s/^HKEY_[A-Z_]*\\//' | indent || echo "    (no key)"
}
list_files() {
    echo "$1"
    local folder
    folder=$(unix_path "$1")
    if [ -n "$folder" ] && [ -d "$folder" ]; then
        (cd "$folder" && find . -mindepth 1 \( -type d -printf '%10s  %P\\\n' -o -printf '%10s  %P\n' \) |
            sed 's/^ *[0-9]*  \(.*\\\)$/    folder  \1/' | sort -k2) | indent
    else
        echo "    (no folder)"
    fi
}

# The trace lines of a step without their times.
trace_lines() { sed 's/^ *[0-9]* Setup: //' "$stage/try-$1.log"; }

# did_not_load STEP: when setup did not load the package in that step, says so
# with the trace's lines (a failed load writes few), and succeeds.
did_not_load() {
    trace_lines "$1" | grep -q -x -e 'Install package load status: failed' \
        -e 'Failed to load setup cfs. File is missing or corrupted.' || return 1
    echo "setup did not load the package, so the $1 did nothing. The trace ($stage/try-$1.log):"
    trace_lines "$1" | grep -v -e ' >$' -e '^exit code ' | tail -n 20 | indent
    return 0
}

# run STEP PROGRAM ARGUMENTS...: one setup run through tracecap, its trace into a
# file; its exit code stays in $code. A run that did not load its package ends the
# try.
code=0
run() {
    local step=$1 log=$stage/try-$1.log
    shift
    echo "\$ $(basename "$1") ${*:2}"
    set +e
    wine_out "$bin/tracecap.exe" "$@" >"$log"
    code=$?
    set -e
    echo "    exit code: $code, trace: $log ($(wc -l <"$log") lines)"
    echo
    if did_not_load "$step"; then
        exit 1
    fi
}

# why_no_record: what the install's trace and exit code say, when it left no
# uninstall record.
why_no_record() {
    local failure
    failure=$(trace_lines install | grep -m 1 -e '^Installation failed' -e '^Installation stopped' || true)
    if [ -n "$failure" ]; then
        echo "No uninstall record for $product: the install did not finish ($failure; the lines before it in $stage/try-install.log say where)."
    elif [ "$code" -ne 0 ]; then
        echo "No uninstall record for $product: the install ended with exit code $code (1: stopped, 2: refused; $stage/try-install.log says why)."
    elif grep -q -r --include=setup.xml '<RegUninstaller' "$package"; then
        echo "No uninstall record for $product, though the package has RegUninstaller: see $stage/try-install.log."
    else
        echo "No uninstall record for $product: the package registers no uninstaller (RegUninstaller)."
    fi
}

# snapshot FILE: one line per file of drive C: (but the temporary folders), per
# registry value or empty key under HKLM\SOFTWARE (both views) and HKCU\Software,
# and per deletion waiting for the restart; sorted, so that two can be compared.
snapshot() {
    local drive
    drive=$(unix_path 'C:\')
    {
        (cd "$drive" && find . -mindepth 1 -iregex '.*/temp\(/.*\)?' -prune -o \
            \( -type d -printf 'folder  C:\\%P\\\n' -o -printf 'file    C:\\%P  (%s bytes, written %TY-%Tm-%Td %TT)\n' \) |
            sed 's|/|\\|g; s|\(\.[0-9]\{3\}\)[0-9]*)$|\1)|')
        # In English whatever the caller's locale, so that listings compare.
        for key in 'HKLM\SOFTWARE' 'HKCU\Software'; do
            LC_ALL=C wine_out reg query "$key" /s /reg:64 2>/dev/null | awk '
                /^HKEY_/ { if (key != "" && !values) print "key     " key; key = $0; values = 0; next }
                /^    / { sub(/^    /, ""); print "value   " key "\\" $0; values = 1 }
                END { if (key != "" && !values) print "key     " key }' || true
        done
        wine_out reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null |
            sed -n 's/.*REG_MULTI_SZ *//p' | sed 's/\\0\\0/\n/g; s/\\0/\n/g' | sed '/^$/d; s/^\\??\\//; s/^/pending /' || true
    } | LC_ALL=C sort >"$1"
}
snapshots=$(mktemp -d)
trap 'wine_stop_server; rm -rf "$WINEPREFIX" "$snapshots"' EXIT
step_count=0
snapshot "$snapshots/0"

# show_changes: what the step changed since the snapshot before it ("+" new or
# changed, "-" gone or changed).
show_changes() {
    local before=$snapshots/$step_count
    step_count=$((step_count + 1))
    snapshot "$snapshots/$step_count"
    local changes
    changes=$(diff "$before" "$snapshots/$step_count" | sed -n 's/^< /  - /p; s/^> /  + /p' || true)
    echo "Changed since the step before:"
    echo "${changes:-  (nothing)}"
}

# The folders and the shortcut, as the first install left them (the record may be
# gone after the uninstall, so they are read once).
target= data= shortcut= program_data=
show_state() {
    echo "== After the $1"
    show_changes
    if [ -n "$package" ]; then
        show_package_state
        return
    fi
    [ -n "$target" ] || target=$(reg_value "$machine_key" InstallDir)
    if [ -z "$data" ]; then
        data=$(reg_value "$uninstall_key" UninstallString)
        data=${data#\"}
        data=${data%% /X*}
        data=${data%\"}
        data=${data%\\*}
    fi
    if [ -z "$shortcut" ]; then
        shortcut="$(wine_out cmd /c echo %APPDATA% | head -n 1)\\Microsoft\\Windows\\Start Menu\\Programs\\Sample Document Editor.lnk"
    fi
    [ -n "$program_data" ] || program_data=$(wine_out cmd /c echo %ProgramData% | head -n 1)
    list_files "${target:-C:\\Program Files (x86)\\Sample Document Editor}"
    # The vendor's folders: the uninstaller's beside other products', and the data folder.
    local uninstall_folder=${data:-C:\\Program Files (x86)\\Common Files\\Quorvant\\Sample Document Editor}
    list_files "${uninstall_folder%\\*}"
    list_files "$program_data\\Quorvant"
    if [ -n "$data" ] && [ -f "$(unix_path "$data")/$product.cfg" ]; then
        echo "  components file:"
        tr -d '\r' <"$(unix_path "$data")/$product.cfg" | sed 's/></>\n</g' | grep '<item' | indent
    fi
    echo "Start menu shortcut: $([ -f "$(unix_path "$shortcut")" ] && echo present || echo absent)"
    for key in $vendor_keys; do reg_show "$key"; done
    reg_show "$uninstall_key"
    reg_show "HKCR\\$ext"
    reg_show "HKCR\\$alias"
    echo "Deletions waiting for the restart:"
    wine_out reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations |
        sed -n 's/.*REG_MULTI_SZ *//p' | sed 's/\\0\\0/\n/g; s/\\0/\n/g' | sed '/^$/d; s/^\\??\\//' | indent || true
    echo
}

# restart: Wine's restart of the prefix, which does the deletions waiting for it.
restart() {
    echo "\$ wineboot -r"
    wine_out wineboot -r >/dev/null || true
    echo
}

# left_behind STEP: what all the steps changed, against the prefix before the install.
left_behind() {
    local changes
    changes=$(diff "$snapshots/0" "$snapshots/$step_count" | sed -n 's/^< /  - /p; s/^> /  + /p' || true)
    echo "== Left behind after the $1, against before the install:"
    echo "${changes:-  (nothing)}"
    echo
}

# The full listing for a package of one's own: what its uninstall record names.
show_package_state() {
    local location uninstaller folder
    location=$(reg_value "$uninstall_key" InstallLocation)
    uninstaller=$(reg_value "$uninstall_key" UninstallString)
    folder=${uninstaller#\"}
    folder=${folder%% /X*}
    folder=${folder%\"}
    folder=${folder%\\*}
    [ -z "$location" ] || list_files "$location"
    [ -z "$uninstaller" ] || list_files "$folder"
    reg_show "$uninstall_key"
    [ -z "$ext" ] || reg_show "HKCR\\$ext"
    [ -z "$alias" ] || reg_show "HKCR\\$alias"
    echo "Deletions waiting for the restart:"
    wine_out reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations |
        sed -n 's/.*REG_MULTI_SZ *//p' | sed 's/\\0\\0/\n/g; s/\\0/\n/g' | sed '/^$/d; s/^\\??\\//' | indent || true
    echo
}

run install "$dist/setup.exe" /i "$(winpath "$dist/setup.cfs")" /qn /norestart
show_state install

if [ -n "$package" ]; then
    if [ -n "$update" ]; then
        run update "$dist/setup.exe" /i "$(winpath "$dist/update.cfs")" /qn /norestart
        show_state update
    fi
    uninstaller=$(reg_value "$uninstall_key" UninstallString)
    if [ -z "$uninstaller" ]; then
        why_no_record
        exit 0
    fi
    copy=${uninstaller#\"}
    copy=${copy%% /X*}
    copy=${copy%\"}
    arguments=${uninstaller##*\" }
    [ "$arguments" != "$uninstaller" ] || arguments=${uninstaller##* }
    run uninstall "$copy" $arguments /qn /norestart
    show_state uninstall
    left_behind uninstall
    restart
    show_state restart
    left_behind restart
    exit 0
fi

run update "$dist/setup.exe" /i "$(winpath "$dist/update-1.1.qsu")" /qn /norestart
show_state update

# Programs and Features' "Change": the uninstaller copy with a list of components.
uninstaller=$(reg_value "$uninstall_key" UninstallString)
copy=${uninstaller#\"}
copy=${copy%% /X*}
copy=${copy%\"}
list=$stage/components.xml
printf '%s\n' '<C>' \
    '  <AddComponents><item Name="SpellCheck" Value="true"/><item Name="Manual" Value="false"/></AddComponents>' \
    '  <RemoveComponents><item Name="Manual" Value="true"/><item Name="SpellCheck" Value="false"/></RemoveComponents>' \
    '</C>' >"$list"
run config "$copy" /config "$(winpath "$list")" /qn /norestart
show_state reconfiguration

# Programs and Features' "Uninstall", quietly: the command as registered plus /qn
# /norestart.
arguments=${uninstaller##*\" }
[ "$arguments" != "$uninstaller" ] || arguments=${uninstaller##* }
run uninstall "$copy" $arguments /qn /norestart
show_state uninstall
left_behind uninstall
restart
show_state restart
left_behind restart
