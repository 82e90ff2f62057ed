/* qvcat: the raw data of one method on standard input, decoded to standard
 * output, or with -e the input encoded.
 *
 *   qvcat [-e] [-s SIZE] [-f FLAGS] METHOD <in >out
 *
 * -s gives the uncompressed size, -f the Imploded flags (2: 8 KB window,
 * 4: literal tree; 6 when not given). */
#include <qvcodec.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage(void) {
  fputs("usage: qvcat [-e] [-s SIZE] [-f FLAGS] METHOD <in >out\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  static unsigned char in[4096], out[4096];
  qv_params params = QV_PARAMS_INIT;
  qv_stream stream;
  int encode = 0, finish = 0, result, i;

  for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "-e") == 0) {
      encode = 1;
    } else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      params.size = strtoull(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      params.implode_flags = (unsigned)strtoul(argv[++i], NULL, 0);
    } else {
      return usage();
    }
  }
  if (i + 1 != argc) return usage();

  result = encode ? qv_encode_init(&stream, atoi(argv[i]))
                  : qv_decode_init(&stream, atoi(argv[i]), &params);
  while (result >= 0 && result != QV_DONE) {
    if (stream.avail_in == 0 && !finish) {
      stream.next_in = in;
      stream.avail_in = fread(in, 1, sizeof in, stdin);
      finish = feof(stdin) || ferror(stdin);
    }
    stream.next_out = out;
    stream.avail_out = sizeof out;
    result = encode ? qv_encode(&stream, finish) : qv_decode(&stream, finish);
    fwrite(out, 1, sizeof out - stream.avail_out, stdout);
  }
  qv_end(&stream);
  if (result < 0 || ferror(stdin) || fflush(stdout) != 0) {
    fprintf(stderr, "qvcat: %s\n", result < 0 ? qv_strerror(result) : "read or write error");
    return 1;
  }
  return 0;
}
