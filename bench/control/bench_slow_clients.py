#!/usr/bin/env python3
"""Slow clients against the control channel: hundreds of connections that send
their request head one byte every few seconds (or nothing at all), each
reconnecting as soon as it is closed, while a probe asks GET /system/info
every quarter second with a limit of 10 s. Reports how many probes were
answered, how many within a second, and the slowest; for the built service
and, with ORVANE_BENCH_BASELINE=<binary>, for that one too, in turn.

  build/bench/control/bench_slow_clients [seconds]   (default 40: longer than
  the 30 s head deadline, so that every slow client is closed once)

Scenarios: 300 trickling clients; 64 trickling clients; 200 idle clients with
the service limited to 64 descriptors (ulimit -n 64). Cores as the other
benchmarks (ORVANE_BENCH_RELAY_CPUS for the service, ORVANE_BENCH_ENDPOINT_CPUS
for the clients); the figures need quiet cores."""
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvane_service as svc  # noqa: E402

HEAD = b"GET /system/info HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 64 + b"\r\n\r\n"


async def slow_client(port, stop, every, trickle):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            await asyncio.sleep(0.05)
            continue
        try:
            for i in range(len(HEAD) - 2 if trickle else 0):
                writer.write(HEAD[i:i + 1])
                await writer.drain()
                try:
                    # Closed by the server: read returns at once.
                    if await asyncio.wait_for(reader.read(1), every) == b"":
                        break
                except asyncio.TimeoutError:
                    pass
                if stop.is_set():
                    break
            else:
                await reader.read(1)  # idle: until the server closes
        except (OSError, ConnectionError):
            pass
        finally:
            writer.close()


async def probe(port, stop, results):
    loop = asyncio.get_running_loop()
    while not stop.is_set():
        start = time.monotonic()
        answer = await loop.run_in_executor(None, svc.get, port, "/system/info", 10.0)
        results.append((time.monotonic() - start) if svc.status(answer) == 200 else None)
        await asyncio.sleep(0.25)


async def scenario(port, clients, trickle, seconds):
    stop = asyncio.Event()
    results = []
    tasks = [asyncio.create_task(slow_client(port, stop, 5.0, trickle)) for _ in range(clients)]
    await asyncio.sleep(2)  # let them take their places
    prober = asyncio.create_task(probe(port, stop, results))
    await asyncio.sleep(seconds)
    stop.set()
    await prober
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    return results


def report(name, label, results):
    answered = [r for r in results if r is not None]
    fast = [r for r in answered if r < 1.0]
    slowest = max(answered) if answered else float("nan")
    print(f"{name:10} {label:38} probes {len(results):4}  answered {len(answered):4}  "
          f"within 1 s {len(fast):4}  median {svc.median(answered) * 1000:7.1f} ms  "
          f"slowest {slowest * 1000:8.1f} ms")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 40.0
    server_cpus, binaries = svc.setup()
    scenarios = [("300 clients, a byte every 5 s", 300, True, None),
                 ("64 clients, a byte every 5 s", 64, True, None),
                 ("200 idle clients, 64 descriptors", 200, False, 64)]
    for label, clients, trickle, nofile in scenarios:
        for name, binary in binaries:
            service = svc.Service(binary, nofile=nofile, cpus=server_cpus)
            try:
                results = asyncio.run(scenario(service.port, clients, trickle, seconds))
            finally:
                service.stop()
            report(name, label, results)


if __name__ == "__main__":
    main()
