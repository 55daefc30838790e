#include "app/workers.h"

#include "app/qt_user_interaction.h"
#include "search/cloud_disk_search.h"
#include "search/resource_search.h"

namespace vellox::app {

TabRoutines MakeTabRoutines(const search::SearchEnvironment& environment) {
  TabRoutines routines;
  routines.film_search = [&environment](const search::SearchRequest& request) {
    return search::ResourceSearch(request, environment);
  };
  routines.cloud_search = [&environment](const search::SearchRequest& request) {
    return search::CloudDiskSearch(request, environment);
  };
  routines.resolve = [&environment](search::Source source, const std::string& link) {
    return search::ResolveRow(source, link, environment);
  };
  routines.user = &DesktopUserInteraction();
  return routines;
}

}  // namespace vellox::app
