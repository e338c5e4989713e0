# Timing helpers of the whole-run benchmark scripts, sourced by them; they
# need $tmp, a scratch directory.

# Prints "wall user+sys" seconds of the best of three runs (by wall time); a
# failing run prints its errors and stops the script.
measure() {
    best=""
    for i in 1 2 3; do
        /usr/bin/time -f "%e %U %S" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" || {
            cat "$tmp/err" >&2
            echo "$(basename "$0"): $* failed" >&2
            exit 1
        }
        read -r e u s <"$tmp/t"
        line=$(awk -v e="$e" -v u="$u" -v s="$s" 'BEGIN { printf "%.2f %.2f", e, u + s }')
        best=$(printf '%s\n%s\n' "$best" "$line" | awk 'NF { if (b == "" || $1 < w) { w = $1; b = $0 } } END { print b }')
    done
    echo "$best"
}

# Prints "wall user+sys peak_MiB" of the best of three runs (by wall time).
measurePeak() {
    best=""
    for i in 1 2 3; do
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>&1
        read -r e u s m <"$tmp/t"
        line=$(awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }')
        best=$(printf '%s\n%s\n' "$best" "$line" | awk 'NF { if (b == "" || $1 < w) { w = $1; b = $0 } } END { print b }')
    done
    echo "$best"
}

# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# n / seconds, rounded to a whole number.
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

# Runs a command once, keeping its standard error in $tmp/err for the stage
# timers; prints "wall user+sys peak_MiB". A failing run prints its errors
# and stops the script.
measureOnce() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" || {
        cat "$tmp/err" >&2
        echo "$(basename "$0"): $* failed" >&2
        exit 1
    }
    read -r e u s m <"$tmp/t"
    awk -v e="$e" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.2f %.2f %.0f", e, u + s, m / 1024 }'
}

# The real seconds of a named timer in the last measureOnce run's report.
stageTimer() { awk -v name="$1" '$1 == name ":" { print $8 }' "$tmp/err"; }
