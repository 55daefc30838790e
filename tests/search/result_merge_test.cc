/*
 * Checks how results from several sites merge into one list. NormalInfohash turns a hex or base32
 * infohash into one lowercase hex form, and MagnetInfohash finds that form in a magnet link's xt
 * parameters. TitleKey reduces a title to its letters and digits, width and case folded.
 * MergeResults groups rows by infohash, or otherwise by title key plus a size within 1 % of the
 * group's smallest, and orders the groups by each one's first row. The merged rows then go through
 * the same ShownRows and CountShown as plain rows.
 */
#include "search/result_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "search/infohash.h"
#include "search/title_fold.h"

namespace vellox::search {
namespace {

// One torrent's infohash in both spellings, and another torrent's.
constexpr const char* kHashHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
constexpr const char* kHashHexUpper = "C12FE1C06BBA254A9DC9F519B335AA7C1367A88A";
constexpr const char* kHashBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";
constexpr const char* kOtherHex = "08ada5a7a6183aae1e09d831df6748d566095a10";
constexpr const char* kOtherBase32 = "BCW2LJ5GDA5K4HQJ3AY56Z2I2VTASWQQ";

// The hash sits in xt with further dn and tr parameters after it, so extraction has to stop at the
// ampersand.
std::string Magnet(const std::string& hash) {
  return "magnet:?xt=urn:btih:" + hash + "&dn=x&tr=udp%3A%2F%2Ftracker.example%3A80";
}

// Only exactly 40 hex digits or 32 base32 digits are read, after trimming blanks, and both come
// out as lowercase hex. The digit 1 and = padding are both rejected.
TEST(InfohashTest, NormalInfohash) {
  struct Case {
    std::string text;
    std::optional<std::string> hash;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {kHashHex, kHashHex, "hex as it is"},
      {kHashHexUpper, kHashHex, "upper-case hex"},
      {kHashBase32, kHashHex, "base32"},
      {"yex6dqdlxisuvhoj6um3gnnkpqjwpkek", kHashHex, "lower-case base32"},
      {kOtherBase32, kOtherHex, "another torrent"},
      {std::string(" ") + kHashHex + "\t", kHashHex, "blanks around"},
      {std::string(kHashHex).substr(1), std::nullopt, "39 hex digits"},
      {std::string(kHashHex) + "0", std::nullopt, "41 hex digits"},
      {std::string(kHashHex).replace(0, 1, "g"), std::nullopt, "not hex"},
      {std::string(kHashBase32).replace(0, 1, "1"), std::nullopt, "1 is no base32 digit"},
      {std::string(kHashBase32).substr(0, 28) + "====", std::nullopt, "padding"},
      {"", std::nullopt, "empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NormalInfohash(c.text), c.hash);
  }
}

// Scheme and parameter names match regardless of case, and xt may come anywhere and may be
// numbered. Percent-encoded colons are decoded. The first xt holding a readable btih hash wins, so
// a broken hash or a btmh one is passed over.
TEST(InfohashTest, MagnetInfohash) {
  struct Case {
    std::string link;
    std::optional<std::string> hash;
    const char* why;
  };
  const std::string hex = kHashHex;
  // clang-format off
  const Case cases[] = {
      {Magnet(kHashHexUpper), hex, "hex"},
      {Magnet(kHashBase32), hex, "base32"},
      {"MAGNET:?XT=URN:BTIH:" + hex, hex, "names and prefix in upper case"},
      {"  magnet:?dn=name&xt=urn:btih:" + hex, hex, "blanks before, xt not first"},
      {"magnet:?xt.1=urn:btih:" + hex + "&xt.2=urn:btih:" + kOtherHex, hex, "numbered: the first"},
      {"magnet:?xt=urn%3Abtih%3A" + hex, hex, "percent-encoded colons"},
      {"magnet:?xt=urn:btmh:1220" + std::string(64, 'a') + "&xt=urn:btih:" + hex, hex,
       "a version-2 hash skipped for the version-1 one"},
      {"magnet:?xt=urn:btih:" + hex + "#frag", hex, "a fragment"},
      {"magnet:?xt=urn:btih:" + hex.substr(2) + "&xt=urn:btih:" + kOtherHex, kOtherHex,
       "a broken hash skipped"},
      {"magnet:?xt=urn:btmh:1220" + std::string(64, 'a'), std::nullopt, "version 2 only"},
      {"magnet:?dn=" + hex, std::nullopt, "no xt"},
      {"magnet:?xtx=urn:btih:" + hex, std::nullopt, "another name"},
      {"http://example.test/?xt=urn:btih:" + hex, std::nullopt, "not a magnet link"},
      {"/detail/123.html", std::nullopt, "a detail page"},
      {"", std::nullopt, "empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(MagnetInfohash(c.link), c.hash) << c.link;
  }
}

// Brackets, blanks, dots, underscores and CJK and general punctuation are dropped, and full-width
// and ASCII forms fold together. Non-ASCII letters, CJK characters and the ideographic zero stay
// as they are, so a title of only punctuation gives an empty key.
TEST(TitleKeyTest, Keys) {
  struct Case {
    std::string title;
    std::string key;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"【高清】Big.Buck_Bunny 2008", "高清bigbuckbunny2008", "brackets, dots, underscores, blanks"},
      {"[高清] ＢＩＧ ＢＵＣＫ ｂｕｎｎｙ\u3000２００８", "高清bigbuckbunny2008", "full width"},
      {"《流浪地球》（2019）", "流浪地球2019", "CJK brackets and full-width parentheses"},
      {"“引号”、顿号。句号…省略", "引号顿号句号省略", "CJK and general punctuation"},
      {"ＢＤ－１０８０Ｐ・中字", "bd1080p中字", "full-width minus and the middle dot"},
      {"第〇集 々", "第〇集々", "ideographic zero and the iteration mark stay"},
      {"Amélie", "amélie", "Latin letters stay"},
      {"【】 ...", "", "nothing but punctuation"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TitleKey(c.title), c.key);
  }
}

// Cases build rows by position, in the order title, size, site, link and infohash, so the default
// site "s" fills in for rows that give only two fields.
struct Row {
  std::string title = {};
  std::string size = {};
  std::string site = "s";
  std::string link = {};
  std::string infohash = {};
};

std::vector<ResultView> Views(const std::vector<Row>& rows) {
  std::vector<ResultView> views;
  for (const Row& r : rows) {
    views.push_back(
        {.title = r.title, .size = r.size, .site = r.site, .link = r.link, .infohash = r.infohash});
  }
  return views;
}

// Each merged row's input rows, in order.
std::vector<std::vector<size_t>> Groups(const std::vector<MergedRow>& merged) {
  std::vector<std::vector<size_t>> groups;
  for (const MergedRow& row : merged) {
    std::vector<size_t>& group = groups.emplace_back();
    // source.row is the index into the input rows, so groups compare by index without spelling out
    // whole merged rows.
    for (const MergedSource& source : row.sources) group.push_back(source.row);
  }
  return groups;
}

TEST(MergeResultsTest, WhichRowsMerge) {
  struct Case {
    std::vector<Row> rows;
    std::vector<std::vector<size_t>> groups;
    const char* why;
  };
  // Worked sizes: 1.37 GB is 1402.88 MB, about 0.2 % from 1400 MB, so the two merge. In the
  // three-row case, 1015 MB is 1.5 % above the group's smallest 1000 MB, though only about 0.7 %
  // above 1008 MB, so it starts a group of its own.
  const std::string hex = kHashHex;
  // clang-format off
  const Case cases[] = {
      {{}, {}, "no rows"},
      {{{"A", "1 GB"}}, {{0}}, "one row"},
      {{{"电影甲", "1 GB", "s1", Magnet(kHashHexUpper)},
        {"Movie A 1080p", "999 MB", "s2", Magnet(kHashBase32)},
        {"完全不同", "未知", "s3", "/detail/9.html", kHashHex}},
       {{0, 1, 2}}, "one infohash on three sites, titles and sizes differ"},
      {{{"x", "1 GB", "s1", Magnet(kHashBase32)}, {"y", "", "s2", "", hex}},
       {{0, 1}}, "base32 in a magnet link, hex in the infohash field"},
      {{{"Same Title", "1 GB", "s1", Magnet(kHashHex)},
        {"Same Title", "1 GB", "s2", Magnet(kOtherHex)}},
       {{0}, {1}}, "different infohashes stay apart, whatever the title and size"},
      {{{"【高清】Big.Buck.Bunny.2008", "1.2 GB", "s1"},
        {"[高清] ＢＩＧ ＢＵＣＫ ＢＵＮＮＹ\u3000２００８", "1.2GB", "s2"}},
       {{0, 1}}, "one title in different widths, punctuation and spacing"},
      {{{"Title", "1000 MB"}, {"Title", "1020 MB"}},
       {{0}, {1}}, "sizes 2 % apart stay apart"},
      {{{"Title", "1010 MB"}, {"Title", "1000 MB"}},
       {{0, 1}}, "sizes 1 % apart merge, the larger first"},
      {{{"Title", "1.37 GB"}, {"Title", "1400 MB"}},
       {{0, 1}}, "one size rounded in two units"},
      {{{"Title", "1000 MB"}, {"Title", "1008 MB"}, {"Title", "1015 MB"}},
       {{0, 1}, {2}}, "within 1 % of the group's smallest, not of its neighbour"},
      {{{"Title", "未知"}, {"Title", "未知"}},
       {{0}, {1}}, "unknown sizes never merge by title"},
      {{{"Title", "1 GB"}, {"Title", ""}},
       {{0}, {1}}, "one size unknown"},
      {{{"【】", "1 GB"}, {"《》", "1 GB"}},
       {{0}, {1}}, "titles of nothing but punctuation never merge"},
      {{{"Title A", "1 GB"}, {"Title B", "1 GB"}},
       {{0}, {1}}, "different titles, same size"},
      {{{"Title", "1 GB", "s1", Magnet(kHashHex)}, {"TITLE", "1 GB", "s2"}},
       {{0, 1}}, "a row without an infohash joins one with it by title and size"},
      {{{"Title", "1 GB", "s1", "", kOtherHex},
        {"Title", "1 GB", "s2", "", hex},
        {"Title", "1 GB", "s3"}},
       {{0, 2}, {1}}, "a row without an infohash matching two torrents joins the first"},
      {{{"Movie", "1 GB", "s1", Magnet(kHashHex)},
        {"Other", "2 GB", "s1"},
        {"Renamed", "3 GB", "s2", "", hex},
        {"other", "2 GB", "s2"},
        {"Third", "5 GB", "s3"}},
       {{0, 2}, {1, 3}, {4}}, "interleaved: order of each group's first row"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Unknown or empty sizes and empty keys never merge by title, so such rows can join a group
    // only through an infohash, as the first three-site case does.
    const std::vector<ResultView> views = Views(c.rows);
    EXPECT_EQ(Groups(MergeResults(views)), c.groups);
  }
}

TEST(MergeResultsTest, TitlesComparedUpToTheirCap) {
  // a and b agree on the first kMaxComparedTitleBytes bytes and differ only after them, so they
  // merge. c puts its y on the last byte inside the cap and stays apart, and TitleKey of a is cut
  // to exactly the shared run.
  const std::string same(kMaxComparedTitleBytes, 'x');
  const std::string a = same + "A tail";
  const std::string b = same + "another tail";
  const std::string c = same.substr(1) + "y";
  const std::vector<ResultView> views = {
      {.title = a, .size = "1 GB"}, {.title = b, .size = "1 GB"}, {.title = c, .size = "1 GB"}};
  EXPECT_EQ(Groups(MergeResults(views)), (std::vector<std::vector<size_t>>{{0, 1}, {2}}));
  EXPECT_EQ(TitleKey(a), same);
}

TEST(MergeResultsTest, MergedRowKeepsTheFirstRowAndListsEverySource) {
  const std::string magnet = Magnet(kHashHexUpper);
  const std::vector<ResultView> views = {
      {.title = "电影甲", .size = "1.4 GB", .site = "资源站2", .link = magnet, .page = 1},
      {.title = "Unrelated", .size = "2 GB", .site = "资源站2", .link = "/d/1", .page = 1},
      {.title = "Movie A",
       .size = "1.40 GB",
       .site = "资源站5",
       .link = "/d/7",
       .infohash = kHashBase32,
       .page = 0},
  };

  // The merged row takes title and size from its first input and lowercase hex from that row's
  // upper-case magnet link, and it lists every source in input order. The last two numbers of a
  // source are its page and input index, so the third input, joined by its base32 infohash field,
  // appears as page 0, index 2.
  const std::vector<MergedRow> merged = MergeResults(views);
  ASSERT_EQ(merged.size(), 2u);
  const MergedRow expected_first{.title = "电影甲",
                                 .size = "1.4 GB",
                                 .infohash = kHashHex,
                                 .sources = {{"资源站2", magnet, 1, 0}, {"资源站5", "/d/7", 0, 2}}};
  EXPECT_EQ(merged[0], expected_first);
  const MergedRow expected_second{
      .title = "Unrelated", .size = "2 GB", .infohash = "", .sources = {{"资源站2", "/d/1", 1, 1}}};
  EXPECT_EQ(merged[1], expected_second);
}

TEST(MergeResultsTest, FilterOverMergedRows) {
  const std::string magnet = Magnet(kHashHex);
  const std::vector<ResultView> views = {
      {.title = "Big Buck Bunny", .size = "1 GB", .site = "资源站1", .link = magnet},
      {.title = "Sintel", .size = "2 GB", .site = "资源站2"},
      {.title = "bunny (copy)", .size = "1 GB", .site = "资源站3", .infohash = kHashHex},
  };
  const std::vector<MergedRow> merged = MergeResults(views);
  // The third input joins the first through its infohash field, so three inputs make two merged
  // rows, and "bunny" matches only merged row 0.
  ASSERT_EQ(merged.size(), 2u);

  ResultFilter filter = ParseResultFilter("bunny");
  EXPECT_EQ(ShownRows(filter, merged), std::vector<size_t>{0});
  EXPECT_EQ(CountShown(filter, merged), (ShownCount{1, 2}));

  // A merged row shows while any of its sites is chosen.
  filter = ResultFilter();
  filter.sites = std::set<std::string, std::less<>>{"资源站3"};
  // Merged row 0 lists the first and third site names, so choosing the third alone still shows it,
  // while the second picks out the Sintel row.
  EXPECT_EQ(ShownRows(filter, merged), std::vector<size_t>{0});
  filter.sites = std::set<std::string, std::less<>>{"资源站2"};
  EXPECT_EQ(ShownRows(filter, merged), std::vector<size_t>{1});
  EXPECT_EQ(CountShown(ResultFilter(), merged), (ShownCount{2, 2}));
}

}  // namespace
}  // namespace vellox::search
