#!/usr/bin/env python3
"""Runs a build tree's tests a few dozen to a process instead of one to a process.

ctest starts a test program once for every test it lists, and under AddressSanitizer a start
(the shadow memory, the symbolizer, LeakSanitizer's exit scan) costs as much as many a test.
This takes the same tests from ctest (every name, with its properties) and runs each program's
tests in consecutive slices of at most --slice tests, each slice one process with a
--gtest_filter naming its tests, --jobs slices at a time; tests that ctest must run alone
(RUN_SERIAL) and tests that are not a gtest program's (scripts' own tests) run as ctest would
run them, one to a process, the serial ones after everything else.

A test fails when its program reports it failed, or when the process ends (a crash, a sanitizer
report, a time-out, a leak at exit) without reporting it passed or skipped; the tests a crashed
slice never reached run again in a slice of their own, so every test gets its own verdict.
Each failure's output is printed, and a summary like ctest's ends the run. Exit status 0 when
every test passed or skipped.

  run-test-programs.py --build-dir build-asan --preset asan --jobs 2 [--slice 40] [-R regex]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

GTEST_LINE = re.compile(r"\[ +(RUN|OK|FAILED|SKIPPED) +\] (\S+)")


class Test:
    def __init__(self, entry):
        self.name = entry["name"]
        self.command = entry.get("command", [])
        props = {p["name"]: p["value"] for p in entry.get("properties", [])}
        self.timeout = float(props.get("TIMEOUT", 1500))
        self.serial = bool(props.get("RUN_SERIAL", False))
        self.cwd = props.get("WORKING_DIRECTORY")
        self.env = dict(kv.split("=", 1) for kv in props.get("ENVIRONMENT", []))
        self.skip_regex = props.get("SKIP_REGULAR_EXPRESSION", [])
        self.filter = None
        for arg in self.command[1:]:
            if arg.startswith("--gtest_filter="):
                self.filter = arg[len("--gtest_filter="):]

    def gtest(self):
        """A gtest program's test, run by name: it can share a process."""
        return self.filter is not None and not self.serial and not self.env

    def key(self):
        return (self.command[0], self.cwd, tuple(a for a in self.command[1:] if not a.startswith("--gtest_filter=")))


