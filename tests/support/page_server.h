#pragma once
// A loopback server that answers every request with one fixture page, and the
// roots that point every site and mode at it, each under its own path, so a
// request target names its site. For the provider tests; thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include "search/site_roots.h"
#include "tests/support/test_server.h"

namespace vellox::testing {

class PageServer {
 public:
  PageServer() {
    server_.Route("*", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return Reply{status_, {"Content-Type: text/html; charset=utf-8"}, body_};
    });
  }

  void Serve(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  // Every request target as it reached the wire, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> targets;
    for (const RecordedRequest& request : server_.requests()) targets.push_back(request.target);
    return targets;
  }
  std::string origin() const { return server_.url(""); }

  search::SiteRoots Roots() const {
    search::SiteRoots roots;
    const std::string o = origin();
    roots.ResourceSiteRoot1 = o + "/site1/";
    roots.ResourceSiteRoot2 = o + "/site2/";
    roots.ResourceSiteRoot3 = o + "/site3/";
    roots.ResourceSiteRoot4 = o + "/site4/";
    roots.ResourceSiteRoot5 = o + "/site5/";
    roots.ResourceSiteRoot6 = o + "/site6/";
    roots.ProSearchRoot = o + "/pro/";
    roots.WebSearchRoot = o + "/web/";
    roots.CloudDiskRoot = o + "/pan/";
    roots.InsiteHosts = "pan.baidu.com%7Cyunpan.360.cn";
    return roots;
  }

 private:
  mutable std::mutex mutex_;
  std::string body_;
  int status_ = 200;
  // Last, so that it goes first: its threads end before the page they serve.
  TestServer server_;
};

}  // namespace vellox::testing
