/*
 * Builds each Torznab document as one string by concatenation, starting from the XML declaration
 * unless the document is embedded. Caller text reaches the output only through Attribute, Element
 * and TorznabAttr, which all pass it through XmlText. XmlText decodes one UTF-8 sequence at a time
 * with DecodeUtf8, drops whatever fails to decode or fails Kept, and escapes the rest. CapsXml is
 * used on its own and also embedded once per indexer by IndexersXml. Category lists come from the
 * single static table in StandardCategories.
 */
#include "search/torznab_feed.h"

#include <charconv>
#include <ctime>

namespace vellox::search {
namespace {

// The length of the UTF-8 sequence at the start of `text` and its code point,
// or 0 when it is not a valid sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, char32_t& code_point) {
  // Bytes are read as unsigned so that comparisons against 0x80 and the masks do not depend on
  // whether char is signed. byte(0) is read unchecked, so `text` must not be empty; XmlText only
  // calls with i < size.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 match this mask too. They can only encode values below 0x80, so the minimum check
  // rejects them: C0 80 decodes to 0 and gives 0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or F8..FF as the lead ends here with 0.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; XmlText then drops its lead byte, and
  // each following continuation byte fails on its own.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Example: E4 B8 AD gives 4, then (4 << 6) | 0x38 = 0x138, then (0x138 << 6) | 0x2D = 0x4E2D.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // F4 90 80 80 decodes to 0x110000 and is rejected here, as is any F5..F7 lead that gets past the
  // mask.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// XML 1.0 allows tab, line feed and carriage return of the C0 controls; the
// C1 controls and DEL are allowed but are never part of a title.
bool Kept(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  // DEL and the C1 range are dropped even though XML 1.0 allows them.
  if (c >= 0x7F && c <= 0x9F) return false;
  // The two noncharacters that XML 1.0 excludes from its Char production.
  return c != 0xFFFE && c != 0xFFFF;
}

// `name` is inserted unescaped, and every caller passes a literal. Only the value goes through
// XmlText, which escapes both quote characters.
std::string Attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
}

// Empty text gives <name></name>, not a self-closing tag.
std::string Element(std::string_view name, std::string_view text) {
  return "<" + std::string(name) + ">" + XmlText(text) + "</" + std::string(name) + ">";
}

std::string TorznabAttr(std::string_view name, std::string_view value) {
  return "<torznab:attr" + Attribute("name", name) + Attribute("value", value) + " />";
}

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Recurses with the tag "subcat", so TV becomes <category id="5000" name="TV"><subcat id="5070"
// name="TV/Anime" /></category>. A category with no subcategories self-closes.
void AppendCategory(std::string& out, const TorznabCategory& category, const char* tag) {
  out += "<" + std::string(tag) + Attribute("id", std::to_string(category.id)) +
         Attribute("name", category.name);
  if (category.subcategories.empty()) {
    out += " />";
    return;
  }
  out += ">";
  for (const TorznabCategory& sub : category.subcategories) AppendCategory(out, sub, "subcat");
  out += "</" + std::string(tag) + ">";
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string out;
  // Only a first guess: escapes make the output longer, and dropped bytes make it shorter.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), c);
    // Only one byte is skipped, so the next byte is examined again as a possible lead.
    if (length == 0) {  // a stray byte: dropped
      ++i;
      continue;
    }
    if (Kept(c)) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The apostrophe is escaped as well, so the result is valid inside either kind of
        // attribute quote.
        case '\'': out += "&apos;"; break;
        // Kept as characters references so attribute values keep them too
        // (XML 1.0 section 3.3.3 normalises literal ones to spaces).
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        // Copies the original bytes, which XmlText has already checked to be one valid sequence,
        // instead of re-encoding the code point.
        default: out.append(text.substr(i, length));
      }
    }
    i += length;
  }
  return out;
}

