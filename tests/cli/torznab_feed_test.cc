// The Torznab documents as pure functions: escaping, dates, parameters, and
// the shape of every document as Python's XML parser reads it.

#include "search/torznab_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/torznab_xml_check.h"

namespace vellox::search {
namespace {

// Each case pairs an input with the exact XmlText output and a reason. XML cannot carry NUL, the
// other C0 controls, DEL, C1 controls, broken or overlong UTF-8, surrogates, U+FFFE or U+FFFF, so
// they vanish. Tab, LF and CR are kept as numeric references, which survive attribute-value
// normalisation where literal ones would turn into spaces.
TEST(TorznabFeedTest, XmlTextEscapesMarkupAndDropsWhatXmlCannotCarry) {
  // clang-format off
  struct Case { std::string in; std::string out; const char* why; } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "markup characters"},
      {"星际 穿越 🎬", "星际 穿越 🎬", "UTF-8 stays as it is"},
      {std::string("a\0b", 3), "ab", "a zero byte goes"},
      {"a\x01\x08\x1b[2J\x7f" "b", "a[2Jb", "C0 controls and DEL go"},
      {"a\xc2\x85" "b", "ab", "a C1 control (NEL) goes"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "tab and line breaks kept as references"},
      {"a\xff\xfe" "b\xe4\xb8", "ab", "invalid and cut-off UTF-8 goes"},
      {"\xc0\xaf", "", "an overlong form goes"},
      {"\xed\xa0\x80", "", "a surrogate goes"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "", "U+FFFE and U+FFFF go"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case's reason, so the failing row can be told
    // apart.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(XmlText(c.in), c.out);
  }
}

// Both dates come out in UTC with a fixed +0000 offset and English day and month names. Time point
// zero is a Thursday.
TEST(TorznabFeedTest, DatesAreRfc822InUtc) {
  using namespace std::chrono;
  EXPECT_EQ(Rfc822Date(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 +0000");
  // sys_days gives midnight of that day, and the added 10:28:06 checks that every field is
  // zero-padded to two digits.
  EXPECT_EQ(Rfc822Date(sys_days(year(2026) / 12 / 13) + hours(10) + minutes(28) + seconds(6)),
            "Sun, 13 Dec 2026 10:28:06 +0000");
}

// An empty text is a valid empty list (no filter), but one bad piece makes the whole result
// nullopt instead of being skipped.
TEST(TorznabFeedTest, CategoriesParse) {
  struct Case {
    std::string in;
    std::optional<std::vector<int>> out;
    const char* why;
  } cases[] = {
      {"", std::vector<int>{}, "no filter"},
      {"2000", std::vector<int>{2000}, "one"},
      {"5030,5040,5070", std::vector<int>{5030, 5040, 5070}, "several"},
      {"2000,", std::nullopt, "an empty piece"},
      {"20x0", std::nullopt, "not a number"},
      {"-1", std::nullopt, "negative"},
      {"99999999999", std::nullopt, "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ParseCategories(c.in), c.out);
  }
  std::string many;
  // Builds 1000 comma-separated numbers cycling through 2000 to 2009. Only the first has no
  // leading comma, so no piece is empty.
  for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::to_string(2000 + i % 10);
  // An over-long list is cut to kMaxCategories entries rather than refused.
  EXPECT_EQ(ParseCategories(many)->size(), static_cast<size_t>(kMaxCategories));
}

TEST(TorznabFeedTest, DocumentsParseWithTheirElements) {
  // CheckXml returns a JSON summary of the parsed document. A failed parse shows up as an "error"
  // member, which value() reads as "" when it is absent.
  const nlohmann::json caps = testing::CheckXml(CapsXml("Vellox", "1.1"));
  // ASSERT stops before fields of a failed parse are read, and streaming the JSON shows the
  // parser's complaint.
  ASSERT_EQ(caps.value("error", ""), "") << caps;
  EXPECT_EQ(caps["root"], "caps");
  EXPECT_EQ(caps["searching"]["search"], "yes:q");
  EXPECT_EQ(caps["searching"]["tv-search"], "yes:q,season,ep");
  EXPECT_EQ(caps["searching"]["movie-search"], "yes:q");
  EXPECT_EQ(caps["categories"], nlohmann::json({"2000", "5000", "5070", "8000"}));

  const nlohmann::json indexers =
      testing::CheckXml(IndexersXml({{"site1", "资源站1", "one"}, {"site2", "a<b", "two"}}, "1.1"));
  ASSERT_EQ(indexers.value("error", ""), "") << indexers;
  EXPECT_EQ(indexers["root"], "indexers");
  ASSERT_EQ(indexers["indexers"].size(), 2u);
  EXPECT_EQ(indexers["indexers"][0]["id"], "site1");
  EXPECT_EQ(indexers["indexers"][0]["title"], "资源站1");
  EXPECT_EQ(indexers["indexers"][1]["title"], "a<b");
  // configured and type are not among the three strings passed in, so IndexersXml fills them
  // itself.
  EXPECT_EQ(indexers["indexers"][1]["configured"], "true");
  EXPECT_EQ(indexers["indexers"][1]["type"], "public");

  TorznabItem item;
  // The explicit length keeps all seven bytes: a, 0x01, <, b, >, &, 0xFF. The control byte and the
  // invalid byte must vanish, and the markup must survive a round trip.
  item.title = std::string("a\x01<b>&\xff", 7);
  item.guid = "g";
  item.indexer_id = "site1";
  item.indexer_title = "资源站1";
  // The '&' in the link and in the magnet must be escaped in the document and read back unchanged.
  item.link = "http://h/dl/site1?a=1&b=2";
  item.size = 1536;
  item.categories = {2000};
  item.magnet = "magnet:?xt=urn:btih:x&dn=y";
  const nlohmann::json feed = testing::CheckXml(FeedXml({"Vellox", "d", "http://h/"}, {item}));
  ASSERT_EQ(feed.value("error", ""), "") << feed;
  ASSERT_EQ(feed["items"].size(), 1u);
  EXPECT_EQ(feed["items"][0]["title"], "a<b>&");
  EXPECT_EQ(feed["items"][0]["link"], "http://h/dl/site1?a=1&b=2");
  // The size travels as an attribute and is read back as the text "1536".
  EXPECT_EQ(feed["items"][0]["attrs"]["size"], "1536");
  EXPECT_EQ(feed["items"][0]["attrs"]["magneturl"], "magnet:?xt=urn:btih:x&dn=y");

  // The quotes in the description must be escaped inside the attribute and read back as they were.
  const nlohmann::json error = testing::CheckXml(ErrorXml(100, "Invalid \"key\""));
  EXPECT_EQ(error["root"], "error");
  EXPECT_EQ(error["code"], "100");
  EXPECT_EQ(error["description"], "Invalid \"key\"");
}

}  // namespace
}  // namespace vellox::search
