#pragma once
// The Torznab face of Vellox: an HTTP server that answers Jackett's layout of
// the Torznab API (/api/v2.0/indexers/ID/results/torznab/api) for every site a
// backend names, and the download addresses it hands out.
//
// The server sees the sites only through TorznabBackend, so any search
// machinery can stand behind it. Its bounds: the API key on every call,
// requests of at most 8 KiB, at most 64 open connections (more clients wait in
// the listen queue; a connection idle for a second gives way to a new one), a
// read time-out on every request, at most 4 site searches at once and one
// request per site every `min_interval`.
//
// Threads: one front thread polls every connection (an idle or slow one holds
// no thread), a bounded pool answers complete requests, a bounded set of runners
// asks the sites. Start() and Stop() are for the thread that owns the server;
// the backend's functions are called from the pool and the runners, several at
// once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::cli {

struct TorznabSite {
  std::string id;       // "site1": the indexer id in addresses
  std::string caption;  // "资源站1"
  bool enabled = true;
  // The least time between the starts of two requests to this site.
  std::chrono::milliseconds min_interval{2000};
};

struct TorznabRow {
  std::string title;
  std::string size_text;                    // as the site prints it: "1.5 GB"
  std::optional<std::uint64_t> size_bytes;  // what size_text names, when it names a size
  std::string details_url;  // what the site's rule resolves: the row's page or its link
  std::optional<int> seeders;
  std::optional<int> peers;
  std::optional<std::string> infohash;
  std::optional<std::string> magnet;
  std::optional<std::chrono::system_clock::time_point> published;
};

struct SiteResult {
  bool answered = false;  // the site gave a response
  std::string failure;    // why not, in words, when it did not
  std::vector<TorznabRow> rows;
};

struct TorznabBackend {
  std::function<std::vector<TorznabSite>()> sites;
  // One result page (`page` from 0) of `keyword` (UTF-8, trimmed) on `site_id`.
  // `cancelled` turns true when nobody waits for the answer any more.
  std::function<SiteResult(const std::string& site_id, const std::string& keyword, int page,
                           const std::atomic<bool>& cancelled)>
      search;
  // The download link the site's rule makes of a row's `details_url`, as a
  // double-click does; nullopt when the page held none.
  std::function<std::optional<std::string>(const std::string& site_id,
                                           const std::string& details_url)>
      resolve;
};

struct TorznabServerOptions {
  std::string host = "127.0.0.1";
  int port = 9117;  // 0: an ephemeral port
  std::string api_key;
  std::string link_key;  // signs the download addresses
  std::size_t max_connections = 64;
  std::size_t max_request_bytes = 8192;
  // A request must arrive whole within this time of the connection's going
  // idle (accepted, or its last answer sent).
  std::chrono::milliseconds read_timeout{5000};
  // Bounds the sending of one answer to a client that reads it slowly or not at all.
  std::chrono::milliseconds write_timeout{5000};
  std::size_t keep_alive_requests = 100;
  std::size_t workers = 16;
  std::size_t max_running_searches = 4;
  // Searches answered at once, waiting ones included: more are refused with
  // HTTP 503, so that the pool always keeps threads for the quick calls.
  std::size_t max_searches = 12;
  // Overrides the sites' own min_interval when set (tests).
  std::optional<std::chrono::milliseconds> site_interval;
};

class TorznabServer {
 public:
  TorznabServer(TorznabBackend backend, TorznabServerOptions options);
  ~TorznabServer();  // Stop()s
  TorznabServer(const TorznabServer&) = delete;
  TorznabServer& operator=(const TorznabServer&) = delete;

  // Binds the address and starts serving; false with `error` set when the
  // address cannot be used.
  bool Start(std::string& error);
  // Closes every connection, cancels the searches, joins every thread.
  void Stop();
  // The bound port (the chosen one for port 0).
  int port() const;
  // Threads the server runs now: front, pool and runners.
  std::size_t thread_count() const;
  // Connections open now, idle ones included.
  std::size_t connection_count() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellox::cli
