#!/usr/bin/env python3
"""scripts/lib/stage-timing.sh, as scripts/test uses it: each stage's seconds on its own line,
one summary line whether the script passes or fails, and a failing stage (also one whose
failing step is inside a shell function) ends the script with its status. The clock is a file
the stages move forward, so the figures are exact and nothing waits."""
import os
import subprocess
import tempfile
import unittest

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib", "stage-timing.sh")

PRELUDE = """set -euo pipefail
CLOCK=%(clock)s
stage_now() { cat "$CLOCK"; }
advance() { echo $(( $(cat "$CLOCK") + $1 )) > "$CLOCK"; }
. %(lib)s
"""


def run(body):
    """(status, printed lines) of a bash script that sources the library and runs body."""
    with tempfile.TemporaryDirectory() as tmp:
        clock = os.path.join(tmp, "clock")
        with open(clock, "w") as f:
            f.write("1000\n")
        script = PRELUDE % {"clock": clock, "lib": LIB} + body
        result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
        return result.returncode, result.stdout.splitlines()


class StageTimingTest(unittest.TestCase):
    def test_each_stage_prints_its_seconds_and_the_run_ends_with_a_summary(self):
        status, lines = run("advance 3\nstage build advance 612\nstage tests advance 30\necho done\n")
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, ["== build", "== build 612 s", "== tests", "== tests 30 s", "done",
                                 "== stages (s): build 612, tests 30; total 642"])

    def test_a_failing_stage_ends_the_script_with_its_status_and_the_summary_names_it(self):
        status, lines = run("stage build advance 5\nstage tests bash -c 'exit 3'\nstage fuzz advance 1\n")
        self.assertEqual(status, 3)
        self.assertIn("== tests 0 s (failed, status 3)", lines)
        self.assertNotIn("== fuzz", lines)
        self.assertEqual(lines[-1], "== stages (s): build 5, tests 0 failed; total 5")

    def test_a_step_failing_inside_a_shell_function_fails_its_stage(self):
        # Called after `||` a function would run on past its failing step; the stage must not.
        body = "steps() { false; echo after; }\nstage build steps\necho not-reached\n"
        status, lines = run(body)
        self.assertEqual(status, 1, lines)
        self.assertNotIn("after", lines)
        self.assertNotIn("not-reached", lines)
        self.assertEqual(lines[-1], "== stages (s): build 0 failed; total 0")


if __name__ == "__main__":
    unittest.main()
