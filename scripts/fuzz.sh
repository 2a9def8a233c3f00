#!/usr/bin/env bash
# The mutation campaign against the real setup.exe under Wine, on demand (not in CI):
# seeds built by cfsbuild, mutated, each run in a prefix of its own; findings and
# their one-line reproductions go to build/fuzz/ (scripts/fuzz.py does the work).
#   scripts/fuzz.sh [--runs N] [--minutes M] [--jobs J<=3] [--timeout S] [--rng-seed R]
#   scripts/fuzz.sh --replay build/fuzz/findings/<finding>...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SETUP_BUILD_DIR:-$root/build}
source "$root/scripts/wine-env.sh"

# The 64-bit cfsbuild runs without the emulator that 32-bit programs need here.
for program in win32/bin/setup.exe win64/bin/cfsbuild.exe; do
    [ -f "$build/$program" ] || { echo "fuzz: $build/$program is missing: run scripts/build.sh" >&2; exit 2; }
done
wine_make_template "$build/wine/template"
exec python3 "$root/scripts/fuzz.py" --out "${FUZZ_DIR:-$build/fuzz}" --template "$build/wine/template" \
    --setup "$build/win32/bin/setup.exe" --cfsbuild "$build/win64/bin/cfsbuild.exe" "$@"
