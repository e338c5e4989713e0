#!/bin/sh
# Smith-Waterman cell updates per CPU second with traceback (GCUPS) on
# 300x300 and 600x700 cells, the haplotype scoring and soft clips: our vector
# engines per SIMD level (bench_sw_bench) beside the GKL kernel (Debian's
# libgkl-jni, through a small Java harness) when it is installed; otherwise
# ours alone. Usage: sw_vs_gkl.sh BUILD_DIR. Not a test: prints numbers.
set -eu
build=${1:?usage: $0 BUILD_DIR}
bench="$build/variant/bench/bench_sw_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "sw_vs_gkl.sh: $* failed" >&2; exit 1; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "load before: $(load)"
"$bench" --benchmark_filter='BM_CellUpdates/[34]/' --benchmark_format=csv --benchmark_min_time=1 \
    2>"$tmp/bench.err" >"$tmp/ours.csv" || { cat "$tmp/bench.err" >&2; fail "$bench"; }
# Rows: "BM_CellUpdates/kind/level/m/n", ..., a GCUPS column named in the header.
ours() {
    awk -F, -v k="$1" -v l="$2" -v s="$3" '
        NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"GCUPS\"" || $i == "GCUPS") c = i; next }
        $1 == "\"BM_CellUpdates/" k "/" l "/" s "\"" { printf "%.3f", $c }' "$tmp/ours.csv"
}

gkl=""
cp=/usr/share/java/gkl.jar:/usr/share/java/gatk-native-bindings.jar:/usr/share/java/commons-logging.jar
if [ -f /usr/lib/jni/libgkl_smithwaterman.so ] && [ -f /usr/share/java/gkl.jar ] && command -v javac >/dev/null; then
    cat >"$tmp/GklSw.java" <<'EOF'
import com.intel.gkl.smithwaterman.IntelSmithWaterman;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.Random;
import org.broadinstitute.gatk.nativebindings.smithwaterman.SWOverhangStrategy;
import org.broadinstitute.gatk.nativebindings.smithwaterman.SWParameters;

// Cell updates per CPU second of the peer kernel on the shapes of
// BM_CellUpdates: a random reference and a variant of it as the alternate.
public class GklSw {
    static String randomSeq(Random r, int n) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; ++i) b.append("ACGT".charAt(r.nextInt(4)));
        return b.toString();
    }

    static String variant(Random r, String s, int edits) {
        StringBuilder b = new StringBuilder(s);
        for (int e = 0; e < edits; ++e) {
            int pos = r.nextInt(b.length());
            switch (r.nextInt(3)) {
            case 0: b.setCharAt(pos, "ACGT".charAt(r.nextInt(4))); break;
            case 1: b.insert(pos, randomSeq(r, 1 + r.nextInt(5))); break;
            default: b.delete(pos, Math.min(b.length(), pos + 1 + r.nextInt(5))); break;
            }
        }
        return b.toString();
    }

    public static void main(String[] args) {
        IntelSmithWaterman sw = new IntelSmithWaterman();
        if (!sw.load(null)) {
            System.err.println("the GKL Smith-Waterman library did not load");
            System.exit(2);
        }
        ThreadMXBean cpu = ManagementFactory.getThreadMXBean();
        SWParameters p = new SWParameters(200, -150, -260, -11);
        int[][] shapes = {{300, 300}, {600, 700}};  // alternate, reference
        for (int[] shape : shapes) {
            int m = shape[0], n = shape[1];
            Random r = new Random(7);
            String ref = randomSeq(r, n);
            StringBuilder alt = new StringBuilder(variant(r, ref.substring(0, Math.min(n, m)), 8));
            alt.setLength(Math.min(alt.length(), m));
            while (alt.length() < m) alt.append('A');
            byte[] rb = ref.getBytes(), ab = alt.toString().getBytes();
            long warm = System.nanoTime();
            while (System.nanoTime() - warm < 1_000_000_000L) sw.align(rb, ab, p, SWOverhangStrategy.SOFTCLIP);
            long iters = 0, start = cpu.getCurrentThreadCpuTime(), end = start;
            while (end - start < 3_000_000_000L) {
                for (int k = 0; k < 100; ++k) sw.align(rb, ab, p, SWOverhangStrategy.SOFTCLIP);
                iters += 100;
                end = cpu.getCurrentThreadCpuTime();
            }
            System.out.printf("%d/%d %.3f%n", m, n, iters * (double) n * m / ((end - start) / 1e9) / 1e9);
        }
    }
}
EOF
    javac -cp "$cp" -d "$tmp" "$tmp/GklSw.java" || fail "javac"
    java -cp "$cp:$tmp" -Djava.library.path=/usr/lib/jni GklSw >"$tmp/gkl.txt" 2>"$tmp/gkl.err" ||
        { cat "$tmp/gkl.err" >&2; fail "the GKL harness"; }
    gkl=$(grep -o 'Using CPU-supported [^ ]* instructions' "$tmp/gkl.err" | head -1 | awk '{ print $3 }')
else
    echo "libgkl-jni (or gkl.jar, javac) not installed: ours alone"
fi
echo "load after: $(load)"

for shape in 300/300 600/700; do
    for kind in 3 4; do
        name=$([ "$kind" = 3 ] && echo neon-ra || echo neon-ar)
        line="$shape $name:"
        for level in 1 2 3; do
            v=$(ours "$kind" "$level" "$shape")
            [ -n "$v" ] && line="$line $(echo "sse4.1 avx2 avx512" | cut -d' ' -f"$level") $v"
        done
        echo "$line GCUPS"
    done
    if [ -n "$gkl" ]; then
        g=$(awk -v s="$shape" '$1 == s { print $2 }' "$tmp/gkl.txt")
        best=$(for l in 1 2 3; do ours 4 "$l" "$shape"; echo; done | sort -g | tail -1)
        echo "$shape GKL ($gkl): $g GCUPS; neon-ar at its best level / GKL: $(awk -v a="$best" -v b="$g" 'BEGIN { printf "%.2f", a / b }')"
    fi
done
