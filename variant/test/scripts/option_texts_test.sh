#!/usr/bin/env bash
# The pinned option texts fail when a registered stage has none: a pin
# removed, a stage that only the hidden algo list shows, and a pin of a stage
# the driver no longer registers. Pins made from DRIVER by capture.sh --all.
# Usage: option_texts_test.sh CAPTURE DRIVER
set -u
capture="$1" driver=$(realpath "$2")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
pins="$tmp/pins"
mkdir "$pins"
"$capture" "$driver" "$pins" --all || { echo "capture.sh --all failed"; exit 1; }
for stage in AlignmentStat TNsv; do   # one listed stage, one hidden one
    [ -f "$pins/$stage.txt" ] || { echo "capture.sh --all pinned no texts for $stage"; exit 1; }
done
"$capture" "$driver" "$pins" 2>"$tmp/err" || { echo "fresh pins do not match:"; cat "$tmp/err"; exit 1; }

# expect_failure WHAT TEXT DRIVER: the comparison fails and says TEXT.
expect_failure() {
    if "$capture" "$3" "$pins" >/dev/null 2>"$tmp/err"; then echo "$1 passed"; exit 1; fi
    grep -qF "$2" "$tmp/err" || { echo "$1: the report does not say \"$2\":"; cat "$tmp/err"; exit 1; }
}

mv "$pins/TNsv.txt" "$tmp/TNsv.txt"
expect_failure "a hidden stage without its pin" "stage TNsv has no pinned option texts" "$driver"
mv "$tmp/TNsv.txt" "$pins/TNsv.txt"

# A driver whose hidden list shows one more stage, as a newly registered one.
cat >"$tmp/driver" <<WRAP
#!/usr/bin/env bash
if [ "\$*" = "--help _hidden_algos" ]; then "$driver" "\$@"; echo "  NewlyRegistered" >&2; exit 0; fi
exec -a "\$0" "$driver" "\$@"
WRAP
chmod +x "$tmp/driver"
expect_failure "a newly registered stage without a pin" "stage NewlyRegistered has no pinned option texts" "$tmp/driver"

cp "$pins/TNsv.txt" "$pins/NoSuchStage.txt"
expect_failure "a pin of an unregistered stage" "option texts of NoSuchStage are pinned, but the driver registers no such stage" "$driver"
echo ok
