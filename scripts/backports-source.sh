#!/usr/bin/env bash
# Prints the apt source line of the release's backports, built from the source
# this machine's apt configuration already uses for the release itself (its URI,
# and its key file when it names one), so that no host is written out here.
#   backports-source.sh [ROOT]   ROOT: the file system to read (default /): its
#                                etc/os-release, etc/apt/sources.list and the
#                                *.list and *.sources files of etc/apt/sources.list.d
# Exit 1, with a word on standard error, when no source of the release is found.
set -euo pipefail
root=${1:-/}
root=${root%/}

codename=$(sed -n 's/^VERSION_CODENAME=["'\'']\{0,1\}\([^"'\'']*\)["'\'']\{0,1\}$/\1/p' "$root/etc/os-release" 2>/dev/null |
    head -n 1 || true)
if [ -z "$codename" ]; then
    echo "backports-source.sh: no VERSION_CODENAME in $root/etc/os-release" >&2
    exit 1
fi

# The files in the order apt reads them.
files=()
[ -f "$root/etc/apt/sources.list" ] && files+=("$root/etc/apt/sources.list")
for file in "$root"/etc/apt/sources.list.d/*; do
    case $file in *.list | *.sources) [ -f "$file" ] && files+=("$file") ;; esac
done

# One "URI<TAB>key file" a source of the release (type deb, suite the codename).
sources() {
    local file
    for file in "${files[@]}"; do
        case $file in
        *.sources)
            # deb822 stanzas: fields, continuation lines, comments, blank lines between.
            awk -v want="$codename" '
                function finish() {
                    if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
                        n = split(suites, s, " ")
                        for (i = 1; i <= n; i++)
                            if (s[i] == want) { split(uris, u, " "); print u[1] "\t" key; break }
                    }
                    types = uris = suites = key = enabled = ""; field = ""
                }
                /^#/ { next }
                /^[ \t]*$/ { finish(); next }
                /^[ \t]/ { if (field == "signed-by") key = ""; next }
                {
                    field = tolower(substr($0, 1, index($0, ":") - 1))
                    value = substr($0, index($0, ":") + 1)
                    gsub(/^[ \t]+|[ \t]+$/, "", value); gsub(/[ \t]+/, " ", value)
                    if (field == "types") types = value
                    else if (field == "uris") uris = value
                    else if (field == "suites") suites = value
                    else if (field == "signed-by") key = value
                    else if (field == "enabled") enabled = tolower(value)
                }
                END { finish() }
            ' "$file"
            ;;
        *)
            # One-line sources: deb [options] URI SUITE COMPONENTS...
            awk -v want="$codename" '
                { sub(/#.*/, "") }
                $1 != "deb" { next }
                {
                    key = ""; i = 2
                    if ($2 ~ /^\[/) {
                        while (i <= NF) {
                            option = $i; gsub(/[\[\]]/, "", option)
                            if (option ~ /^signed-by=/) key = substr(option, 11)
                            if ($i ~ /\]$/) break
                            i++
                        }
                        i++
                    }
                    if ($(i + 1) == want) print $i "\t" key
                }
            ' "$file"
            ;;
        esac
    done
}

found=$(sources | sed -n 1p)
if [ -z "$found" ]; then
    echo "backports-source.sh: no apt source of $codename found; add $codename-backports by hand" >&2
    exit 1
fi
uri=${found%%$'\t'*}
key=${found#*$'\t'}
# A key given inline (a whole key in the stanza) is not carried over: the
# release's keyring is trusted already.
case $key in
/*) echo "deb [signed-by=$key] $uri $codename-backports main" ;;
*) echo "deb $uri $codename-backports main" ;;
esac
