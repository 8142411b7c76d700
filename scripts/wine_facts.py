"""Where Wine lives, per Windows architecture: scripts/wine-facts.env, the
file every script (scripts/wine-lib.sh) and CMake (cmake/WineFacts.cmake)
read too.

    facts = wine_facts.read()          # or read(path)
    facts["WIN64_LOADER"]              # "/usr/lib/wine/wine64"
    wine_facts.moved(facts, "WIN64_PREFIX_VARIABLE", "WIN64_PREFIX_DEFAULT")

Run as a program, prints every fact as KEY=VALUE, sorted by key.
"""

import os
import re
import sys

FACTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-facts.env")
_LINE = re.compile(r"([A-Z][A-Z0-9_]*)=([^;\r]*)")
_VARIABLE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class FactsError(Exception):
    pass


def read(path=FACTS_FILE, home=None):
    """The facts of the file as a dict, a leading "~/" of a value made
    $HOME/. FactsError for a line that is not KEY=VALUE, a key given twice
    or a ";" or carriage return in a value."""
    if home is None:
        home = os.environ.get("HOME", "")
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise FactsError(f"cannot read the Wine facts {path}: {e}") from e
    facts = {}
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if line == "" or line.startswith("#"):
            continue
        match = _LINE.fullmatch(line)
        if not match:
            raise FactsError(f"{path}:{number}: not KEY=VALUE (or a ';' or carriage return in the value): {line}")
        key, value = match.groups()
        if key in facts:
            raise FactsError(f"{path}:{number}: {key} given twice")
        if value.startswith("~/"):
            value = f"{home}/{value[2:]}"
        facts[key] = value
    return facts


def moved(facts, variable_key, default_key, environ=None):
    """What the environment variable the fact variable_key names holds, or
    default_key's value where it is unset or empty."""
    environ = os.environ if environ is None else environ
    variable = facts[variable_key]
    if not _VARIABLE.fullmatch(variable):
        raise FactsError(f"{variable_key} in the Wine facts is no variable name: {variable!r}")
    return environ.get(variable) or facts[default_key]


if __name__ == "__main__":
    try:
        facts = read(sys.argv[1] if len(sys.argv) > 1 else FACTS_FILE)
    except FactsError as e:
        print(f"wine_facts: {e}", file=sys.stderr)
        sys.exit(2)
    for key in sorted(facts):
        print(f"{key}={facts[key]}")
