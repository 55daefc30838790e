#pragma once
// Resolves several result rows at once, off the GUI thread, as one
// search::SearchRun: through the program's SearchService, or, where the
// window was given a resolve routine instead, as one task per row on the
// window's pool. Rows are resolved a few at a time and a cancel stops what
// has not begun. The caller gets every row's resolution at once, on the
// window's thread. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/tab_view.h"
#include "app/window_link.h"
#include "app/workers.h"
#include "search/result_activation.h"

namespace vellox::search {
class SearchRun;
class TaskPool;
}  // namespace vellox::search

namespace vellox::app {

// Rows one copy of several links resolves, at most: each is a fetch.
inline constexpr size_t kMaxBatchRows = 100;

class RowResolver {
 public:
  // Each row's resolution, in the order of the rows; none where it failed.
  using Resolutions = std::vector<std::optional<search::Resolution>>;
  using Done = std::function<void(const Resolutions& resolutions)>;

  // `post` hands calls to the window's thread (WindowLink::Post).
  explicit RowResolver(PostToWindow post);
  // Cancels what runs.
  ~RowResolver();
  RowResolver(const RowResolver&) = delete;
  RowResolver& operator=(const RowResolver&) = delete;

  // Resolves `rows` with the routine of `routines`, on `pool`, or else
  // through its service, superseding a resolution still running; `done`
  // runs on the window's thread once every row has its answer, unless
  // cancelled or superseded first.
  void Start(std::vector<RowData> rows, const TabRoutines& routines, search::TaskPool& pool,
             Done done);
  // Stops the running resolution: rows not begun are not fetched, and its
  // `done` never runs.
  void Cancel();
  bool Running() const { return run_ != nullptr; }

 private:
  PostToWindow post_;
  std::shared_ptr<search::SearchRun> run_;
  std::uint64_t started_ = 0;
};

}  // namespace vellox::app
