#include "search/term_matcher.h"

#include <string.h>

namespace vellox::search {
namespace {

constexpr uint16_t kNone = 0xFFFF;

// glibc's memmem: linear, and faster than std::string_view::find when the
// word's first byte is common in the text.
bool Holds(std::string_view text, std::string_view word) {
  return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

// A mask of the lowest `count` bits, `count` at most 64.
uint64_t LowBits(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

}  // namespace

TermMatcher::TermMatcher(std::span<const std::string> required,
                         std::span<const std::string> excluded) {
  const size_t words = required.size() + excluded.size();
  size_t bytes = 0;
  for (const std::string& w : required) bytes += w.size();
  for (const std::string& w : excluded) bytes += w.size();
  if (words < kMinAutomatonWords || words > kMaxWords || bytes > kMaxWordBytes) {
    required_.assign(required.begin(), required.end());
    excluded_.assign(excluded.begin(), excluded.end());
    return;
  }
  automaton_ = true;

  // The trie: one state per distinct prefix, state 0 the empty one.
  next_.assign(256, kNone);
  found_.assign(1, 0);
  size_t bit = 0;
  const auto add = [&](const std::string& word) {
    size_t state = 0;
    for (const char c : word) {
      const size_t slot = state * 256 + static_cast<unsigned char>(c);
      if (next_[slot] == kNone) {
        next_[slot] = static_cast<uint16_t>(found_.size());
        found_.push_back(0);
        next_.resize(next_.size() + 256, kNone);
      }
      state = next_[slot];
    }
    found_[state] |= uint64_t{1} << bit++;
  };
  for (const std::string& w : required) add(w);
  for (const std::string& w : excluded) add(w);
  required_mask_ = LowBits(required.size());
  excluded_mask_ = LowBits(words) & ~required_mask_;

  // Breadth first, each state's missing transitions become those of its
  // longest proper suffix that is a state (its failure state), and it also
  // reports the words that end there.
  std::vector<uint16_t> fail(found_.size(), 0);
  std::vector<uint16_t> queue;
  queue.reserve(found_.size());
  for (size_t b = 0; b < 256; ++b) {
    uint16_t& edge = next_[b];
    if (edge == kNone) {
      edge = 0;
    } else {
      fail[edge] = 0;
      queue.push_back(edge);
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t state = queue[head];
    found_[state] |= found_[fail[state]];
    for (size_t b = 0; b < 256; ++b) {
      uint16_t& edge = next_[state * 256 + b];
      const uint16_t via_fail = next_[fail[state] * size_t{256} + b];
      if (edge == kNone) {
        edge = via_fail;
      } else {
        fail[edge] = via_fail;
        queue.push_back(edge);
      }
    }
  }
}

bool TermMatcher::Passes(std::string_view text) const {
  if (!automaton_) return PassesWordByWord(text);
  uint64_t seen = found_[0];  // empty words
  size_t state = 0;
  for (const char c : text) {
    state = next_[state * 256 + static_cast<unsigned char>(c)];
    seen |= found_[state];
  }
  return (seen & required_mask_) == required_mask_ && (seen & excluded_mask_) == 0;
}

bool TermMatcher::PassesWordByWord(std::string_view text) const {
  for (const std::string& word : required_) {
    if (!Holds(text, word)) return false;
  }
  for (const std::string& word : excluded_) {
    if (Holds(text, word)) return false;
  }
  return true;
}

}  // namespace vellox::search
