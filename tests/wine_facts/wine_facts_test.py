#!/usr/bin/env python3
"""scripts/wine-facts.env as its one reader, scripts/wine-lib.sh, reads it
(every script sources it; CMake and the setup program's test ask it): the
file itself, files that stretch the format, files it must refuse, the
variables that move the Wine prefixes and the emulation kit, and the loader
and prefix it picks."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
FACTS = os.path.join(SOURCE, "scripts", "wine-facts.env")

HOME = "/home/facts-fixture"


class Failed(Exception):
    """The reader refused the file (its message)."""


def environment(extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CVCA_WINE") and k != "FACTS_VARIABLE"}
    env["HOME"] = HOME
    env.update(extra or {})
    return env


def parse_lines(text):
    facts = {}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        facts[key] = value
    return facts


def read_bash(path, env=None, moved=None):
    script = '. "$1/scripts/wine-lib.sh" && cvca_wine_facts_read "$2" && cvca_wine_facts_print'
    if moved:
        script += ' && moved=$(cvca_wine_moved "$3" "$4") && printf "MOVED=%s\\n" "$moved"'
    result = subprocess.run(["bash", "-c", script, "_", SOURCE, path, *(moved or ())],
                            env=environment(env), capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failed(result.stderr.strip())
    return parse_lines(result.stdout)


# name, file content, the facts the reader must find (None: it must refuse
# the file, naming the line given as the last element)
FORMAT_CASES = [
    ("comments, empty lines, no newline at the end",
     "# a comment\n\nA=1\n#B=2\n\nC_2=three", {"A": "1", "C_2": "three"}),
    ("the value is the rest of the line as it stands",
     "BLANKS= two  words \nEQUALS=a=b==c\nHASH=x # not a comment\nEMPTY=\nQUOTED=\"kept\"\n"
     "BACKSLASH=C:\\dir\\$HOME\nBRACKETS=[a]{b}(c)\n",
     {"BLANKS": " two  words ", "EQUALS": "a=b==c", "HASH": "x # not a comment", "EMPTY": "",
      "QUOTED": "\"kept\"", "BACKSLASH": "C:\\dir\\$HOME", "BRACKETS": "[a]{b}(c)"}),
    ("a leading ~/ is the home folder, nothing else is",
     "HOME_PATH=~/.cache/x\nTILDE=~\nTILDE_USER=~root/x\nINSIDE=/a/~/b\nDOUBLE=~/~/y\n",
     {"HOME_PATH": HOME + "/.cache/x", "TILDE": "~", "TILDE_USER": "~root/x", "INSIDE": "/a/~/b",
      "DOUBLE": HOME + "/~/y"}),
    ("a lower-case key", "A=1\nlower=2\n", None, 2),
    ("a blank before the key", "A=1\n B=2\n", None, 2),
    ("a line of blanks only", "A=1\n  \nB=2\n", None, 2),
    ("a line without =", "A=1\nB\n", None, 2),
    ("a key that starts with a digit", "1A=x\n", None, 1),
    ("a ; in the value (a list separator in CMake, which takes the facts)", "A=1\nB=x;y\n", None, 2),
    ("carriage returns (a file saved with CR LF)", "A=1\r\nB=2\r\n", None, 1),
    ("a key given twice", "A=1\nB=2\nA=3\n", None, 3),
]


class WineFactsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cvca-wine-facts-")
        self.addCleanup(shutil.rmtree, self.work)

    def fixture(self, content):
        path = os.path.join(self.work, "facts.env")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(content)
        return path

    def test_the_project_file_reads(self):
        facts = read_bash(FACTS)
        # Every path is absolute once read, but the two inside the kit.
        for key, value in facts.items():
            if not key.endswith("_VARIABLE") and key not in ("WIN32_EMU_LOADER", "WIN32_EMU_SERVER"):
                self.assertTrue(value.startswith("/"), f"{key}={value}")

    def test_format(self):
        for name, content, expected, *line in FORMAT_CASES:
            with self.subTest(name):
                path = self.fixture(content)
                if expected is None:
                    with self.assertRaises(Failed) as refused:
                        read_bash(path)
                    self.assertIn(f"facts.env:{line[0]}:", str(refused.exception))
                else:
                    self.assertEqual(read_bash(path), expected)

    def test_a_missing_file_is_refused(self):
        with self.assertRaises(Failed):
            read_bash(os.path.join(self.work, "absent.env"))

    def test_variables_move_the_folders(self):
        # variable key, default key, environment, folder every reader must give
        prefix64 = ("WIN64_PREFIX_VARIABLE", "WIN64_PREFIX_DEFAULT")
        prefix32 = ("WIN32_PREFIX_VARIABLE", "WIN32_PREFIX_DEFAULT")
        kit = ("WIN32_EMU_KIT_VARIABLE", "WIN32_EMU_KIT_DEFAULT")
        cases = [
            ("64-bit prefix, variable unset", prefix64, {}, HOME + "/.cache/cvca/wineprefix64"),
            ("64-bit prefix, variable empty", prefix64, {"CVCA_WINEPREFIX64": ""}, HOME + "/.cache/cvca/wineprefix64"),
            ("64-bit prefix moved", prefix64, {"CVCA_WINEPREFIX64": "/tmp/my wp64"}, "/tmp/my wp64"),
            ("64-bit prefix, only the 32-bit one moved", prefix64, {"CVCA_WINEPREFIX": "/tmp/wp32"},
             HOME + "/.cache/cvca/wineprefix64"),
            ("32-bit prefix moved", prefix32, {"CVCA_WINEPREFIX": "/tmp/wp32"}, "/tmp/wp32"),
            ("32-bit prefix, only the 64-bit one moved", prefix32, {"CVCA_WINEPREFIX64": "/tmp/wp64"},
             HOME + "/.cache/cvca/wineprefix"),
            ("emulation kit moved", kit, {"CVCA_WINE32_EMU": "/tmp/kit"}, "/tmp/kit"),
            ("emulation kit, variable unset", kit, {}, HOME + "/.cache/cvca/wine32-emu"),
        ]
        for name, moved, env, expected in cases:
            with self.subTest(name):
                self.assertEqual(read_bash(FACTS, env, moved)["MOVED"], expected)

    def test_a_variable_fact_that_is_no_variable_name_is_refused(self):
        path = self.fixture("V=not a name\nD=/d\n")
        with self.assertRaises(Failed) as refused:
            read_bash(path, {}, ("V", "D"))
        self.assertIn("no variable name", str(refused.exception))

    def test_bash_picks_the_loader_and_prefix_from_the_facts(self):
        # What scripts/wine-run and scripts/wine-env start, per architecture
        # and way of running 32-bit Wine.
        facts = read_bash(FACTS)
        kit = "/tmp/kit"
        cases = [
            ("win64", {}, facts["WIN64_LOADER"], facts["WIN64_SERVER"], facts["WIN64_PREFIX_DEFAULT"]),
            ("win64", {"CVCA_WINEPREFIX64": "/tmp/wp64"}, facts["WIN64_LOADER"], facts["WIN64_SERVER"], "/tmp/wp64"),
            ("win32", {"CVCA_WINE32_MODE": "native"}, facts["WIN32_LOADER"], facts["WIN32_SERVER"],
             facts["WIN32_PREFIX_DEFAULT"]),
            ("win32", {"CVCA_WINE32_MODE": "emulated", "CVCA_WINE32_EMU": kit, "CVCA_WINEPREFIX": "/tmp/wp32"},
             f"{kit}/{facts['WIN32_EMU_LOADER']}", f"{kit}/{facts['WIN32_EMU_SERVER']}", "/tmp/wp32"),
        ]
        for arch, env, loader, server, prefix in cases:
            with self.subTest(f"{arch} {env}"):
                result = subprocess.run(
                    ["bash", "-c", '. "$1/scripts/wine-lib.sh" && cvca_wine_select "$2" && '
                     'printf "%s\\n" "$CVCA_WINE_LOADER" "$CVCA_WINE_SERVER" "$WINEPREFIX" "$WINEARCH"',
                     "_", SOURCE, arch], env=environment(env), capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [loader, server, prefix, arch])


if __name__ == "__main__":
    unittest.main()
