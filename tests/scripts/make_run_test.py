"""`make run` at a terminal: it says where the console and the API viewer are,
both answer there while the service's root still answers 404, and Ctrl-C ends
it with exit status 0 and no error from make.

Usage: make_run_test.py <source folder> <build folder>. Runs the real Makefile
and scripts/run-demo.sh, copied with the demo configuration into a temporary
folder where the control channel listens on 127.0.0.1 port 0."""

import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time
import urllib.error
import urllib.request

source, build = sys.argv[1], os.path.abspath(sys.argv[2])


def make_copy(root):
    os.makedirs(os.path.join(root, "scripts"))
    os.makedirs(os.path.join(root, "demo", "conf"))
    shutil.copy(os.path.join(source, "Makefile"), root)
    shutil.copy(os.path.join(source, "scripts", "run-demo.sh"), os.path.join(root, "scripts"))
    with open(os.path.join(source, "demo", "conf", "orvane.properties")) as f:
        conf = f.read()
    conf = re.sub(r"(?m)^server\.port=.*$", "server.port=0", conf)
    conf = re.sub(r"(?m)^ntp\.address=.*$", "ntp.enable=false", conf)
    with open(os.path.join(root, "demo", "conf", "orvane.properties"), "w") as f:
        f.write(conf)


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


class Terminal:
    """A command in a pseudo-terminal of its own, as a shell would start it."""

    def __init__(self, argv, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvp(argv[0], argv)
        self.output = ""

    def read_until(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = re.search(pattern, self.output)
            if found:
                return found
            if not self._read(0.2):
                break
        return re.search(pattern, self.output)

    def type(self, data):
        os.write(self.fd, data)

    def exit_status(self, seconds):
        """The exit status, or None when it still runs after `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if not self._read(0.2):  # the terminal closed: the end is near
                time.sleep(0.05)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None

    def _read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # the terminal's other side has closed
            return False
        self.output += chunk.decode(errors="replace")
        return bool(chunk)


def main():
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="orvane-make-run-") as root:
        make_copy(root)
        # -o build: the build folder is taken as it is (no set-up, no build).
        run = Terminal(["make", "-o", "build", "run", "BUILD=" + build], root)
        viewer = run.read_until(r"API viewer: (http://\S+)", 60)
        serving = re.search(r"Serving orvane at (http://[0-9.]+:\d+)", run.output)
        console = re.search(r"Console: +(http://\S+)", run.output)
        check(serving and console and viewer, "no console and API viewer addresses")
        if serving and console and viewer:
            origin = serving.group(1)
            check(console.group(1) == origin + "/ui/", "console address " + console.group(1))
            check(viewer.group(1) == origin + "/swagger/", "API viewer address " + viewer.group(1))
            check(status_of(console.group(1)) == 200, "the console does not answer")
            check(status_of(viewer.group(1)) == 200, "the API viewer does not answer")
            check(status_of(origin + "/") == 404, "the root does not answer 404")
        run.type(b"\x03")
        status = run.exit_status(60)
        check(status == 0, "make run ended with " + str(status) + " after Ctrl-C")
        check("make: ***" not in run.output, "make reported an error")
    if failures:
        print(run.output)
        print("FAILED: " + "; ".join(failures))
        return 1
    print("make run: addresses shown, Ctrl-C ends it with status 0")
    return 0


sys.exit(main())
