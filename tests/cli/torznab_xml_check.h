/*
 * Gives the tests a parsed summary of a Torznab document. CheckXml writes the text to a temporary
 * file and hands that file's path to python3, which runs kXmlSummary on it. It deletes the file,
 * then returns the JSON the script printed. A failure anywhere, in the interpreter or in the
 * script, comes back as an object with an "error" string, so callers check one key.
 */
#pragma once
// Reads a Torznab document with Python's XML parser in a child process and
// sums it up as JSON, so the tests check what a real client parses: the root,
// caps' modes and categories, the indexers, each feed item with its torznab
// attributes (in the Torznab namespace) and the error's attributes. "error"
// holds what the parser or a shape check objected to.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/run_program.h"

namespace vellox::testing {

// Any exception, from parsing or a shape check, is caught and stored under "error", so the script
// still prints JSON and exits normally; keys set before the failure stay in the output. The
// namespace is looked for in the raw bytes because ElementTree resolves prefixes and keeps no
// xmlns attributes. parsedate_to_datetime serves only to reject an unparsable pubDate.
inline constexpr char kXmlSummary[] = R"py(
import json, sys, xml.etree.ElementTree as ET
from email.utils import parsedate_to_datetime
NS = "http://torznab.com/schemas/2015/feed"
out = {}
try:
    raw = open(sys.argv[1], "rb").read()
    root = ET.fromstring(raw)
    out["root"] = root.tag
    if root.tag == "caps":
        out["searching"] = {e.tag: e.get("available") + ":" + e.get("supportedParams")
                            for e in root.find("searching")}
        out["categories"] = [c.get("id") for c in root.iter() if c.tag in ("category", "subcat")]
        out["limits"] = root.find("limits").attrib
    elif root.tag == "indexers":
        out["indexers"] = [{"id": i.get("id"), "configured": i.get("configured"),
                            "title": i.findtext("title"), "type": i.findtext("type"),
                            "language": i.findtext("language"),
                            "caps": i.find("caps") is not None} for i in root.findall("indexer")]
    elif root.tag == "rss":
        if b'xmlns:torznab="' + NS.encode() + b'"' not in raw:
            raise ValueError("no torznab namespace")
        channel = root.find("channel")
        items = []
        for item in channel.findall("item"):
            for tag in ("title", "guid", "link", "pubDate", "jackettindexer"):
                if item.find(tag) is None:
                    raise ValueError("item without " + tag)
            parsedate_to_datetime(item.findtext("pubDate"))
            attrs = {}
            for a in item.findall("{%s}attr" % NS):
                if a.get("name") is None or a.get("value") is None:
                    raise ValueError("attr without name or value")
                attrs[a.get("name")] = a.get("value")
            if item.find("size") is not None and attrs.get("size") != item.findtext("size"):
                raise ValueError("size element and attribute differ")
            enclosure = item.find("enclosure")
            if enclosure is None or enclosure.get("url") != item.findtext("link"):
                raise ValueError("enclosure does not carry the link")
            items.append({"title": item.findtext("title"), "guid": item.findtext("guid"),
                          "link": item.findtext("link"), "comments": item.findtext("comments"),
                          "size": item.findtext("size"), "pubDate": item.findtext("pubDate"),
                          "indexer": item.find("jackettindexer").get("id"), "attrs": attrs})
        out["items"] = items
    elif root.tag == "error":
        out["code"] = root.get("code")
        out["description"] = root.get("description")
except Exception as e:
    out["error"] = "%s: %s" % (type(e).__name__, e)
print(json.dumps(out))
)py";

inline nlohmann::json CheckXml(const std::string& document) {
  // The process id in the name keeps test processes running at once from writing over each other's
  // file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vellox-torznab-" + std::to_string(::getpid()) + ".xml");
  // The temporary stream is flushed and closed at the end of this statement, before python3 reads
  // the file; binary mode writes the bytes unchanged.
  std::ofstream(path, std::ios::binary) << document;
  const ProgramResult result = RunProgram("/usr/bin/python3", {"-c", kXmlSummary, path.string()});
  std::filesystem::remove(path);
  // Since the script catches its own exceptions, a nonzero exit means python3 itself failed, and
  // its stderr is passed on under the same "error" key.
  if (result.exit_code != 0) return {{"error", "python3: " + result.err}};
  // Throws if the standard output is not a single JSON document.
  return nlohmann::json::parse(result.out);
}

}  // namespace vellox::testing
