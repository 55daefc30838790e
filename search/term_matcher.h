#pragma once
// The words of a filter found in a title: a few by a fast search each, many in
// one pass, so a keystroke's test of a list reads each title a bounded number
// of times however many terms the filter has. Built
// once per filter; immutable afterwards, so one matcher may serve any number
// of threads.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::search {

class TermMatcher {
 public:
  // A few words are searched one by one (memmem reads many bytes at a time);
  // from this many on, one pass of the automaton is faster.
  static constexpr size_t kMinAutomatonWords = 6;
  // Up to this many words in all, and this many bytes of them, go into the
  // automaton; a larger set (which typed filter text never gives) is searched
  // word by word too.
  static constexpr size_t kMaxWords = 64;
  static constexpr size_t kMaxWordBytes = 4096;

  TermMatcher(std::span<const std::string> required, std::span<const std::string> excluded);

  // Whether `text` holds every required word and no excluded one, as bytes.
  // An empty word occurs in every text.
  bool Passes(std::string_view text) const;

 private:
  bool PassesWordByWord(std::string_view text) const;

  std::vector<std::string> required_;
  std::vector<std::string> excluded_;
  bool automaton_ = false;
  // Aho-Corasick over bytes with every transition resolved: next_[state * 256
  // + byte] is the state after the byte; found_[state] has bit i set when word
  // i ends there (the excluded words numbered after the required ones).
  std::vector<uint16_t> next_;
  std::vector<uint64_t> found_;
  uint64_t required_mask_ = 0;
  uint64_t excluded_mask_ = 0;
};

}  // namespace vellox::search
