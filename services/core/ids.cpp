/*
 * Draws bytes from libsodium's random generator and formats them as lower-case hex, either grouped
 * as a UUID or as one plain run.
 */
#include "services/core/ids.hpp"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace keldrin::services {

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Six bits are fixed by the UUID layout, leaving 122 random: 0xff becomes 0x4f here and 0xbf in
  // b[8].
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randombytes_buf(b.data(), b.size());
  // sodium_bin2hex also writes a closing NUL, so 16 bytes need 33 characters, cut back to 32
  // below.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), b.data(), b.size());
  out.resize(bytes * 2);
  return out;
}

}  // namespace keldrin::services
