#!/usr/bin/env python3
"""scripts/gtest-one-process against a stand-in program (fake_program.py):
every listed case ends up passed, skipped or failed with its name and
reason, whatever the process does, in one process or several side by side,
and the exit status says whether all held."""

import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "scripts", "gtest-one-process")
LAUNCHER = os.path.join(HERE, "fake_program.py")

# name, scenario, runner options, exit status, closing line, what each case
# must end as (a state, or a reason the failure line must hold), further
# lines expected
CASES = [
    ("all pass or skip",
     {"cases": [["A.One", "pass"], ["A.Two", "skip"], ["Inst/P.Case/0", "pass"]]}, [],
     0, "3 cases: 2 passed, 0 failed, 1 skipped",
     {"A.One": "passed", "A.Two": "skipped", "Inst/P.Case/0": "passed"}, []),
    ("a failing case is named, a parameterised one too",
     {"cases": [["A.One", "fail"], ["Inst/P.Case/0", "fail"], ["A.Two", "pass"]]}, [],
     1, "3 cases: 1 passed, 2 failed, 0 skipped",
     {"A.One": "failed", "Inst/P.Case/0": "failed", "A.Two": "passed"},
     ["  FAILED: A.One (failed)", "  FAILED: Inst/P.Case/0 (failed)", "      output of A.One"]),
    ("a crash fails its case and the rest run on",
     {"cases": [["A.One", "pass"], ["A.Two", "crash"], ["A.Three", "pass"], ["B.One", "pass"]]}, [],
     1, "4 cases: 3 passed, 1 failed, 0 skipped",
     {"A.One": "passed", "A.Two": "crashed", "A.Three": "passed", "B.One": "passed"},
     ["      output of A.Two"]),
    ("a case that never ends times out and the rest run on",
     {"cases": [["A.One", "hang"], ["B.One", "pass"]]}, [],
     1, "2 cases: 1 passed, 1 failed, 0 skipped",
     {"A.One": "timed out after 2 s", "B.One": "passed"}, []),
    ("Wine's transport error is tried once more",
     {"cases": [["A.One", "pass"], ["A.Two", "transport-once"], ["A.Three", "pass"]]}, [],
     0, "3 cases: 3 passed, 0 failed, 0 skipped",
     {"A.One": "passed", "A.Two": "passed", "A.Three": "passed"},
     ["gtest-one-process: A.Two: Wine transport error (crashed: scenario.json exited 1 during the case); "
      "trying the case again"]),
    ("a fault of the emulator: the case is tried once more, however it ended",
     {"cases": [["A.One", "fault-crash-once"], ["A.Two", "pass"], ["B.One", "fault-fail-once"], ["B.Two", "pass"],
                ["C.One", "fault-hang-once"], ["C.Two", "pass"]]}, ["--retry-emulator-faults"],
     0, "6 cases: 6 passed, 0 failed, 0 skipped",
     {"A.One": "passed", "A.Two": "passed", "B.One": "passed", "B.Two": "passed", "C.One": "passed",
      "C.Two": "passed"},
     ["gtest-one-process: A.One: the emulator's fault \"malloc_consolidate(): invalid chunk size\" "
      "(crashed: scenario.json exited 5 during the case); trying the case again",
      "gtest-one-process: B.One: failed after the emulator's fault \"malloc_consolidate(): invalid chunk size\"; "
      "trying the case again",
      "gtest-one-process: C.One: the emulator's fault \"malloc_consolidate(): invalid chunk size\" "
      "(timed out after 2 s); trying the case again"]),
    ("a fault of the emulator on both tries fails the case",
     {"cases": [["A.One", "fault-crash"], ["A.Two", "pass"]]}, ["--retry-emulator-faults"],
     1, "2 cases: 1 passed, 1 failed, 0 skipped", {"A.One": "crashed", "A.Two": "passed"}, []),
    ("without --retry-emulator-faults the emulator's fault fails the case",
     {"cases": [["A.One", "fault-fail-once"], ["A.Two", "pass"]]}, [],
     1, "2 cases: 1 passed, 1 failed, 0 skipped", {"A.One": "failed", "A.Two": "passed"}, []),
    ("a program Wine did not start once is started again",
     {"cases": [["A.One", "pass"]], "start": "silent-once"}, [],
     0, "1 cases: 1 passed, 0 failed, 0 skipped", {"A.One": "passed"}, []),
    ("a program that never starts fails every case",
     {"cases": [["A.One", "pass"], ["B.One", "pass"]], "start": "silent"}, [],
     1, "2 cases: 0 passed, 2 failed, 0 skipped",
     {"A.One": "not run", "B.One": "not run"}, []),
    ("a process that fails after its last case fails the run",
     {"cases": [["A.One", "pass"]], "exit_after": 3}, [],
     1, "1 cases: 1 passed, 1 failed, 0 skipped", {"A.One": "passed"},
     ["  FAILED: the process: scenario.json exited 3 after its last case"]),
    ("shards: a crash in one process leaves the others and the rest of its own",
     {"cases": [["A.One", "pass"], ["A.Two", "crash"], ["A.Three", "pass"], ["B.One", "fail"], ["B.Two", "pass"],
                ["C.One", "skip"], ["D/P.Case/0", "pass"], ["D/P.Case/1", "pass"]]}, ["--shards", "3"],
     1, "8 cases: 5 passed, 2 failed, 1 skipped",
     {"A.One": "passed", "A.Two": "crashed", "A.Three": "passed", "B.One": "failed", "B.Two": "passed",
      "C.One": "skipped", "D/P.Case/0": "passed", "D/P.Case/1": "passed"},
     ["gtest-one-process: scenario.json: 8 cases in 3 processes (log: {log})"]),
    ("more shards than suites: one process per suite",
     {"cases": [["A.One", "pass"], ["B.One", "pass"]]}, ["--shards", "8"],
     0, "2 cases: 2 passed, 0 failed, 0 skipped", {"A.One": "passed", "B.One": "passed"},
     ["gtest-one-process: scenario.json: 2 cases in 2 processes (log: {log})"]),
]


