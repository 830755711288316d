#!/usr/bin/env python3
"""A poor link between two network namespaces, emulated in user space.

This machine's kernel has no netem, so the bench builds the link itself: two TUN devices,
one in the client's namespace and one in the server's, and this program carrying every IP
packet between them the way a satellite hop would:

  - a fixed one-way delay (half the round trip);
  - a bit rate per direction: a packet leaves only when the packets before it have been
    serialised, and waits in a queue of at most `queue_ms` of the link's time (tail drop
    beyond it, like a modem's buffer);
  - random loss, independently per packet and per direction;
  - optionally bursts of heavier loss at a fixed period, as a low-orbit constellation's
    handovers from one satellite to the next give.

    linkemu.py <netns> <client tun> <server tun> <delay ms> <rate bit/s> <loss fraction> [queue ms]
               [--up-rate <bit/s>] [--burst-every <s> --burst-for <s> --burst-loss <fraction>]

The rate is the server-to-client (down) rate; --up-rate gives the client-to-server rate
when it differs, as on most satellite services. Bursts start --burst-every seconds apart,
the first one period after the start, and last --burst-for seconds, during which both
directions lose --burst-loss of their packets instead of the usual fraction.

Runs until it is killed. Prints the packets it carried and dropped on SIGTERM. SIGUSR1
takes the link down (every packet that reaches it from then on is lost, as when a dish
loses its satellite), SIGUSR2 brings it back.
"""
import argparse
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


class Bursts:
    """When the loss is heavier: `length` seconds out of every `period`, from `start`."""

    def __init__(self, start: float, period: float, length: float, loss: float):
        self.start, self.period, self.length, self.loss = start, period, length, loss

    def loss_at(self, now: float, usual: float) -> float:
        if self.period <= 0 or now < self.start + self.period:
            return usual
        return self.loss if (now - self.start) % self.period < self.length else usual


class Direction:
    def __init__(self, out_fd: int, rate: float, delay: float, loss: float, queue: float,
                 bursts: Bursts):
        self.out_fd, self.rate, self.delay, self.loss, self.queue = out_fd, rate, delay, loss, queue
        self.bursts = bursts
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
        if random.random() < self.bursts.loss_at(now, self.loss):
            self.lost += 1  # the packet used the link's time, then vanished
            return
        self.carried += 1
        schedule(self.free_at + self.delay, self.out_fd, packet)


def main() -> None:
    parser = argparse.ArgumentParser(description="A poor link between two network namespaces.")
    parser.add_argument("netns")
    parser.add_argument("client_tun")
    parser.add_argument("server_tun")
    parser.add_argument("delay_ms", type=float, help="one-way delay")
    parser.add_argument("rate", type=float, help="bit/s, server to client (and back, unless --up-rate)")
    parser.add_argument("loss", type=float, help="fraction of packets lost, each direction")
    parser.add_argument("queue_ms", type=float, nargs="?", default=500)
    parser.add_argument("--up-rate", type=float, default=None, help="bit/s, client to server")
    parser.add_argument("--burst-every", type=float, default=0, help="seconds between loss bursts")
    parser.add_argument("--burst-for", type=float, default=0, help="seconds a burst lasts")
    parser.add_argument("--burst-loss", type=float, default=0, help="fraction lost in a burst")
    parser.add_argument("--start-down", action="store_true", help="start with the link down")
    parser.add_argument("--announce", action="store_true",
                        help='print "ready" once the link carries packets and takes signals')
    args = parser.parse_args()
    delay = args.delay_ms / 1000
    queue = args.queue_ms / 1000
    bursts = Bursts(time.monotonic(), args.burst_every, args.burst_for, args.burst_loss)

    server_fd = open_tun(args.server_tun)
    enter_netns(args.netns)
    client_fd = open_tun(args.client_tun)

    up_rate = args.up_rate if args.up_rate is not None else args.rate
    up = Direction(server_fd, up_rate, delay, args.loss, queue, bursts)      # client → server
    down = Direction(client_fd, args.rate, delay, args.loss, queue, bursts)  # server → client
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
    if args.start_down:
        outage(True)()
    if args.announce:
        print("ready", flush=True)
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
