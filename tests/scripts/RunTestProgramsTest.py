#!/usr/bin/env python3
"""scripts/lib/run-test-programs.py: every listed test gets its own verdict although a process
runs many. A fake test program (a Python script printing what a gtest program prints) stands
for the test programs; what each fake test does is in its name."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib",
                      "run-test-programs.py")

# Pass, Fail, Skip, Crash (the process dies inside the test) and Leak (the process fails at its
# exit after its tests); every start is appended to the log, a line per process.
FAKE_PROGRAM = textwrap.dedent("""\
    import os, sys
    names = next(a for a in sys.argv if a.startswith("--gtest_filter="))[len("--gtest_filter="):].split(":")
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(" ".join(names) + "\\n")
    leak = False
    for name in names:
        print("[ RUN      ] " + name, flush=True)
        kind = name.split(".")[1]
        if kind.startswith("Crash"):
            print("==1==ERROR: AddressSanitizer: heap-use-after-free", flush=True)
            os._exit(134)
        print("output of " + name, end="")  # as a printf without a newline leaves it
        verdict = {"Fail": "  FAILED  ", "Skip": "  SKIPPED "}.get(kind.rstrip("0123456789"), "       OK ")
        print("[" + verdict + "] " + name + " (1 ms)", flush=True)
        leak = leak or kind.startswith("Leak")
    sys.exit(1 if leak or any(n.split(".")[1].startswith("Fail") for n in names) else 0)
    """)


def listing(program, names, serial=()):
    tests = []
    for name in names:
        props = [{"name": "TIMEOUT", "value": 30.0}]
        if name in serial:
            props.append({"name": "RUN_SERIAL", "value": True})
        tests.append({"name": name, "properties": props,
                      "command": [sys.executable, program, "--gtest_filter=" + name,
                                  "--gtest_also_run_disabled_tests"]})
    return {"tests": tests}


def run(names, slice_size=3, serial=()):
    """(status, printed text, the fake's processes as lists of test names)."""
    with tempfile.TemporaryDirectory() as tmp:
        program = os.path.join(tmp, "fake_test_program.py")
        with open(program, "w") as f:
            f.write(FAKE_PROGRAM)
        tests = os.path.join(tmp, "tests.json")
        with open(tests, "w") as f:
            json.dump(listing(program, names, serial), f)
        log = os.path.join(tmp, "log")
        open(log, "w").close()
        env = dict(os.environ, FAKE_LOG=log)
        result = subprocess.run([sys.executable, RUNNER, "--build-dir", tmp, "--tests-json", tests, "--jobs", "2",
                                 "--slice", str(slice_size)], capture_output=True, text=True, env=env, timeout=60)
        with open(log) as f:
            processes = [line.split() for line in f]
        return result.returncode, result.stdout, processes


class RunTestProgramsTest(unittest.TestCase):
    def test_tests_run_in_slices_of_consecutive_tests_and_all_pass(self):
        names = [f"Suite.Pass{i}" for i in range(7)]
        status, out, processes = run(names, slice_size=3)
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(processes), [names[0:3], names[3:6], names[6:7]])
        self.assertIn("7 of 7 tests passed (0 skipped), 0 failed", out)

    def test_a_failing_test_fails_the_run_alone_and_shows_its_output(self):
        status, out, _ = run(["Suite.Pass1", "Suite.Fail1", "Suite.Pass2"])
        self.assertEqual(status, 1)
        self.assertIn("  FAILED: Suite.Fail1", out)
        self.assertIn("output of Suite.Fail1", out)
        self.assertNotIn("FAILED: Suite.Pass", out)
        self.assertIn("2 of 3 tests passed (0 skipped), 1 failed", out)

    def test_a_crash_fails_its_test_and_the_tests_it_kept_from_running_run_after_it(self):
        names = ["Suite.Pass1", "Suite.Crash1", "Suite.Pass2", "Suite.Pass3"]
        status, out, processes = run(names, slice_size=4)
        self.assertEqual(status, 1)
        self.assertEqual(processes, [names, ["Suite.Pass2", "Suite.Pass3"]])
        self.assertIn("  FAILED: Suite.Crash1", out)
        self.assertIn("heap-use-after-free", out)
        self.assertIn("3 of 4 tests passed (0 skipped), 1 failed", out)

    def test_a_process_failing_after_its_tests_passed_fails_the_run(self):
        # LeakSanitizer reports at the exit, after every test said OK.
        status, out, _ = run(["Suite.Pass1", "Suite.Leak1"], slice_size=2)
        self.assertEqual(status, 1)
        self.assertIn(f"FAILED: {sys.executable} at its exit, after Suite.Pass1 .. Suite.Leak1", out)
        self.assertIn("2 of 2 tests passed (0 skipped), 0 failed", out)
        self.assertIn("1 processes failed at their exit", out)

    def test_skipped_tests_are_counted_and_named(self):
        status, out, _ = run(["Suite.Pass1", "Suite.Skip1"])
        self.assertEqual(status, 0, out)
        self.assertIn("2 of 2 tests passed (1 skipped), 0 failed", out)
        self.assertIn("  skipped: Suite.Skip1", out)

    def test_serial_tests_run_alone_after_the_rest(self):
        names = ["Suite.Pass1", "Suite.Pass2", "Suite.Pass3"]
        status, out, processes = run(names, slice_size=3, serial={"Suite.Pass2"})
        self.assertEqual(status, 0, out)
        self.assertEqual(processes, [["Suite.Pass1", "Suite.Pass3"], ["Suite.Pass2"]])


if __name__ == "__main__":
    unittest.main()