def write_scenario(work, scenario):
    program = os.path.join(work, "scenario.json")
    with open(program, "w") as file:
        json.dump(scenario, file)
    return program


def run(args, timeout=120):
    return subprocess.run([sys.executable, RUNNER] + args, capture_output=True, text=True, timeout=timeout)


def ends(out, case):
    return re.findall(r"^ *\d+/\d+ " + re.escape(case) + r" \.\.\. (.*)$", out, re.M)


class GtestOneProcess(unittest.TestCase):
    def test_cases(self):
        for name, scenario, options, status, closing, outcomes, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                program = write_scenario(work, scenario)
                log = os.path.join(work, "log")
                result = run(["--launcher", LAUNCHER, "--test-timeout", "2", "--log", log] + options + [program])
                out = result.stdout
                self.assertEqual(result.returncode, status, out + result.stderr)
                passed, failed, skipped = re.search(r"^scenario\.json: (\d+) passed, (\d+) failed, (\d+) skipped$",
                                                    out, re.M).groups()
                total = len(scenario["cases"])
                self.assertEqual(f"{total} cases: {passed} passed, {failed} failed, {skipped} skipped", closing, out)
                for case, state in outcomes.items():
                    found = ends(out, case)
                    self.assertEqual(len(found), 1, f"{case} must end once:\n{out}")
                    self.assertTrue(found[0].startswith(state), f"{case}: {found[0]!r}, wanted {state!r}")
                for line in lines:
                    self.assertIn(line.format(log=log), out.splitlines(), out)

    def test_shards_run_side_by_side(self):
        # Four suites whose cases each wait until all four have begun: they
        # pass only when the four processes run at the same time.
        with tempfile.TemporaryDirectory() as work:
            program = write_scenario(work, {"cases": [[f"{s}.Meet", "barrier-4"] for s in "ABCD"]})
            result = run(["--launcher", LAUNCHER, "--shards", "4", "--log", os.path.join(work, "log"), program])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_direct_in_the_given_folder(self):
        # The program itself, no launcher, in --cwd: the marker case passes
        # only there.
        with tempfile.TemporaryDirectory() as work:
            scenario = write_scenario(work, {"cases": [["A.Here", "marker"]]})
            program = os.path.join(work, "program")
            with open(program, "w") as file:
                file.write(f"#!/bin/sh\nexec {sys.executable} {LAUNCHER} {scenario} \"$@\"\n")
            os.chmod(program, stat.S_IRWXU)
            folder = os.path.join(work, "folder")
            os.mkdir(folder)
            open(os.path.join(folder, "marker"), "w").close()
            log = os.path.join(work, "log")
            here = run(["--direct", "--cwd", folder, "--log", log, program])
            self.assertEqual(here.returncode, 0, here.stdout + here.stderr)
            elsewhere = run(["--direct", "--cwd", work, "--log", log, program])
            self.assertEqual(elsewhere.returncode, 1, elsewhere.stdout)
            self.assertEqual(ends(elsewhere.stdout, "A.Here"), ["failed"])

    def test_usage_errors(self):
        with tempfile.TemporaryDirectory() as work:
            self.assertEqual(run([os.path.join(work, "absent")]).returncode, 2)
            program = write_scenario(work, {"cases": [["A.One", "pass"]]})
            self.assertEqual(run(["--launcher", LAUNCHER, "--cwd", os.path.join(work, "absent"), program]).returncode,
                             2)
            self.assertEqual(run(["--launcher", LAUNCHER, "--shards", "0", program]).returncode, 2)


if __name__ == "__main__":
    unittest.main()
