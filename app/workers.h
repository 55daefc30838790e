#pragma once
// What the window runs for its two working tabs. In the program every search
// and every resolution goes to the one SearchService, which runs it as a
// SearchRun on its own pool. Tests (and the screenshot) may hand in routines
// instead: a search routine, run with the request built on the GUI thread, and
// the resolution of a double-clicked row; the window runs those as the tasks
// of a SearchRun on a small pool. Either way a resolution is carried out on
// the desktop through a UserInteraction.

#include <functional>

#include "search/result_activation.h"
#include "search/search_request.h"
#include "search/user_interaction.h"

namespace vellox::search {
class SearchService;
class TaskPool;
}  // namespace vellox::search

namespace vellox::app {

using SearchRoutine = std::function<search::SearchOutcome(const search::SearchRequest&)>;
using ResolveRoutine =
    std::function<search::Resolution(search::Source source, const std::string& link)>;

// A routine given here is run instead of the service; with neither, a search
// lists nothing and a double-click resolves nothing.
struct TabRoutines {
  SearchRoutine film_search;
  SearchRoutine cloud_search;
  ResolveRoutine resolve;
  // Where a resolution is carried out; none: nowhere.
  search::UserInteraction* user = nullptr;
  // Asks the sites and resolves rows; must outlive the window.
  search::SearchService* service = nullptr;
  // Where the routines above run; none: a small pool of the window's own,
  // which the window's destructor joins (so a routine must not wait for
  // anything that happens after the window is gone).
  search::TaskPool* pool = nullptr;
};

// The program's routines: everything through `service`, carried out on the
// desktop's own UserInteraction.
TabRoutines MakeTabRoutines(search::SearchService& service);

}  // namespace vellox::app
