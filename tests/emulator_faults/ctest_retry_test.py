#!/usr/bin/env python3
"""scripts/ctest-retry-emulator-faults against a small ctest project: a case
that failed after a fault of the emulator runs once more and its second
result counts; a case that failed for any other reason fails the run with
nothing tried again; a fault on both tries fails."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "..", "..", "scripts", "ctest-retry-emulator-faults")

# A case: prints its name, then by BEHAVIOUR: pass; fail; fault-once (the
# first run prints the C library's heap-check line and fails, later runs
# pass); fault (always so). Each run is counted in NAME.runs.
CASE = textwrap.dedent("""\
    import os, sys
    name, behaviour = sys.argv[1], sys.argv[2]
    runs = name + ".runs"
    count = int(open(runs).read()) + 1 if os.path.exists(runs) else 1
    open(runs, "w").write(str(count))
    print("case", name)
    if behaviour == "pass" or (behaviour == "fault-once" and count > 1):
        sys.exit(0)
    if behaviour.startswith("fault"):
        print("[  FAILED  ] runner: malloc_consolidate(): invalid chunk size")
    sys.exit(1)
""")

# name, cases (ctest name -> behaviour), exit status, runs of each case,
# lines the wrapper must print
ROWS = [
    ("all pass", {"wine32.A.One": "pass", "wine32.A.Two": "pass"}, 0,
     {"wine32.A.One": 1, "wine32.A.Two": 1}, []),
    ("a fault of the emulator runs once more and then passes",
     {"wine32.A.One": "pass", "wine32.B/P.Case/0": "fault-once", "wine32.C.Two": "pass"}, 0,
     {"wine32.A.One": 1, "wine32.B/P.Case/0": 2, "wine32.C.Two": 1},
     ['ctest-retry-emulator-faults: wine32.B/P.Case/0: failed after the emulator\'s fault '
      '"[  FAILED  ] runner: malloc_consolidate(): invalid chunk size"; trying the case again']),
    ("a fault on both tries fails", {"wine32.A.One": "fault", "wine32.A.Two": "pass"}, 8,
     {"wine32.A.One": 2, "wine32.A.Two": 1}, []),
    ("a plain failure fails at once, with nothing tried again",
     {"wine32.A.One": "fail", "wine32.A.Two": "fault-once"}, 8,
     {"wine32.A.One": 1, "wine32.A.Two": 1},
     ["ctest-retry-emulator-faults: 1 case(s) failed without a fault of the emulator (first: wine32.A.One); "
      "nothing is tried again"]),
]


def project(work, cases):
    source, build = os.path.join(work, "source"), os.path.join(work, "build")
    os.makedirs(source)
    with open(os.path.join(source, "case.py"), "w") as file:
        file.write(CASE)
    lines = ["cmake_minimum_required(VERSION 3.16)", "project(retry NONE)", "enable_testing()"]
    for name, behaviour in cases.items():
        lines.append(f'add_test(NAME "{name}" COMMAND "{sys.executable}" "${{CMAKE_SOURCE_DIR}}/case.py" '
                     f'"{os.path.join(work, name.replace("/", "_"))}" {behaviour})')
    with open(os.path.join(source, "CMakeLists.txt"), "w") as file:
        file.write("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-G", "Ninja", "-S", source, "-B", build], check=True, capture_output=True)
    return build


class CtestRetryEmulatorFaults(unittest.TestCase):
    def test_rows(self):
        for name, cases, status, runs, lines in ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                build = project(work, cases)
                result = subprocess.run([sys.executable, WRAPPER, "--test-dir", build, "-R", "^wine32\\."],
                                        capture_output=True, text=True, timeout=300)
                out = result.stdout + result.stderr
                self.assertEqual(result.returncode, status, out)
                for case, count in runs.items():
                    path = os.path.join(work, case.replace("/", "_") + ".runs")
                    with open(path) as file:
                        self.assertEqual(int(file.read()), count, f"{case}\n{out}")
                for line in lines:
                    self.assertIn(line, out.splitlines(), out)

    def test_help(self):
        result = subprocess.run([sys.executable, WRAPPER, "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: scripts/ctest-retry-emulator-faults", result.stdout)


if __name__ == "__main__":
    unittest.main()
