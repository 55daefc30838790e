// The pure cookie-text operations: the merge, the Cookie header value, the
// markers and the Set-Cookie lines of a response.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/cookie_handling.h"
#include "http/web_request_object.h"

namespace vellox::http {
namespace {

TEST(MergeCookiesTest, Cases) {
  // clang-format off
  struct Case {
    const char* base;
    const char* additions;
    const char* merged;
    const char* additions_after;
    const char* why;
  } cases[] = {
      {"a=1; b=2", "b=3", "a=1; b=3;", "b=3;", "an addition replaces its name"},
      {"", "a=1", "a=1;", "a=1;", "empty base"},
      {"a=1", "", "a=1;", "", "empty additions"},
      {"", "", "", "", "both empty"},
      {"a=1; b=2", "a=deleted", "b=2;", "a=deleted;", "a deleted value drops the item"},
      {"a=1", "c=", "a=1;", "c=;", "an empty value is dropped"},
      {"sid=5; id=7", "id=8", "sid=8; id=7;", "id=8;", "the name is found as plain text"},
      {"y=5; z=6", "x=1; y=2", "y=5; z=6; x=1; y=2;", "x=1; y=2;", "the blank after ; belongs to the name"},
      {"a=1;HttpOnly", "", "a=1; HttpOnly;", "", "pieces without = survive"},
      {"  A=1  ", "a=2", "a=2;", "a=2;", "names are found ignoring case; both are trimmed"},
      {"a=1", "novalue", "a=1;", "novalue;", "an addition without = is skipped"},
      {"a=1; b=a=1", "a=2", "a=2; b=a=1;", "a=2;", "only the item the name is found in changes, not a copy of its text"},
      {"a=1; a=1", "a=2", "a=2; a=1;", "a=2;", "of two equal items the first is replaced"},
      {"", "=x", "", "=x;", "an empty name is found at the start of an empty base: nothing to replace"},
      {"a=1; b=2", "=x", "=x; b=2;", "=x;", "an empty name is found at the start"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string base(c.base), additions(c.additions);
    std::string result = MergeCookies(base, additions);
    EXPECT_EQ(result, std::string(c.merged));
    EXPECT_EQ(base, std::string(c.merged));
    EXPECT_EQ(additions, std::string(c.additions_after));
  }
}

// The Set-Cookie values of a hostile response as WebRequestObject collects
// them ("value; " each): empty items Q27= .. Q01=, then Z= Q01=, then links
// whose value repeats the next item (Q01= Q02= Q02=, Q02= Q03= Q03=, ...).
// Replacing every copy of an item's text doubles the text at each link.
std::string ChainedCookies(int links, const std::string& value) {
  auto item = [&](int i) {
    return std::string(i < 10 ? "Q0" : "Q") + std::to_string(i) + "=" + value;
  };
  std::string text;
  for (int i = 27; i >= 1; --i) text += item(i) + "; ";
  text += "Z=" + value + " " + item(1) + "; ";
  for (int i = 1; i <= links; ++i) text += item(i) + " " + item(i + 1) + " " + item(i + 1) + "; ";
  return text;
}

size_t Separators(const std::string& text) { return std::count(text.begin(), text.end(), ';'); }

TEST(MergeCookiesTest, ChainedAdditionsNeverMultiplyTheText) {
  // Empty values as a site sent them (the merge drops every item), and values,
  // so that what the merge keeps shows.
  for (const std::string value : {"", "x"}) {
    SCOPED_TRACE("value '" + value + "'");
    const std::string chain = ChainedCookies(60, value);
    const std::string stored = value.empty() ? "" : "Q05=old; Z=old";
    std::string base(stored), additions(chain);
    const std::string merged = MergeCookies(base, additions);
    EXPECT_LE(static_cast<size_t>(merged.size()),
              stored.size() + chain.size() + Separators(stored) + Separators(chain) + 4);
    // Every link replaced text inside one item: the two stored items and the
    // 27 appended are all there is (none when each value is empty).
    EXPECT_EQ(Separators(merged), value.empty() ? 0u : 29u) << merged;
  }
}

TEST(MergeCookiesTest, NeverLongerThanItsInputsWithTheirSeparatorsWidened) {
  // clang-format off
  struct Case {
    const char* base;
    const char* additions;
    const char* why;
  } cases[] = {
      {"a=1;b=2;c=3", "", "every ; becomes \"; \""},
      {"a", "aa=a", "both inputs gain a closing ;"},
      {"a", "aa=\xE4", "a closing ; after a lone UTF-8 lead byte"},
      {"a=1; b=2", "a=1111111111; b=22222222222; c=3", "replacements and an append"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string base_text(c.base), additions_text(c.additions);
    std::string base(base_text), additions(additions_text);
    const std::string merged = MergeCookies(base, additions);
    EXPECT_LE(static_cast<size_t>(merged.size()), base_text.size() + additions_text.size() +
                                                      Separators(base_text) +
                                                      Separators(additions_text) + 4)
        << merged;
  }
}

TEST(CookieHeaderValueTest, EachNameOnceTheLaterItemWinning) {
  // clang-format off
  struct Case {
    const char* merged;
    const char* header;
    const char* why;
  } cases[] = {
      {"a=1; b=2;", "a=1; b=2;", "no name twice: the text as it is"},
      {"y=5; z=6; x=1; y=2;", "z=6; x=1; y=2;", "the addition after the stored item wins"},
      {"a=1; HttpOnly; a=2;", "HttpOnly; a=2;", "a piece without = keeps its place"},
      {"a=1;; b=2; a=3", "b=2; a=3;", "empty pieces go once a name repeats"},
      {"A=1; a=2;", "A=1; a=2;", "names differ by case: two cookies"},
      {"=1; =2;", "=2;", "two nameless items"},
      {"", "", "nothing"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CookieHeaderValue(std::string(c.merged)), std::string(c.header));
  }
}

TEST(TextBetweenTest, Cases) {
  // clang-format off
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* expected;
    const char* why;
  } cases[] = {
      {"Set-Cookie: a=1; path=/", "Set-Cookie:", ";", " a=1", "between the markers, untrimmed"},
      {"set-cookie: a=1; path=/", "Set-Cookie:", ";", " a=1", "markers found ignoring case"},
      {"Set-Cookie: c=3", "Set-Cookie:", ";", "", "no end marker"},
      {"x=1; y", "Set-Cookie:", ";", "", "no start marker"},
      {";a;b;", ";", ";", "a", "the end is searched after the start"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TextBetween(std::string(c.text), std::string(c.start), std::string(c.end)),
              std::string(c.expected));
  }
}

TEST(SetCookieLinesTest, EachSetCookieValueWithItsAttributes) {
  using Lines = std::vector<std::string>;
  // clang-format off
  struct Case {
    const char* header_text;
    Lines lines;
    const char* why;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\nLocation: /x\r\n\r\n", {"a=1"}, "the value as sent"},
      {"Set-Cookie: sid=ab=c; Path=/; Max-Age=60\r\n", {"sid=ab=c; Path=/; Max-Age=60"}, "attributes kept"},
      {"set-cookie:k=v\r\nSET-COOKIE:  \tz=9\r\n", {"k=v", "z=9"}, "the name in any case; blanks after the colon go"},
      {"Set-Cookie: token\r\n", {"=token"}, "no = at all: a nameless cookie's value"},
      {"X-Set-Cookie: a=1\r\nSet-Cookie2: b=2\r\n", {}, "other header names"},
      {"Set-Cookie: a=1\nSet-Cookie: b=2", {"a=1", "b=2"}, "bare line feeds, no final line end"},
      {"", {}, "nothing"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SetCookieLines(c.header_text), c.lines);
  }
}

}  // namespace
}  // namespace vellox::http
