#pragma once
// Our layer over yaml-cpp: one YAML document parsed into a plain tree of maps,
// lists and texts that remembers each node's line, so that whoever reads the
// tree can say "FILE:LINE: what is wrong". The tree is bounded in nodes and
// depth; an alias is expanded into a copy of its anchored node and counts
// against the same bound, so an alias bomb ends in an error, not in memory.
// Plain values and a free function: safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

struct YamlEntry;

struct YamlNode {
  enum class Kind { kNull, kScalar, kList, kMap };
  Kind kind = Kind::kNull;
  int line = 0;  // 1-based line where the node begins
  // kScalar: the text, escapes resolved.
  std::string text;
  // kScalar: written in quotes or as a block, so never a number or a null.
  bool quoted = false;
  std::vector<YamlNode> items;     // kList
  std::vector<YamlEntry> entries;  // kMap, in file order; keys are distinct texts

  // The value of `key` in a map, or nullptr.
  const YamlNode* Find(std::string_view key) const;
};

struct YamlEntry {
  std::string key;
  int line = 0;  // the key's line
  YamlNode value;
};

struct YamlLimits {
  // Every node counts, the nodes an alias copies included.
  size_t max_nodes = 20000;
  // Nesting of lists and maps; the document itself is depth 0.
  int max_depth = 32;
};

struct YamlDocument {
  bool ok = false;
  YamlNode root;  // kNull for an empty document
  // When not ok: the 1-based line at fault (0 when none applies) and what is wrong.
  int error_line = 0;
  std::string error;
};

// Parses `text` as one YAML document (a stream of more than one is an error).
// A key that is not a text and a key given twice in one map are errors too.
YamlDocument ParseYaml(std::string_view text, const YamlLimits& limits = {});

}  // namespace vellox::platform
