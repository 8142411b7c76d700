#!/usr/bin/env python3
"""The demo setup program end to end: a real installer engine drives cvca.dll.

Builds demo/setup/setup.nsi with makensis around the given DLL and a copy of
demo/tree whose signed documents name a local event endpoint on a free
loopback port, appends the affiliate and blob records with cvca-inject,
installs silently under Wine, plays the agent (an agent identifier and the
user's personal data in local.xml), uninstalls silently, and checks the
install log, local.xml, the extracted blob and the events that arrived.

usage: run_setup_test.py --source DIR --work DIR --dll cvca.dll --stub ARCH
                         --inject cvca-inject --sign cvca-sign
                         [--makensis makensis] [--wine-arch win32|win64]
                         -- WINE-COMMAND...

WINE-COMMAND starts a Windows program: Wine's loader of the architecture
with WINEPREFIX= and WINEARCH= set (scripts/wine-facts.env names both), e.g.
  env WINEPREFIX=~/.cache/cvca/wineprefix64 WINEARCH=win64 WINEDEBUG=-all /usr/lib/wine/wine64
--wine-arch ARCH: when the environment sets the variable that moves the Wine
prefix of ARCH (scripts/wine-facts.env: CVCA_WINEPREFIX64 for win64,
CVCA_WINEPREFIX for win32), its value replaces the WINEPREFIX= of the
command. Exit status 0 when every check holds, 1 with the
failed checks listed otherwise, 2 for a usage or set-up error.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

# The install root holds characters beyond ASCII (Latin-1, so the log shows
# them as they are) but no blank: "/D=" and "_?=" must come unquoted, and
# Wine quotes an argument that holds a blank.
INSTALL_ROOT = "Programs-\u00dcn\u00efcode"
AGENT = "AG-5E1D7C3B-9A2F-4E6D-8B1C-0F2E3D4C5B6A"
EVENT_WAIT_SECONDS = 60
# Python starting on a machine busy with builds has taken half a minute.
START_SECONDS = 120
RUN_TIMEOUT_SECONDS = 300


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}:\n    expected {expected!r}\n    actual   {actual!r}")

    def true(self, what, condition, detail=""):
        if not condition:
            self.failures.append(f"{what}" + (f"\n    {detail}" if detail else ""))


def fail_setup(message):
    print(f"run_setup_test: {message}", file=sys.stderr)
    sys.exit(2)


def run(argv, cwd, env=None, timeout=RUN_TIMEOUT_SECONDS):
    result = subprocess.run(argv, cwd=cwd, env=env, timeout=timeout, capture_output=True)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def must_run(argv, cwd):
    code, out, err = run(argv, cwd)
    if code != 0:
        fail_setup(f"{' '.join(argv)} exited {code}\n{out}{err}")
    return out


def windows_path(path):
    """The path through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command(command, source, arch):
    """The command with the Wine prefix the environment moves arch's to, if it does."""
    if not arch:
        return list(command)
    # scripts/wine-lib.sh reads the Wine facts: which variable moves the prefix.
    script = '. "$0" && cvca_wine_fact "$1"'
    result = subprocess.run(["bash", "-c", script, os.path.join(source, "scripts", "wine-lib.sh"),
                             f"{arch.upper()}_PREFIX_VARIABLE"], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        fail_setup(f"the Wine facts name no variable for the {arch} prefix: {result.stderr}")
    value = os.environ.get(result.stdout.strip())
    if not value:
        return list(command)
    return [f"WINEPREFIX={value}" if part.startswith("WINEPREFIX=") else part for part in command]


def wine_prefix(command):
    for part in command:
        if part.startswith("WINEPREFIX="):
            return part[len("WINEPREFIX="):]
    return os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))


