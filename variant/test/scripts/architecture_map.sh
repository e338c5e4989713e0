#!/bin/sh
# Fails when docs/architecture.md no longer matches the source tree: a path
# it names in backticks (a folder or a file without its extension) that does
# not exist, an area row ("| `area` |") or readdata item ("  - `layer`:")
# without its folder, or a folder under algo or readdata that it never names.
# Usage: architecture_map.sh DOC SRC
#        architecture_map.sh --planted DOC SRC (the check must catch a folder
#        added and one removed, in a copy of SRC's folders)
set -eu
if [ "$1" = --planted ]; then
    doc=$2 src=$3 self=$(readlink -f "$0")
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    # The copy sits where the tree does, beside links to the rest of the checkout.
    real=$(cd "$src/../.." && pwd) src=$(cd "$src" && pwd) copy=$tmp/variant/src
    mkdir -p "$copy"
    for e in "$real"/* "$real"/variant/*; do
        [ "$e" = "$real/variant" ] || [ "$e" = "$src" ] || ln -s "$e" "$tmp/${e#"$real"/}"
    done
    # Folders and empty files: names are all the check reads.
    cp -R --attributes-only "$src/." "$copy"
    sh "$self" "$doc" "$copy" >/dev/null || { echo "the copy of the tree should pass" >&2; exit 1; }
    mkdir "$copy/algo/newarea"
    if sh "$self" "$doc" "$copy" >/dev/null 2>&1; then echo "a new area went unnoticed" >&2; exit 1; fi
    rmdir "$copy/algo/newarea"
    mv "$copy/readdata/streams" "$tmp/streams"
    if sh "$self" "$doc" "$copy" >/dev/null 2>&1; then echo "a removed folder went unnoticed" >&2; exit 1; fi
    echo "both planted changes caught"
    exit 0
fi
doc=$1 src=$(cd "$2" && pwd)
root=$(dirname "$src")
root=$(dirname "$root")
bad=0
complain() { echo "$1" >&2; bad=1; }
exists() {
    for base in "$root" "$src" "$src/algo" "$src/readdata"; do
        [ -d "$base/$1" ] || [ -e "$base/$1.h" ] || [ -e "$base/$1" ] && return 0
    done
    return 1
}
names=$(grep -o '`[A-Za-z0-9_./-]*`' "$doc" | tr -d '`' | sort -u)
for p in $(echo "$names" | grep /); do
    exists "$p" || complain "$doc names $p, which is not in the tree"
done
for a in $(sed -n 's/^| `\([a-z0-9_]*\)` |.*/\1/p' "$doc"); do
    [ -d "$src/algo/$a" ] || complain "$doc has a row for area $a, which is not under algo"
done
for l in $(sed -n 's/^  - `\([a-z0-9_]*\)`:.*/\1/p' "$doc"); do
    [ -d "$src/readdata/$l" ] || complain "$doc lists readdata layer $l, which is not under readdata"
done
for top in algo readdata; do
    for d in $(cd "$src/$top" && find . -mindepth 1 -type d | sed 's|^\./||'); do
        echo "$names" | grep -qx "$d" || complain "$doc does not name $top/$d"
    done
done
for d in $(cd "$src" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||'); do
    echo "$names" | grep -qx "variant/src/$d" || complain "$doc does not name variant/src/$d"
done
exit $bad
