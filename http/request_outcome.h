#pragma once
// What happened to one request, beside the bytes the request operations
// return: whether a final response came (and its status), or why not. A
// caller that reports failures asks for it; the operations' own results stay
// as they are. Plain values, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::platform {
struct EngineResponse;
}

namespace vellox::http {

struct RequestOutcome {
  enum class Status {
    kOk,           // a final response with a status below 400
    kHttpError,    // a final response with a status of 400 or more
    kUnreachable,  // no response: the name did not resolve, the connection failed
    kTimeout,      // no complete response within the request's time
    kRefused,      // given up by rule: headers or body over the cap, a redirect to
                   // another scheme, too many redirects, a TLS failure, a bad
                   // address; or cancelled by the caller
  };
  enum class Reason {
    kNone,
    kNameNotResolved,
    kConnectionRefused,
    kConnectionLost,
    kInvalidResponse,
    kTls,
    kBadAddress,
    kBodyTooLarge,
    kHeadersTooLarge,
    kCancelled,
    kRedirectScheme,
    kTooManyRedirects,
    kBadMethod,
    kOther,
  };

  Status status = Status::kUnreachable;
  Reason reason = Reason::kNone;
  std::optional<int> http_status;  // of the final response, when one came
  double elapsed_ms = 0;
  std::size_t bytes = 0;  // of the body
  bool body_cut = false;  // the body was longer than the request's cap and is cut there
  std::string final_url;  // the address of the last request made, redirects followed

  // Whether a final response came (ok or http-error).
  bool answered() const { return status == Status::kOk || status == Status::kHttpError; }
};

// "ok", "http-error", "unreachable", "timeout" or "refused".
std::string_view StatusName(RequestOutcome::Status status);

// The outcome of one engine response that took `elapsed_ms`.
RequestOutcome OutcomeOf(const platform::EngineResponse& response, double elapsed_ms);

}  // namespace vellox::http
