#!/usr/bin/env python3
"""critical_path.py RUN_DIR...: the critical path of a start, from startup_probe.so's records.

Each RUN_DIR holds runs as N.txt (the probe's "probe <ms> <event> [detail]" lines) and N.json
(the page's marks, epoch ms, with the probe's t0). Prints, per folder, the median ms from exec
of each step over the runs that reached it, and the keychain reads per start."""
import json
import pathlib
import statistics
import sys

# (label, source, event, detail prefix): the first occurrence counts.
STEPS = [
    ("window shown", "native", "show-", ""),
    ("index.html requested", "native", "scheme-request", "/index.html"),
    ("document started", "js", "doc-start", ""),
    ("script evaluated", "js", "bundle-eval-start", ""),
    ("page loaded (load event)", "js", "load-event", ""),
    ("first React commit", "js", "react-first-commit", ""),
    ("first keychain request", "js", "ipc-send", "secure_get"),
    ("first keychain answer", "js", "ipc-reply", "secure_get"),
    ("first listing request", "js", "fetch-start", ""),
    ("sign-in screen in the DOM", "js", "signin-in-dom", ""),
    ("first card in the DOM", "js", "cards-in-dom", ""),
    ("50 cards in the DOM", "js", "cards50-in-dom", ""),
    ("drawn", "native", "drawn", ""),
]


def one(txt, js):
    native = []
    for line in txt.read_text().splitlines():
        line = line.removeprefix("child ")
        parts = line.split(" ", 3)
        if len(parts) >= 3 and parts[0] == "probe":
            native.append((float(parts[1]), parts[2], parts[3] if len(parts) > 3 else ""))
    marks = []
    if js.exists():
        data = json.loads(js.read_text())
        t0 = data["t0"]
        entries = data["js"]
        if isinstance(entries, str):
            entries = json.loads(entries)
        if isinstance(entries, dict):
            entries = entries.get("T", [])
        marks = [(m[1] - t0, m[0], m[2]) for m in entries]
    found = {}
    for label, source, event, detail in STEPS:
        rows = native if source == "native" else marks
        for ms, name, text in rows:
            if name.startswith(event) and text.startswith(detail) or (
                    detail and name == event and detail in text):
                found[label] = ms
                break
    reads = sum(1 for _, name, _ in native if name == "secret-search-end")
    sends = sum(1 for _, name, text in marks if name == "ipc-send" and "secure_get" in text)
    return found, reads, sends


def main():
    for folder in map(pathlib.Path, sys.argv[1:]):
        runs = [one(t, t.with_suffix(".json")) for t in sorted(folder.glob("*.txt"))]
        if not runs:
            continue
        print(f"== {folder.name}: {len(runs)} runs, median ms from exec")
        for label, *_ in STEPS:
            values = [found[label] for found, _, _ in runs if label in found]
            if values:
                print(f"  {label:<32} {statistics.median(values):>8.1f}  ({len(values)} runs)")
        print(f"  {'keychain reads (Secret Service)':<32} "
              f"{statistics.median(r for _, r, _ in runs):>8.1f}")
        print(f"  {'secure_get calls from the page':<32} "
              f"{statistics.median(s for _, _, s in runs):>8.1f}")


if __name__ == "__main__":
    main()
