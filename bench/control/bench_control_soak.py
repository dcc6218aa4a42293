#!/usr/bin/env python3
"""A soak of the control channel: profile saves, activations and full logbook
reads in a loop, with the service's resident memory taken every 5 s; reports
its growth per hour over the run after a first tenth (a straight line fitted
through the samples). Must stay under 2 MB/h.

  build/bench/control/bench_control_soak [seconds]   (default 600)

With ORVANE_BENCH_BASELINE=<binary> that one runs beside it at the same time
(same load on both). Cores as the other benchmarks."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvane_service as svc  # noqa: E402


def slope_mb_per_hour(samples):
    n = len(samples)
    mean_t = sum(t for t, _ in samples) / n
    mean_m = sum(m for _, m in samples) / n
    cov = sum((t - mean_t) * (m - mean_m) for t, m in samples)
    var = sum((t - mean_t) ** 2 for t, _ in samples)
    return cov / var * 3600 / 1024 if var else 0.0


def soak(name, binary, seconds, cpus, out):
    service = svc.Service(binary, cpus=cpus)
    port = service.port
    svc.get(port, "/certificates/generateCert/own")
    samples, loops = [], 0
    start = time.monotonic()
    next_sample = start
    try:
        while time.monotonic() - start < seconds:
            for i in range(4):
                svc.post_json(port, "/config/communication", svc.PROFILE % f"p{i}")
                svc.get(port, f"/config/communication/p{i}/activate/false")
            svc.get(port, "/logbook", 60)
            loops += 1
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - start, service.rss_kib()))
                next_sample += 5
    finally:
        service.stop()
    kept = [s for s in samples if s[0] >= seconds / 10]
    growth = slope_mb_per_hour(kept) if len(kept) > 2 else float("nan")
    out.append(f"{name:10} {seconds:.0f} s, {loops} rounds (4 saves, 4 activations, 1 full "
               f"logbook read each): resident {kept[0][1] / 1024:.1f} -> {kept[-1][1] / 1024:.1f} MB, "
               f"growth {growth:+.2f} MB/h ({'holds' if growth < 2 else 'FAILS'} < 2 MB/h)")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 600.0
    server_cpus, binaries = svc.setup()
    out = []
    threads = [threading.Thread(target=soak, args=(name, binary, seconds, server_cpus, out))
               for name, binary in binaries]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("\n".join(out))


if __name__ == "__main__":
    main()
