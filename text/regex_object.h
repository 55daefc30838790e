#pragma once
// Regular-expression objects: one pattern run over one subject, the matches kept
// and read back by 1-based match and group numbers. The engine is RE2 (linear
// time on any input, so no page can hang a worker). Patterns, subjects and the
// texts read back are UTF-8, so "." matches one Chinese character. An object
// keeps its own copy of the subject, looked over once: each ill-formed UTF-8
// sequence in it reads as U+FFFD, and positions count in that copy (the
// subject's own positions when it is well-formed).
//
// Semantics: case-insensitive unless `caseSensitive`; multi-line ("^"/"$" at
// line breaks) unless told otherwise; global (all non-overlapping matches left
// to right) unless told otherwise; "." never matches a line feed. A rejected
// pattern makes Create false and every read empty or 0. A group that took no
// part reads as empty.
//
// An object belongs to one thread at a time; objects are cheap to create.

#include <memory>
#include <string>
#include <string_view>

#include "text/utf8_text.h"

namespace vellox::text {

namespace detail {
class RegexRun;  // the compiled pattern, the subject and the match list
}

// The operations both object kinds share; they differ only in Create's options.
class RegexBase {
 public:
  RegexBase();
  ~RegexBase();
  RegexBase(const RegexBase& other);
  RegexBase& operator=(const RegexBase& other);

  // The subject as the object reads it, its own copy: valid until the next
  // Create or the object's end. Handed to the next Create, it is taken as it
  // is, neither copied nor looked over again.
  std::string_view Subject() const;

  int MatchCount() const;
  // `position`, when given, receives the 0-based byte offset in the subject.
  std::string MatchText(int match, int* position = nullptr) const;
  std::string SubMatchText(int match, int group, int* position = nullptr) const;
  // SubMatchText without a copy: a view of the subject the object holds,
  // valid until the next Create or the object's end.
  std::string_view SubMatchView(int match, int group) const;
  // Capture groups of the first match; 0 when nothing matched.
  int SubMatchCount() const;
  std::string GetPattern() const;
  // The subject with the matches replaced (all of them when global). The
  // replacement may use $1..$99, $& (the match), $` and $' and $$ (a "$").
  std::string Replace(std::string_view replacement) const;

 protected:
  bool CreateRun(std::string_view pattern, std::string_view subject, bool caseSensitive,
                 bool multiline, bool global);

 private:
  std::shared_ptr<const detail::RegexRun> run_;
};

class RegexObject : public RegexBase {
 public:
  // With `quoteEscape`, each "#引号" in the pattern stands for a double quote.
  bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool quoteEscape = false);
};

class RegexMatcher : public RegexBase {
 public:
  bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
              bool multiline = true, bool global = true);
};

}  // namespace vellox::text
