#!/usr/bin/env python3
"""Python `re` baseline for the extraction benchmark (our script, run only as a
baseline): runs one case's patterns over the same page files regex_bench
--pages=DIR wrote, the way the RE2 cases do (every pass, every group of every
match read back), and prints one JSON object.

usage: baseline_re.py PAGES_DIR CASE [MIN_SECONDS]
  CASE: site1.lines, site1.oneline, ..., web.oneline, adversarial
"""

import json
import re
import sys
import time


def run_once(patterns, page):
    matches = 0
    for pattern in patterns:
        # Case-insensitive and multi-line, as the regex objects are; re's own
        # cache makes compiling after the first iteration a look-up.
        regex = re.compile(pattern, re.IGNORECASE | re.MULTILINE)
        for match in regex.finditer(page):
            match.groups()
            matches += 1
    return matches


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    directory, case = argv[1], argv[2]
    min_seconds = float(argv[3]) if len(argv) == 4 else 0.5
    with open(f"{directory}/patterns.json", encoding="utf-8") as f:
        patterns = json.load(f)[case.split(".")[0]]
    file_name = "adversarial.html" if case == "adversarial" else f"{case}.html"
    with open(f"{directory}/{file_name}", "rb") as f:
        data = f.read()
    page = data.decode("utf-8")  # as the engines see local text: as characters
    iterations, matches = 0, 0
    start = time.perf_counter()
    while True:
        matches = run_once(patterns, page)
        iterations += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            break
    seconds = elapsed / iterations
    print(json.dumps({
        "case": case,
        "iterations": iterations,
        "seconds_per_iteration": seconds,
        "bytes": len(data),
        "bytes_per_second": len(data) / seconds,
        "matches": matches,
        "python": sys.version.split()[0],
    }))


if __name__ == "__main__":
    main(sys.argv)
