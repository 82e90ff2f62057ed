/* qvcodec: the six ZIP methods of qvzip and qvunzip as a C library.
 *
 * Methods: 0 Stored, 1 Shrunk, 6 Imploded, 10 Scrunched, 11 Huffed, 12 Mashed.
 * Streams are raw method data, as they sit in a ZIP entry after its local
 * header: no header or CRC of their own.
 *
 * A stream works as zlib's inflate and deflate do: set next_in/avail_in and
 * next_out/avail_out to pieces of any size, call qv_decode or qv_encode, and
 * look at the result:
 *   QV_DONE         the stream is complete (all its output has been handed out)
 *   QV_NEED_INPUT   every input byte given was taken; give more (or finish)
 *   QV_OUTPUT_FULL  avail_out reached 0 with output still to come
 *   below 0         an error; qv_strerror tells which. The stream is dead.
 * Pass finish = 1 once the input handed over holds the last byte of the
 * stream (it may be handed over in that call or in earlier ones).
 *
 * Decoding ends at the end of the input given with finish = 1, or once
 * params.size bytes have come out when the size is known, whichever is
 * first; bytes after the stream are then not decoded. Methods 1, 6 and 12
 * have no end mark, and a Mashed stream's last block may be short: its end
 * needs finish. When the size is known, a stream that ends short of it is
 * QV_ERR_DATA or QV_ERR_TRUNCATED. Damage that still decodes is not seen:
 * check the ZIP entry's CRC-32.
 *
 * Encoding methods 0, 1, 10 and 12 is streaming. Methods 6 and 11 take two
 * passes over the data: qv_encode takes the input as it comes and keeps its
 * token stream (at most a little more than the input) in memory, and all
 * output comes after the call with finish = 1. The Imploded streams written
 * use an 8 KB window and a literal tree (flags QV_IMPLODE_LARGE_WINDOW |
 * QV_IMPLODE_LITERAL_TREE, the default for decoding).
 *
 * Every stream keeps its whole state in memory of its own: streams in
 * different threads never meet. The library has no global mutable state.
 */
#ifndef QVCODEC_H
#define QVCODEC_H

#include <stddef.h>
#include <stdint.h>

#define QVCODEC_VERSION "1.0.0"
#define QVCODEC_VERSION_MAJOR 1
#define QVCODEC_VERSION_MINOR 0
#define QVCODEC_VERSION_PATCH 0
/* 0xMMmmpp: major, minor, patch */
#define QVCODEC_VERSION_NUMBER 0x010000

#if defined(QVCODEC_BUILDING) && defined(__GNUC__)
#define QVCODEC_API __attribute__((visibility("default")))
#else
#define QVCODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  QV_STORED = 0,
  QV_SHRUNK = 1,
  QV_IMPLODED = 6,
  QV_SCRUNCHED = 10,
  QV_HUFFED = 11,
  QV_MASHED = 12
};

enum {
  QV_OK = 0,
  QV_DONE = 1,
  QV_NEED_INPUT = 2,
  QV_OUTPUT_FULL = 3,
  QV_ERR_ARGUMENT = -1,  /* a null pointer, or a stream not set up */
  QV_ERR_METHOD = -2,    /* not one of the six methods */
  QV_ERR_MEMORY = -3,
  QV_ERR_DATA = -4,      /* damaged data, or a stream that ends short of its size */
  QV_ERR_TRUNCATED = -5, /* the input ended (finish given) before the stream did */
  QV_ERR_SPACE = -6,     /* a one-shot destination too small */
  QV_ERR_SEQUENCE = -7   /* a call after an error, or the wrong call for the stream */
};

/* The Imploded flags, bits 1 and 2 of a ZIP entry's general purpose flags. */
#define QV_IMPLODE_LARGE_WINDOW 2u /* 8 KB window, else 4 KB */
#define QV_IMPLODE_LITERAL_TREE 4u /* literals coded by a tree, else as raw bytes */

#define QV_SIZE_UNKNOWN UINT64_MAX

typedef struct qv_params {
  uint64_t size;         /* uncompressed size, or QV_SIZE_UNKNOWN */
  unsigned implode_flags; /* method 6 only: QV_IMPLODE_* bits */
} qv_params;

/* What a null params pointer means too. */
#define QV_PARAMS_INIT { QV_SIZE_UNKNOWN, QV_IMPLODE_LARGE_WINDOW | QV_IMPLODE_LITERAL_TREE }

struct qv_state;

typedef struct qv_stream {
  const uint8_t* next_in;
  size_t avail_in;
  uint64_t total_in;   /* bytes taken; past the end when the size stopped a decoder */
  uint8_t* next_out;
  size_t avail_out;
  uint64_t total_out;
  struct qv_state* state; /* the library's; null before set-up and after qv_end */
} qv_stream;

QVCODEC_API const char* qv_version(void);
QVCODEC_API const char* qv_strerror(int result);

/* Set-up; the stream's other fields are reset, state allocated. QV_OK or an error. */
QVCODEC_API int qv_decode_init(qv_stream* stream, int method, const qv_params* params);
QVCODEC_API int qv_encode_init(qv_stream* stream, int method);

QVCODEC_API int qv_decode(qv_stream* stream, int finish);
QVCODEC_API int qv_encode(qv_stream* stream, int finish);

/* Frees the state; safe on a stream never set up if it was zeroed. */
QVCODEC_API void qv_end(qv_stream* stream);

/* One-shot: src whole into dst of *dst_len bytes; *dst_len becomes the
 * bytes written. QV_OK, QV_ERR_SPACE when dst is too small, or an error. */
QVCODEC_API int qv_decode_buffer(int method, const qv_params* params, const uint8_t* src,
                                 size_t src_len, uint8_t* dst, size_t* dst_len);
QVCODEC_API int qv_encode_buffer(int method, const uint8_t* src, size_t src_len, uint8_t* dst,
                                 size_t* dst_len);

/* Room enough for any encoding of src_len bytes by any method. */
QVCODEC_API size_t qv_encode_bound(size_t src_len);

#ifdef __cplusplus
}
#endif

#endif
