#!/usr/bin/env python3
"""What one oversized upload costs tarvo-devservice: starts the given binary on loopback, sends
POST /api/login declaring and then streaming a 100 MB body, and reports when the answer came,
its status line and the service's peak memory (VmHWM). Bounded; touches only 127.0.0.1.

    benchmarks/devservice_big_body.py [SERVICE_BINARY]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/devservice/tarvo-devservice"
port = 18898
size = 100 * 1024 * 1024
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
with tempfile.TemporaryDirectory() as data:
    service = subprocess.Popen([binary, "--port", str(port), "--data-dir", data],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    for line in service.stdout:
        if "已启动".encode() in line:
            break
    peak = [0]

    def sample():
        while service.poll() is None:
            try:
                with open(f"/proc/{service.pid}/status") as f:
                    for l in f:
                        if l.startswith("VmHWM"):
                            peak[0] = int(l.split()[1])
            except OSError:
                return
            time.sleep(0.05)

    threading.Thread(target=sample, daemon=True).start()
    time.sleep(0.3)
    base = peak[0]
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(60)
    start = time.monotonic()
    s.sendall(b"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\n\r\n" % size)
    answer = [b"", None]

    def receive():
        try:
            data = s.recv(4096)
            answer[0], answer[1] = data, time.monotonic() - start
        except OSError as e:
            answer[0] = repr(e).encode()

    reader = threading.Thread(target=receive)
    reader.start()
    chunk = b"x" * 65536
    sent = 0
    try:
        while sent < size:
            s.sendall(chunk)
            sent += len(chunk)
    except OSError as e:
        print(f"upload stopped by the service after {sent / 1048576:.1f} MB ({e.__class__.__name__})")
    reader.join(60)
    total = time.monotonic() - start
    time.sleep(0.5)
    status = answer[0].split(b"\r\n")[0].decode(errors="replace")
    when = f"{answer[1]:.3f} s" if answer[1] is not None else "never"
    print(f"answer: {status!r} after {when}; upload loop ended after {total:.2f} s")
    print(f"service peak memory: {base} kB before, {peak[0]} kB after (+{(peak[0] - base) / 1024:.0f} MB)")
    s.close()
    service.terminate()
    service.wait(10)
