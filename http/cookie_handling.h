#pragma once
// Cookie text and its exchange with the store. Cookie text is local text of
// name=value items separated by ";". Pure text operations, plus the two that
// read and write the store; all are safe on any thread.

#include "http/cookie_store.h"
#include "text/local_text.h"

namespace vellox::http {

// The lower-cased host of `url` without port; with `domainOnly`, its last two
// dot-separated labels.
text::LocalText UrlHost(const text::LocalText& url, bool domainOnly);

// The store's cookie text for the host of `target` (an address or a bare host);
// empty when there is none.
text::LocalText ReadStoreCookies(http::CookieStore& store, const text::LocalText& target);

// Merges `additions` over `base`. Both are rewritten: `base` becomes the merged
// text (returned as a copy), `additions` is left trimmed and ending with ";".
// Each addition replaces the one item in which its name is first found, or is
// appended. The merged text is never longer than base and additions together,
// plus one byte for each ";" in them, plus 4 (3 for ASCII text): the rebuild
// writes "; " where an input may have had ";" alone, and each input may gain a
// closing ";" (which a lone lead byte before it takes as its trail byte).
text::LocalText MergeCookies(text::LocalText& base, text::LocalText& additions);

// The Cookie header value of a cookie text: each name once. A merge can leave
// a name twice (" y" is found as another name than "y"); the later item wins,
// since a merge puts what is newer after what it had. Unchanged when no name
// repeats; otherwise its items are trimmed and joined by "; " with a final ";".
text::LocalText CookieHeaderValue(const text::LocalText& cookieText);

// Writes each name=value item of `cookieText` into the store under the host of
// `target`.
void WriteStoreCookies(http::CookieStore& store, const text::LocalText& target,
                       const text::LocalText& cookieText);

}  // namespace vellox::http
