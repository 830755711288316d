#!/usr/bin/env python3
"""A poor link between two network namespaces, emulated in user space.

This machine's kernel has no netem, so the bench builds the link itself: two TUN devices,
one in the client's namespace and one in the server's, and this program carrying every IP
packet between them the way a satellite hop would:

  - a fixed one-way delay (half the round trip);
  - a bit rate per direction: a packet leaves only when the packets before it have been
    serialised, and waits in a queue of at most `queue_ms` of the link's time (tail drop
    beyond it, like a modem's buffer);
  - random loss, independently per packet and per direction.

    linkemu.py <netns> <client tun> <server tun> <delay ms> <rate bit/s> <loss fraction> [queue ms]

Runs until it is killed. Prints the packets it carried and dropped on SIGTERM. SIGUSR1
takes the link down (every packet that reaches it from then on is lost, as when a dish
loses its satellite), SIGUSR2 brings it back.
"""
import ctypes
import fcntl
import heapq
import os
import random
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000


def open_tun(name: str) -> int:
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def enter_netns(name: str) -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    with open(f"/var/run/netns/{name}") as ns:
        if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")


class Direction:
    def __init__(self, out_fd: int, rate: float, delay: float, loss: float, queue: float):
        self.out_fd, self.rate, self.delay, self.loss, self.queue = out_fd, rate, delay, loss, queue
        self.free_at = 0.0  # when the link has finished serialising what it holds
        self.carried = self.lost = self.overflowed = self.cut = 0
        self.down = False

    def admit(self, now: float, packet: bytes, schedule) -> None:
        if self.down:
            self.cut += 1
            return
        start = max(now, self.free_at)
        if start - now > self.queue:
            self.overflowed += 1
            return
        self.free_at = start + len(packet) * 8 / self.rate
        if random.random() < self.loss:
            self.lost += 1  # the packet used the link's time, then vanished
            return
        self.carried += 1
        schedule(self.free_at + self.delay, self.out_fd, packet)


def main() -> None:
    netns, client_tun, server_tun = sys.argv[1:4]
    delay = float(sys.argv[4]) / 1000
    rate = float(sys.argv[5])
    loss = float(sys.argv[6])
    queue = float(sys.argv[7] if len(sys.argv) > 7 else 500) / 1000

    server_fd = open_tun(server_tun)
    enter_netns(netns)
    client_fd = open_tun(client_tun)

    up = Direction(server_fd, rate, delay, loss, queue)      # client → server
    down = Direction(client_fd, rate, delay, loss, queue)    # server → client
    pending: list = []
    order = 0

    def schedule(at: float, fd: int, packet: bytes) -> None:
        nonlocal order
        order += 1
        heapq.heappush(pending, (at, order, fd, packet))

    def report(*_):
        for name, d in (("up", up), ("down", down)):
            print(f"{name}: carried {d.carried}, lost {d.lost}, queue overflows {d.overflowed}, "
                  f"cut {d.cut}", file=sys.stderr)
        sys.exit(0)

    def outage(down_now: bool):
        def switch(*_):
            up.down = down.down = down_now
        return switch

    signal.signal(signal.SIGTERM, report)
    signal.signal(signal.SIGUSR1, outage(True))
    signal.signal(signal.SIGUSR2, outage(False))
    sources = {client_fd: up, server_fd: down}
    while True:
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, fd, packet = heapq.heappop(pending)
            try:
                os.write(fd, packet)
            except BlockingIOError:
                pass  # the receiving stack is full: a drop, as on a real link
        timeout = max(0.0, pending[0][0] - now) if pending else 1.0
        ready, _, _ = select.select(list(sources), [], [], timeout)
        now = time.monotonic()
        for fd in ready:
            while True:
                try:
                    packet = os.read(fd, 65535)
                except BlockingIOError:
                    break
                sources[fd].admit(now, packet, schedule)


if __name__ == "__main__":
    main()
