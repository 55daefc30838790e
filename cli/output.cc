/*
 * Turns search outcomes and site definitions into the text vellox-search prints. FormatLine
 * escapes each cell through AppendCell, so a TSV line stays one line with only its own tabs
 * between cells. FormatRows and the TSV form of FormatSite build on FormatLine, while FormatJson
 * and the JSON form of FormatSite go through Dump to make one-line objects.
 */
#include "cli/output.h"

#include <nlohmann/json.hpp>

namespace vellox::cli {
namespace {

// Backslash itself is doubled, so an escape read back is never confused with page text that
// already held a backslash and a letter.
void AppendCell(std::string_view cell, std::string& out) {
  for (char c : cell) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // Page text never reaches the terminal as a control sequence.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // Example: ESC (0x1B) becomes \x1b and DEL becomes \x7f. Bytes from 0x80 up are UTF-8
          // and pass through unchanged.
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
}

// One line: Chinese stays as it is; bytes that are no UTF-8 (a root written
// so) become U+FFFD.
std::string Dump(const nlohmann::ordered_json& json) {
  // An indent of -1 gives the compact form, and false keeps non-ASCII characters unescaped.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string FormatLine(const std::vector<std::string_view>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += '\t';
    AppendCell(cells[i], out);
  }
  out += '\n';
  return out;
}

std::string FormatRows(const std::vector<search::ResultRow>& rows, std::string_view site_column) {
  std::string out;
  for (const search::ResultRow& row : rows) {
    // An empty site_column gives four columns; any other value is repeated on every line.
    if (site_column.empty()) {
      out += FormatLine({row.number, row.title, row.size, row.link});
    } else {
      out += FormatLine({row.number, row.title, row.size, row.link, site_column});
    }
  }
  return out;
}

std::string FormatJson(const search::SearchOutcome& outcome) {
  // Keys in the order the interface lists them.
  nlohmann::ordered_json json;
  json["source"] =
      outcome.caption.empty() ? search::SourceCaption(outcome.source) : outcome.caption;
  json["status"] = std::string(http::StatusName(outcome.request.status));
  // A missing HTTP status is written as JSON null rather than left out, so the key is always
  // present.
  json["http_status"] = outcome.request.http_status
                            ? nlohmann::ordered_json(*outcome.request.http_status)
                            : nlohmann::ordered_json(nullptr);
  json["root"] = outcome.root;
  json["elapsed_ms"] = outcome.request.elapsed_ms;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const search::ResultRow& row : outcome.rows) {
    rows.push_back(
        {{"number", row.number}, {"title", row.title}, {"size", row.size}, {"link", row.link}});
  }
  json["rows"] = std::move(rows);
  json["final_url"] = outcome.request.final_url;
  // The key is present only when true.
  if (outcome.truncated()) json["truncated"] = true;
  return Dump(json);
}

std::string TruncatedLine(const search::SearchOutcome& outcome) {
  if (!outcome.truncated()) return std::string();
  const std::string caption =
      outcome.caption.empty() ? search::SourceCaption(outcome.source) : outcome.caption;
  // The count is the number of rows kept, not how many the page held.
  return caption + "：结果过多，只列出前 " + std::to_string(outcome.rows.size()) + " 条";
}

std::string FormatSite(const search::SiteDefinition& site, bool json) {
  const char* kind = site.kind == search::SiteKind::kResource ? "resource" : "cloud";
  const char* origin = site.built_in ? "built-in" : "user";
  if (!json) return FormatLine({site.id, site.caption, kind, origin, site.file_name});
  nlohmann::ordered_json object;
  object["id"] = site.id;
  object["caption"] = site.caption;
  object["kind"] = kind;
  object["origin"] = origin;
  object["file"] = site.file_name;
  return Dump(object);
}

}  // namespace vellox::cli
