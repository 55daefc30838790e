// The Torznab server on loopback: the real server and backend against the
// sample sites, checked with an HTTP client, raw sockets and the real
// vellox-search, which the item rows and download addresses must agree with.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve_command.h"
#include "cli/torznab_backend.h"
#include "cli/torznab_server.h"
#include "http/cookie_store.h"
#include "platform/curl_engine.h"
#include "search/search_environment.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/size_text.h"
#include "tests/cli/torznab_xml_check.h"
#include "tests/support/page_server.h"
#include "tests/support/run_program.h"
#include "tests/support/test_home.h"
#include "tests/support/test_server.h"
#include "tools/sample_sites.h"

namespace vellox::testing {
namespace {

using cli::TorznabServer;
using cli::TorznabServerOptions;

// The API key the fixture's server demands on every API and download request.
constexpr char kKey[] = "test-key-0123";
// A non-ASCII keyword. It is percent-encoded before it goes into a query.
constexpr char kKeyword[] = "星际 穿越";

// Writes one "Name = value" line per root so the vellox-search subprocess searches the same sample
// sites as the in-process server. Only these nine named roots are written.
std::string RootsFileText(const search::SiteRoots& roots) {
  std::string text;
  const std::pair<const char*, const std::string*> entries[] = {
      {"ResourceSiteRoot1", &roots.ResourceSiteRoot1},
      {"ResourceSiteRoot2", &roots.ResourceSiteRoot2},
      {"ResourceSiteRoot3", &roots.ResourceSiteRoot3},
      {"ResourceSiteRoot4", &roots.ResourceSiteRoot4},
      {"ResourceSiteRoot5", &roots.ResourceSiteRoot5},
      {"ResourceSiteRoot6", &roots.ResourceSiteRoot6},
      {"ProSearchRoot", &roots.ProSearchRoot},
      {"WebSearchRoot", &roots.WebSearchRoot},
      {"CloudDiskRoot", &roots.CloudDiskRoot},
  };
  // The pointers let one table drive both the name and the current value of each root.
  for (const auto& [name, value] : entries) text += std::string(name) + " = " + *value + "\n";
  return text;
}

// A raw TCP connection to the server, for what a well-behaved client does not do.
class RawClient {
 public:
  // Connects in blocking mode and records failure instead of throwing, so a test can assert on
  // connected().
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Closing at destruction is what tells the server this client has left.
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // One send call, with its result ignored. MSG_NOSIGNAL keeps a server that has already closed
  // the connection from raising SIGPIPE and killing the test process.
  void Send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What arrives until the server closes the connection (or 10 s pass).
  std::string ReadToClose() {
    // Each wait for data is at most 10 s. A wait that runs out appends "<no close>", so checks
    // against "" or a status-line prefix fail visibly instead of passing on a stalled read.
    std::string all;
    char chunk[4096];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return all + "<no close>";
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // recv returns 0 on an orderly close and a negative value on an error such as a reset. Both
      // end the read with what arrived.
      if (n <= 0) return all;
      all.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Reads the "Threads:" line of /proc/self/status. stoi skips the tab after the colon, and -1 means
// the line was not found.
int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Each test gets its own home folder, sample sites on a free port and a roots file. Members are
// built in declaration order, so environment_ can refer to roots_, cookies_ and engine_ declared
// before it.
class TorznabTest : public ::testing::Test {
 protected:
  TorznabTest() {
    // MakeTestHome supplies a fresh folder with the given prefix.
    dir_ = MakeTestHome("vellox-torznab-test-");
    EXPECT_TRUE(sites_.Start("127.0.0.1", 0));
    // Roots pointing at the sample sites' own port replace the built-in roots for the server's
    // search service.
    roots_ = sites_.Roots(search::BuiltInSiteRoots());
    roots_file_ = (dir_ / "sample.roots").string();
    std::ofstream(roots_file_) << RootsFileText(roots_);
  }
  // Stopping the server first ends its threads before the members they use are destroyed in
  // reverse order.
  ~TorznabTest() override {
    if (server_) server_->Stop();
    std::filesystem::remove_all(dir_);
  }

  // The server over the providers; `adjust` may change its backend and options.
  void StartServer(std::function<void(cli::TorznabBackend&, TorznabServerOptions&)> adjust = {}) {
    // Port 0 lets the system choose a free port, and server_->port() reports the one it got.
    TorznabServerOptions options;
    options.port = 0;
    options.api_key = kKey;
    options.link_key = "link-key";
    // No wait between requests to one site, so searches are not slowed down by the tests.
    options.site_interval = std::chrono::milliseconds(0);
    // The roots as the test has set them by now.
    service_ = std::make_unique<search::SearchService>(catalog_, roots_, environment_.http,
                                                       search::SearchService::Options{});
    cli::TorznabBackend backend = cli::ProviderBackend(*service_);
    // adjust can wrap or replace the backend's functions before the server takes ownership of it
    // by move.
    if (adjust) adjust(backend, options);
    server_ = std::make_unique<TorznabServer>(std::move(backend), options);
    std::string error;
    // A failed ASSERT in this void helper returns only from the helper. The caller then carries on
    // with client_ null.
    ASSERT_TRUE(server_->Start(error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Long enough for a search across all sample sites.
    client_->set_read_timeout(30, 0);
  }

  httplib::Result Get(const std::string& target) { return client_->Get(target.c_str()); }

  static std::string Api(const std::string& id, const std::string& query,
                         const std::string& key = kKey) {
    // The apikey comes first and the query text is appended unchanged, so callers must encode
    // their values. An empty key still leaves "apikey=" in the address.
    return "/api/v2.0/indexers/" + id + "/results/torznab/api?apikey=" + key + "&" + query;
  }

  // vellox-search itself, with its own cookie store and the sample roots.
  ProgramResult Cli(std::vector<std::string> args) {
    // Gives the command line its own cookie file and the same roots file as the server, so both
    // see identical sites.
    std::vector<std::string> all{"--cookies", (dir_ / "cookies.sqlite").string(), "--roots",
                                 roots_file_};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(VELLOX_SEARCH_BINARY, all);
  }

  std::filesystem::path dir_;
  tools::SampleSitesServer sites_;
  search::SiteRoots roots_;
  std::string roots_file_;
  std::unique_ptr<http::CookieStore> cookies_ = http::NewMemoryCookieStore();
  platform::RequestEngine engine_;
  search::SearchEnvironment environment_{roots_, {*cookies_, engine_}};
  std::shared_ptr<const search::SiteCatalog> catalog_;  // null: the built-in sites
  std::unique_ptr<search::SearchService> service_;      // outlives the server
  std::unique_ptr<TorznabServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// caps must be the same document for the combined indexer and for a single site.
TEST_F(TorznabTest, CapsAndIndexersHoldTheDocumentedElements) {
  StartServer();
  for (const std::string id : {"all", "site3"}) {
    SCOPED_TRACE(id);
    const auto result = Get(Api(id, "t=caps"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const nlohmann::json caps = CheckXml(result->body);
    ASSERT_EQ(caps.value("error", ""), "") << result->body;
    EXPECT_EQ(caps["root"], "caps");
    EXPECT_EQ(caps["searching"]["search"], "yes:q");
    EXPECT_EQ(caps["searching"]["tv-search"], "yes:q,season,ep");
    EXPECT_EQ(caps["searching"]["movie-search"], "yes:q");
    EXPECT_EQ(caps["categories"], nlohmann::json({"2000", "5000", "5070", "8000"}));
    // The advertised maximum matches the cap that ParametersShapeTheFeed probes.
    EXPECT_EQ(caps["limits"]["max"], "100");
  }
  const auto result = Get(Api("all", "t=indexers&configured=true"));
  ASSERT_TRUE(result);
  const nlohmann::json indexers = CheckXml(result->body);
  ASSERT_EQ(indexers.value("error", ""), "") << result->body;
  // The six built-in sites are listed in order as site1 to site6.
  ASSERT_EQ(indexers["indexers"].size(), 6u);
  for (int n = 1; n <= 6; ++n) {
    const nlohmann::json& indexer = indexers["indexers"][n - 1];
    EXPECT_EQ(indexer["id"], "site" + std::to_string(n));
    EXPECT_EQ(indexer["configured"], "true");
    EXPECT_EQ(indexer["title"], "资源站" + std::to_string(n));
    EXPECT_EQ(indexer["type"], "public");
    EXPECT_EQ(indexer["language"], "zh-CN");
    EXPECT_EQ(indexer["caps"], true);
  }
}

// Each site, and all of them at once, give the rows `vellox-search film` lists:
// the same titles in the same order, sizes in bytes.
TEST_F(TorznabTest, SearchesGiveTheRowsOfTheCommandLine) {
  StartServer();
  std::vector<nlohmann::json> expected_all;
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE("site " + std::to_string(n));
    // "--" ends the options so the keyword cannot be read as one.
    const ProgramResult cli = Cli({"film", "--site", std::to_string(n), "--", kKeyword});
    ASSERT_EQ(cli.exit_code, 0) << cli.err;
    const std::vector<std::string> lines = Lines(cli.out);
    // Each sample site answers this keyword with ten rows.
    ASSERT_EQ(lines.size(), 10u);
    const auto result = Get(Api("site" + std::to_string(n),
                                "t=search&q=" + httplib::detail::encode_query_param(kKeyword)));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_NE(result->get_header_value("Content-Type").find("application/rss+xml"),
              std::string::npos);
    const nlohmann::json feed = CheckXml(result->body);
    ASSERT_EQ(feed.value("error", ""), "") << result->body;
    ASSERT_EQ(feed["items"].size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // As used here, the second field is the title, the third the size text and the fourth the
      // row's link, which becomes the item's guid.
      const std::vector<std::string> fields = Fields(lines[i]);
      const nlohmann::json& item = feed["items"][i];
      EXPECT_EQ(item["title"], fields[1]);
      const std::optional<double> bytes = search::SizeInBytes(fields[2]);
      ASSERT_TRUE(bytes) << fields[2];
      // The item size is the parsed byte count rounded to the nearest integer. A parsed 1535.6,
      // for example, must appear as "1536".
      EXPECT_EQ(item["size"], std::to_string(std::llround(*bytes))) << fields[2];
      EXPECT_EQ(item["guid"], fields[3]);
      EXPECT_EQ(item["indexer"], "site" + std::to_string(n));
      EXPECT_EQ(item["attrs"]["category"], "8000");
      // A row whose link is a magnet gets magneturl and infohash attributes and no comments. Every
      // other row points its comments at its page.
      const bool magnet = fields[3].rfind("magnet:", 0) == 0;
      EXPECT_EQ(item["attrs"].contains("magneturl"), magnet);
      EXPECT_EQ(item["attrs"].contains("infohash"), magnet);
      EXPECT_EQ(item["comments"].is_null(), magnet) << "a row's page is its comments";
      // The item link must point at this server's own /dl/ address, never at the site itself.
      EXPECT_EQ(item["link"].get<std::string>().rfind(
                    "http://127.0.0.1:" + std::to_string(server_->port()) + "/dl/site", 0),
                0u);
      // Collected site after site, in the command line's order, to check the combined feed below.
      expected_all.push_back({{"title", fields[1]}, {"indexer", "site" + std::to_string(n)}});
    }
  }
  // The request has no t, which is treated as a search. The combined feed must keep site order and
  // each site's row order.
  const auto result =
      Get(Api("all", "q=" + httplib::detail::encode_query_param(kKeyword)));  // no t: a search
  ASSERT_TRUE(result);
  const nlohmann::json feed = CheckXml(result->body);
  ASSERT_EQ(feed.value("error", ""), "") << result->body;
  ASSERT_EQ(feed["items"].size(), expected_all.size());
  for (size_t i = 0; i < expected_all.size(); ++i) {
    EXPECT_EQ(feed["items"][i]["title"], expected_all[i]["title"]);
    EXPECT_EQ(feed["items"][i]["indexer"], expected_all[i]["indexer"]);
  }
}

// Each case gives the expected item count and the category of the first item.
TEST_F(TorznabTest, ParametersShapeTheFeed) {
  StartServer();
  struct Case {
    std::string id;
    std::string query;
    size_t items;
    std::string category;  // of the first item
    const char* why;
  } cases[] = {
      {"site1", "t=search", 10, "8000", "an empty query gives the first page"},
      {"site1", "t=search&q=", 10, "8000", "so does an empty q"},
      {"site1", "t=movie&q=abc", 10, "2000", "movie rows are Movies"},
      {"site1", "t=tvsearch&q=abc&season=1&ep=2", 10, "5000", "tv rows are TV"},
      {"site1", "t=tvsearch&q=abc&cat=5030,5040", 10, "5030", "the first requested category"},
      {"site1", "t=search&q=abc&cat=3000,2040", 10, "2040", "skipping a category not served"},
      {"site1", "t=search&q=abc&cat=3000", 0, "", "no category served: no site asked"},
      {"site1", "t=search&q=abc&limit=3", 3, "8000", "limit"},
      {"site1", "t=search&q=abc&offset=8", 2, "8000", "offset"},
      {"site1", "t=search&q=abc&offset=20", 0, "", "offset beyond the rows"},
      {"all", "t=search&q=abc&limit=1000", 60, "8000", "limit is capped at 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = Get(Api(c.id, c.query));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const nlohmann::json feed = CheckXml(result->body);
    ASSERT_EQ(feed.value("error", ""), "") << result->body;
    ASSERT_EQ(feed["items"].size(), c.items);
    if (c.items > 0) {
      EXPECT_EQ(feed["items"][0]["attrs"]["category"], c.category);
    }
  }
}

TEST_F(TorznabTest, TvSearchPutsTheEpisodeIntoTheKeyword) {
  std::vector<std::string> keywords;
  std::mutex mutex;
  // The wrapper records each keyword the server derives and then calls the original search, which
  // init-capture copied before backend.search is replaced.
  StartServer([&](cli::TorznabBackend& backend, TorznabServerOptions&) {
    backend.search = [&, inner = backend.search](const std::string& site, const std::string& q,
                                                 int page, const std::atomic<bool>& cancelled) {
      {
        // The lock is there because the server may call search from more than one thread.
        std::lock_guard<std::mutex> lock(mutex);
        keywords.push_back(q);
      }
      return inner(site, q, page, cancelled);
    };
  });
  for (const char* query : {"t=tvsearch&q=abc&season=1&ep=2", "t=tvsearch&q=abc&season=3",
                            "t=tvsearch&q=%20abc%20", "t=tvsearch&season=12&ep=345"}) {
    ASSERT_TRUE(Get(Api("site2", query)));
  }
  // Season and episode are zero-padded to at least two digits, and wider numbers such as 345 are
  // kept whole. Spaces around q are trimmed, and a missing q leaves only the episode tag.
  EXPECT_EQ(keywords, (std::vector<std::string>{"abc S01E02", "abc S03", "abc", "S12E345"}));
}

// Every refusal must still be a Torznab error document with the given HTTP status and error code.
TEST_F(TorznabTest, BadCallsAnswerTorznabErrors) {
  StartServer();
  struct Case {
    std::string target;
    int status;
    std::string code;
    const char* why;
  } cases[] = {
      {Api("all", "t=caps", "wrong"), 401, "100", "a wrong key"},
      {Api("all", "t=caps", ""), 401, "100", "an empty key"},
      {"/api/v2.0/indexers/all/results/torznab/api?t=caps", 401, "100", "no key"},
      {Api("all", "t=caps", std::string(kKey) + "x"), 401, "100", "the key and more"},
      {Api("all", "t=caps", std::string(kKey).substr(1)), 401, "100", "part of the key"},
      {Api("site1", "q=abc", "wrong"), 401, "100", "a search with a wrong key"},
      {"/dl/site1?path=x&sig=y", 401, "100", "a download without a key"},
      {Api("site1", "t=search&cat=abc"), 400, "201", "cat not numbers"},
      {Api("site1", "t=search&offset=-1"), 400, "201", "negative offset"},
      {Api("site1", "t=search&limit=x"), 400, "201", "limit not a number"},
      {Api("site1", "t=tvsearch&season=x"), 400, "201", "season not a number"},
      {Api("site1", "t=search&q=" + std::string(300, 'a')), 400, "201", "q too long"},
      {Api("site9", "t=caps"), 404, "201", "an unknown site"},
      {Api("site1", "t=music"), 400, "203", "music search"},
      {Api("site1", "t=indexers"), 400, "203", "indexers of one site"},
      {"/nowhere", 404, "203", "an unknown path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = Get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    const nlohmann::json error = CheckXml(result->body);
    EXPECT_EQ(error["root"], "error") << result->body;
    EXPECT_EQ(error["code"], c.code) << result->body;
  }
}

// A download address answers what `vellox-search resolve-film` gives for the
// row's link.
TEST_F(TorznabTest, DownloadAddressesRedirectToTheResolvedLink) {
  // Each download address is checked against what the command line resolves for the same row.
  StartServer();
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE("site " + std::to_string(n));
    const auto result = Get(Api("site" + std::to_string(n), "t=search&q=abc&limit=2"));
    ASSERT_TRUE(result);
    const nlohmann::json feed = CheckXml(result->body);
    ASSERT_EQ(feed["items"].size(), 2u) << result->body;
    for (const nlohmann::json& item : feed["items"]) {
      const std::string link = item["link"];
      // Keeps only the path and query so the fixture's client, already bound to this server, can
      // request it.
      const std::string target = link.substr(link.find("/dl/"));
      const auto download = Get(target);
      ASSERT_TRUE(download);
      // 302 shows the server answered with a redirect, which the client reports without following.
      ASSERT_EQ(download->status, 302) << download->body;
      const ProgramResult cli =
          Cli({"resolve-film", "--site", std::to_string(n), "--", item["guid"]});
      ASSERT_EQ(cli.exit_code, 0) << cli.err;
      // The command line ends its output with a newline and the Location header has none.
      EXPECT_EQ(download->get_header_value("Location") + "\n", cli.out);
    }
  }
}

// A resource site of the user's own is an indexer like the built-in ones:
// listed, searched and its rows' download addresses resolved by its rule.
TEST_F(TorznabTest, AUsersSiteIsAnIndexerToo) {
  // The site file is put under the test home's data folder and loaded into catalog_ before
  // StartServer reads it.
  const std::filesystem::path folder = dir_ / "data" / "vellox" / "sites";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(VELLOX_SOURCE_DIR) + "/tests/cli/data/site7.yaml",
                             folder / "site7.yaml");
  std::vector<std::string> errors;
  catalog_ = search::SiteCatalog::Load(folder.string(), &errors);
  // errors[0] is only evaluated when the assertion fails, that is when errors is not empty.
  ASSERT_TRUE(errors.empty()) << errors[0];
  StartServer();

  const auto listed = Get(Api("all", "t=indexers&configured=true"));
  ASSERT_TRUE(listed);
  const nlohmann::json indexers = CheckXml(listed->body);
  ASSERT_EQ(indexers["indexers"].size(), 7u) << listed->body;
  EXPECT_EQ(indexers["indexers"][6]["id"], "site7");
  EXPECT_EQ(indexers["indexers"][6]["title"], "示例站7");

  const auto result = Get(Api("site7", "t=search&q=abc&limit=2"));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  const nlohmann::json feed = CheckXml(result->body);
  ASSERT_EQ(feed["items"].size(), 2u) << result->body;
  for (const nlohmann::json& item : feed["items"]) {
    EXPECT_EQ(item["indexer"], "site7");
    // Extra roots beyond the nine named ones are kept in roots_.more. The site's row links must
    // start with its root.
    EXPECT_EQ(item["guid"].get<std::string>().rfind(roots_.more.at("ResourceSiteRoot7"), 0), 0u);
    const std::string link = item["link"];
    const auto download = Get(link.substr(link.find("/dl/")));
    ASSERT_TRUE(download);
    ASSERT_EQ(download->status, 302) << download->body;
    EXPECT_EQ(download->get_header_value("Location").rfind("magnet:?xt=urn:btih:", 0), 0u);
  }
  const auto all = Get(Api("all", "q=abc"));
  ASSERT_TRUE(all);
  // Six built-in sites with ten rows each plus the user's ten give 70.
  EXPECT_EQ(CheckXml(all->body)["items"].size(), 70u) << "six built-in sites and the user's";
}

TEST_F(TorznabTest, ARowPageWithoutALinkAnswers404) {
  PageServer pages;
  pages.Serve("<html>no link here</html>");
  // The stub search returns one row whose page is served by PageServer and holds no link.
  StartServer([&](cli::TorznabBackend& backend, TorznabServerOptions&) {
    backend.search = [url = pages.origin() + "/page.html"](const std::string&, const std::string&,
                                                           int, const std::atomic<bool>&) {
      cli::TorznabRow row;
      row.title = "t";
      row.details_url = url;
      return cli::SiteResult{true, "", {row}};
    };
  });
  const auto result = Get(Api("site1", "q=abc"));
  ASSERT_TRUE(result);
  const nlohmann::json feed = CheckXml(result->body);
  ASSERT_EQ(feed["items"].size(), 1u) << result->body;
  const std::string link = feed["items"][0]["link"];
  const auto download = Get(link.substr(link.find("/dl/")));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 404);
  EXPECT_EQ(CheckXml(download->body)["root"], "error");
  // Shows the server fetched the row's page exactly once before answering 404.
  EXPECT_EQ(pages.targets(), std::vector<std::string>{"/page.html"});
}

// The server resolves only the addresses it handed out: nothing else reaches
// the backend, let alone a site.
TEST_F(TorznabTest, ForgedOrAlteredDownloadAddressesAreRefused) {
  // Counts every call that reaches resolve, so refused addresses can be shown to stop at the
  // server.
  std::atomic<int> resolved{0};
  StartServer([&](cli::TorznabBackend& backend, TorznabServerOptions&) {
    backend.resolve = [&, inner = backend.resolve](const std::string& site,
                                                   const std::string& url) {
      ++resolved;
      return inner(site, url);
    };
  });
  const auto result = Get(Api("site1", "t=search&q=abc&limit=1"));
  ASSERT_TRUE(result);
  const std::string link = CheckXml(result->body)["items"][0]["link"];
  const std::string genuine = link.substr(link.find("/dl/"));
  // The position of the signature's first character, just past "&sig=".
  const size_t sig = genuine.find("&sig=") + 5;
  std::string flipped = genuine;
  // Changes one signature character: a '0' becomes '1' and anything else becomes '0', so it always
  // differs.
  flipped[sig] = flipped[sig] == '0' ? '1' : '0';
  std::string other_site = genuine;
  // "/dl/site1" and "/dl/site3" are both nine characters long, so only the site changes.
  other_site.replace(other_site.find("/dl/site1"), 9, "/dl/site3");
  std::string other_path = genuine;
  // Inserts text at the start of the path value, just past "&path=", so the signed page no longer
  // matches.
  other_path.insert(other_path.find("&path=") + 6, "http%3A%2F%2Fevil.example%2F");
  const std::string key = std::string("apikey=") + kKey;
  const std::string forged =
      "/dl/site1?" + key + "&path=http%3A%2F%2F127.0.0.1%3A1%2F&sig=" + std::string(64, '0');
  struct Case {
    std::string target;
    const char* why;
  } cases[] = {
      {flipped, "one digit of the signature changed"},
      {other_site, "another site"},
      {other_path, "another page"},
      {genuine.substr(0, genuine.find("&sig=")), "no signature"},
      {genuine.substr(0, sig + 10), "a cut signature"},
      {forged, "an address of the client's own"},
      {"/dl/site1?" + key + "&sig=" + genuine.substr(sig), "no page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto download = Get(c.target);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 403);
    EXPECT_EQ(CheckXml(download->body)["code"], "201");
  }
  // No refused address reached resolve. The genuine one must reach it exactly once.
  EXPECT_EQ(resolved, 0);
  const auto download = Get(genuine);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 302);
  EXPECT_EQ(resolved, 1);
}

// Over-long requests and slow or idle clients are refused or closed while a
// well-behaved client is answered, and the server's threads stay bounded.
TEST_F(TorznabTest, BadClientsDoNotStopAWellBehavedOne) {
  // A short read time-out, so the slow client below is closed within the test's waits.
  StartServer([](cli::TorznabBackend&, TorznabServerOptions& options) {
    options.read_timeout = std::chrono::milliseconds(1500);
  });
  const auto well_behaved = [&] {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(5, 0);
    const auto result = client.Get(Api("all", "t=caps").c_str());
    return result && result->status == 200;
  };

  RawClient oversize(server_->port());
  // The request line alone exceeds 9000 bytes and ends with only one CRLF. The answer must still
  // be a 431 carrying a Torznab error body.
  oversize.Send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n");
  const std::string refused = oversize.ReadToClose();
  EXPECT_EQ(refused.rfind("HTTP/1.1 431 ", 0), 0u) << refused.substr(0, 100);
  EXPECT_NE(refused.find("<error code=\"201\""), std::string::npos);

  RawClient headers(server_->port());
  std::string many_headers = "GET " + Api("all", "t=caps") + " HTTP/1.1\r\n";
  while (many_headers.size() < 9000) many_headers += "X-Filler: " + std::string(50, 'b') + "\r\n";
  headers.Send(many_headers + "\r\n");
  EXPECT_EQ(headers.ReadToClose().rfind("HTTP/1.1 431 ", 0), 0u) << "many headers";

  RawClient with_body(server_->port());
  // A request with a body is refused with 413 even though its API call is valid.
  with_body.Send("POST " + Api("all", "t=caps") +
                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  const std::string body_answer = with_body.ReadToClose();
  EXPECT_EQ(body_answer.rfind("HTTP/1.1 413 ", 0), 0u) << "a body: " << body_answer;

  std::vector<std::unique_ptr<RawClient>> idle;
  // 100 open connections. Every tenth sends an incomplete request line, as a slow client would.
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 10 == 0) idle.back()->Send("GET /");  // a slow client's first bytes
  }
  EXPECT_TRUE(well_behaved());
  // Even with 100 connections open, the server holds no more than 64 at once.
  EXPECT_LE(server_->connection_count(), 64u);
  RawClient slow(server_->port());
  // No CRLF ever follows, so the request is never complete. The calls on either side show this
  // client does not hold up others while it waits for its time-out.
  slow.Send("GET " + Api("all", "t=caps"));
  EXPECT_TRUE(well_behaved());
  EXPECT_EQ(slow.ReadToClose(), "") << "closed after the read time-out, unanswered";
  EXPECT_TRUE(well_behaved());

  // Many well-behaved clients at once, beside the idle ones.
  std::vector<std::future<bool>> many;
  // 40 clients at once. The loop samples the connection count every 2 ms while they run.
  for (int i = 0; i < 40; ++i) many.push_back(std::async(std::launch::async, well_behaved));
  for (int i = 0; i < 50; ++i) {
    EXPECT_LE(server_->connection_count(), 64u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& answer : many) EXPECT_TRUE(answer.get());
  // Worker and helper threads must stay bounded after all these clients.
  EXPECT_LE(server_->thread_count(), 1u + 16u + 4u);
  // Counts every thread of the test process, including ones the client threads left behind.
  EXPECT_LT(ThreadsOfThisProcess(), 64);
}

// A client that asks and never reads holds a worker for the write time-out at
// most, then loses its connection.
TEST_F(TorznabTest, AClientThatDoesNotReadIsDropped) {
  // Two workers and a 300 ms write time-out. Each answer holds 100 rows with 2000-character
  // titles, so unread answers soon fill the socket buffers.
  StartServer([](cli::TorznabBackend& backend, TorznabServerOptions& options) {
    options.write_timeout = std::chrono::milliseconds(300);
    options.workers = 2;
    backend.search = [](const std::string&, const std::string&, int, const std::atomic<bool>&) {
      cli::SiteResult result{true, "", {}};
      for (int i = 0; i < 100; ++i) {
        cli::TorznabRow row;
        row.title = std::string(2000, 'x');
        row.details_url = "http://127.0.0.1:1/" + std::to_string(i);
        result.rows.push_back(row);
      }
      return result;
    };
  });
  RawClient reader_of_nothing(server_->port());
  std::string requests;
  for (int i = 0; i < 60; ++i)
    requests += "GET " + Api("site1", "q=abc") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  reader_of_nothing.Send(requests);
  // Waits up to 10 s for the server to count the connection.
  for (int i = 0; i < 1000 && server_->connection_count() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_->connection_count(), 1u);
  // Then waits up to 10 s for the write time-out to drop it.
  for (int i = 0; i < 1000 && server_->connection_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->connection_count(), 0u);
  // After the drop, a search on another site is still answered.
  const auto result = Get(Api("site2", "q=abc&limit=1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const std::string got = reader_of_nothing.ReadToClose();
  // Far fewer bytes than 60 answers of about 200 KB each arrive, so the server stopped writing.
  EXPECT_LT(got.size(), 60u * 200000u) << "not every answer was sent";
}

// At most one request per site every interval, whatever the number of clients:
// counted at the site. A waiting site holds up no other.
TEST_F(TorznabTest, OneRequestPerSiteEveryIntervalUnderParallelClients) {
  // A site6 of the test's own that records each request it gets and answers ten sample rows for
  // "abc".
  TestServer site6;
  site6.Route("/site6/search.php", [&](const RecordedRequest&) {
    return Reply{200,
                 {"Content-Type: text/html; charset=utf-8"},
                 tools::ResultPage(tools::SampleSite::kSite6, "abc", 0, 10, site6.url(""))};
  });
  // Set before StartServer so the search service built there sends site6's searches to this
  // server.
  roots_.ResourceSiteRoot6 = site6.url("/site6/");
  StartServer([](cli::TorznabBackend& backend, TorznabServerOptions& options) {
    // Clearing the server-wide interval leaves each site's own min_interval in force.
    options.site_interval.reset();  // the sites' own
    backend.sites = [inner = backend.sites] {
      std::vector<cli::TorznabSite> sites = inner();
      for (cli::TorznabSite& site : sites) {
        // One hour for site6 means any second site6 request would have to wait far beyond the
        // test. The other sites never wait.
        site.min_interval =
            site.id == "site6" ? std::chrono::hours(1) : std::chrono::milliseconds(0);
      }
      return sites;
    };
  });
  const auto search = [&](const std::string& id) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    const auto result = client.Get(Api(id, "q=abc").c_str());
    return result ? result->status : -1;
  };
  std::vector<std::future<int>> waiting;
  // Five site6 searches start at once and compete for site6's single turn.
  for (int i = 0; i < 5; ++i) waiting.push_back(std::async(std::launch::async, search, "site6"));
  // The other sites answer while site6's searches wait for their turn.
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(search("site" + std::to_string(n)), 200);
  int answered = 0;
  for (auto& w : waiting) {
    // Each waits at most 200 ms. Only the one that got site6's turn can have finished.
    if (w.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) {
      EXPECT_EQ(w.get(), 200);
      ++answered;
    }
  }
  EXPECT_LE(answered, 1);
  // Counted at the site: five clients produced one request.
  EXPECT_EQ(site6.requests().size(), 1u);
  // Stopping the server ends the searches still waiting. valid() skips futures already read above.
  server_->Stop();  // the waiting searches end with the server
  for (auto& w : waiting) {
    if (w.valid()) w.get();
  }
  // Stopping released the waiters without sending any of them to site6.
  EXPECT_EQ(site6.requests().size(), 1u);
}

// A search whose client has gone gives up its place: it asks no site and
// frees its slot for the next client.
TEST_F(TorznabTest, ASearchWhoseClientLeftGivesUpItsPlace) {
  std::atomic<int> asked_site6{0};
  // One search slot and a one-hour interval for site6, so a second site6 search must wait while
  // holding that slot.
  StartServer([&](cli::TorznabBackend& backend, TorznabServerOptions& options) {
    options.site_interval.reset();
    options.max_searches = 1;
    backend.sites = [inner = backend.sites] {
      std::vector<cli::TorznabSite> sites = inner();
      for (cli::TorznabSite& site : sites) {
        site.min_interval =
            site.id == "site6" ? std::chrono::hours(1) : std::chrono::milliseconds(0);
      }
      return sites;
    };
    backend.search = [&, inner = backend.search](const std::string& site, const std::string& q,
                                                 int page, const std::atomic<bool>& cancelled) {
      if (site == "site6") ++asked_site6;
      return inner(site, q, page, cancelled);
    };
  });
  // This first site6 search uses site6's turn, so the next one has to wait.
  ASSERT_EQ(Get(Api("site6", "q=abc"))->status, 200);  // site6's turn is used now
  {
    RawClient leaving(server_->port());
    // Sent over a raw socket so the test can leave without reading the answer.
    leaving.Send("GET " + Api("site6", "q=abc") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Its search waits for site6's next turn, holding the only slot.
    for (int i = 0; i < 500; ++i) {
      // Polls site5 for up to about 5 s until it is refused with 503, which shows the waiting
      // search holds the only slot.
      const auto result = Get(Api("site5", "q=abc"));
      ASSERT_TRUE(result);
      if (result->status == 503) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Get(Api("site5", "q=abc"))->status, 503);
  }  // and leaves
  int status = 0;
  // After the raw client closes, the server must notice, cancel its search and free the slot
  // within about 5 s.
  for (int i = 0; i < 500 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = Get(Api("site5", "q=abc"))->status;
  }
  EXPECT_EQ(status, 200) << "the slot is free again";
  // Only the first site6 search reached the backend. The one whose client left never did.
  EXPECT_EQ(asked_site6, 1);
}

// More searches than may wait are refused at once instead of queueing.
TEST_F(TorznabTest, SearchesBeyondTheQueueAreRefused) {
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  StartServer([&](cli::TorznabBackend& backend, TorznabServerOptions& options) {
    options.max_searches = 3;
    // Each search blocks until release is set or the server cancels it, which holds its slot.
    backend.search = [&](const std::string&, const std::string&, int,
                         const std::atomic<bool>& cancelled) {
      ++entered;
      while (!release && !cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return cli::SiteResult{true, "", {}};
    };
  });
  std::vector<std::future<int>> searches;
  for (int i = 0; i < 3; ++i) {
    searches.push_back(std::async(std::launch::async, [&, i] {
      httplib::Client client("127.0.0.1", server_->port());
      client.set_read_timeout(30, 0);
      const auto result = client.Get(Api("site" + std::to_string(i + 1), "q=abc").c_str());
      return result ? result->status : -1;
    }));
  }
  while (entered < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // All three slots are taken, so a fourth search gets 503 with code 900 at once instead of
  // waiting.
  const auto refused = Get(Api("site4", "q=abc"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(CheckXml(refused->body)["code"], "900");
  // caps needs no search slot and is answered while the slots are full.
  EXPECT_EQ(Get(Api("all", "t=caps"))->status, 200) << "quick calls still answered";
  release = true;
  for (auto& s : searches) EXPECT_EQ(s.get(), 200);
  // The refused search never entered the backend.
  EXPECT_EQ(entered, 3);
}

// A host and a port are both required. The port must be 0 to 65535 with nothing after it, and IPv6
// must be in brackets, which the parsed host drops.
TEST(ServeArgumentsTest, ListenAddressesParse) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
    const char* why;
  } cases[] = {
      {"127.0.0.1:9117", true, "127.0.0.1", 9117, "IPv4"},
      {"0.0.0.0:0", true, "0.0.0.0", 0, "any address, a free port"},
      {"[::1]:8080", true, "::1", 8080, "bracketed IPv6"},
      {"localhost:65535", true, "localhost", 65535, "a name"},
      {"::1:8080", false, "", 0, "IPv6 without brackets"},
      {"127.0.0.1", false, "", 0, "no port"},
      {"127.0.0.1:", false, "", 0, "empty port"},
      {":9117", false, "", 0, "no host"},
      {"127.0.0.1:65536", false, "", 0, "port too large"},
      {"127.0.0.1:-1", false, "", 0, "negative port"},
      {"127.0.0.1:80x", false, "", 0, "junk after the port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string host, error;
    int port = -1;
    // The error text is shown when ok differs from the case.
    EXPECT_EQ(cli::ParseListenAddress(c.text, host, port, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(ServeArgumentsTest, OptionsParse) {
  std::string error;
  auto options = cli::ParseServeArguments({"--listen", "[::1]:1", "--api-key", "k"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->host, "::1");
  EXPECT_EQ(options->port, 1);
  EXPECT_EQ(options->api_key, "k");
  options = cli::ParseServeArguments({}, error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 9117);
  EXPECT_FALSE(options->api_key);
  // Refused: --listen without a value, an empty key, a key with a space, a key of 257 characters,
  // the unknown --port and a stray word.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--listen"},
                                             {"--api-key", ""},
                                             {"--api-key", "a b"},
                                             {"--api-key", std::string(257, 'k')},
                                             {"--port", "1"},
                                             {"extra"}}) {
    EXPECT_FALSE(cli::ParseServeArguments(bad, error)) << bad[0];
  }
}

class SecretFileTest : public ::testing::Test {
 protected:
  // The folder is named after the process ID and removed first, so a leftover from an earlier run
  // cannot spoil the test.
  SecretFileTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("vellox-secret-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  ~SecretFileTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SecretFileTest, MadeOnceWithMode0600ThenRead) {
  const std::string path = (dir_ / "config" / "vellox" / "api-key").string();
  bool created = false;
  std::string error;
  // The first call makes the missing parent folders and the key file, and sets created.
  const auto made = cli::LoadOrCreateSecret(path, created, error);
  ASSERT_TRUE(made) << error;
  EXPECT_TRUE(created);
  EXPECT_EQ(made->size(), 32u);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The key file must be readable by its owner alone, and the new folder must be private too.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "config" / "vellox").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The second call reads the existing file: created is false and the key is unchanged.
  const auto read = cli::LoadOrCreateSecret(path, created, error);
  ASSERT_TRUE(read) << error;
  EXPECT_FALSE(created);
  EXPECT_EQ(*read, *made);
}

// Each case leaves a different bad thing at the key's path, and each must be refused without
// anything being made.
TEST_F(SecretFileTest, LinksForeignModesAndJunkAreRefused) {
  std::filesystem::create_directories(dir_ / "vellox");
  const std::string target = (dir_ / "elsewhere").string();
  std::ofstream(target) << "secret\n";
  ::chmod(target.c_str(), 0600);
  const std::string path = (dir_ / "vellox" / "api-key").string();
  struct Case {
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {[&] { std::filesystem::create_symlink(target, path); }, "a link, even to a good file"},
      {[&] {
         // The right content but also readable by group and others.
         std::ofstream(path) << "key\n";
         ::chmod(path.c_str(), 0644);
       },
       "readable by others"},
      {[&] {
         // A lone newline counts as an empty key.
         std::ofstream(path) << "\n";
         ::chmod(path.c_str(), 0600);
       },
       "empty"},
      {[&] { std::filesystem::create_directory(path); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears the previous case's file, link or folder. remove_all deletes a symlink itself, not
    // its target.
    std::filesystem::remove_all(path);
    c.make();
    // Set to true first, to show the function resets it to false on refusal.
    bool created = true;
    std::string error;
    EXPECT_FALSE(cli::LoadOrCreateSecret(path, created, error));
    EXPECT_FALSE(created);
    EXPECT_FALSE(error.empty());
  }
  // Refusing the link must neither read through it into a key nor write to the file it points at.
  EXPECT_EQ(ReadWholeFile(target), "secret\n") << "the link's target is untouched";
}

// vellox-search serve as a user runs it.
class ServeProgramTest : public TorznabTest {
 protected:
  // Starts the program with stderr to a file; returns its pid.
  pid_t Spawn(const std::vector<std::string>& args) {
    // stderr goes to a file so WaitForPort can read the "serving" line, and stdout is discarded.
    err_path_ = (dir_ / "serve.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{VELLOX_SEARCH_BINARY, "--cookies",
                                 (dir_ / "cookies.sqlite").string(), "--roots", roots_file_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char pointers posix_spawn's argv needs, and all outlives the
    // call.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child gets the test's environment. Its result is not checked here, so callers assert on
    // the pid.
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // The port from the program's "serving" line, once it is there.
  int WaitForPort() {
    // Polls stderr for up to 10 s. Requiring "/ until" after the marker makes sure the line is
    // complete before the port is read.
    const std::string marker = "serving Torznab on http://127.0.0.1:";
    for (int i = 0; i < 500; ++i) {
      const std::string err = ReadWholeFile(err_path_);
      const size_t at = err.find(marker);
      if (at != std::string::npos && err.find("/ until", at) != std::string::npos) {
        // stoi reads the digits after the marker and stops at the '/' that follows the port.
        return std::stoi(err.substr(at + marker.size()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  static int ExitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, as shells do.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string err_path_;
};

TEST_F(ServeProgramTest, RunsUntilSigtermWithTheKeptKey) {
  // SIGTERM runs first and makes the key file. The SIGINT run finds it, so the key is printed only
  // in the first run.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const pid_t pid = Spawn({"serve", "--listen", "127.0.0.1:0"});
    ASSERT_GT(pid, 0);
    const int port = WaitForPort();
    ASSERT_GT(port, 0) << ReadWholeFile(err_path_);
    const std::string key_path = (dir_ / "config" / "vellox" / "api-key").string();
    // The key is the first line of the file the program made in the test home.
    const std::string key = Lines(ReadWholeFile(key_path)).at(0);
    const std::string err = ReadWholeFile(err_path_);
    EXPECT_EQ(err.find("made the API key " + key) != std::string::npos, signal == SIGTERM)
        << "the key is shown when it is made, only then";
    httplib::Client client("127.0.0.1", port);
    const auto caps = client.Get(Api("all", "t=caps", key).c_str());
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->status, 200);
    const auto search = client.Get(Api("site2", "q=abc", key).c_str());
    ASSERT_TRUE(search);
    EXPECT_EQ(CheckXml(search->body)["items"].size(), 10u);
    ::kill(pid, signal);
    // Both signals must lead to a clean exit with code 0.
    EXPECT_EQ(ExitCode(pid), 0) << ReadWholeFile(err_path_);
  }
}

TEST_F(ServeProgramTest, AnUnusableAddressExitsWith2) {
  // Binding port 0 gets a free port, and listening on it keeps serve from taking it.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  struct Case {
    std::vector<std::string> args;
    const char* says;
    const char* why;
  } cases[] = {
      {{"serve", "--listen", in_use, "--api-key", "k"}, "cannot listen on", "port in use"},
      {{"serve", "--listen", "nowhere.invalid:1", "--api-key", "k"},
       "cannot listen on",
       "a name that does not resolve"},
      {{"serve", "--listen", "127.0.0.1"}, "--listen needs HOST:PORT", "no port"},
      {{"serve", "--api-key"}, "--api-key needs a value", "no key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult result = Cli(c.args);
    // Exit code 2 for arguments the program cannot use and for addresses it cannot listen on
    // alike.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  ::close(taken);
}

}  // namespace
}  // namespace vellox::testing
