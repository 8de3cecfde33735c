#!/usr/bin/env python3
"""Writes the figure tables of bench/README.md from the benchmarks' own output.

    bench/tables.py [--write] [--record] [--machine LABEL] [--conformance FILE [--load L]] [RESULTS.json ...]

RESULTS.json are Google Benchmark JSON files (./bench.sh writes one per program into
build-bench/results/; by hand: `--benchmark_out=FILE --benchmark_out_format=json`). FILE is what
`svg_conformance` printed. bench/figures.json names, for each row of each area, its target, the
benchmark run (or runs) it reads and how the figure is made from that run's counters, and holds
the figures recorded so far. A row whose runs are in the given results gets a fresh figure, with
the results' date, load average and machine; it is listed above the recorded ones. Where two
files hold the same run, the later one counts.

Without --write the tables go to standard output; with it they replace the tables in
bench/README.md. --record keeps the fresh figures in bench/figures.json (the newest three a row).
"""

import argparse
import datetime
import json
import os
import re
import sys
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = os.path.join(HERE, "figures.json")
README = os.path.join(HERE, "README.md")
BEGIN = "<!-- tables: made by bench/tables.py, edit bench/figures.json instead -->"
END = "<!-- end of tables -->"
KEPT = 3

# Parts of a Google Benchmark name that say how it ran rather than what it measures.
RUN_OPTION = re.compile(r"^(iterations|min_time|repeats|threads):|^(real_time|process_time|manual_time)$")
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def plain_name(name):
    return "/".join(p for p in name.split("/") if not RUN_OPTION.search(p))


def read_results(paths, machine_label):
    """Every run by its plain name: its counters and times (in ms), with where it was measured."""
    runs = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("%s: not read (%s)" % (path, e), file=sys.stderr)
            continue
        context = data.get("context", {})
        load = context.get("load_avg") or []
        where = {
            "machine": machine_label or "%s cores" % context.get("num_cpus", "?"),
            "load": "%.1f" % load[0] if load else "–",
            "date": str(context.get("date", ""))[:10] or "–",
        }
        medians = set()
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                print("%s: %s failed: %s" % (path, b.get("name"), b.get("error_message")), file=sys.stderr)
                continue
            kind = b.get("run_type", "iteration")
            if kind == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = plain_name(b.get("run_name", b["name"]))
            if kind == "iteration" and name in medians:
                continue
            if kind == "aggregate":
                medians.add(name)
            scale = TO_MS.get(b.get("time_unit", "ns"), 1.0)
            fields = {k: v for k, v in b.items() if isinstance(v, (int, float))}
            fields["real_time"] = b.get("real_time", 0) * scale
            fields["cpu_time"] = b.get("cpu_time", 0) * scale
            # The peak counter is named so where the kernel could not reset the high-water mark.
            if "peak_RSS" not in fields and "peak_RSS_sofar" in fields:
                fields["peak_RSS"] = fields["peak_RSS_sofar"]
            runs[name] = {"fields": fields, "where": where}
    return runs


def read_conformance(path):
    """svg_conformance's lines per area: passed / total, rate, ms a file and the round trip."""
    line = re.compile(r"^(\S+)\s+(\d+) / (\d+)\s+([\d.]+)%\s+([\d.]+) ms/file(?:\s+round trip\s+(\d+) / (\d+))?")
    areas = {}
    with open(path, encoding="utf-8") as f:
        for text in f:
            m = line.match(text)
            if not m:
                continue
            name, passed, total, rate, ms, back, of = m.groups()
            figure = "%s / %s (%s%%), %s ms/file" % (passed, total, rate, ms)
            if back is not None:
                figure += "; round trip %s / %s" % (back, of)
            areas[name] = figure
    date = datetime.date.fromtimestamp(os.path.getmtime(path)).isoformat()
    return areas, date


def fresh_figure(row, runs):
    """The row's figure from the given results, or None when they do not hold its runs."""
    template = row.get("figure_from")
    if not template:
        return None
    if "run" in row:
        names = {None: row["run"]}
    else:
        names = row.get("runs", {})
    if not names or any(n not in runs for n in names.values()):
        return None
    env = {}
    for key, name in names.items():
        if key is None:
            env.update(runs[name]["fields"])
        else:
            env[key] = SimpleNamespace(**runs[name]["fields"])
    try:
        figure = eval("f" + repr(template), {"__builtins__": {}}, env)
    except (AttributeError, NameError, KeyError, ZeroDivisionError) as e:
        print("%s: no figure (%s)" % (row["what"], e), file=sys.stderr)
        return None
    entry = dict(runs[next(iter(names.values()))]["where"])
    entry["figure"] = figure
    return entry


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def tables(areas, runs, conformance, machine_label, conformance_load):
    out = []
    for area in areas:
        out.append("### %s\n" % area["title"])
        out.append("From `%s`.\n" % area["program"])
        out.append("| What | Target | Figure | Machine | Load | Date |")
        out.append("|---|---|---|---|---|---|")
        for row in area["rows"]:
            entries = list(row["recorded"])
            fresh = fresh_figure(row, runs)
            if fresh is None and conformance and row.get("conformance") in conformance[0]:
                fresh = {"figure": conformance[0][row["conformance"]], "machine": machine_label or "–",
                         "load": conformance_load, "date": conformance[1]}
            if fresh is not None:
                entries.insert(0, fresh)
                row["fresh"] = fresh
            for i, e in enumerate(entries):
                what, target = (row["what"], row["target"]) if i == 0 else ("", "")
                out.append("| %s |" % " | ".join(cell(c) for c in (what, target, e["figure"], e["machine"], e["load"], e["date"])))
        out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="*", help="Google Benchmark JSON output files")
    parser.add_argument("--write", action="store_true", help="replace the tables in bench/README.md")
    parser.add_argument("--record", action="store_true", help="keep the fresh figures in bench/figures.json")
    parser.add_argument("--machine", default="", help="how the tables name the machine of these results")
    parser.add_argument("--conformance", help="a file holding what svg_conformance printed")
    parser.add_argument("--load", default="–", help="the load average svg_conformance ran at (it reports none)")
    args = parser.parse_args()

    with open(FIGURES, encoding="utf-8") as f:
        areas = json.load(f)
    runs = read_results(args.results, args.machine)
    conformance = read_conformance(args.conformance) if args.conformance else None
    text = tables(areas, runs, conformance, args.machine, args.load)

    if args.write:
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        begin, end = readme.find(BEGIN), readme.find(END)
        if begin < 0 or end < begin:
            sys.exit("bench/README.md has no place for the tables (%s … %s)" % (BEGIN, END))
        readme = readme[: begin + len(BEGIN)] + "\n\n" + text + "\n" + readme[end:]
        with open(README, "w", encoding="utf-8") as f:
            f.write(readme)
    else:
        sys.stdout.write(text)

    if args.record:
        for area in areas:
            for row in area["rows"]:
                fresh = row.pop("fresh", None)
                if fresh is not None:
                    row["recorded"] = ([fresh] + row["recorded"])[:KEPT]
        with open(FIGURES, "w", encoding="utf-8") as f:
            json.dump(areas, f, ensure_ascii=False, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
