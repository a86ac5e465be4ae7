#!/usr/bin/env python3
"""A raw TCP transfer through a lab link: `serve HOST PORT BYTES` sends that
many bytes to the one client that connects; `fetch HOST PORT` reads to the
end and prints the bytes and the seconds from connect to end; `rtt HOST PORT
N` prints the median of N connects (SYN to SYN-ACK) in milliseconds."""
import socket
import sys
import time

CHUNK = 1 << 20


def serve(host, port, total):
    with socket.create_server((host, port)) as srv:
        srv.settimeout(30)
        conn, _ = srv.accept()
        conn.settimeout(30)
        with conn:
            block = b"\0" * CHUNK
            left = total
            while left > 0:
                n = conn.send(block[: min(left, CHUNK)])
                left -= n


def fetch(host, port):
    deadline = time.monotonic() + 10
    while True:
        try:
            conn = socket.create_connection((host, port), timeout=30)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    start = time.monotonic()
    got = 0
    with conn:
        while True:
            data = conn.recv(CHUNK)
            if not data:
                break
            got += len(data)
    print(got, time.monotonic() - start)


def rtt(host, port, count):
    times = []
    for _ in range(count):
        start = time.monotonic()
        socket.create_connection((host, port), timeout=10).close()
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.05)
    times.sort()
    print(f"{times[len(times) // 2]:.2f}")


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "rtt":
        rtt(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        fetch(sys.argv[2], int(sys.argv[3]))
