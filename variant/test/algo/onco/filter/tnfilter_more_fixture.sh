#!/bin/sh
# The learning filters' call set (tnfilter_more_calls.py) over the TNfilter
# fixture's ref.fa. Made once behind a lock with a completion stamp.
# Usage: tnfilter_more_fixture.sh DIR TNFILTER_FIXTURE_DIR
set -eu
dir=$1
fixture=$2
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/../../../support/tnfilter_fixture.sh" "$fixture"
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
stamp="$(cat "$here/tnfilter_more_fixture.sh" "$here/tnfilter_more_calls.py" | cksum)"
[ "$(cat "$dir/complete" 2>/dev/null)" = "$stamp" ] && exit 0
rm -rf "${dir:?}"/*
/usr/bin/python3 "$here/tnfilter_more_calls.py" "$dir" "$fixture"
echo "$stamp" >"$dir/complete"
