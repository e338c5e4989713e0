// Picard's library-size estimate for each line "readPairs uniqueReadPairs" of
// the file named first: one line each on standard output, the estimate or
// "null". Run as a source file with picard.jar on the class path.
import java.io.BufferedReader;
import java.io.FileReader;

public class PicardLibrarySize {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new FileReader(args[0]));
        StringBuilder out = new StringBuilder();
        for (String line = in.readLine(); line != null; line = in.readLine()) {
            String[] f = line.trim().split(" ");
            Long v = picard.sam.DuplicationMetrics.estimateLibrarySize(Long.parseLong(f[0]), Long.parseLong(f[1]));
            out.append(v == null ? "null" : v.toString()).append('\n');
        }
        System.out.print(out);
    }
}
