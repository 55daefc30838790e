/*
 * Compiles a site definition's patterns once and then applies the definition. SearchAddress builds
 * the search page's address, CutRows turns a fetched page into result rows pass by pass, and
 * DetailResult turns a row's detail page into the text to copy or open. Templates are written out
 * by AppendTemplate, and TemplateValues says what each kind of name stands for at that place. The
 * compiled passes and finds refer to their rules by index, in the definition's own order. Compile
 * returns a shared const program, so several threads can use one.
 */
#include "search/site_program.h"

#include "text/compiled_pattern.h"

namespace vellox::search {

struct SiteProgram::CompiledPass {
  std::size_t rule;  // index into definition_.passes
  std::unique_ptr<text::CompiledRegex> regex;
};

struct SiteProgram::CompiledFind {
  std::size_t find;  // index into definition_.detail.find
  std::unique_ptr<text::CompiledRegex> regex;
};

namespace {

// Every pattern of a site matches ignoring ASCII case, with "^" and "$" at
// line breaks.
std::unique_ptr<text::CompiledRegex> CompilePattern(const std::string& pattern) {
  return text::CompiledRegex::Compile(pattern, /*case_sensitive=*/false, /*multiline=*/true);
}

// An optional group that did not take part in the match gives an empty view.
std::string_view Span(std::string_view subject, const text::RegexSpan& span) {
  return span.matched() ? subject.substr(span.begin, span.end - span.begin) : std::string_view();
}

// A name with no value writes nothing, and no-slash drops just one trailing "/".
std::string_view AddressValue(const AddressValues& addresses, std::string_view name,
                              bool without_slash) {
  const auto found = addresses.find(name);
  std::string_view value = found == addresses.end() ? std::string_view() : found->second;
  if (without_slash && value.ends_with('/')) value.remove_suffix(1);
  return value;
}

// What a template's names stand for where it is written out.
struct TemplateValues {
  const AddressValues& addresses;
  std::string_view keyword;
  std::string page;
  const SiteRow* row = nullptr;
  const std::map<std::string, std::string, std::less<>>* found = nullptr;
};

void AppendTemplate(std::string& out, const Template& pieces, const TemplateValues& values) {
  for (const TemplatePiece& piece : pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::kText: out += piece.text; break;
      case TemplatePiece::Kind::kAddress:
        out += AddressValue(values.addresses, piece.text, piece.without_slash);
        break;
      case TemplatePiece::Kind::kKeyword: out += values.keyword; break;
      case TemplatePiece::Kind::kPage: out += values.page; break;
      case TemplatePiece::Kind::kField:
        if (values.row != nullptr) out += (*values.row)[piece.field];
        break;
      case TemplatePiece::Kind::kFound:
        if (values.found != nullptr) {
          const auto found = values.found->find(piece.text);
          if (found != values.found->end()) out += found->second;
        }
        break;
    }
  }
}

// The rewrite of a cell into an address: the piece that begins at the first
// `from`, at most `max_bytes` long, up to the byte before its first `until`.
std::string Rewrite(const ColumnRewrite& rewrite, std::string value,
                    const AddressValues& addresses) {
  // An empty `when_contains` is found at 0, so the rewrite always applies. Without any `from` the
  // piece stays empty and only the address is written.
  if (value.find(rewrite.when_contains) == std::string::npos) return value;
  const std::size_t from = value.find(rewrite.from);
  std::string_view piece;
  if (from != std::string::npos) {
    piece = CutAtCharacter(value, from, static_cast<std::size_t>(rewrite.max_bytes));
  }
  // Example: value "xx/s/abc?y", from "/s/", max_bytes 100, until "?". From is found at 2, the cut
  // gives "/s/abc?y", and "?" at 6 leaves "/s/abc", written after the address. `piece` views
  // `value`, which lives until the return.
  piece = piece.substr(0, piece.find(rewrite.until));
  std::string out;
  AppendTemplate(out, rewrite.address, TemplateValues{addresses, {}, {}});
  out += piece;
  return out;
}

std::string CellValue(const ColumnRule& cell, std::string_view group_text,
                      const AddressValues& addresses) {
  // The group's text is used only when group > 0; otherwise the literal value is used.
  std::string value = cell.group > 0 ? std::string(group_text) : cell.value;
  for (const std::string& removal : cell.remove) value = RemoveAll(value, removal);
  // A rewrite takes precedence, and its prefix is then not written.
  if (cell.rewrite) return Rewrite(*cell.rewrite, std::move(value), addresses);
  if (cell.prefix.empty()) return value;
  std::string out;
  AppendTemplate(out, cell.prefix, TemplateValues{addresses, {}, {}});
  out += value;
  return out;
}

}  // namespace

