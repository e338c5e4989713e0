#!/bin/sh
# The texts of option handling, kept to show that they do not change: for the
# driver and for each stage, what `driver` prints for its help, for an unknown
# option and for a missing output.
#   capture.sh DRIVER DIR STAGE...  writes DIR/driver.txt and DIR/STAGE.txt
#                                    (only when a text changes on purpose)
#   capture.sh DRIVER DIR --all      writes the texts of every registered stage
#   capture.sh DRIVER DIR            compares every text in DIR with a fresh run;
#                                    a registered stage without a text fails
set -eu
driver=$(realpath "$1")
dir=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One command: the line "$ driver ARGS", standard output then error with the
# driver's path shown as "driver", then the exit status.
run() {
    printf '$ driver'
    for a in "$@"; do printf ' %s' "$a"; done
    printf '\n'
    status=0
    "$driver" "$@" >out 2>err || status=$?
    cat out err | sed "s|$driver|driver|g"
    printf 'exit %d\n' "$status"
}

capture() {   # capture NAME OUTFILE
    if [ "$1" = driver ]; then
        { run; run --help; run --no_such_option; } >"$2"
    else
        { run --help algo "$1"; run --algo "$1" --no_such_option x.out; run --algo "$1"; } >"$2"
    fi
}

# Every registered stage, the hidden ones too: a stage's help text is pinned
# even when the algo list does not show it.
registered() {
    { "$driver" --help algo; "$driver" --help _hidden_algos; } 2>&1 | sed -n 's/^  \([A-Za-z0-9_]*\)$/\1/p' | sort -u
}

if [ "${1:-}" = --all ]; then
    set -- $(registered)
    [ $# -gt 0 ] || { echo "the driver lists no stage" >&2; exit 1; }
fi
if [ $# -gt 0 ]; then
    capture driver "$dir/driver.txt"
    for stage in "$@"; do capture "$stage" "$dir/$stage.txt"; done
    exit 0
fi

failed=0
registered >"$work/stages"
for stage in $(cat "$work/stages"); do
    if [ ! -f "$dir/$stage.txt" ]; then
        echo "stage $stage has no pinned option texts: run capture.sh DRIVER DIR $stage" >&2
        failed=1
    fi
done
for expected in "$dir"/*.txt; do
    name=$(basename "$expected" .txt)
    if [ "$name" != driver ] && ! grep -qx "$name" "$work/stages"; then
        echo "option texts of $name are pinned, but the driver registers no such stage" >&2
        failed=1
        continue
    fi
    capture "$name" "$work/now.txt"
    if ! diff -u "$expected" "$work/now.txt"; then
        echo "option texts of $name changed" >&2
        failed=1
    fi
done
exit $failed
