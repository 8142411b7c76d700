#!/usr/bin/env python3
"""Stands in for scripts/wine-run and a GoogleTest program under Wine, for
the tests of scripts/gtest-one-process.

usage: fake_program.py [--stream] SCENARIO.json [--gtest_list_tests | --gtest_filter=...] [...]

SCENARIO.json: {"cases": [[NAME, BEHAVIOUR], ...], "start": "ok" | "silent" | "silent-once",
                "exit_after": CODE}
BEHAVIOUR: pass, fail, skip, crash (the process dies inside the case), hang
(the case never ends), transport-once (the first try dies of Wine's
"wine client error", later ones pass), fault-crash-once / fault-fail-once /
fault-hang-once (the first try prints the C library's heap-check line and
crashes, fails or hangs; later ones pass), fault-crash (always so), marker (passes only where the
current folder holds a file "marker"), barrier-N (passes once N cases of
this kind have begun, in any process: only cases that run side by side
pass; fails after 60 s). A file SCENARIO.json.runs counts the
runs, so that the -once behaviours change between them.
"""
import fnmatch
import json
import os
import sys
import time


def main():
    args = sys.argv[1:]
    if args and args[0] == "--stream":
        args = args[1:]
    scenario_path, options = args[0], args[1:]
    scenario = json.load(open(scenario_path))
    cases = scenario["cases"]

    if "--gtest_list_tests" in options:
        suite = None
        for name, _ in cases:
            case_suite, case = name.split(".", 1)
            if case_suite != suite:
                print(case_suite + ".")
                suite = case_suite
            print("  " + case + ("  # GetParam() = 1" if "/" in case else ""))
        return 0

    counter = scenario_path + ".runs"
    runs = int(open(counter).read()) if os.path.exists(counter) else 0
    open(counter, "w").write(str(runs + 1))
    start = scenario.get("start", "ok")
    if start == "silent" or (start == "silent-once" and runs == 0):
        return 1

    patterns = None
    for option in options:
        if option.startswith("--gtest_filter="):
            patterns = option[len("--gtest_filter="):].split(":")
    chosen = [(n, b) for n, b in cases if patterns is None or any(fnmatch.fnmatchcase(n, p) for p in patterns)]
    print("Running main() from a stand-in", flush=True)
    failed = []
    for name, behaviour in chosen:
        print(f"[ RUN      ] {name}", flush=True)
        print(f"output of {name}", flush=True)
        if behaviour.startswith("fault-"):
            first = not os.path.exists(scenario_path + "." + name)
            open(scenario_path + "." + name, "w").close()
            if first or not behaviour.endswith("-once"):
                print("malloc_consolidate(): invalid chunk size", flush=True)
                behaviour = behaviour.split("-")[1]
            else:
                behaviour = "pass"
        if behaviour == "crash":
            return 0xC0000005 & 0xFF
        if behaviour == "hang":
            time.sleep(3600)
        if behaviour == "transport-once" and not os.path.exists(scenario_path + "." + name):
            open(scenario_path + "." + name, "w").close()
            print("wine client error:0x2c: read: Connection reset by peer", flush=True)
            return 1
        if behaviour.startswith("barrier-"):
            folder = scenario_path + ".barrier"
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, name), "w").close()
            deadline = time.monotonic() + 60
            while len(os.listdir(folder)) < int(behaviour.split("-")[1]) and time.monotonic() < deadline:
                time.sleep(0.05)
            if len(os.listdir(folder)) < int(behaviour.split("-")[1]):
                behaviour = "fail"
        if behaviour == "fail" or (behaviour == "marker" and not os.path.exists("marker")):
            failed.append(name)
            where = ", where GetParam() = 1" if "/" in name else ""
            print(f"[  FAILED  ] {name}{where} (0 ms)", flush=True)
        elif behaviour == "skip":
            print(f"[  SKIPPED ] {name} (0 ms)", flush=True)
        else:
            print(f"[       OK ] {name} (0 ms)", flush=True)
    print(f"[==========] {len(chosen)} tests from 1 test suite ran. (0 ms total)")
    for name in failed:
        print(f"[  FAILED  ] {name}")
    return 1 if failed else scenario.get("exit_after", 0)


if __name__ == "__main__":
    sys.exit(main())
