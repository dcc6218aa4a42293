#!/usr/bin/env python3
"""Large JSON bodies against the control channel: one POST of a profile that
is a single object of 85,000 members (923,891 bytes, under the 1 MiB cap),
alone (the answer, its time and the service's CPU time for it); then clients
that post it again and again while a probe asks GET /system/info, and a
SIGTERM among them (how long the service takes to end). For the built service
and, with ORVANE_BENCH_BASELINE=<binary>, for that one too, in turn.

  build/bench/control/bench_json_load [clients] [seconds]   (default 16 10)

Cores as the other benchmarks (ORVANE_BENCH_RELAY_CPUS for the service,
ORVANE_BENCH_ENDPOINT_CPUS for the clients); the times need quiet cores."""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvane_service as svc  # noqa: E402

MEMBERS = 85000
BODY = "{" + ",".join(f'"k{i}":0' for i in range(MEMBERS)) + "}"


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def poster(port, stop):
    while not stop.is_set():
        if svc.post_json(port, "/config/communication", BODY, 120) is None:
            time.sleep(0.05)  # refused: the service is ending


def measure(name, binary, clients, seconds, cpus):
    service = svc.Service(binary, cpus=cpus)
    port = service.port
    try:
        cpu = cpu_seconds(service.pid)
        start = time.monotonic()
        answer = svc.post_json(port, "/config/communication", BODY, 120)
        alone = time.monotonic() - start
        cpu = cpu_seconds(service.pid) - cpu
        stop = threading.Event()
        threads = [threading.Thread(target=poster, args=(port, stop)) for _ in range(clients)]
        for t in threads:
            t.start()
        time.sleep(2)  # every client has a body on its way
        probes = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            start = time.monotonic()
            ok = svc.status(svc.get(port, "/system/info", 30)) == 200
            probes.append(time.monotonic() - start if ok else None)
            time.sleep(0.25)
        start = time.monotonic()
        service.proc.send_signal(signal.SIGTERM)
        try:
            service.proc.wait(120)
            ended = f"{time.monotonic() - start:6.2f} s"
        except subprocess.TimeoutExpired:
            service.proc.kill()
            ended = "not within 120 s"
        stop.set()
        for t in threads:
            t.join()
    finally:
        if service.proc.poll() is None:
            service.stop()
        shutil.rmtree(service.dir, ignore_errors=True)
    answered = [p for p in probes if p is not None]
    slowest = max(answered) if answered else float("nan")
    print(f"{name:10} one body: {svc.status(answer)} in {alone * 1000:8.1f} ms, "
          f"{cpu * 1000:8.1f} ms CPU;  {clients} posting: probes {len(probes):3} answered "
          f"{len(answered):3} median {svc.median(answered) * 1000:7.1f} ms slowest "
          f"{slowest * 1000:8.1f} ms;  SIGTERM ended it in {ended}")


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    server_cpus, binaries = svc.setup()
    print(f"body: {len(BODY)} bytes, one object of {MEMBERS} members")
    for name, binary in binaries:
        measure(name, binary, clients, seconds, server_cpus)


if __name__ == "__main__":
    main()