class Endpoint:
    """tools/event-endpoint on a free loopback port, plain HTTP."""

    def __init__(self, source, work):
        self.events = os.path.join(work, "events.jsonl")
        ready = os.path.join(work, "endpoint.ready")
        self.error_file = open(os.path.join(work, "endpoint.err"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(source, "tools/event-endpoint/event_endpoint.py"), "--port", "0",
             "--tls-port", "-1", "--events", self.events, "--port-file", ready],
            stdout=subprocess.DEVNULL, stderr=self.error_file)
        self.port = None
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(ready):
                match = re.search(r"READY http=(\d+)", open(ready, encoding="ascii").read())
                if match:
                    self.port = int(match.group(1))
                    return
            time.sleep(0.1)
        self.stop()
        fail_setup("the event endpoint did not start: " + open(self.error_file.name, errors="replace").read())

    def received(self, count):
        """The events once count arrived (or what arrived by the deadline)."""
        deadline = time.monotonic() + EVENT_WAIT_SECONDS
        while True:
            lines = open(self.events, encoding="utf-8").read().splitlines() if os.path.exists(self.events) else []
            if len(lines) >= count or time.monotonic() > deadline:
                return [json.loads(line) for line in lines]
            time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.error_file.close()


def prepare_tree(source, work, sign, port):
    """A copy of demo/tree whose global.xml and policy.xml name the endpoint."""
    tree = os.path.join(work, "tree")
    shutil.copytree(os.path.join(source, "demo/tree"), tree)
    key = os.path.join(source, "demo/keys/config-private.pem")
    for plain, target in (("global.in.xml", "Corvane/Shield/global.xml"), ("policy.in.xml", "Corvane/policy.xml")):
        text = open(os.path.join(source, "demo/config", plain), encoding="utf-8").read()
        text = text.replace("http://127.0.0.1:8080/", f"http://127.0.0.1:{port}/")
        edited = os.path.join(work, plain)
        open(edited, "w", encoding="utf-8", newline="").write(text)
        must_run([sign, "sign", key, edited, os.path.join(tree, target)], work)
    return tree


def log_messages(path):
    """The install log's messages without tick, delta and time stamp."""
    if not os.path.exists(path):
        return []
    messages = []
    for line in open(path, "rb").read().decode("latin-1").split("\n"):
        line = line.rstrip("\r")
        if not line:
            continue
        at = line.find(": ", max(line.find(" ms) "), 0))
        messages.append(line if at < 0 else line[at + 2:])
    return messages


def xml_value(path, element_path):
    """The text at a config/... path of an XML file; None when it is absent."""
    root = ET.parse(path).getroot()
    parts = element_path.split("/")
    if root.tag != parts[0]:
        return None
    node = root.find("/".join(parts[1:]))
    return None if node is None else (node.text or "")


