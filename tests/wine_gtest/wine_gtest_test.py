#!/usr/bin/env python3
"""scripts/wine-gtest against a stand-in program (fake_program.py): every
listed case ends up passed, skipped or failed with its name and reason,
whatever the process does, and the exit status says whether all held."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "scripts", "wine-gtest")
LAUNCHER = os.path.join(HERE, "fake_program.py")

# name, scenario, exit status, closing line, what each case must end as
# (a state, or a reason the failure line must hold), further lines expected
CASES = [
    ("all pass or skip",
     {"cases": [["A.One", "pass"], ["A.Two", "skip"], ["Inst/P.Case/0", "pass"]]},
     0, "3 cases: 2 passed, 0 failed, 1 skipped",
     {"A.One": "passed", "A.Two": "skipped", "Inst/P.Case/0": "passed"}, []),
    ("a failing case is named, a parameterised one too",
     {"cases": [["A.One", "fail"], ["Inst/P.Case/0", "fail"], ["A.Two", "pass"]]},
     1, "3 cases: 1 passed, 2 failed, 0 skipped",
     {"A.One": "failed", "Inst/P.Case/0": "failed", "A.Two": "passed"},
     ["  FAILED: A.One (failed)", "  FAILED: Inst/P.Case/0 (failed)", "      output of A.One"]),
    ("a crash fails its case and the rest run on",
     {"cases": [["A.One", "pass"], ["A.Two", "crash"], ["A.Three", "pass"], ["B.One", "pass"]]},
     1, "4 cases: 3 passed, 1 failed, 0 skipped",
     {"A.One": "passed", "A.Two": "crashed", "A.Three": "passed", "B.One": "passed"},
     ["      output of A.Two"]),
    ("a case that never ends times out and the rest run on",
     {"cases": [["A.One", "hang"], ["B.One", "pass"]]},
     1, "2 cases: 1 passed, 1 failed, 0 skipped",
     {"A.One": "timed out after 2 s", "B.One": "passed"}, []),
    ("Wine's transport error is tried once more",
     {"cases": [["A.One", "pass"], ["A.Two", "transport-once"], ["A.Three", "pass"]]},
     0, "3 cases: 3 passed, 0 failed, 0 skipped",
     {"A.One": "passed", "A.Two": "passed", "A.Three": "passed"},
     ["wine-gtest: A.Two: Wine transport error (crashed: scenario.json exited 1 during the case); "
      "trying the case again"]),
    ("a program Wine did not start once is started again",
     {"cases": [["A.One", "pass"]], "start": "silent-once"},
     0, "1 cases: 1 passed, 0 failed, 0 skipped", {"A.One": "passed"}, []),
    ("a program that never starts fails every case",
     {"cases": [["A.One", "pass"], ["B.One", "pass"]], "start": "silent"},
     1, "2 cases: 0 passed, 2 failed, 0 skipped",
     {"A.One": "not run", "B.One": "not run"}, []),
    ("a process that fails after its last case fails the run",
     {"cases": [["A.One", "pass"]], "exit_after": 3},
     1, "1 cases: 1 passed, 1 failed, 0 skipped", {"A.One": "passed"},
     ["  FAILED: the process: scenario.json exited 3 after its last case"]),
]


class WineGtest(unittest.TestCase):
    def test_cases(self):
        for name, scenario, status, closing, outcomes, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                program = os.path.join(work, "scenario.json")
                with open(program, "w") as file:
                    json.dump(scenario, file)
                result = subprocess.run(
                    [sys.executable, RUNNER, "--launcher", LAUNCHER, "--test-timeout", "2",
                     "--log", os.path.join(work, "log"), program],
                    capture_output=True, text=True, timeout=120)
                out = result.stdout
                self.assertEqual(result.returncode, status, out + result.stderr)
                passed, failed, skipped = re.search(r"^scenario\.json: (\d+) passed, (\d+) failed, (\d+) skipped$",
                                                    out, re.M).groups()
                total = len(scenario["cases"])
                self.assertEqual(f"{total} cases: {passed} passed, {failed} failed, {skipped} skipped", closing, out)
                for case, state in outcomes.items():
                    ends = re.findall(r"^ *\d+/\d+ " + re.escape(case) + r" \.\.\. (.*)$", out, re.M)
                    self.assertEqual(len(ends), 1, f"{case} must end once:\n{out}")
                    self.assertTrue(ends[0].startswith(state), f"{case}: {ends[0]!r}, wanted {state!r}")
                for line in lines:
                    self.assertIn(line, out.splitlines(), out)


if __name__ == "__main__":
    unittest.main()