std::string Rfc822Date(std::chrono::system_clock::time_point when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r writes into the local `utc`, unlike gmtime's shared buffer.
  gmtime_r(&seconds, &utc);
  char text[64];
  // tm_wday counts from Sunday as 0 and tm_mon from 0, matching the array order; tm_year counts
  // from 1900.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

const std::vector<TorznabCategory>& StandardCategories() {
  // Built on the first call; initialising a function-local static is thread-safe, and every call
  // returns the same vector.
  static const std::vector<TorznabCategory> categories{
      {kCategoryMovies, "Movies", {}},
      {kCategoryTv, "TV", {{kCategoryTvAnime, "TV/Anime", {}}}},
      {kCategoryOther, "Other", {}},
  };
  return categories;
}

bool IsKnownCategory(int id) {
  // Searches two levels only, which is all the table has.
  for (const TorznabCategory& category : StandardCategories()) {
    if (category.id == id) return true;
    for (const TorznabCategory& sub : category.subcategories) {
      if (sub.id == id) return true;
    }
  }
  return false;
}

std::optional<std::vector<int>> ParseCategories(std::string_view text) {
  std::vector<int> ids;
  // An empty text gives an empty list (no filter), which differs from nullopt (bad parameter).
  if (text.empty()) return ids;
  std::size_t start = 0;
  // The `<=` lets a trailing or doubled comma produce an empty piece, which is rejected: "2000,"
  // fails when start reaches 5.
  while (start <= text.size()) {
    // npos is clamped to the end, so the last piece runs to the end of the text: "2000,5070" reads
    // "2000", then "5070", then start becomes 10 and the loop ends.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = text.substr(start, comma - start);
    int id = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    // from_chars accepts neither '+' nor blanks, and the end check rejects trailing junk such as
    // "20x". "-1" parses but fails the sign test. Overflow sets ec.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || id < 0) {
      return std::nullopt;
    }
    // Pieces past kMaxCategories are still validated, so a bad 40th piece fails the whole text,
    // but they are not kept.
    if (ids.size() < static_cast<std::size_t>(kMaxCategories)) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

std::string CapsXml(std::string_view server_title, std::string_view version, bool embedded) {
  // When embedded there is no declaration, because one may only appear at the start of a document.
  std::string out = embedded ? "" : kDeclaration;
  out += "<caps>";
  out += "<server" + Attribute("version", version) + Attribute("title", server_title) + " />";
  out += "<limits" + Attribute("default", std::to_string(kDefaultLimit)) +
         Attribute("max", std::to_string(kMaxLimit)) + " />";
  out += "<searching>";
  out += "<search available=\"yes\" supportedParams=\"q\" />";
  out += "<tv-search available=\"yes\" supportedParams=\"q,season,ep\" />";
  out += "<movie-search available=\"yes\" supportedParams=\"q\" />";
  out += "<music-search available=\"no\" supportedParams=\"q\" />";
  out += "<audio-search available=\"no\" supportedParams=\"q\" />";
  out += "<book-search available=\"no\" supportedParams=\"q\" />";
  out += "</searching>";
  out += "<categories>";
  for (const TorznabCategory& category : StandardCategories()) {
    AppendCategory(out, category, "category");
  }
  out += "</categories>";
  out += "</caps>";
  if (!embedded) out += "\n";
  return out;
}

std::string IndexersXml(const std::vector<TorznabIndexer>& indexers, std::string_view version) {
  std::string out = kDeclaration;
  out += "<indexers>";
  for (const TorznabIndexer& indexer : indexers) {
    // Each indexer embeds a full caps element whose server title is the indexer's own title.
    out += "<indexer" + Attribute("id", indexer.id) + " configured=\"true\">";
    out += Element("title", indexer.title);
    out += Element("description", indexer.description);
    out += Element("language", indexer.language);
    out += Element("type", "public");
    out += CapsXml(indexer.title, version, true);
    out += "</indexer>";
  }
  out += "</indexers>\n";
  return out;
}

std::string FeedXml(const TorznabChannel& channel, const std::vector<TorznabItem>& items) {
  std::string out = kDeclaration;
  out += "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\"";
  out += Attribute("xmlns:torznab", kTorznabNamespace) + ">\n<channel>";
  out += "<atom:link" + Attribute("href", channel.link) +
         " rel=\"self\" type=\"application/rss+xml\" />";
  out += Element("title", channel.title);
  out += Element("description", channel.description);
  out += Element("link", channel.link);
  // The channel language is always zh-CN, whatever the indexers' language fields say.
  out += Element("language", "zh-CN");
  out += Element("category", "search");
  for (const TorznabItem& item : items) {
    out += "\n<item>";
    out += Element("title", item.title);
    out += Element("guid", item.guid);
    out += "<jackettindexer" + Attribute("id", item.indexer_id) + ">" +
           XmlText(item.indexer_title) + "</jackettindexer>";
    out += Element("type", "public");
    // Optional fields are left out entirely when absent; none is written empty.
    if (item.comments) out += Element("comments", *item.comments);
    out += Element("pubDate", Rfc822Date(item.published));
    // The size appears in three places (size, enclosure length, torznab:attr), and each is written
    // only when it is known.
    if (item.size) out += Element("size", std::to_string(*item.size));
    out += Element("link", item.link);
    for (int category : item.categories) out += Element("category", std::to_string(category));
    // The enclosure points at the same download address as <link>.
    out += "<enclosure" + Attribute("url", item.link);
    if (item.size) out += Attribute("length", std::to_string(*item.size));
    out += " type=\"application/x-bittorrent\" />";
    // Categories are written twice, as <category> elements and as torznab:attr.
    for (int category : item.categories) out += TorznabAttr("category", std::to_string(category));
    if (item.size) out += TorznabAttr("size", std::to_string(*item.size));
    if (item.seeders) out += TorznabAttr("seeders", std::to_string(*item.seeders));
    if (item.peers) out += TorznabAttr("peers", std::to_string(*item.peers));
    if (item.infohash) out += TorznabAttr("infohash", *item.infohash);
    if (item.magnet) out += TorznabAttr("magneturl", *item.magnet);
    out += "</item>";
  }
  out += "\n</channel>\n</rss>\n";
  return out;
}

std::string ErrorXml(int code, std::string_view description) {
  // Both the code and the description are passed as attribute values, so they go through XmlText.
  return std::string(kDeclaration) + "<error" + Attribute("code", std::to_string(code)) +
         Attribute("description", description) + " />\n";
}

}  // namespace vellox::search
