#!/bin/sh
# Keeps README.md true. Its table of stages must have a row for every stage
# the driver lists (the others marked hidden and known by name); every command
# of its code blocks must be one that scripts/demo runs (same options, same
# file names); and the blocks of the chosen demo folders run on the demo's
# data and must succeed.
# Every fenced block follows a "<!-- demo: FOLDER -->" line naming the demo
# section folder it runs in (scripts/demo with DEMO_KEEP=DATA made them);
# each block runs there with "driver" on the PATH and "scripts" at hand.
# Usage: readme_blocks.sh README DEMO DRIVER DATA [FOLDER,...] (default:
# every folder the README names; FOLDER#N is the folder's Nth block alone;
# the blocks not chosen are only compared).
set -eu
readme=$1 demo=$2 driver=$(readlink -f "$3") data=$(cd "$4" && pwd) only=${5:-}
repo=$(cd "$(dirname "$readme")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Blocks into tmp/N.sh with tmp/N.dir holding the folder and the block's
# ordinal in it; an unmarked block fails.
awk -v out="$tmp" '
    /^<!-- demo: [a-z]+ -->$/ { dir = $3; next }
    /^```sh$/ { if (dir == "") { print "README block at line " NR " has no demo folder" > "/dev/stderr"; bad = 1 }
                n++; file = out "/" n ".sh"; print dir, ++nth[dir] > (out "/" n ".dir"); inside = 1; next }
    /^```$/ && inside { inside = 0; dir = ""; close(file); next }
    inside { print > file }
    END { if (bad) exit 1; print n + 0 > (out "/count") }' "$readme"

# One command a line, continuations joined and blanks squeezed.
joined() { awk '{ line = line $0 } /\\$/ { sub(/\\$/, "", line); next } { gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); print line; line = "" }' "$@"; }
# The demo's commands as README writes them: the driver's thread count is
# 8 there, and the training script is reached through the checkout.
joined "$demo" | awk -v train='"$here/train-longreadsv-model"' '{
    if (i = index($0, "driver -t \"$T\"")) c = substr($0, i)
    else if (i = index($0, train)) c = "scripts/train-longreadsv-model" substr($0, i + length(train))
    else next
    gsub(/"\$T"/, "8", c); print c }' |
    sort -u >"$tmp/demo.txt"
cat "$tmp"/[0-9]*.sh | joined | sort -u >"$tmp/readme.txt"
if comm -23 "$tmp/readme.txt" "$tmp/demo.txt" | grep .; then
    echo "these README commands are not run by $demo as written" >&2
    exit 1
fi

# The table of stages: a row for every stage the driver lists, and the rows
# it does not list marked hidden (H) and known to the driver by name.
"$driver" --help algo 2>&1 | sed -n 's/^  \([A-Za-z0-9]*\)$/\1/p' | sort >"$tmp/listed.txt"
sed -n 's/^| \([A-Za-z0-9]*\) |.*/\1/p' "$readme" | grep -vx stage | sort >"$tmp/shown.txt" || true
sed -n 's/^| \([A-Za-z0-9]*\) (H) |.*/\1/p' "$readme" | sort >"$tmp/hidden.txt"
comm -23 "$tmp/listed.txt" "$tmp/shown.txt" | sed 's/^/README has no row for stage /' >"$tmp/table.txt"
comm -12 "$tmp/listed.txt" "$tmp/hidden.txt" | sed 's/$/ is listed by the driver but marked hidden/' >>"$tmp/table.txt"
for name in $(cat "$tmp/hidden.txt"); do
    (cd "$tmp" && "$driver" --algo "$name" 2>&1 | grep -q "Unknown algo") && echo "README names $name, which the driver does not know" >>"$tmp/table.txt"
done
if [ -s "$tmp/table.txt" ]; then
    cat "$tmp/table.txt" >&2
    exit 1
fi

mkdir -p "$tmp/bin"
ln -s "$driver" "$tmp/bin/driver"
[ -e "$(dirname "$driver")/model_key.pem" ] && ln -s "$(dirname "$driver")/model_key.pem" "$tmp/bin/model_key.pem"
ran=0 i=1
while [ "$i" -le "$(cat "$tmp/count")" ]; do
    read -r dir nth <"$tmp/$i.dir"
    if [ -z "$only" ] || echo ",$only," | grep -q -e ",$dir," -e ",$dir#$nth,"; then
        [ -d "$data/$dir" ] || { echo "no demo data for block $i in $data/$dir" >&2; exit 1; }
        ln -sfn "$repo/scripts" "$data/$dir/scripts"
        if ! (cd "$data/$dir" && PATH=$tmp/bin:$PATH OMP_WAIT_POLICY=PASSIVE sh -e "$tmp/$i.sh" >"$tmp/$i.log" 2>&1); then
            echo "README block $i (folder $dir) failed:" >&2
            cat "$tmp/$i.sh" "$tmp/$i.log" >&2
            exit 1
        fi
        ran=$((ran + 1))
    fi
    i=$((i + 1))
done
[ "$ran" -gt 0 ] || { echo "no README block ran" >&2; exit 1; }
echo "README: every stage in its table, every command one the demo runs; $ran of $(cat "$tmp/count") blocks ran on the demo data"
