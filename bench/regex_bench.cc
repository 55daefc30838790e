// Pattern extraction over generated result pages: RegexObject (the
// literal-and-gap matcher for site patterns, RE2 for the rest) against
// std::regex as the baseline. Each iteration runs Create and reads every group
// of every match, as a provider does. Pages of 100 KB, 1 MB and 8 MB, laid out
// as many short lines or as one long line. Bytes per second are page bytes.
//
// std::regex backtracks recursively, so it runs on a thread with a 512 MB
// stack; an error it throws (stack or complexity) skips that case.
//
// Site cases: each sample site's real passes over its generated page of about
// 1 MB, decoded as its provider decodes it, with its short lines and laid out
// on one line; and an adversarial page of 8 MB on one line holding the opening
// markup of every pass of every site and none of their closing markup. With
// --pages=DIR the pages and patterns are read from DIR (written there first when
// missing), so a baseline in another language reads the same bytes. The
// std::regex cases that backtrack for minutes (one-line and adversarial pages)
// are registered only with --capped_baselines: run each one alone in a child
// with a time limit, as bench/report does. The engine cases run the same
// passes over the UTF-8 page on each of the two matchers, RE2 alone included.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/site_pages.h"
#include "search/site_catalog.h"
#include "text/compiled_pattern.h"
#include "text/regex_object.h"

namespace {

using vellox::text::RegexObject;

// The passes one torrent site runs over its result page: titles with their
// links, then sizes, then dates. The first is the typical single pattern.
const char* const kSitePasses[] = {
    "<a href=\"/detail/(.*?)\\.html\" title=\"(.*?)\">(.*?)</a>",
    "<td class=\"size\">(.*?)</td>",
    "<td class=\"date\">(.*?)</td>",
};

enum Layout { kManyLines = 0, kOneLine = 1 };

std::string PageUtf8(size_t bytes, Layout layout) {
  std::string page = "<html><body><table class=\"list\">";
  for (int n = 0; page.size() < bytes; ++n) {
    const std::string id = std::to_string(100000 + n);
    page +=
        "<tr class=\"row\"><td class=\"icon\"><img src=\"/static/icons/video.png\" "
        "alt=\"\" width=\"16\" height=\"16\"></td><td class=\"name\">"
        "<a href=\"/detail/" +
        id + ".html\" title=\"电影 " + id + " 高清中字\">电影 " + id +
        " 高清中字 1080p</a>"
        "<span class=\"tags\"><em>HD</em> <em>中字</em></span></td>"
        "<td class=\"size\">" +
        std::to_string(n % 97 + 1) +
        ".5 GB</td>"
        "<td class=\"date\">2024-01-0" +
        std::to_string(n % 9 + 1) +
        "</td>"
        "<td class=\"peers\"><span class=\"seed\">" +
        std::to_string(n % 300) + "</span> / <span class=\"leech\">" + std::to_string(n % 41) +
        "</span></td></tr>";
    if (layout == kManyLines) page += "\n";
  }
  page += "</table></body></html>";
  return page;
}

const char* SizeName(int64_t bytes) {
  return bytes >= (8 << 20) ? "8MB" : bytes >= (1 << 20) ? "1MB" : "100KB";
}

void SetLabel(benchmark::State& state, int matches) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(std::string(SizeName(state.range(0))) +
                 (state.range(1) == kOneLine ? " one line" : " many lines") + ", " +
                 (state.range(2) == 1 ? "one pattern, " : "all passes of a site, ") +
                 std::to_string(matches) + " matches");
}

void BM_RegexObject(benchmark::State& state) {
  const std::string page = PageUtf8(static_cast<size_t>(state.range(0)), Layout(state.range(1)));
  std::vector<std::string> patterns(kSitePasses, kSitePasses + state.range(2));
  int matches = 0;
  for (auto _ : state) {
    RegexObject regex;
    for (const std::string& pattern : patterns) {
      regex.Create(pattern, page);
      matches = regex.MatchCount();
      const int groups = regex.SubMatchCount();
      for (int n = 1; n <= matches; ++n) {
        for (int k = 1; k <= groups; ++k) benchmark::DoNotOptimize(regex.SubMatchText(n, k));
      }
    }
  }
  SetLabel(state, matches);
}

