#pragma once
// Our layer over RE2: compiles a UTF-8 pattern with the options the regex
// objects use and finds a match with its group bounds. A compiled pattern is
// immutable and safe to use from several threads at once.
//
// RE2 runs in time linear in the subject, so no page can hang a worker. Its
// "." never matches "\n", and there is no mode in which it would.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vellox::platform {

// Byte bounds of a group in the subject; `begin` is kNoSpan when the group took
// no part in the match.
struct RegexSpan {
  static constexpr size_t kNoSpan = static_cast<size_t>(-1);
  size_t begin = kNoSpan;
  size_t end = kNoSpan;
  bool matched() const { return begin != kNoSpan; }
  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

class Re2Pattern {
 public:
  // Never null; ok() tells whether RE2 took the pattern. With `multiline`,
  // "^" and "$" also match at line feeds.
  static std::unique_ptr<Re2Pattern> Compile(std::string_view utf8_pattern, bool case_sensitive,
                                             bool multiline);
  ~Re2Pattern();
  Re2Pattern(const Re2Pattern&) = delete;
  Re2Pattern& operator=(const Re2Pattern&) = delete;

  bool ok() const;
  int GroupCount() const;

  // The leftmost match starting at or after `from`: GroupCount() + 1 spans into
  // `spans`, the whole match first. "^", "$" and "\b" see the whole subject.
  bool FindFrom(std::string_view subject, size_t from, RegexSpan* spans) const;

 private:
  explicit Re2Pattern(std::unique_ptr<re2::RE2> re2);
  std::unique_ptr<re2::RE2> re2_;
};

}  // namespace vellox::platform
