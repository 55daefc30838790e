/*
 * Thin wrappers over libcrypto: HMAC-SHA256 signing, a length-checked constant-time comparison,
 * random bytes from RAND_bytes, and lowercase hex. Failures come back as an empty string or
 * nullopt.
 */
#include "platform/openssl_hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace vellox::platform {

std::string HmacSha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty key is still a key to HMAC; OpenSSL wants a non-null pointer.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &length) == nullptr) {
    // A failed HMAC yields an empty string, never a 32-byte digest.
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Inputs of different lengths are rejected at once, so the timing reveals only their lengths.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 on success. A count of zero skips the call and gives an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

std::string HexDigits(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // Example: byte 0x3c gives "3" from 0x3c >> 4, then "c" from 0x3c & 0xf.
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

}  // namespace vellox::platform
