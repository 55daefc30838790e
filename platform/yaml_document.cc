#include "platform/yaml_document.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace vellox::platform {
namespace {

// Thrown out of the event handler to stop the parse at the first fault.
struct Fault {
  int line;
  std::string what;
};

int LineOf(const YAML::Mark& mark) { return mark.is_null() ? 0 : mark.line + 1; }

int DepthOf(const YamlNode& node) {
  int depth = 0;
  for (const YamlNode& item : node.items) depth = std::max(depth, DepthOf(item) + 1);
  for (const YamlEntry& entry : node.entries) depth = std::max(depth, DepthOf(entry.value) + 1);
  return depth;
}

// The first line up to `last` whose indentation holds a tab before its
// content, or 0.
int FirstTabIndentedLine(std::string_view text, int last) {
  int line = 1;
  for (size_t at = 0; at < text.size() && line <= last; ++line) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view row = text.substr(at, end - at);
    const size_t content = row.find_first_not_of(" \t");
    if (content != std::string_view::npos && row[content] != '\r' &&
        row.substr(0, content).find('\t') != std::string_view::npos) {
      return line;
    }
    at = end + 1;
  }
  return 0;
}

// Builds the tree from yaml-cpp's events. Open lists and maps wait on a stack;
// a finished node goes into the one on top, as an item, a key or a value.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(const YamlLimits& limits) : limits_(limits) {}

  YamlNode TakeRoot() { return std::move(root_); }
  bool has_root() const { return has_root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode node;
    node.line = LineOf(mark);
    Finish(std::move(node), anchor, 0);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw Fault{LineOf(mark), "alias of an unknown anchor"};
    const Anchored& anchored = found->second;
    // The copy counts as if it were written out here.
    Count(anchored.nodes, LineOf(mark));
    if (static_cast<int>(open_.size()) + anchored.depth > limits_.max_depth) {
      throw Fault{LineOf(mark), "nested deeper than " + std::to_string(limits_.max_depth)};
    }
    YamlNode copy = anchored.node;
    copy.line = LineOf(mark);
    Finish(std::move(copy), 0, anchored.nodes);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode node;
    node.kind = YamlNode::Kind::kScalar;
    node.line = LineOf(mark);
    node.text = value;
    // yaml-cpp tags a plain scalar "?" and a quoted or block one "!".
    node.quoted = tag != "?";
    Finish(std::move(node), anchor, 0);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kList, mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kMap, mark, anchor);
  }
  void OnMapEnd() override {
    if (open_.back().key_pending) throw Fault{open_.back().key_line, "a key without a value"};
    Close();
  }

 private:
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor = 0;
    size_t nodes_before = 0;  // the count before the node opened
    // Maps: the key read and waiting for its value.
    bool key_pending = false;
    std::string key;
    int key_line = 0;
    std::set<std::string> keys;
  };
  struct Anchored {
    YamlNode node;
    size_t nodes;
    int depth;
  };

  void Count(size_t more, int line) {
    nodes_ += more;
    if (nodes_ > limits_.max_nodes) {
      throw Fault{line,
                  "more than " + std::to_string(limits_.max_nodes) + " nodes (aliases included)"};
    }
  }

  void Open(YamlNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Count(1, LineOf(mark));
    if (static_cast<int>(open_.size()) + 1 > limits_.max_depth) {
      throw Fault{LineOf(mark), "nested deeper than " + std::to_string(limits_.max_depth)};
    }
    Frame open;
    open.anchor = anchor;
    open.nodes_before = nodes_ - 1;
    open.node.kind = kind;
    open.node.line = LineOf(mark);
    open_.push_back(std::move(open));
  }

  void Close() {
    Frame open = std::move(open_.back());
    open_.pop_back();
    Finish(std::move(open.node), open.anchor, nodes_ - open.nodes_before);
  }

  // `counted`: the nodes counted for it already (a list or map as it was read,
  // an alias's copy); 0 for a scalar or null, which is counted here.
  void Finish(YamlNode node, YAML::anchor_t anchor, size_t counted) {
    if (counted == 0) {
      Count(1, node.line);
      counted = 1;
    }
    if (anchor != 0) {
      // Anchored nodes are kept as copies: nested anchors must not multiply them.
      anchored_nodes_ += counted;
      if (anchored_nodes_ > limits_.max_nodes) {
        throw Fault{node.line,
                    "anchors hold more than " + std::to_string(limits_.max_nodes) + " nodes"};
      }
      anchors_[anchor] = Anchored{node, counted, DepthOf(node)};
    }
    if (open_.empty()) {
      root_ = std::move(node);
      has_root_ = true;
      return;
    }
    Frame& parent = open_.back();
    if (parent.node.kind == YamlNode::Kind::kList) {
      parent.node.items.push_back(std::move(node));
      return;
    }
    if (!parent.key_pending) {
      if (node.kind != YamlNode::Kind::kScalar) throw Fault{node.line, "a key must be a text"};
      if (!parent.keys.insert(node.text).second) {
        throw Fault{node.line, "key '" + node.text + "' given twice"};
      }
      parent.key_pending = true;
      parent.key = std::move(node.text);
      parent.key_line = node.line;
      return;
    }
    parent.key_pending = false;
    parent.node.entries.push_back(
        YamlEntry{std::move(parent.key), parent.key_line, std::move(node)});
  }

  const YamlLimits& limits_;
  std::vector<Frame> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  size_t nodes_ = 0;
  size_t anchored_nodes_ = 0;
  YamlNode root_;
  bool has_root_ = false;
};

}  // namespace

const YamlNode* YamlNode::Find(std::string_view key) const {
  for (const YamlEntry& entry : entries) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

YamlDocument ParseYaml(std::string_view text, const YamlLimits& limits) {
  YamlDocument document;
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    TreeBuilder builder(limits);
    parser.HandleNextDocument(builder);
    if (builder.has_root()) document.root = builder.TakeRoot();
    // A second document would be read and dropped without a word.
    TreeBuilder rest(limits);
    if (parser.HandleNextDocument(rest) && rest.has_root()) {
      document.error_line = rest.TakeRoot().line;
      document.error = "more than one document";
      return document;
    }
  } catch (const Fault& fault) {
    document.error_line = fault.line;
    document.error = fault.what;
    return document;
  } catch (const YAML::Exception& error) {
    document.error_line = LineOf(error.mark);
    document.error = error.msg;
    // yaml-cpp words a tab in the indentation as some other fault; name it.
    if (const int tab_line = FirstTabIndentedLine(text, document.error_line)) {
      document.error_line = tab_line;
      document.error = "a tab in the indentation (YAML indents with blanks only)";
    }
    return document;
  }
  document.ok = true;
  return document;
}

}  // namespace vellox::platform
