#pragma once
// What the window runs for its two working tabs: a search routine, which a
// paging command runs on a worker thread of its own with the request it built
// on the GUI thread, and the resolution of a double-clicked row, carried out on
// the desktop through a UserInteraction.

#include <functional>

#include "search/result_activation.h"
#include "search/search_environment.h"
#include "search/search_request.h"
#include "search/user_interaction.h"

namespace vellox::app {

using SearchRoutine = std::function<search::SearchOutcome(const search::SearchRequest&)>;
using ResolveRoutine =
    std::function<search::Resolution(search::Source source, const std::string& link)>;

// An empty routine lists nothing or resolves nothing.
struct TabRoutines {
  SearchRoutine film_search;
  SearchRoutine cloud_search;
  ResolveRoutine resolve;
  // Where a resolution is carried out; none: nowhere.
  search::UserInteraction* user = nullptr;
};

// The routines the program runs, over `environment`, which must outlive every
// worker they start, and the desktop's own UserInteraction.
TabRoutines MakeTabRoutines(const search::SearchEnvironment& environment);

}  // namespace vellox::app
