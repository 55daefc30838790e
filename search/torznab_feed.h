#pragma once
// The documents of the Torznab API as Jackett lays them out: the capabilities
// (t=caps), the list of indexers (t=indexers), the RSS 2.0 feed of a search
// with its torznab:attr elements, and the error document. Pure functions over
// plain values, all text UTF-8; safe on any thread.
//
// Every text that goes into a document passes XmlText: markup characters are
// escaped, and what XML 1.0 cannot carry (control characters, invalid UTF-8,
// U+FFFE and U+FFFF) is dropped, so a page's bytes never break the feed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::search {

inline constexpr char kTorznabNamespace[] = "http://torznab.com/schemas/2015/feed";

// Standard Torznab category ids.
inline constexpr int kCategoryMovies = 2000;
inline constexpr int kCategoryTv = 5000;
inline constexpr int kCategoryTvAnime = 5070;
inline constexpr int kCategoryOther = 8000;

// Error codes of the Torznab API.
inline constexpr int kErrorBadKey = 100;
inline constexpr int kErrorBadParameter = 201;
inline constexpr int kErrorNoFunction = 203;
inline constexpr int kErrorUnknown = 900;

// `text` escaped for XML character data and attribute values.
std::string XmlText(std::string_view text);

// `when` as an RFC 822 date (with the four-digit year of RFC 1123), in UTC:
// "Sun, 13 Dec 2026 10:28:26 +0000". Day and month names are English whatever
// the locale.
std::string Rfc822Date(std::chrono::system_clock::time_point when);

// The categories every Vellox site declares: Movies, TV with TV/Anime, Other.
struct TorznabCategory {
  int id = 0;
  std::string name;
  std::vector<TorznabCategory> subcategories;
};
const std::vector<TorznabCategory>& StandardCategories();
// Whether `id` is one of StandardCategories() or their subcategories.
bool IsKnownCategory(int id);

// The "cat" parameter: decimal ids joined by commas ("2000,5070"); an empty
// text is no filter. nullopt when a piece is not a number; at most
// kMaxCategories ids are read.
inline constexpr int kMaxCategories = 32;
std::optional<std::vector<int>> ParseCategories(std::string_view text);

// What t=caps answers, with no XML declaration when `embedded` (inside
// t=indexers).
inline constexpr int kDefaultLimit = 100;
inline constexpr int kMaxLimit = 100;
std::string CapsXml(std::string_view server_title, std::string_view version, bool embedded = false);

struct TorznabIndexer {
  std::string id;
  std::string title;
  std::string description;
  std::string language = "zh-CN";
};
// What t=indexers answers: one configured <indexer> per entry, each with its caps.
std::string IndexersXml(const std::vector<TorznabIndexer>& indexers, std::string_view version);

struct TorznabItem {
  std::string title;
  std::string guid;
  std::string indexer_id;
  std::string indexer_title;
  std::optional<std::string> comments;  // the row's page
  std::string link;                     // the download address on this server
  std::chrono::system_clock::time_point published;
  std::optional<std::uint64_t> size;  // bytes
  std::vector<int> categories;
  std::optional<int> seeders;
  std::optional<int> peers;
  std::optional<std::string> infohash;
  std::optional<std::string> magnet;
};

struct TorznabChannel {
  std::string title;
  std::string description;
  std::string link;  // the server's own address
};

// The RSS 2.0 document of a search.
std::string FeedXml(const TorznabChannel& channel, const std::vector<TorznabItem>& items);

// <error code="…" description="…"/>.
std::string ErrorXml(int code, std::string_view description);

}  // namespace vellox::search
