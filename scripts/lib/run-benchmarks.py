#!/usr/bin/env python3
"""Runs every benchmark program of a build tree once, briefly, to show that each starts and runs.

The programs are those bench/*.cpp makes (bench_<name>); one the tree lacks fails the run. Each
runs alone with SOLLWIND_BENCH_BRIEF=1 (the benchmarks that fix their own minimum time, iteration
count, run length or input size take a brief one, bench/BriefRun.h) and a tiny
--benchmark_min_time, its results written as JSON beside it. A program fails when it exits
non-zero or on a signal, outlives --timeout, writes no results, or reports a benchmark that
ended with an error (SkipWithError: a node that did not start, a reply that did not come); its
output is printed then. The figures of such a run mean nothing and are not kept.

  run-benchmarks.py --build-dir build [--source-dir .] [--timeout 120] [-R regex]
"""

import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

MIN_TIME = "0.001"


def programs(source_dir):
    return sorted("bench_" + os.path.splitext(os.path.basename(p))[0]
                  for p in glob.glob(os.path.join(source_dir, "bench", "*.cpp")))


def errors_of(results):
    """The benchmarks of a JSON results document that ended with an error: (name, message)."""
    return [(b.get("name", "?"), b.get("error_message", ""))
            for b in results.get("benchmarks", []) if b.get("error_occurred")]


def run_one(build_dir, name, timeout):
    """(failure or None, output, seconds)."""
    path = os.path.join(build_dir, name)
    if not os.access(path, os.X_OK):
        return f"{name} is not built in {build_dir}", "", 0.0
    env = dict(os.environ, SOLLWIND_BENCH_BRIEF="1")
    with tempfile.TemporaryDirectory(prefix="sollwind-bench-") as tmp:
        out = os.path.join(tmp, "results.json")
        argv = [os.path.abspath(path), f"--benchmark_min_time={MIN_TIME}", f"--benchmark_out={out}",
                "--benchmark_out_format=json", "--benchmark_color=false"]
        start = time.monotonic()
        # Its own process group, so that a program past its time goes with what it started.
        proc = subprocess.Popen(argv, cwd=build_dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="replace", start_new_session=True)
        try:
            output, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            output, _ = proc.communicate()
            return f"{name} ran longer than {timeout:.0f} s", output, time.monotonic() - start
        seconds = time.monotonic() - start
        if proc.returncode < 0:
            return f"{name} ended on signal {-proc.returncode}", output, seconds
        if proc.returncode != 0:
            return f"{name} exited with status {proc.returncode}", output, seconds
        try:
            with open(out, encoding="utf-8") as f:
                results = json.load(f)
        except (OSError, ValueError) as e:
            return f"{name} wrote no results ({e})", output, seconds
        if not results.get("benchmarks"):
            return f"{name} ran no benchmark", output, seconds
        errors = errors_of(results)
        if errors:
            listed = "; ".join(f"{n}: {m}" for n, m in errors)
            return f"{name}: {len(errors)} benchmark(s) ended with an error: {listed}", output, seconds
        return None, output, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per program")
    parser.add_argument("-R", dest="regex", help="only the programs whose name matches")
    args = parser.parse_args()

    names = programs(args.source_dir)
    if args.regex:
        names = [n for n in names if re.search(args.regex, n)]
    if not names:
        sys.exit("run-benchmarks: no benchmark programs in bench/")
    failures = []
    total = time.monotonic()
    for name in names:
        failure, output, seconds = run_one(args.build_dir, name, args.timeout)
        print(f"{name}: {'FAILED' if failure else 'ran'} in {seconds:.1f} s", flush=True)
        if failure:
            failures.append(failure)
            print(f"--- {failure}\n{output.rstrip()}\n---", flush=True)
    print(f"{len(names) - len(failures)} of {len(names)} benchmark programs ran in "
          f"{time.monotonic() - total:.0f} s")
    for failure in failures:
        print(f"  failed: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
