#include "app/row_resolver.h"

#include <mutex>
#include <utility>

#include "search/search_run.h"
#include "search/search_service.h"
#include "search/site_catalog.h"
#include "search/task_pool.h"

namespace vellox::app {
namespace {

// What the tasks of one resolution fill in, each its own row.
struct Answers {
  std::mutex mutex;
  RowResolver::Resolutions resolutions;  // guarded by mutex
};

}  // namespace

RowResolver::RowResolver(PostToWindow post) : post_(std::move(post)) {}

RowResolver::~RowResolver() { Cancel(); }

void RowResolver::Start(std::vector<RowData> rows, const TabRoutines& routines,
                        search::TaskPool& pool, Done done) {
  Cancel();
  const std::uint64_t id = ++started_;
  auto answers = std::make_shared<Answers>();
  answers->resolutions.resize(rows.size());
  // `this` only on the window's thread, and only while the window (and with
  // it this resolver) lives: the link drops calls once it is gone.
  auto on_done = [post = post_, answers, id, done = std::move(done), this](bool cancelled) {
    if (cancelled) return;
    post([answers, id, done, this] {
      if (id != started_ || run_ == nullptr) return;  // cancelled or superseded
      run_.reset();
      Resolutions resolutions;
      {
        std::lock_guard lock(answers->mutex);
        resolutions = std::move(answers->resolutions);
      }
      done(resolutions);
    });
  };
  if (!routines.resolve && routines.service != nullptr) {
    std::vector<search::SearchService::RowToResolve> to_resolve;
    to_resolve.reserve(rows.size());
    for (const RowData& row : rows) {
      to_resolve.push_back(
          {row.site.empty() ? std::string(search::SiteIdOf(row.source)) : row.site, row.row});
    }
    run_ = routines.service->Resolve(
        std::move(to_resolve),
        [answers](std::size_t index, search::Resolution resolution) {
          std::lock_guard lock(answers->mutex);
          if (index < answers->resolutions.size()) {
            answers->resolutions[index] = std::move(resolution);
          }
        },
        std::move(on_done));
    return;
  }
  std::vector<search::SiteTask> tasks;
  tasks.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    tasks.push_back({[answers, i, resolve = routines.resolve,
                      row = rows[i]](const search::RunControl& control) {
      search::SearchOutcome nothing;
      if (control.cancelled() || !resolve) return nothing;
      std::optional<search::Resolution> resolution;
      try {
        resolution = resolve(row.source, row.link);
      } catch (...) {
        // A row whose resolution fails counts as failed.
      }
      std::lock_guard lock(answers->mutex);
      answers->resolutions[i] = std::move(resolution);
      return nothing;
    }});
  }
  run_ = search::SearchRun::Start(pool, std::move(tasks), nullptr, std::move(on_done));
}

void RowResolver::Cancel() {
  if (!run_) return;
  run_->Cancel();
  run_.reset();
}

}  // namespace vellox::app
