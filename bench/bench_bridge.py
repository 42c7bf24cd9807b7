#!/usr/bin/env python3
"""The bridge's own cost, from the TCP print port to a virtual credit printer that grants
at once, against a plain relay (socat into a file) in the same run.

  bench_bridge.py KESTREL [MEGABYTES [RUNS]]      (defaults 100 and 5)

The client behaves like CUPS's socket backend: it sends the job, half-closes and waits
for the other side to close. Reported per side: MB/s (until the close), CPU seconds per
MB of the serving process, its peak memory, and for Kestrel the log's bytes per MB.
Each side serves RUNS jobs (Kestrel all in one process, as a print server would); the
figures are the median of the runs, with the lowest and highest CPU per MB beside it,
since one run on a shared machine varies by a quarter either way. With two or more
CPUs the client runs on the first and each serving process on the second: a process
that moves between CPUs costs up to half again as much, at random.
"""
import statistics
import os
import socket
import subprocess
import sys
import tempfile
import time

ADDRESS = "DC:0D:30:BE:0C:11"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def send_job(port, path, size, before_close=None):
    """Sends the file, half-closes, waits for the close; the seconds that took."""
    deadline = time.time() + 30
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
    start = time.perf_counter()
    with open(path, "rb") as f:
        s.sendfile(f)
    if before_close:
        before_close()
    s.shutdown(socket.SHUT_WR)
    while s.recv(65536):
        pass
    seconds = time.perf_counter() - start
    s.close()
    return seconds


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            total += os.path.getsize(os.path.join(root, name))
    return total


def pin_client():
    """Pins this process to the first CPU; returns the pinning for serving processes."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        return None
    os.sched_setaffinity(0, {cpus[0]})
    return lambda: os.sched_setaffinity(0, {cpus[1]})


def summary(name, mb, seconds, cpus, peak_kib, extra=""):
    cpu = [c / mb * 1000 for c in cpus]
    print(f"{name}: {mb / statistics.median(seconds):8.1f} MB/s  {statistics.median(cpu):6.2f} ms CPU/MB"
          f" (runs {min(cpu):.2f}-{max(cpu):.2f})  peak {peak_kib / 1024:6.1f} MiB{extra}")


def main():
    kestrel = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    size = megabytes * 1024 * 1024
    work = tempfile.mkdtemp(prefix="kestrel-bench-")
    job = os.path.join(work, "job.bin")
    with open(job, "wb") as f:
        block = os.urandom(1024 * 1024)
        for _ in range(megabytes):
            f.write(block)
    mb = size / 1e6
    pin_server = pin_client()

    # The plain relay, one process per job.
    seconds, cpus, peak = [], [], 0
    for _ in range(runs):
        port = free_port()
        relay = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                  f"OPEN:{os.path.join(work, 'relay.out')},creat,trunc"],
                                 preexec_fn=pin_server)
        peaks = []
        seconds.append(send_job(port, job, size, lambda: peaks.append(peak_kib(relay.pid))))
        _, _, usage = os.wait4(relay.pid, 0)
        relay.returncode = 0
        cpus.append(usage.ru_utime + usage.ru_stime)
        peak = max(peak, peaks[0])
    summary("socat relay ", mb, seconds, cpus, peak)

    # Kestrel with a credit printer that grants at once: one process, one job after another.
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("XDG_DOCUMENTS_DIR", None)
    port = free_port()
    out = open(os.path.join(work, "kestrel.out"), "w+")
    bridge = subprocess.Popen([kestrel, "--headless", "--bluetooth", "virtual", "--virtual-printer",
                               f"name=Bench,address={ADDRESS},service=ff00,mtu=512,credits=255,credit-policy=immediate",
                               "--connect", ADDRESS, "--port", str(port)], stdout=out, env=env,
                              preexec_fn=pin_server)
    deadline = time.time() + 30
    while "listening on" not in open(out.name).read():
        if time.time() > deadline or bridge.poll() is not None:
            sys.exit("Kestrel did not connect its virtual printer:\n" + open(out.name).read())
        time.sleep(0.05)
    log_before = folder_bytes(home)
    seconds, cpus = [], []
    for _ in range(runs):
        cpu_before = cpu_seconds(bridge.pid)
        seconds.append(send_job(port, job, size))
        cpus.append(cpu_seconds(bridge.pid) - cpu_before)
    peak = peak_kib(bridge.pid)
    bridge.terminate()
    bridge.wait()
    log = (folder_bytes(home) - log_before) / runs
    summary("Kestrel     ", mb, seconds, cpus, peak, f"  log {log / mb:7.1f} bytes/MB")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
