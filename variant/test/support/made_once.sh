# Sourced by scripts that make test data a ctest setup test shares with the
# tests needing it. made_once DIR STAMP is true when DIR already holds what a
# run with the same STAMP made (a rerun of ctest in the same build reuses it);
# otherwise it empties DIR, makes it the current folder and is false, and the
# caller makes the data there and ends with made DIR STAMP. STAMP names how
# the data were made (settings, seeds); the calling script's own text is part
# of it, so an edited script makes its data again. Data made by the driver
# must not be kept this way: the driver changes between builds.
made_once() {
    _mo_stamp="$2 $(cksum <"$0")"
    if [ -f "$1/.made" ] && [ "$(cat "$1/.made")" = "$_mo_stamp" ]; then
        return 0
    fi
    rm -rf "$1"
    mkdir -p "$1"
    cd "$1"
    return 1
}

made() {
    printf '%s' "$2 $(cksum <"$0")" >"$1/.made.tmp"
    mv "$1/.made.tmp" "$1/.made"
}
