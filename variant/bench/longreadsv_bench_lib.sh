# Shared by the LongReadSV benchmark scripts (sourced after $0's folder is
# known as $here and $work is set): the kit scripts' folder and measure.
kits="$here/../test/algo/sv/longread"
mkdir -p "$work"
# seconds and peak RSS (KiB) of a command, its standard error kept in $work/err
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err"
    cat "$work/time"
}
