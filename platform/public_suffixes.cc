#include "platform/public_suffixes.h"

#include <libpsl.h>

#include <string>

namespace vellox::platform {
namespace {

// Loaded once and kept for the process: libpsl's lookups only read it.
const psl_ctx_t* List() {
  static const psl_ctx_t* const list = []() -> const psl_ctx_t* {
    if (const psl_ctx_t* latest = psl_latest(nullptr)) return latest;
    return psl_builtin();
  }();
  return list;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  const std::string name(domain);
  if (const psl_ctx_t* list = List()) return psl_is_public_suffix(list, name.c_str()) != 0;
  return name.find('.') == std::string::npos;
}

}  // namespace vellox::platform
