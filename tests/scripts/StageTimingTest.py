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

# The clock file is replaced whole, never rewritten in place, so no reader sees it empty. A
# background stage's temporary directory is under TMPDIR, so ended N tells that a background
# stage has taken its end time N (its "end" file): only then may the clock move on.
PRELUDE = """set -euo pipefail
export CLOCK=%(clock)s
export TMPDIR=$CLOCK.tmp
mkdir "$TMPDIR"
stage_now() { cat "$CLOCK"; }
setclock() { echo "$1" > "$CLOCK.$BASHPID"; mv "$CLOCK.$BASHPID" "$CLOCK"; }
advance() { setclock $(( $(cat "$CLOCK") + $1 )); }
ended() { grep -qsx "$1" "$TMPDIR"/*/end; }
export -f setclock ended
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

    def test_a_background_stage_runs_beside_the_next_ones_and_reports_at_its_wait(self):
        # Once the foreground stage has begun, the background stage prints and moves the clock on
        # by 40 s; the foreground stage ends once the background one has ended, and only the wait
        # prints the background stage's output and seconds.
        body = ("stage build advance 10\n"
                "stage_background tsan-build bash -c 'until [ -e $CLOCK.go ]; do sleep 0.05; done;"
                " echo built; setclock 1050'\n"
                "stage tests bash -c 'touch $CLOCK.go; until ended 1050; do sleep 0.05; done'\n"
                "advance 60\n"
                "stage_wait tsan-build\n")
        status, lines = run(body)
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, ["== build", "== build 10 s", "== tsan-build (in the background)", "== tests",
                                 "== tests 40 s", "built", "== tsan-build 40 s (in the background)",
                                 "== stages (s): build 10, tests 40, tsan-build 40 beside; total 110"])

    def test_two_background_stages_each_report_their_own_output_and_seconds_at_their_wait(self):
        # Waited for in the other order than they started: each wait prints only its own stage.
        # The clock moves one step at a time: headers once the tests began, tsan-build once
        # headers has ended, the tests once both did.
        body = ("stage_background headers bash -c 'until [ -e $CLOCK.go ]; do sleep 0.05; done;"
                " echo headers-ok; setclock 1020'\n"
                "stage_background tsan-build bash -c 'until ended 1020; do sleep 0.05; done;"
                " echo tsan-ok; setclock 1030'\n"
                "stage tests bash -c 'touch $CLOCK.go; until ended 1030; do sleep 0.05; done'\n"
                "stage_wait tsan-build\n"
                "stage_wait headers\n")
        status, lines = run(body)
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, ["== headers (in the background)", "== tsan-build (in the background)", "== tests",
                                 "== tests 30 s", "tsan-ok", "== tsan-build 30 s (in the background)", "headers-ok",
                                 "== headers 20 s (in the background)",
                                 "== stages (s): tests 30, tsan-build 30 beside, headers 20 beside; total 30"])

    def test_a_failing_background_stage_fails_at_its_wait_even_inside_a_shell_function(self):
        body = ("steps() { false; echo after; }\n"
                "stage_background fuzz-build steps\n"
                "stage tests bash -c 'until ended 1000; do sleep 0.05; done'\n"
                "advance 5\n"
                "stage_wait fuzz-build\n"
                "echo not-reached\n")
        status, lines = run(body)
        self.assertEqual(status, 1, lines)
        self.assertNotIn("after", lines)
        self.assertNotIn("not-reached", lines)
        self.assertIn("== fuzz-build 0 s (in the background; failed, status 1)", lines)
        self.assertEqual(lines[-1], "== stages (s): tests 0, fuzz-build 0 beside failed; total 5")

    def test_a_background_stage_still_running_when_a_stage_fails_is_stopped(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "finished")
            body = ("stage_background slow bash -c 'sleep 3; touch %s'\n"
                    "stage tests bash -c 'exit 4'\n") % marker
            status, lines = run(body)
            self.assertEqual(status, 4, lines)
            import time
            time.sleep(3.5)
            self.assertFalse(os.path.exists(marker), "the background stage was not stopped")


if __name__ == "__main__":
    unittest.main()