def preset_environment(source_dir, preset):
    with open(os.path.join(source_dir, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    for p in presets.get("testPresets", []):
        if p["name"] == preset:
            return p.get("environment", {})
    sys.exit(f"run-test-programs: no test preset named {preset}")


def list_tests(build_dir, regex, listing=None):
    if listing:
        with open(listing, encoding="utf-8") as f:
            out = f.read()
    else:
        cmd = ["ctest", "--test-dir", build_dir, "--show-only=json-v1"]
        if regex:
            cmd += ["-R", regex]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [Test(t) for t in json.loads(out)["tests"] if t.get("command")]


def slices(tests, size):
    """Consecutive tests of one program (suites stay together), in slices of at most size."""
    groups = {}
    for t in tests:
        groups.setdefault(t.key(), []).append(t)
    out = []
    for group in groups.values():
        for i in range(0, len(group), size):
            out.append(group[i:i + size])
    # The largest programs first, so that the last slices to finish are short ones.
    out.sort(key=len, reverse=True)
    return out


class Runner:
    def __init__(self, env):
        self.env = env
        self.lock = threading.Lock()
        self.passed = 0
        self.skipped = []
        self.failed = []  # (name, output)
        self.failed_processes = []
        self.done = 0
        self.total = 0

    def report(self, name, verdict, output):
        with self.lock:
            self.done += 1
            if verdict == "OK":
                self.passed += 1
            elif verdict == "SKIPPED":
                self.skipped.append(name)
            else:
                self.failed.append((name, output))
                print(f"FAILED {name} ({self.done}/{self.total})", flush=True)
                print(output, flush=True)

    def run_process(self, command, cwd, extra_env, timeout):
        env = dict(os.environ)
        env.update(self.env)
        env.update(extra_env)
        try:
            proc = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout)
            return proc.returncode, proc.stdout.decode("utf-8", "replace"), False
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode("utf-8", "replace")
            return -1, out + f"\n*** time-out after {timeout:.0f} s\n", True

    def run_single(self, test):
        code, out, _ = self.run_process(test.command, test.cwd, test.env, test.timeout)
        if code == 0 and any(re.search(r, out) for r in test.skip_regex):
            self.report(test.name, "SKIPPED", out)
        else:
            self.report(test.name, "OK" if code == 0 else "FAILED", out)

    def run_slice(self, tests):
        while tests:
            first = tests[0]
            joined = "--gtest_filter=" + ":".join(t.filter for t in tests)
            command = [joined if a.startswith("--gtest_filter=") else a for a in first.command]
            timeout = max(t.timeout for t in tests) + sum(min(t.timeout, 20.0) for t in tests)
            code, out, _ = self.run_process(command, first.cwd, {}, timeout)
            verdicts, sections, running = self.parse(out)
            ran = [t for t in tests if t.filter in verdicts]
            for t in ran:
                self.report(t.name, verdicts[t.filter], sections[t.filter])
            crashed = [t for t in tests if t.filter == running]
            for t in crashed:
                # The process ended inside this test: a crash, a sanitizer report, a time-out.
                self.report(t.name, "FAILED", self.tail(out, t.filter))
            rest = [t for t in tests if t.filter not in verdicts and t.filter != running]
            if code != 0 and not crashed and not rest and all(verdicts[t.filter] != "FAILED" for t in ran):
                # Every test passed and the process failed at its exit (LeakSanitizer's scan).
                self.report_process(f"{first.command[0]} at its exit, after {ran[0].name} .. {ran[-1].name}", out)
            if not ran and not crashed:
                # Nothing ran: the program did not start, or named none of the tests.
                for t in rest:
                    self.report(t.name, "FAILED", out)
                return
            tests = rest

    def report_process(self, what, output):
        with self.lock:
            self.failed_processes.append(what)
            print(f"FAILED {what}", flush=True)
            print(output, flush=True)

    @staticmethod
    def parse(out):
        verdicts, sections, running, lines = {}, {}, None, []
        for line in out.splitlines():
            m = GTEST_LINE.search(line)
            if m and m.group(1) == "RUN":
                running, lines = m.group(2), [line]
                continue
            if running is not None:
                lines.append(line)
            if m and m.group(2) == running:
                verdicts[running] = m.group(1)
                sections[running] = "\n".join(lines)
                running = None
        return verdicts, sections, running

    @staticmethod
    def tail(out, name):
        start = out.find(f"[ RUN      ] {name}")
        return out[max(start, 0):][-20000:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--tests-json", help="ctest's --show-only=json-v1 listing to run instead of asking ctest")
    ap.add_argument("--preset", help="test preset of CMakePresets.json whose environment the tests get")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--slice", type=int, default=40, help="most tests in one process")
    ap.add_argument("-R", dest="regex", help="only tests whose names match (as ctest -R)")
    args = ap.parse_args()

    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = preset_environment(source_dir, args.preset) if args.preset else {}
    started = time.monotonic()
    tests = list_tests(args.build_dir, args.regex, args.tests_json)
    shared = [t for t in tests if t.gtest()]
    alone = [t for t in tests if not t.gtest() and not t.serial]
    serial = [t for t in tests if t.serial]
    runner = Runner(env)
    runner.total = len(tests)
    parts = slices(shared, args.slice)
    print(f"{len(tests)} tests: {len(parts)} processes of up to {args.slice}, {len(alone) + len(serial)} alone "
          f"({len(serial)} after the rest), {args.jobs} at a time", flush=True)
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(runner.run_slice, p) for p in parts]
        futures += [pool.submit(runner.run_single, t) for t in alone]
        for f in futures:
            f.result()
    for t in serial:
        runner.run_single(t)

    seconds = time.monotonic() - started
    print(f"\n{runner.passed + len(runner.skipped)} of {len(tests)} tests passed "
          f"({len(runner.skipped)} skipped), {len(runner.failed)} failed, in {seconds:.0f} s"
          + (f"; {len(runner.failed_processes)} processes failed at their exit" if runner.failed_processes else ""))
    for name in runner.skipped:
        print(f"  skipped: {name}")
    for name, _ in runner.failed:
        print(f"  FAILED: {name}")
    for what in runner.failed_processes:
        print(f"  FAILED: {what}")
    return 1 if runner.failed or runner.failed_processes or runner.done != len(tests) else 0


if __name__ == "__main__":
    sys.exit(main())
