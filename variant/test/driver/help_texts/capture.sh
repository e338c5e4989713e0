#!/bin/sh
# The texts of option handling, kept to show that they do not change: for the
# driver and for each stage, what `driver` prints for its help, for an unknown
# option and for a missing output.
#   capture.sh DRIVER DIR STAGE...  writes DIR/driver.txt and DIR/STAGE.txt
#                                    (only when a text changes on purpose)
#   capture.sh DRIVER DIR            compares every text in DIR with a fresh run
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

if [ $# -gt 0 ]; then
    capture driver "$dir/driver.txt"
    for stage in "$@"; do capture "$stage" "$dir/$stage.txt"; done
    exit 0
fi

failed=0
for expected in "$dir"/*.txt; do
    name=$(basename "$expected" .txt)
    capture "$name" "$work/now.txt"
    if ! diff -u "$expected" "$work/now.txt"; then
        echo "option texts of $name changed" >&2
        failed=1
    fi
done
exit $failed
