// Packs files with the -lh1- encoder of the jlha library: arguments are pairs of an input file
// and the file that receives its packed stream (no archive header). One run serves many files,
// since the Java start-up is the slow part.
import java.io.*;
import java.util.Properties;
import jp.gr.java_conf.dangan.util.lha.CompressMethod;
public class JlhaEncode {
  public static void main(String[] a) throws Exception {
    for (int i = 0; i + 1 < a.length; i += 2) {
      try (InputStream in = new BufferedInputStream(new FileInputStream(a[i]));
           OutputStream out = CompressMethod.connectEncoder(
               new BufferedOutputStream(new FileOutputStream(a[i + 1])), CompressMethod.LH1, new Properties())) {
        in.transferTo(out);
      }
    }
  }
}
