#!/usr/bin/env python3
"""Memory of the commands on a large folder, measured from outside the process.

Starts the page server (the test program that serves the commands on
loopback), makes a folder of N settled files (default 100,000) under the build
tree, and sends preview, execute (the run, followed until it ends), history,
history_sessions, session_entries (1,000 entries from the middle of the
session), preview_undo and, with --undo-run, the undo's execute. Before each command
the process's peak resident memory is reset (/proc/PID/clear_refs); after its
answer (for a run: after the run ends) the peak is read, and the resident
memory again a second later, which is what the command gave back. Prints one
line a command and never fails on a figure.

With --no-flush the server's fsync and fdatasync return at once (a
preloaded shim, built here with cc): the memory is the same, and a run of
100,000 files on a slow disk takes seconds rather than many minutes.

Usage: command_memory.py [--files N] [--server PATH] [--work FOLDER] [--undo-run] [--no-flush]
"""

import argparse
import http.client
import json
import os
import secrets
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(os.path.dirname(HERE), "build")
EXTENSIONS = ["pdf", "jpg", "mp4", "zip", "mp3", "exe", "xyz"]


def make_settled_files(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i in range(count):
        path = os.path.join(folder, f"file {i:07}.{EXTENSIONS[i % len(EXTENSIONS)]}")
        with open(path, "w") as f:
            f.write(f"file {i}\n")
        os.utime(path, (1600000000, 1600000000))


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


SHIM = """
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
"""


def build_no_flush_shim(work):
    source = os.path.join(work, "no_flush.c")
    library = os.path.join(work, "no_flush.so")
    with open(source, "w") as f:
        f.write(SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source], check=True)
    return library


class Server:
    def __init__(self, binary, data_dir, preload=None):
        self.key = secrets.token_hex(32)
        env = dict(os.environ, ZELK_DATA_DIR=data_dir)
        if preload:
            env["LD_PRELOAD"] = preload
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True
        )
        self.process.stdin.write(self.key + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            raise SystemExit(f"page server did not start: {line!r}")
        self.port = int(line.split()[1])
        self.pid = self.process.pid

    def invoke(self, command, args=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        body = json.dumps({"command": command, "args": args, "key": self.key})
        connection.request("POST", "/invoke", body, {"Host": f"127.0.0.1:{self.port}"})
        answer = connection.getresponse().read().decode()
        connection.close()
        if not answer.startswith("+"):
            raise SystemExit(f"{command} refused: {answer[:200]}")
        return json.loads(answer[1:])

    def wait_for_run(self):
        deadline = time.monotonic() + 1800
        while time.monotonic() < deadline:
            progress = self.invoke("progress")
            if not progress["busy"]:
                return progress
            time.sleep(0.05)
        raise SystemExit("the run did not end")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--server", default=os.path.join(BUILD, "tests", "shell", "zelk_page_server"))
    parser.add_argument("--work", default=os.path.join(BUILD, "bench-command-memory"))
    parser.add_argument("--undo-run", action="store_true")
    parser.add_argument("--no-flush", action="store_true")
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    source = os.path.join(work, "Downloads")
    make_settled_files(source, options.files)
    preload = build_no_flush_shim(work) if options.no_flush else None
    server = Server(options.server, os.path.join(work, "data"), preload)
    print(f"start-up: peak {mib(status_kib(server.pid, 'VmHWM')):.1f} MiB")

    def measure(name, work_step):
        reset_peak(server.pid)
        start = time.monotonic()
        result = work_step()
        seconds = time.monotonic() - start
        peak = status_kib(server.pid, "VmHWM")
        time.sleep(1)
        after = status_kib(server.pid, "VmRSS")
        print(f"{name}: {seconds:.2f} s, peak {mib(peak):.1f} MiB, resident a second after {mib(after):.1f} MiB")
        return result

    plan = measure("preview", lambda: server.invoke("preview", {"source": source, "preset": None}))
    ready = [e["id"] for e in plan["entries"] if e["status"] == "ready"]

    def run(plan_id, included):
        server.invoke("execute", {"planId": plan_id, "included": included})
        return server.wait_for_run()

    progress = measure("run", lambda: run(plan["id"], ready))
    sessions = measure("history", lambda: server.invoke("history"))
    listed = measure("history sessions", lambda: server.invoke("history_sessions"))
    session_id = listed[0]["id"]
    middle = listed[0]["entryCount"] // 2
    measure(
        "session entries (1,000 from the middle)",
        lambda: server.invoke("session_entries", {"sessionId": session_id, "start": middle, "count": 1000}),
    )
    del sessions
    undo = measure("undo preview", lambda: server.invoke("preview_undo", {"sessionId": session_id}))
    if options.undo_run:
        undo_ready = [e["id"] for e in undo["entries"] if e["status"] == "ready"]
        measure("undo run", lambda: run(undo["id"], undo_ready))
    print(f"files {options.files}, moved {progress['moved']}, load {os.getloadavg()[0]:.2f}")
    server.stop()
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