std::string RemoveAll(std::string_view text, std::string_view what) {
  // An empty `what` would be found at every position without moving `at` forward, so the text is
  // returned as it is.
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // Matches are taken left to right and never overlap, and the text that is joined up is not
  // searched again. For example, "aabb" without "ab" gives "ab".
  for (std::size_t found; (found = text.find(what, at)) != std::string_view::npos;) {
    out.append(text, at, found - at);
    at = found + what.size();
  }
  out.append(text, at);
  return out;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t start, std::size_t max_bytes) {
  // A start at or past the end gives an empty piece.
  if (start >= text.size()) return {};
  std::string_view piece = text.substr(start, max_bytes);
  // The cut is trimmed only when the text goes on past it. Example: "a" followed by a two-byte
  // character, start 0, max 2. The byte after the cut is a continuation byte, so `end` falls from
  // 2 to 1, leaving "a".
  if (piece.size() < text.size() - start) {
    // Back off any continuation bytes (10xxxxxx), then the lead byte of the
    // character they belong to, when the cut falls inside it.
    std::size_t end = piece.size();
    while (end > 0 && (static_cast<unsigned char>(text[start + end]) & 0xC0) == 0x80) --end;
    piece = piece.substr(0, end);
  }
  return piece;
}

SiteProgram::SiteProgram(SiteDefinition definition) : definition_(std::move(definition)) {}

SiteProgram::~SiteProgram() = default;

std::shared_ptr<const SiteProgram> SiteProgram::Compile(SiteDefinition definition) {
  std::shared_ptr<SiteProgram> program(new SiteProgram(std::move(definition)));
  const SiteDefinition& site = program->definition_;
  for (std::size_t i = 0; i < site.passes.size(); ++i) {
    auto regex = CompilePattern(site.passes[i].pattern);
    // One pattern that does not compile refuses the whole site.
    if (!regex) return nullptr;
    program->passes_.push_back({i, std::move(regex)});
  }
  for (std::size_t i = 0; i < site.detail.find.size(); ++i) {
    auto regex = CompilePattern(site.detail.find[i].pattern);
    if (!regex) return nullptr;
    program->detail_finds_.push_back({i, std::move(regex)});
  }
  return program;
}

std::string SiteProgram::SearchAddress(const AddressValues& addresses,
                                       std::string_view encoded_keyword, int page_counter) const {
  // A root with no value leaves the address starting with the path.
  std::string address(AddressValue(addresses, definition_.root.name, false));
  AppendTemplate(
      address, definition_.search.path,
      TemplateValues{addresses, encoded_keyword,
                     std::to_string(int64_t{page_counter} + definition_.search.page_offset)});
  return address;
}

CutResult SiteProgram::CutRows(const AddressValues& addresses, std::string_view page,
                               std::size_t max_rows) const {
  CutResult result;
  // All passes share these rows: a later pass's match i writes into row i - 1, which an earlier
  // pass made.
  std::vector<SiteRow>& rows = result.rows;
  const text::RegexSubject subject(page);
  for (const CompiledPass& pass : passes_) {
    const PassRule& rule = definition_.passes[pass.rule];
    std::size_t match = 0;  // from 1 once counted
    // Rows this pass may add beyond the ones it found: counted, not kept.
    std::size_t cut = 0;
    pass.regex->ForEachMatch(subject, [&](const text::RegexSpan* spans) {
      ++match;
      const bool beyond = match > rows.size();
      if (rule.rows == RowRule::kFill && beyond) return false;  // nor any later match
      if (rule.rows == RowRule::kInsert || beyond) {
        if (rows.size() >= max_rows) {
          ++cut;
        } else {
          // The number is the match count at insertion, from 1.
          rows.emplace_back()[Field::kNumber] = std::to_string(match);
        }
      }
      // Once max_rows is reached, a match past the rows only adds to `cut` and writes no cells.
      if (match > rows.size()) return true;
      SiteRow& row = rows[match - 1];
      for (const ColumnRule& cell : rule.cells) {
        const std::string_view group =
            cell.group > 0 ? Span(page, spans[cell.group]) : std::string_view();
        // Cells are written in order, so a later cell for the same field overwrites an earlier
        // one.
        row[cell.field] = CellValue(cell, group, addresses);
      }
      return true;
    });
    // The largest count of any pass, not their sum.
    result.cut = std::max(result.cut, cut);
  }
  return result;
}

std::optional<std::string> SiteProgram::DetailResult(const AddressValues& addresses,
                                                     const SiteRow& row,
                                                     std::string_view page) const {
  std::map<std::string, std::string, std::less<>> found;
  const text::RegexSubject subject(page);
  for (const CompiledFind& find : detail_finds_) {
    std::string value;
    find.regex->ForEachMatch(subject, [&](const text::RegexSpan* spans) {
      // A pattern with no group leaves the value empty instead of reading a span that does not
      // exist.
      if (find.regex->GroupCount() >= 1) value = std::string(Span(page, spans[1]));
      return false;  // the first match only
    });
    // Any find that gets no match, or only an empty group, gives no result at all.
    if (value.empty()) return std::nullopt;
    // If two finds share a name, emplace keeps the first value.
    found.emplace(definition_.detail.find[find.find].name, std::move(value));
  }
  std::string result;
  AppendTemplate(result, definition_.detail.result,
                 TemplateValues{addresses, {}, {}, &row, &found});
  return result;
}

}  // namespace vellox::search
