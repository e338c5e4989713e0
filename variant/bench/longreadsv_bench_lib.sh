# Shared by the LongReadSV benchmark scripts (sourced after $0's folder is
# known as $here and $work is set): the kit scripts' folder and measure.
kits="$here/../test/algo/sv/longread"
mkdir -p "$work"
# seconds, peak RSS (KiB) and CPU seconds (user and system) of a command,
# its standard error kept in $work/err
measure() {
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err"
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}
