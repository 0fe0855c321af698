#!/usr/bin/env bash
# /health while hostile clients hold connections open: IDLE connections that
# send nothing and SLOW ones that send a header byte every 3 s (each opened
# again when the server cuts it off), first all from 127.0.0.1, then spread
# over 127.0.0.2-127.0.0.21. A prober asks GET /health on a new connection
# every 20 ms and reports p50/p99/max latency and failures; the server's
# resident memory is shown before, at its peak during, and after each phase.
# Loopback only; every phase is bounded in time.
#   bench/serve_hostile.sh [SECONDS] [IDLE] [SLOW]   (defaults 30, 1000, 300)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
idle=${2:-1000}
slow=${3:-300}
. bench/serve_common.sh
ulimit -n "$(ulimit -Hn)"

cp examples/helpdesk.case "$work/kb.case"
startserver "$work/kb.case"
echo "veltran serve (pid $serverpid) on port $port; $idle idle and $slow slow connections, $seconds s a phase"
python3 - "$port" "$serverpid" "$seconds" "$idle" "$slow" << 'PY'
import asyncio, resource, sys, time

port, pid, seconds, nidle, nslow = (int(a) for a in sys.argv[1:6])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def rss():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1

async def holder(source, slowly, stop, counts):
    """Keeps one connection open from `source`; reopens it when cut off."""
    header = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 400
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        except OSError:
            counts["refused"] += 1
            await asyncio.sleep(0.5)
            continue
        counts["open"] += 1
        try:
            i = 0
            while not stop.is_set():
                if slowly:
                    writer.write(header[i % len(header):i % len(header) + 1])
                    await writer.drain()
                    i += 1
                try:
                    data = await asyncio.wait_for(reader.read(4096), 3.0)
                    if not data:
                        counts["cut"] += 1
                        break
                except asyncio.TimeoutError:
                    pass
        except (ConnectionError, OSError):
            counts["cut"] += 1
        finally:
            counts["open"] -= 1
            writer.close()

async def probe(stop, latencies, failures):
    request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
    while not stop.is_set():
        start = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 2)
            writer.write(request)
            answer = await asyncio.wait_for(reader.read(), 2)
            writer.close()
            if answer.startswith(b"HTTP/1.1 200"):
                latencies.append((time.monotonic() - start) * 1000)
            else:
                failures.append(answer[:40])
        except Exception as e:  # a time-out or a refused connection
            failures.append(repr(e)[:40])
        await asyncio.sleep(0.02)

async def phase(name, sources):
    stop = asyncio.Event()
    counts = {"open": 0, "cut": 0, "refused": 0}
    latencies, failures = [], []
    before = rss()
    tasks = [asyncio.create_task(holder(sources[i % len(sources)], False, stop, counts)) for i in range(nidle)]
    tasks += [asyncio.create_task(holder(sources[i % len(sources)], True, stop, counts)) for i in range(nslow)]
    await asyncio.sleep(2)  # let them connect
    prober = asyncio.create_task(probe(stop, latencies, failures))
    peak, least_open = before, nidle + nslow
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        await asyncio.sleep(0.5)
        peak = max(peak, rss())
        least_open = min(least_open, counts["open"])
    stop.set()
    await asyncio.gather(prober, *tasks, return_exceptions=True)
    await asyncio.sleep(3)
    after = rss()
    latencies.sort()
    pct = lambda p: latencies[min(len(latencies) - 1, int(p * len(latencies)))] if latencies else float("nan")
    print(f"{name}:")
    print(f"  /health: {len(latencies)} answered, {len(failures)} failed; "
          f"p50 {pct(0.50):.2f} ms, p99 {pct(0.99):.2f} ms, max {latencies[-1] if latencies else float('nan'):.2f} ms")
    print(f"  hostile connections open at least {least_open} of {nidle + nslow} during the phase; "
          f"{counts['cut']} cut off by the server (and opened again), {counts['refused']} refused")
    print(f"  server resident memory: {before} kB before, {peak} kB at most during, {after} kB after")
    if failures:
        print(f"  first failures: {failures[:3]}")

async def main():
    await phase("one address (127.0.0.1)", ["127.0.0.1"])
    await phase("20 addresses (127.0.0.2-127.0.0.21)", [f"127.0.0.{i}" for i in range(2, 22)])

asyncio.run(main())
PY
stopserver
