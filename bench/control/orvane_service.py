"""The built service on 127.0.0.1 for the control channel's benchmarks: every
path in a scratch folder, the port chosen by the system, pinned to the relay
cores (ORVANE_BENCH_RELAY_CPUS) when given; plus raw HTTP helpers and the
resident memory of the process."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def cores():
    """(server cores, client cores) as taskset lists, from the environment or
    the second and the third/fourth allowed core, as bench/support does."""
    allowed = sorted(os.sched_getaffinity(0))
    server = os.environ.get("ORVANE_BENCH_RELAY_CPUS")
    client = os.environ.get("ORVANE_BENCH_ENDPOINT_CPUS")
    if server and client:
        return server, client
    if len(allowed) < 3:
        return None, None
    return str(allowed[1]), ",".join(str(c) for c in allowed[2:4])


def setup():
    """Prints the cores and pins this process to the client cores; returns the
    service's cores and the binaries to measure: the built service beside this
    script, and the one of ORVANE_BENCH_BASELINE when given."""
    server, client = cores()
    print(f"cores: service on cpu {server or 'any'}, clients on cpu {client or 'any'}")
    if client:
        os.sched_setaffinity(0, {int(c) for c in client.split(",")})
    here = os.path.dirname(os.path.abspath(__file__))
    binaries = [("orvane", os.path.join(here, "../../src/cmd/orvane/orvane"))]
    if os.environ.get("ORVANE_BENCH_BASELINE"):
        binaries.append(("baseline", os.environ["ORVANE_BENCH_BASELINE"]))
    return server, binaries


class Service:
    def __init__(self, binary, nofile=None, cpus=None):
        self.dir = tempfile.mkdtemp(prefix="orvane-bench-")
        for sub in ("primary", "secondary", "profiles", "keyStore", "db", "trace"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "primary", "orvane.properties"), "w") as f:
            f.write(
                "server.host=127.0.0.1\nserver.port=0\n"
                f"communicationProfile.path={self.dir}/profiles\n"
                f"cert.store.path={self.dir}/keyStore\n"
                f"logbook.path={self.dir}/db/logbooks.data\n"
                f"logging.filename={self.dir}/trace/orvane.log\n"
                "smgw.ip.address=127.0.0.1\nntp.address=127.0.0.1:0\n")
        argv = [binary, "--config", f"{self.dir}/primary",
                "--secondary-config", f"{self.dir}/secondary"]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        if nofile:
            argv = ["prlimit", f"--nofile={nofile}:{nofile}"] + argv
        self.out = open(os.path.join(self.dir, "orvane.out"), "w+")
        self.proc = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT)
        self.port = None
        for _ in range(200):
            self.out.seek(0)
            found = re.search(r"Serving orvane at http://127\.0\.0\.1:(\d+)", self.out.read())
            if found:
                self.port = int(found.group(1))
                break
            time.sleep(0.05)
        if not self.port:
            raise RuntimeError("the service did not start")
        self.pid = self.proc.pid  # prlimit and taskset exec the service: its pid

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def exchange(port, request, timeout=10.0):
    """Sends `request` (bytes) and reads until the server closes; the answer's
    bytes, or None when it took longer than `timeout`."""
    deadline = time.monotonic() + timeout
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(request)
            data = bytearray()
            while True:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                chunk = s.recv(65536)
                if not chunk:
                    return bytes(data)
                data += chunk
    except (socket.timeout, OSError):
        return None


def get(port, path, timeout=10.0):
    return exchange(port, f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode(), timeout)


def post_json(port, path, body, timeout=10.0):
    data = body.encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(data)}\r\n\r\n").encode()
    return exchange(port, head + data, timeout)


def status(answer):
    return int(answer[9:12]) if answer and len(answer) >= 12 else 0


PROFILE = ('{"han_peer":{"dest_address":"tcp://127.0.0.1:4001","ext_cert":"AUTO",'
           '"int_cert":"own"},"local_peer":{"dest_address":"tcp://127.0.0.1:4002"},'
           '"name":"%s","retry_times":[1],"start_type":"MANUAL"}')


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2) if n else 0
