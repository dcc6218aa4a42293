#!/usr/bin/env python3
"""Resident memory of the service around long logbook answers.

  build/bench/control/bench_logbook_memory [megabytes]   (default 5)

Fills the logbook by activating a profile until GET /logbook answers the
given size (about 34,000 activations for 5 MB), lets the service settle and
takes its resident memory (idle). Then 40 clients send GET /logbook and never
read their answer (15 s, then they close), and afterwards 25 fetches of the
whole logbook run one after another: the peak and the figure 3 s after each
step. Holds when every peak is at most idle + 16 MB and every after-figure
within 10% of idle. With ORVANE_BENCH_BASELINE=<binary> that one is measured
too. Cores as the other benchmarks; memory figures are not affected by load,
their timing is."""
import concurrent.futures
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvane_service as svc  # noqa: E402


class Sampler:
    """The highest resident memory seen while it runs (every 50 ms)."""

    def __init__(self, service):
        self.service, self.peak, self.stop = service, 0, threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, self.service.rss_kib())
            time.sleep(0.05)

    def done(self):
        self.stop.set()
        self.thread.join()
        return max(self.peak, self.service.rss_kib())


def logbook_size(port):
    answer = svc.get(port, "/logbook", 60)
    return len(answer or b"")


def fill(service, megabytes):
    port = service.port
    svc.get(port, "/certificates/generateCert/own")
    svc.post_json(port, "/config/communication", svc.PROFILE % "p")
    activate = "/config/communication/p/activate/false"
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        while logbook_size(port) < megabytes * 1_000_000:
            list(pool.map(lambda _: svc.get(port, activate), range(4000)))


def non_reading_clients(port, count, seconds):
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /logbook HTTP/1.1\r\nHost: x\r\n\r\n")
        sockets.append(s)
    time.sleep(seconds)
    for s in sockets:
        s.close()


def measure(name, binary, megabytes, cpus):
    service = svc.Service(binary, cpus=cpus)
    try:
        fill(service, megabytes)
        size = logbook_size(service.port)
        time.sleep(5)
        idle = service.rss_kib()
        sampler = Sampler(service)
        non_reading_clients(service.port, 40, 15)
        peak_stalled = sampler.done()
        time.sleep(3)
        after_stalled = service.rss_kib()
        sampler = Sampler(service)
        for _ in range(25):
            svc.get(service.port, "/logbook", 60)
        peak_fetches = sampler.done()
        time.sleep(3)
        after_fetches = service.rss_kib()
    finally:
        service.stop()
    mb = lambda kib: kib / 1024  # noqa: E731
    holds = (max(peak_stalled, peak_fetches) <= idle + 16 * 1024 and
             max(after_stalled, after_fetches) <= idle * 1.1)
    print(f"{name:10} logbook {size / 1e6:.1f} MB  idle {mb(idle):6.1f} MB  "
          f"40 non-reading: peak {mb(peak_stalled):6.1f} after {mb(after_stalled):6.1f}  "
          f"25 fetches: peak {mb(peak_fetches):6.1f} after {mb(after_fetches):6.1f}  "
          f"{'holds' if holds else 'FAILS'} (peak <= idle + 16 MB, after <= idle + 10%)")


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    server_cpus, binaries = svc.setup()
    for name, binary in binaries:
        measure(name, binary, megabytes, server_cpus)


if __name__ == "__main__":
    main()
