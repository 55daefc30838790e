#pragma once
// Our thin layer over OpenSSL's libcrypto for the Torznab server: HMAC-SHA256
// (RFC 2104) to sign the download addresses the server hands out, a
// constant-time comparison for keys and signatures, and random bytes from the
// system's generator. Pure functions; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vellox::platform {

// HMAC-SHA256 of `message` under `key`: 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view message);

// Whether `a` and `b` hold the same bytes, in a time that depends on their
// lengths only, not on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// `count` bytes from OpenSSL's generator, or nullopt when it cannot be seeded.
std::optional<std::string> RandomBytes(std::size_t count);

// `bytes` as lower-case hexadecimal digits.
std::string HexDigits(std::string_view bytes);

}  // namespace vellox::platform
