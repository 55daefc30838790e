/*
 * Turns one engine response into a RequestOutcome: the engine's failure becomes its reason, and
 * the status comes from the response's code or, with no complete response, from the kind of
 * failure.
 */
#include "http/request_outcome.h"

#include "platform/curl_engine.h"

namespace vellox::http {
namespace {

using Failure = platform::EngineResponse::Failure;
using Reason = RequestOutcome::Reason;
using Status = RequestOutcome::Status;

Reason ReasonOf(Failure failure) {
  switch (failure) {
    case Failure::kNone: return Reason::kNone;
    case Failure::kNameNotResolved: return Reason::kNameNotResolved;
    case Failure::kConnectionRefused: return Reason::kConnectionRefused;
    case Failure::kConnectionLost: return Reason::kConnectionLost;
    case Failure::kInvalidResponse: return Reason::kInvalidResponse;
    // Reason has no time-out member, so a time-out shows only in the status, as kTimeout.
    case Failure::kTimedOut: return Reason::kNone;
    case Failure::kTls: return Reason::kTls;
    case Failure::kBadAddress: return Reason::kBadAddress;
    case Failure::kBodyTooLarge: return Reason::kBodyTooLarge;
    case Failure::kHeadersTooLarge: return Reason::kHeadersTooLarge;
    case Failure::kCancelled: return Reason::kCancelled;
    case Failure::kRedirectScheme: return Reason::kRedirectScheme;
    case Failure::kTooManyRedirects: return Reason::kTooManyRedirects;
    case Failure::kOther: return Reason::kOther;
  }
  // Reached only for a value outside the enumeration, such as one cast from an integer.
  return Reason::kOther;
}

}  // namespace

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kHttpError: return "http-error";
    case Status::kUnreachable: return "unreachable";
    case Status::kTimeout: return "timeout";
    case Status::kRefused: return "refused";
  }
  return "unreachable";
}

RequestOutcome OutcomeOf(const platform::EngineResponse& response, double elapsed_ms) {
  RequestOutcome outcome;
  outcome.elapsed_ms = elapsed_ms;
  outcome.final_url = response.final_url;
  outcome.reason = ReasonOf(response.failure);
  using Outcome = platform::EngineResponse::Outcome;
  if (response.outcome == Outcome::kComplete) {
    outcome.http_status = static_cast<int>(response.status);
    // Any code below 400 counts as ok, so a final 3xx is ok and a 404 is an http error.
    outcome.status = response.status < 400 ? Status::kOk : Status::kHttpError;
    outcome.bytes = response.body.size();
    outcome.body_cut = response.body_cut;
    return outcome;
  }
  // The time-out is checked first, so a timed-out response whose outcome is kRefused still reports
  // kTimeout; a TLS failure counts as refused even when the engine calls it broken.
  if (response.failure == Failure::kTimedOut) {
    outcome.status = Status::kTimeout;
  } else if (response.outcome == Outcome::kRefused || response.failure == Failure::kTls) {
    outcome.status = Status::kRefused;
  } else {
    outcome.status = Status::kUnreachable;
  }
  return outcome;
}

}  // namespace vellox::http
