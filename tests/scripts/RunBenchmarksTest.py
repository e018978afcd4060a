#!/usr/bin/env python3
"""scripts/lib/run-benchmarks.py: a benchmark program that crashes, exits non-zero, hangs,
reports an error or is not built fails the run; one that runs passes, briefly. Fake benchmark
programs (Python scripts writing what Google Benchmark writes to --benchmark_out) stand for the
programs of bench/; what each does is in its name."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib",
                      "run-benchmarks.py")

FAKE_PROGRAM = textwrap.dedent("""\
    #!{python}
    import json, os, signal, sys, time
    kind = os.path.basename(sys.argv[0])[len("bench_"):]
    args = dict(a.split("=", 1) for a in sys.argv[1:])
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(kind + " " + os.environ.get("SOLLWIND_BENCH_BRIEF", "-") + " "
                  + args.get("--benchmark_min_time", "-") + "\\n")
    print("output of " + kind, flush=True)
    if kind == "Crash":
        os.kill(os.getpid(), signal.SIGSEGV)
    if kind == "Exit":
        sys.exit(3)
    if kind == "Hang":
        time.sleep(60)
    bench = {{"name": "BM_" + kind, "iterations": 1}}
    if kind == "Error":
        bench.update(error_occurred=True, error_message="node did not start")
    if kind != "NoResults":
        with open(args["--benchmark_out"], "w") as f:
            json.dump({{"context": {{}}, "benchmarks": [] if kind == "Empty" else [bench]}}, f)
    """).format(python=sys.executable)


def run(sources, built, *extra):
    """(status, printed text, the fakes' starts as "kind brief min_time")."""
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "src", "bench"))
        os.makedirs(os.path.join(tmp, "build"))
        for name in sources:
            open(os.path.join(tmp, "src", "bench", name + ".cpp"), "w").close()
        for name in built:
            path = os.path.join(tmp, "build", "bench_" + name)
            with open(path, "w") as f:
                f.write(FAKE_PROGRAM)
            os.chmod(path, 0o755)
        log = os.path.join(tmp, "log")
        open(log, "w").close()
        proc = subprocess.run([sys.executable, RUNNER, "--build-dir", os.path.join(tmp, "build"), "--source-dir",
                               os.path.join(tmp, "src"), *extra],
                              env=dict(os.environ, FAKE_LOG=log), capture_output=True, text=True, timeout=60)
        with open(log) as f:
            starts = f.read().splitlines()
        return proc.returncode, proc.stdout + proc.stderr, starts


class RunBenchmarksTest(unittest.TestCase):
    def test_programs_that_run_pass_each_once_briefly(self):
        status, out, starts = run(["Fine", "Other"], ["Fine", "Other"])
        self.assertEqual(status, 0, out)
        self.assertEqual(starts, ["Fine 1 0.001", "Other 1 0.001"])
        self.assertIn("2 of 2 benchmark programs ran", out)

    def test_each_kind_of_failure_fails_the_run_by_the_programs_name(self):
        kinds = ["Crash", "Exit", "Error", "NoResults", "Empty", "Fine"]
        status, out, starts = run(kinds, kinds)
        self.assertEqual(status, 1, out)
        self.assertEqual(len(starts), len(kinds), "every program runs although earlier ones failed")
        self.assertIn("bench_Crash ended on signal 11", out)
        self.assertIn("bench_Exit exited with status 3", out)
        self.assertIn("bench_Error: 1 benchmark(s) ended with an error: BM_Error: node did not start", out)
        self.assertIn("bench_NoResults wrote no results", out)
        self.assertIn("bench_Empty ran no benchmark", out)
        self.assertIn("output of Crash", out)
        self.assertIn("1 of 6 benchmark programs ran", out)
        self.assertNotIn("failed: bench_Fine", out)

    def test_a_program_past_its_time_is_stopped_and_fails(self):
        status, out, _ = run(["Hang"], ["Hang"], "--timeout", "2")
        self.assertEqual(status, 1, out)
        self.assertIn("bench_Hang ran longer than 2 s", out)

    def test_a_benchmark_source_without_its_program_fails(self):
        status, out, starts = run(["Fine", "Missing"], ["Fine"])
        self.assertEqual(status, 1, out)
        self.assertIn("bench_Missing is not built", out)
        self.assertEqual(starts, ["Fine 1 0.001"])


if __name__ == "__main__":
    unittest.main()
