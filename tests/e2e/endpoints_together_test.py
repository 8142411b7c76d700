#!/usr/bin/env python3
"""Many event endpoints started at once from one root CA folder.

Tests run side by side, and each starts its own endpoint with the same
--ca-dir: every one must come up, issue its certificate from that CA without
writing into the folder, and give its certificate a serial number of its own.

usage: endpoints_together_test.py --endpoint tools/event-endpoint/event_endpoint.py
"""

import argparse
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

ENDPOINT = None
TOGETHER = 16
ROUNDS = 6
START_SECONDS = 120  # per round, on a busy machine


def make_ca(directory):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "1", "-subj", "/CN=shared test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def folder_state(directory):
    """Names, sizes and modification times of everything in the folder."""
    state = {}
    for name in sorted(os.listdir(directory)):
        st = os.stat(os.path.join(directory, name))
        state[name] = (st.st_size, st.st_mtime_ns)
    return state


def serial_of(port, ca):
    """The serial number of the certificate the HTTPS port shows, checked against the CA."""
    context = ssl.create_default_context(cafile=ca)
    with context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30),
                             server_hostname="127.0.0.1") as tls:
        return tls.getpeercert()["serialNumber"]


class EndpointsTogether(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cvca-endpoints-")
        self.ca_dir = os.path.join(self.work, "ca")
        os.mkdir(self.ca_dir)
        make_ca(self.ca_dir)
        self.processes = []

    def tearDown(self):
        self.stop_all()
        shutil.rmtree(self.work, ignore_errors=True)

    def stop_all(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []

    def start_round(self, index):
        """TOGETHER endpoints started at once: (the READY line, or None and why not) of each."""
        round_dir = os.path.join(self.work, f"round{index}")
        os.mkdir(round_dir)
        for n in range(TOGETHER):
            self.processes.append(subprocess.Popen(
                [sys.executable, ENDPOINT, "--events", os.path.join(round_dir, f"events{n}.jsonl"),
                 "--ca-dir", self.ca_dir, "--tls-cert", "trusted"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        deadline = time.monotonic() + START_SECONDS
        results = []
        for process in self.processes:
            # The READY line comes first on standard output; an endpoint that
            # died closes it, one that hangs is given up at the deadline.
            remaining = max(0.0, deadline - time.monotonic())
            if not select.select([process.stdout], [], [], remaining)[0]:
                results.append((None, f"not ready after {START_SECONDS} s"))
                continue
            line = process.stdout.readline()
            if line.startswith("READY"):
                results.append((line.strip(), ""))
                continue
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            error = process.stderr.read().strip() if process.returncode is not None else ""
            last = error.splitlines()[-1] if error else "nothing on standard error"
            results.append((None, f"exited {process.returncode}: {last}"))
        return results

    def test_sixteen_at_once_share_one_ca_folder(self):
        before = folder_state(self.ca_dir)
        serials = set()
        for index in range(ROUNDS):
            results = self.start_round(index)
            failed = [f"endpoint {n}: {err}" for n, (line, err) in enumerate(results) if line is None]
            self.assertEqual(failed, [], f"round {index + 1} of {ROUNDS}")
            for line, _ in results:
                https_port = int(line.split("https=")[1])
                serials.add(serial_of(https_port, os.path.join(self.ca_dir, "ca.pem")))
            self.stop_all()
        self.assertEqual(folder_state(self.ca_dir), before, "the endpoints wrote into the shared CA folder")
        self.assertEqual(len(serials), TOGETHER * ROUNDS, "two certificates of the CA share a serial number")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--endpoint", required=True, help="tools/event-endpoint/event_endpoint.py")
    args, rest = parser.parse_known_args()
    ENDPOINT = os.path.abspath(args.endpoint)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