// Runs `work` on a new thread with a 512 MB stack and waits for it.
void RunOnBigStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{512} << 20);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

void BM_StdRegex(benchmark::State& state) {
  const std::string page = PageUtf8(static_cast<size_t>(state.range(0)), Layout(state.range(1)));
  int matches = 0;
  std::string error;
  for (auto _ : state) {
    RunOnBigStack([&] {
      try {
        for (int p = 0; p < state.range(2); ++p) {
          const std::regex regex(kSitePasses[p], std::regex::ECMAScript | std::regex::icase);
          matches = 0;
          for (std::sregex_iterator it(page.begin(), page.end(), regex), end; it != end; ++it) {
            ++matches;
            for (size_t k = 1; k < it->size(); ++k) benchmark::DoNotOptimize((*it)[k].str());
          }
        }
      } catch (const std::regex_error& e) {
        error = e.what();
      }
    });
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetLabel(state, matches);
}

// One pattern over every page; all passes of the site over the 1 MB pages.
void PageArgs(benchmark::internal::Benchmark* b) {
  constexpr int64_t kAllPasses = std::size(kSitePasses);
  for (int layout : {kManyLines, kOneLine}) {
    for (int64_t bytes : {int64_t{100} << 10, int64_t{1} << 20, int64_t{8} << 20}) {
      b->Args({bytes, layout, 1});
    }
    b->Args({int64_t{1} << 20, layout, kAllPasses});
  }
  b->ArgNames({"bytes", "one_line", "passes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RegexObject)->Apply(PageArgs);
BENCHMARK(BM_StdRegex)->Apply(PageArgs)->UseRealTime();

// ---- Site cases ----

using vellox::bench::kSampleSites;
using vellox::bench::SampleSite;

enum SiteLayout { kSiteLines = 0, kSiteOneLine = 1 };
constexpr int kAdversarial = 0;  // the "site" number of the adversarial page
constexpr size_t kSitePageBytes = size_t{1} << 20;
constexpr size_t kAdversarialBytes = size_t{8} << 20;

// UTF-8 pages and patterns, indexed by site number (0: adversarial).
struct SiteCorpus {
  std::string pages[kSampleSites + 1][2];
  std::vector<std::string> patterns[kSampleSites + 1];  // 0: every site's passes
};

std::string pages_directory;  // --pages=DIR

std::string OneLine(const std::string& page) {
  std::string line;
  line.reserve(page.size());
  for (char c : page) {
    if (c != '\n' && c != '\r') line += c;
  }
  return line;
}

// The literal start of a pattern, up to its first group or wildcard, cut after
// its first quote and before a line break: text that begins a match but can
// never finish one.
std::string Opening(const std::string& pattern) {
  size_t end = pattern.find_first_of("(.\r\n");
  if (end == std::string::npos) end = pattern.size();
  const size_t quote = pattern.find('"');
  if (quote < end) end = quote + 1;
  return pattern.substr(0, end);
}

std::string AdversarialPage(const std::vector<std::string>& patterns) {
  std::string unit;
  for (const std::string& pattern : patterns) unit += Opening(pattern) + " x ";
  std::string page;
  page.reserve(kAdversarialBytes);
  while (page.size() + unit.size() <= kAdversarialBytes) page += unit;
  page.append(kAdversarialBytes - page.size(), 'x');
  return page;
}

SiteCorpus GenerateCorpus() {
  SiteCorpus corpus;
  for (int n = 1; n <= kSampleSites; ++n) {
    const auto sample = static_cast<SampleSite>(n);
    const vellox::search::SiteDefinition& site = vellox::bench::ProgramFor(sample).definition();
    const std::string body = vellox::bench::GeneratedPage(sample, kSitePageBytes);
    corpus.pages[n][kSiteLines] = vellox::search::SearchPageText(site, body);
    corpus.pages[n][kSiteOneLine] = OneLine(corpus.pages[n][kSiteLines]);
    for (const auto& pass : site.passes) {
      corpus.patterns[n].push_back(pass.pattern);
      corpus.patterns[kAdversarial].push_back(pass.pattern);
    }
  }
  corpus.pages[kAdversarial][kSiteOneLine] = AdversarialPage(corpus.patterns[kAdversarial]);
  return corpus;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string PageFileName(int site, int layout) {
  if (site == kAdversarial) return "adversarial.html";
  return std::string(vellox::bench::SiteName(static_cast<SampleSite>(site))) +
         (layout == kSiteOneLine ? ".oneline.html" : ".lines.html");
}

std::string PatternSetName(int site) {
  return site == kAdversarial ? "adversarial"
                              : vellox::bench::SiteName(static_cast<SampleSite>(site));
}

// patterns.json: {"site1": [pattern, ...], ..., "adversarial": [...]}.
void WriteCorpus(const SiteCorpus& corpus, const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  std::ofstream patterns(directory / "patterns.json", std::ios::binary);
  patterns << "{";
  for (int n = 0; n <= kSampleSites; ++n) {
    patterns << (n ? ",\n " : "\n ") << JsonString(PatternSetName(n)) << ": [";
    for (size_t p = 0; p < corpus.patterns[n].size(); ++p) {
      patterns << (p ? ", " : "") << JsonString(corpus.patterns[n][p]);
    }
    patterns << "]";
    for (int layout : {kSiteLines, kSiteOneLine}) {
      if (n == kAdversarial && layout == kSiteLines) continue;
      std::ofstream(directory / PageFileName(n, layout), std::ios::binary)
          << corpus.pages[n][layout];
    }
  }
  patterns << "\n}\n";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The generated corpus, with its pages replaced by the files in --pages (the
// patterns come from the site table either way, the same as patterns.json).
const SiteCorpus& Corpus() {
  static const SiteCorpus corpus = [] {
    SiteCorpus generated = GenerateCorpus();
    if (pages_directory.empty()) return generated;
    const std::filesystem::path directory(pages_directory);
    if (!std::filesystem::exists(directory / "patterns.json")) WriteCorpus(generated, directory);
    for (int n = 0; n <= kSampleSites; ++n) {
      for (int layout : {kSiteLines, kSiteOneLine}) {
        if (n == kAdversarial && layout == kSiteLines) continue;
        generated.pages[n][layout] = ReadFile(directory / PageFileName(n, layout));
      }
    }
    return generated;
  }();
  return corpus;
}

// The page of a site case; the adversarial page may be cut to its first
// `bytes` (0: whole).
std::string_view CasePage(int site, int layout, size_t bytes) {
  std::string_view page = Corpus().pages[site][layout];
  return bytes == 0 ? page : page.substr(0, bytes);
}

void SetSiteCounters(benchmark::State& state, size_t page_bytes, int matches) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page_bytes));
  state.counters["matches"] = matches;
  state.counters["page_kB"] = static_cast<double>(page_bytes) / 1024.0;
}

// Every pass through the regex kind the site's provider uses, every group of
// every match read back, as the provider reads them.
template <class Regex>
int RunRe2Passes(const std::vector<std::string>& patterns, std::string_view page) {
  int matches = 0;
  Regex regex;
  for (const std::string& pattern : patterns) {
    regex.Create(pattern, page);
    const int count = regex.MatchCount();
    const int groups = regex.SubMatchCount();
    for (int n = 1; n <= count; ++n) {
      for (int k = 1; k <= groups; ++k) benchmark::DoNotOptimize(regex.SubMatchText(n, k));
    }
    matches += count;
  }
  return matches;
}

// Arguments: site (0: adversarial), layout, bytes (adversarial only; 0: whole).
void BM_SiteRegexObject(benchmark::State& state) {
  const int site = static_cast<int>(state.range(0));
  const std::string_view utf8 =
      CasePage(site, static_cast<int>(state.range(1)), static_cast<size_t>(state.range(2)));
  const std::vector<std::string>& patterns = Corpus().patterns[site];
  // The sites' passes run on the literal-and-gap matcher; the adversarial page on RE2 alone.
  const bool matcher = site != kAdversarial;
  int matches = 0;
  for (auto _ : state) {
    matches = matcher ? RunRe2Passes<vellox::text::RegexMatcher>(patterns, utf8)
                      : RunRe2Passes<RegexObject>(patterns, utf8);
  }
  SetSiteCounters(state, utf8.size(), matches);
}

// The engine alone, over the UTF-8 page with no conversion and no group text
// read: every pass compiled and run, on the literal-and-gap matcher (matcher 0)
// or on RE2 only (matcher 1), the figure the fast matcher is measured by.
void BM_SiteEngine(benchmark::State& state) {
  using vellox::text::CompiledRegex;
  const int site = static_cast<int>(state.range(0));
  const std::string_view page = CasePage(site, static_cast<int>(state.range(1)), 0);
  const auto matcher =
      state.range(2) == 0 ? CompiledRegex::Matcher::kFastest : CompiledRegex::Matcher::kRe2Only;
  const vellox::text::RegexSubject subject(page);
  int matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const std::string& pattern : Corpus().patterns[site]) {
      const auto regex = CompiledRegex::Compile(pattern, false, true);
      matches += static_cast<int>(regex->FindMatches(subject, true, matcher).size() /
                                  (regex->GroupCount() + 1));
    }
  }
  SetSiteCounters(state, page.size(), matches);
}

void BM_SiteStdRegex(benchmark::State& state) {
  const int site = static_cast<int>(state.range(0));
  const std::string page(CasePage(site, static_cast<int>(state.range(1)), 0));
  const std::vector<std::string>& patterns = Corpus().patterns[site];
  int matches = 0;
  std::string error;
  for (auto _ : state) {
    RunOnBigStack([&] {
      try {
        matches = 0;
        for (const std::string& pattern : patterns) {
          const std::regex regex(pattern, std::regex::ECMAScript | std::regex::icase);
          for (std::sregex_iterator it(page.begin(), page.end(), regex), end; it != end; ++it) {
            ++matches;
            for (size_t k = 1; k < it->size(); ++k) benchmark::DoNotOptimize((*it)[k].str());
          }
        }
      } catch (const std::regex_error& e) {
        error = e.what();
      }
    });
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetSiteCounters(state, page.size(), matches);
}

void RegisterSiteBenchmarks(bool capped_baselines) {
  auto* object = benchmark::RegisterBenchmark("BM_SiteRegexObject", BM_SiteRegexObject);
  auto* std_regex = benchmark::RegisterBenchmark("BM_SiteStdRegex", BM_SiteStdRegex);
  auto* engine = benchmark::RegisterBenchmark("BM_SiteEngine", BM_SiteEngine);
  for (int site = 1; site <= kSampleSites; ++site) {
    for (int layout : {kSiteLines, kSiteOneLine}) {
      object->Args({site, layout, 0});
      for (int matcher : {0, 1}) engine->Args({site, layout, matcher});
      if (layout == kSiteLines || capped_baselines) std_regex->Args({site, layout, 0});
    }
  }
  // The adversarial page whole and cut to 1 MB: equal MB/s is linear time.
  for (int64_t bytes : {int64_t{1} << 20, int64_t{0}})
    object->Args({kAdversarial, kSiteOneLine, bytes});
  for (int matcher : {0, 1}) engine->Args({kAdversarial, kSiteOneLine, matcher});
  if (capped_baselines) std_regex->Args({kAdversarial, kSiteOneLine, 0});
  for (auto* b : {object, std_regex}) {
    b->ArgNames({"site", "one_line", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  engine->ArgNames({"site", "one_line", "re2_only"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool capped_baselines = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--pages=")) {
      pages_directory = std::string(arg.substr(8));
    } else if (arg == "--capped_baselines") {
      capped_baselines = true;
    } else {
      std::fprintf(stderr, "regex_bench: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  RegisterSiteBenchmarks(capped_baselines);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
