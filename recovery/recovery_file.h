// recovery_file.h -- a recovery file of a sealed set: its header and its
// name.
//
// A recovery file is this header followed by its recovery data: for
// recovery file r of a set of k data slices, byte i of the data is the sum
// over the slices j of C[k + r][j] times byte i of slice j's data (see
// matrix.h). What the code protects is each slice's data, the bytes after
// its 309-byte header; each slice's data counts as padded with zeros to the
// longest slice's, and the recovery data is that long. The slices' headers
// are kept whole in every recovery file, so any one of them, with enough
// good slices, rebuilds a lost slice byte for byte.
//
// Header layout (integers little-endian):
//   0..3      the mark 6B 52 43 1A
//   4         the version, 1
//   5         the code, 1: Reed-Solomon over GF(2^8) with the Cauchy rows
//             of matrix.h
//   6         k, the count of data slices, 1..100
//   7         m, the count of recovery files, 1..100, k + m <= 200
//   8         this file's index r, 0..m-1
//   9..11     zero
//   12..19    the set's identity, as in every slice's seal
//   20..23    the header's length in bytes, this check's included
//   24..27    the stripe's size: a power of two, 64 KiB to 2 GiB
//   28..31    L, the length of the recovery data
//   32..      for each data slice in order: its 309-byte header (sealed),
//             its data's length, its data's CRC-32 (317 bytes each)
//   then      for each stripe of the recovery data (the last one may be
//             short; none when L is 0): its CRC-32
//   last 4    CRC-32 of every header byte before it
// so that the header is 32 + 317k + 4 * stripes + 4 bytes long. The
// checks over stripes let a recovery file damaged in one place still serve
// in the others.
//
// Names: a recovery file takes a data slice's name with two letters in
// place of its two digits: RA, RB, .. RZ, SA, .. (BIG.D00 gives BIG.DRA,
// BIG.DRB, ..), skipping any that would give the original file's own name
// or a name Windows refuses (PRN). A joiner never takes one for a slice:
// it ends in no digit, so no search for a first slice (*00) finds it; and
// named as the source it counts as the original's name, which leads to
// slice 00 of the very set. It is as long as the slices' names, so it fits
// 8.3 when they do, and it lists beside them. Its letters are in the case
// of the last letter before them (big.d00 gives big.dra), upper without one.
#ifndef KNITPACK_RECOVERY_FILE_H
#define KNITPACK_RECOVERY_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "format/seal.h"
#include "format/slice_format.h"
#include "recovery/matrix.h"

const size_t RECOVERY_FIXED_SIZE = 32;
const size_t RECOVERY_SLICE_ENTRY_SIZE = SLICE_HEADER_SIZE + 8;
const uint32_t SMALLEST_STRIPE = 65536;
const uint32_t LARGEST_STRIPE = 0x80000000u;
const uint32_t MOST_STRIPES = 4096;
const size_t LONGEST_RECOVERY_HEADER =
    RECOVERY_FIXED_SIZE + RECOVERY_SLICE_ENTRY_SIZE * MOST_DATA_SLICES + 4 * MOST_STRIPES + 4;
// A slice is less than 4 GiB long, its header included.
const uint32_t LONGEST_SLICE_DATA = 0xFFFFFFFFu - SLICE_HEADER_SIZE;

struct recovery_slice {
    unsigned char header[SLICE_HEADER_SIZE];  // the data slice's header, sealed
    uint32_t data_length;
    uint32_t data_checksum;  // CRC-32 of its data, as in its seal
};

// About 48 KiB: keep one on the heap.
struct recovery_header {
    uint8_t set_identity[SET_IDENTITY_SIZE];
    uint32_t data_count;      // k
    uint32_t recovery_count;  // m
    uint32_t recovery_index;  // this file's r
    uint32_t stripe_size;
    uint32_t recovery_length;  // L: the longest slice's data length
    recovery_slice slices[MOST_DATA_SLICES];
    uint32_t stripe_checksums[MOST_STRIPES];  // CRC-32 of each stripe of this file's data
};

// choose_stripe_size -- the smallest power of two, 64 KiB or more, that
// cuts `recovery_length` bytes into at most 4096 stripes.
uint32_t choose_stripe_size(uint32_t recovery_length);

// stripe_count -- the stripes of `stripe_size` in `recovery_length` bytes,
// the last one short when they do not divide.
uint32_t stripe_count(uint32_t recovery_length, uint32_t stripe_size);

// recovery_header_length -- the bytes of a header for k data slices and
// `stripes` stripes.
size_t recovery_header_length(uint32_t data_count, uint32_t stripes);

// recovery_header_is_consistent -- true when every field holds and agrees
// with the others: the code's shape and this file's index; the stripe's
// size and count; each slice's header intact under its seal, of this set,
// at its index and offset, with its length and checksum, and the total of
// the set; only the last slice marked last; L the longest slice's data.
bool recovery_header_is_consistent(const recovery_header &header);

// encode_recovery_header -- the header's bytes into `bytes`, which holds
// `capacity`; their count, or 0 (nothing written) when the header is not
// consistent or does not fit.
size_t encode_recovery_header(const recovery_header &header, unsigned char *bytes, size_t capacity);

enum recovery_header_state {
    RECOVERY_HEADER_GOOD,
    RECOVERY_HEADER_NOT_RECOVERY,   // no mark: not a recovery file
    RECOVERY_HEADER_TRUNCATED,      // fewer bytes than the header's length
    RECOVERY_HEADER_DAMAGED,        // its length impossible or its check fails
    RECOVERY_HEADER_NEWER_VERSION,  // intact, of a version not read here
    RECOVERY_HEADER_INCONSISTENT,   // intact, but its fields do not agree
};

// decode_recovery_header -- the header at the start of `bytes`, of which
// `available` are there. *length is the header's length as its fixed part
// gives it (so a reader that had only the first 32 bytes knows what to
// read), or 0 when no length can be taken from them. `header` holds the
// header only when GOOD; otherwise what it holds is of no use.
recovery_header_state decode_recovery_header(const unsigned char *bytes, size_t available,
                                             recovery_header *header, size_t *length);

// has_recovery_mark -- true when `bytes` (of which `available` are there)
// start with a recovery file's mark.
bool has_recovery_mark(const unsigned char *bytes, size_t available);

// recovery_file_name -- rewrite the last two characters of `slice_path`,
// a data slice's path, into the name of recovery file `index` (0..99) of
// the set whose original file is `original_name`. False, with the path as
// it was, for a file name of fewer than two characters, one no recovery
// name can be made from (a name Windows refuses), or an index above 99.
bool recovery_file_name(char *slice_path, const char *original_name, uint32_t index);

// is_recovery_name -- true when `path` is `slice_path` with two ASCII
// letters in place of its last two characters, matched as is_name_in_set
// matches: the form of every name recovery_file_name gives.
bool is_recovery_name(const char *slice_path, const char *path);

#endif  // KNITPACK_RECOVERY_FILE_H
