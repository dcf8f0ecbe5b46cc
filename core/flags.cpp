// Normalising the flags given to the read and write entry points, so that
// every later stage sees one consistent description of what to do.
#include <bit>

#include "vesk_alloc.h"
#include "vesk_flags.h"

namespace {

constexpr int kEncodings = VESK_ENC_NONE | VESK_ENC_BASE64 | VESK_ENC_BASE32K | VESK_ENC_QP |
                           VESK_ENC_BASE10 | VESK_ENC_BASE16 | VESK_ENC_BASE8;
constexpr int kTerminators = VESK_ENC_CRTERM | VESK_ENC_LFTERM;
constexpr int kByteOrders = VESK_ENC_FORWARD | VESK_ENC_BACKWARD;

// True when flags shares at least one bit with a and at least one with b.
bool both(int flags, int a, int b) { return (flags & a) && (flags & b); }

}  // namespace

extern "C" {

VESK_API int vesk_normalize_write_flags(int ciforcbf, int *headers, int *encoding) {
  if (headers == nullptr || encoding == nullptr)
    return VESK_ERR_ARGUMENT;
  // All work is done on copies, so a refused combination leaves the caller's two values as they
  // were.
  int hdr = *headers;
  int enc = *encoding;

  if (ciforcbf == VESK_OUTPUT_CIF) {
    enc &= ~VESK_ENC_NONE;
    if ((enc & kTerminators) == 0)
      enc |= VESK_ENC_LFTERM;
  } else {
    enc &= ~0x01FF;
    enc |= VESK_ENC_NONE;
    if ((enc & kTerminators) == 0)
      enc |= VESK_ENC_CRTERM | VESK_ENC_LFTERM;
  }

  // Contradictions are looked for before the defaults are filled in, so a default cannot clash
  // with what the caller asked for. Two encodings at once, such as base64 with quoted-printable,
  // are refused by the bit count.
  if (both(hdr, VESK_HDR_PLAIN, VESK_HDR_MIME) || both(hdr, VESK_DIGEST_NONE, VESK_DIGEST_CHECK) ||
      both(hdr, VESK_HDR_PLAIN, VESK_DIGEST_CHECK) || both(hdr, VESK_DIGEST_NONE, VESK_DIGEST_NOW) ||
      both(hdr, VESK_HDR_PLAIN, VESK_DIGEST_NOW) || both(enc, VESK_ENC_FORWARD, VESK_ENC_BACKWARD) ||
      std::popcount(static_cast<unsigned>(enc & kEncodings)) > 1)
    return VESK_ERR_ARGUMENT;

  // A digest needs a MIME header to carry it, so asking for one brings the header in. Headers of 0
  // end as VESK_HDR_MIME with VESK_DIGEST_NONE; VESK_DIGEST_NOW alone ends with VESK_HDR_MIME and
  // VESK_DIGEST_CHECK added.
  if ((hdr & (VESK_DIGEST_CHECK | VESK_DIGEST_NOW)) || (hdr & (VESK_HDR_PLAIN | VESK_HDR_MIME)) == 0)
    hdr |= VESK_HDR_MIME;
  if ((hdr & VESK_HDR_PLAIN) || (hdr & (VESK_DIGEST_NONE | VESK_DIGEST_CHECK | VESK_DIGEST_NOW)) == 0)
    hdr |= VESK_DIGEST_NONE;
  if (hdr & VESK_DIGEST_NOW)
    hdr |= VESK_DIGEST_CHECK;

  if ((enc & 0x7F) == 0)
    enc |= VESK_ENC_BASE64;
  if ((enc & kTerminators) == 0)
    enc |= VESK_ENC_LFTERM;
  if ((enc & kByteOrders) == 0)
    enc |= VESK_ENC_FORWARD;

  *headers = hdr;
  *encoding = enc;
  return 0;
}

VESK_API int vesk_normalize_read_flags(int *flags) {
  if (flags == nullptr)
    return VESK_ERR_ARGUMENT;
  int f = *flags;
  if ((f & VESK_DIGEST_NONE) && (f & (VESK_DIGEST_CHECK | VESK_DIGEST_NOW | VESK_DIGEST_WARN)))
    return VESK_ERR_ARGUMENT;
  if ((f & 0x3C) == 0)
    f |= VESK_DIGEST_NONE;
  // Both flags imply a check, so code that only asks whether to check can test VESK_DIGEST_CHECK
  // alone.
  if (f & (VESK_DIGEST_NOW | VESK_DIGEST_WARN))
    f |= VESK_DIGEST_CHECK;
  *flags = f;
  return 0;
}

}  // extern "C"
