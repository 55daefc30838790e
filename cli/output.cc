#include "cli/output.h"

#include <nlohmann/json.hpp>

namespace vellox::cli {
namespace {

void AppendCell(const std::string& cell, std::string& out) {
  for (char c : cell) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // Page text never reaches the terminal as a control sequence.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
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

}  // namespace

std::string FormatRows(const std::vector<search::ResultRow>& rows, int site) {
  std::string out;
  for (const search::ResultRow& row : rows) {
    AppendCell(row.number, out);
    out += '\t';
    AppendCell(row.title, out);
    out += '\t';
    AppendCell(row.size, out);
    out += '\t';
    AppendCell(row.link, out);
    if (site > 0) out += '\t' + std::to_string(site);
    out += '\n';
  }
  return out;
}

std::string FormatJson(const search::SearchOutcome& outcome) {
  // Keys in the order the interface lists them.
  nlohmann::ordered_json json;
  json["source"] = search::SourceCaption(outcome.source);
  json["status"] = std::string(http::StatusName(outcome.request.status));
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
  // Chinese stays as it is; bytes that are no UTF-8 (a root written so) become U+FFFD.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vellox::cli
