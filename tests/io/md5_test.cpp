// MD5 against the test suite of RFC 1321, and its Base64 digest form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "internal/vesk_io_internal.h"
#include "md5.h"

namespace {

std::string hex(const unsigned char raw[16]) {
  std::string s;
  char two[3];
  for (int k = 0; k < 16; ++k) {
    std::snprintf(two, sizeof two, "%02x", raw[k]);
    s += two;
  }
  return s;
}

// Digest of the message fed in pieces of `piece` bytes (0: in one call).
std::string md5_hex(const std::string &message, size_t piece = 0) {
  MD5_CTX c;
  MD5Init(&c);
  const auto *p = reinterpret_cast<const unsigned char *>(message.data());
  size_t n = message.size();
  if (piece == 0)
    piece = n > 0 ? n : 1;
  for (size_t at = 0; at < n; at += piece)
    MD5Update(&c, p + at, static_cast<unsigned>(n - at < piece ? n - at : piece));
  unsigned char raw[16];
  MD5Final(raw, &c);
  return hex(raw);
}

struct Vector {
  const char *message;
  const char *digest;
};

const Vector rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, GivesTheDigestsOfTheReferenceSuite) {
  for (const Vector &v : rfc1321_suite) {
    SCOPED_TRACE(v.message);
    EXPECT_EQ(md5_hex(v.message), v.digest);
    // Fed a byte, 7 bytes or 63 bytes at a time, the digest is the same.
    for (size_t piece : {1, 7, 63})
      EXPECT_EQ(md5_hex(v.message, piece), v.digest) << piece;
  }
}

TEST(Md5, PaddingBoundariesAgreeAcrossPieceSizes) {
  // Lengths around the 56- and 64-byte boundaries, where the length field
  // spills into an extra block.
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string m(n, '\0');
    for (size_t k = 0; k < n; ++k)
      m[k] = static_cast<char>(k * 37 + 11);
    const std::string whole = md5_hex(m);
    for (size_t piece : {1, 3, 64, 65})
      EXPECT_EQ(md5_hex(m, piece), whole) << n << " by " << piece;
  }
  EXPECT_EQ(md5_hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, FinalClearsTheContextAndNullIsIgnored) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, reinterpret_cast<const unsigned char *>("abc"), 3);
  unsigned char raw[16];
  MD5Final(raw, &c);
  for (unsigned w : c.state)
    EXPECT_EQ(w, 0u);
  MD5Init(nullptr);
  MD5Update(nullptr, raw, 16);
  MD5Update(&c, nullptr, 16);
  MD5Final(nullptr, &c);
}

TEST(Md5, DigestFormOfNothing) {
  MD5_CTX c;
  MD5Init(&c);
  unsigned char raw[16];
  MD5Final(raw, &c);
  char text[25];
  vesk::detail::md5_digest_to64(text, raw);
  EXPECT_STREQ(text, "1B2M2Y8AsgTpgAmY7PhCfg==");
}

}  // namespace
