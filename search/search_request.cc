/*
 * Maps between Source and site numbers, which works because kSite1 is 1 and the six sites are
 * consecutive, and builds each radio button's caption.
 */
#include "search/search_request.h"

namespace vellox::search {

Source ResourceSiteSource(int site) { return static_cast<Source>(site); }

bool IsResourceSite(Source source) { return source >= Source::kSite1 && source <= Source::kSite6; }

int SiteNumber(Source source) { return IsResourceSite(source) ? static_cast<int>(source) : 0; }

std::string SourceCaption(Source source) {
  switch (source) {
    case Source::kProfessional: return std::string("专业搜索");
    case Source::kComprehensive: return std::string("综合搜索");
    // Only the six resource sites reach this case, so kSite3 gives "资源站3".
    default: return std::string("资源站") + text::NumberText(int64_t{SiteNumber(source)});
  }
}

}  // namespace vellox::search