def field(event, name):
    for field_name, value in event["fields"]:
        if field_name == name:
            return value
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--stub", required=True, choices=["amd64-unicode", "x86-unicode"])
    parser.add_argument("--inject", required=True)
    parser.add_argument("--sign", required=True)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--wine-arch", choices=["win32", "win64"])
    parser.add_argument("wine", nargs="+")
    args = parser.parse_args()

    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    wine = wine_command(args.wine, source, args.wine_arch)
    args.dll, args.inject, args.sign = (os.path.abspath(p) for p in (args.dll, args.inject, args.sign))
    if shutil.which(args.makensis) is None:
        fail_setup(f"{args.makensis} not found (Debian package nsis)")
    if not os.path.isfile(args.dll):
        fail_setup(f"no library at {args.dll}")
    if not os.path.isfile(os.path.join(wine_prefix(wine), "system.reg")):
        fail_setup(f"no Wine prefix at {wine_prefix(wine)} (scripts/build-windows-libs makes it)")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Wine turns the command line into UTF-16 by the locale's character set.
    wine_env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

    checks = Checks()
    endpoint = Endpoint(source, work)
    log = os.path.join(work, INSTALL_ROOT, "Corvane", "Shield", "corvex_install.log")
    try:
        tree = prepare_tree(source, work, args.sign, endpoint.port)

        # The setup program, then the publisher's records appended to it.
        setup = os.path.join(work, "setup.exe")
        must_run([args.makensis, "-V2", f"-DCVCA_DLL={args.dll}", f"-DARCH={args.stub}",
                  f"-DOUTFILE={setup}", f"-DCVCA_TREE={tree}", os.path.join(source, "demo/setup/setup.nsi")], work)
        # A lower-case affiliate: caSetConfigW hands it back upper-cased in
        # the engine's own variable.
        affiliate = open(os.path.join(source, "demo/payload/affiliate.txt"), encoding="ascii").read().strip()
        affiliate_file = os.path.join(work, "affiliate.txt")
        open(affiliate_file, "w", encoding="ascii").write(affiliate.lower())
        must_run([args.inject, setup, "affiliate", affiliate_file], work)
        must_run([args.inject, setup, "blob", os.path.join(source, "demo/payload/blob.bin")], work)

        root = os.path.join(work, INSTALL_ROOT, "Corvane")
        install_dir = os.path.join(root, "Shield")
        local = os.path.join(root, "local.xml")

        # Install.
        started = time.monotonic()
        code, out, err = run(wine + [setup, "/S", "/D=" + windows_path(install_dir)], work, wine_env)
        print(f"install: exit {code} after {time.monotonic() - started:.1f} s")
        checks.equal("exit status of setup.exe /S", code, 0)
        if code != 0:
            print(out + err)
        messages = log_messages(log)
        setup_lines = [m for m in messages if m.startswith("caLogMessageW: setup: ")]
        checks.equal("the installer's lines (the results it got)", setup_lines, [
            "caLogMessageW: setup: caLogMessageW returned 0",
            "caLogMessageW: setup: caExtractAffiliateW returned 1",
            f"caLogMessageW: setup: affiliate [{affiliate.lower()}]",
            "caLogMessageW: setup: caExtractBlob returned 1",
            "caLogMessageW: setup: caSetConfigW returned 0",
            f"caLogMessageW: setup: affiliate stored [{affiliate}]",
            "caLogMessageW: setup: caPublishInstallStartEvent returned 0",
            "caLogMessageW: setup: install finished",
        ])
        # Wide text from the engine's script and the install directory.
        checks.true("the first line names the install directory",
                    messages[:1] == [f"caLogMessageW: Corvane Shield setup: install into {windows_path(install_dir)}"],
                    f"first lines: {messages[:2]}")
        for expected in (f"caExtractAffiliateW: found installer exe {windows_path(setup)}",
                         f"caExtractAffiliateW: affiliate is {affiliate.lower()}",
                         f"caExtractBlob: found installer exe {windows_path(setup)}",
                         f"caSetConfigW: affiliate guid {affiliate}",
                         "caSetConfigW: Config saved",
                         "WriteEvent: returned 200"):
            checks.true(f"the log has {expected!r}", expected in messages)

        checks.true("local.xml is there", os.path.isfile(local))
        if os.path.isfile(local):
            for element_path, expected in (("config/agent/affiliate/uuid", affiliate),
                                           ("config/agent/cloud/upload/enabled", "0"),
                                           ("config/nimbo/upload/event/enabled", "0"),
                                           ("config/agent/scansettings/brisca/enable", "1"),
                                           ("config/agent/scansettings/brisca/updater/enable", "1"),
                                           ("config/ui/lang", "en")):
                checks.equal(f"local.xml {element_path}", xml_value(local, element_path), expected)

        blob = os.path.join(install_dir, "blob.bin")
        checks.true("the extracted blob equals demo/payload/blob.bin",
                    os.path.isfile(blob) and open(blob, "rb").read() ==
                    open(os.path.join(source, "demo/payload/blob.bin"), "rb").read())
        checks.true("no partial blob is left", not os.path.exists(os.path.join(install_dir, "blob.bin.partial")))

        events = endpoint.received(1)
        checks.equal("events after the install", len(events), 1)
        if events:
            event = events[0]
            checks.equal("install event: rule violations", event["errors"], [])
            checks.equal("install event: kind", event["kind"], "install-start")
            checks.equal("install event: path", event["path"], "/v1/events")
            payload = event["payload"] or {}
            checks.equal("install event: itp", payload.get("itp"), 7)
            checks.equal("install event: itk (global.xml's install token)", payload.get("itk"),
                         "7D3E9A41-5B2C-4F6E-8A1D-0C9B8E7F6A52")
            checks.true("install event: hn", isinstance(payload.get("hn"), str) and payload.get("hn"))

        # The agent ran: its identifier and the user's personal data.
        if os.path.isfile(local):
            text = open(local, "rb").read().decode("utf-8")
            text = text.replace("<agent>", f"<agent><uuid>{AGENT}</uuid>", 1)
            text = text.replace("</config>", "<community><useremail>user@example.org</useremail>"
                                "<user_identifier>U-1</user_identifier><ws_authenticator>secret</ws_authenticator>"
                                "</community></config>", 1)
            open(local, "wb").write(text.encode("utf-8"))

        # Uninstall in place: "_?=" makes the uninstaller run from the install
        # directory and return only when it is done.
        uninstaller = os.path.join(install_dir, "uninstall.exe")
        checks.true("the installer wrote the uninstaller", os.path.isfile(uninstaller))
        started = time.monotonic()
        code, out, err = run(wine + [uninstaller, "/S", "_?=" + windows_path(install_dir)], work, wine_env)
        print(f"uninstall: exit {code} after {time.monotonic() - started:.1f} s")
        checks.equal("exit status of uninstall.exe /S", code, 0)
        if code != 0:
            print(out + err)
        # The uninstaller appends to the log of the install.
        messages = log_messages(log)[len(messages):]
        setup_lines = [m for m in messages if m.startswith("caLogMessageW: setup: ")]
        checks.equal("the uninstaller's lines (the results it got)", setup_lines, [
            "caLogMessageW: setup: caLogMessageW returned 0",
            "caLogMessageW: setup: caPublishUninstallStartEvent returned 0",
            "caLogMessageW: setup: caCleanUpConfig returned 0",
            "caLogMessageW: setup: uninstall finished",
        ])
        for expected in (f"caLogMessageW: Corvane Shield setup: uninstall from {windows_path(install_dir)}",
                         f"caPublishUninstallStartEvent: {{\"ag\":\"{AGENT}\"}}",
                         "caCleanUpConfig: cleaned up useremail"):
            checks.true(f"the log has {expected!r}", expected in messages)

        events = endpoint.received(2)
        checks.equal("events after the uninstall", len(events), 2)
        if len(events) >= 2:
            event = events[1]
            checks.equal("uninstall event: rule violations", event["errors"], [])
            checks.equal("uninstall event: kind", event["kind"], "uninstall")
            checks.equal("uninstall event: payload", event["payload"], {"ag": AGENT})
            checks.equal("uninstall event: business_guid (policy.xml's)", field(event, "business_guid"),
                         "6B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")

        if os.path.isfile(local):
            for element_path, expected in (("config/community/useremail", None),
                                           ("config/community/user_identifier", None),
                                           ("config/community/ws_authenticator", None),
                                           ("config/agent/uuid", AGENT),
                                           ("config/agent/affiliate/uuid", affiliate)):
                checks.equal(f"local.xml after the uninstall: {element_path}", xml_value(local, element_path),
                             expected)
        checks.true("the uninstaller removed the program files",
                    not os.path.exists(os.path.join(install_dir, "global.xml")))
    finally:
        endpoint.stop()

    if checks.failures:
        print(f"FAILED ({len(checks.failures)}):")
        for failure in checks.failures:
            print("  " + failure)
        print(f"work directory: {work}; the install log:")
        if os.path.exists(log):
            print(open(log, "rb").read().decode("latin-1"))
        return 1
    print("setup program: all checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
