#!/usr/bin/env python3
"""Peers of a korvid under test, for port_flood.sh.

  port_flood.py flood PID DIR CONNECTIONS   connections of every kind from 50
                                            addresses, a colleague beside them
  port_flood.py pump PID DIR SECONDS        one peer writing bytes without end,
                                            a colleague beside it
  port_flood.py strangers PID DIR HOSTS     HOSTS IPv4 strangers and HOSTS
                                            addresses of one IPv6 /64 holding the
                                            port, a colleague of the address book
                                            beside them
  port_flood.py stored RECORDS TEXTS        every text of TEXTS in the records
                                            (korvidctl dump-data --json)

A connection's outcome: acknowledged (an ordinary end after ours: stored),
reset (refused, not stored), unanswered (no verdict within 25 s). flood and
pump write DIR/must_store: the texts korvid acknowledged, and every text the
colleague sent. Each check prints one line, "ok: ..." or
"FAILED: ..."; the exit status is 1 when one failed.

Standard library only (Debian 12's python3). The peers are non-blocking
sockets under one selector per process; the flood and the pump run in a
process of their own, so that the colleague's clock never waits for them.
"""

import collections
import errno
import json
import multiprocessing
import os
import random
import resource
import selectors
import socket
import statistics
import sys
import time

PORT = 7789
TARGET = "127.0.0.1"

# The colleague's bound, and the pump's allowance over the quiet latency.
COLLEAGUE_BOUND = 2.0
PUMP_ALLOWANCE = 0.1
# The receiver keeps at most about 512 connections open; the program itself
# holds some 30 to 60 descriptors (event loop, data file and journal, fonts).
FD_BOUND = 600
# Connections cost a receiver a few KB each (a socket, a notifier, at most
# 1 KB read), and it keeps a few hundred at most: that is a few MB over a
# program of tens of MB. Thrice its size before the flood leaves room for
# the notes of the messages it accepts and for the allocator keeping freed
# memory, and still catches a receiver that keeps what it reads or holds
# on to connections.
RSS_FACTOR = 3.0
# Without a verdict after this, a peer gives up on its connection (korvid's
# own deadlines are 10 s for the message and 15 s for storing it).
HOLD_LIMIT = 25.0


def wire_time(t):
    return time.strftime("%Y%m%d%H%M", time.localtime(t)).encode()


def message(sender, text):
    """Six tab-ended fields: sender, destination, text, send time, start, end.
    No start or end is written as the zero time, in local time, as korvid
    writes it."""
    fields = [sender.encode("cp932"), TARGET.encode(), text.encode("cp932"),
              wire_time(time.time()), wire_time(0), wire_time(0)]
    return b"".join(f + b"\t" for f in fields)


def no_tabs(data):
    return data.replace(b"\t", b" ")


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or hard > 65536:
        hard = 65536
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, good, what, figures):
        if good:
            print("ok: %s (%s)" % (what, figures))
        else:
            print("FAILED: %s (%s)" % (what, figures))
            self.failed += 1
        sys.stdout.flush()


# -- the colleague and the sampler ------------------------------------------

class Send:
    """One message from 127.0.0.1: connect, write, end our half, then EOF
    (stored) or a reset (not stored)."""

    def __init__(self, label, text, source=None):
        self.label = label
        self.text = text
        self.start = time.monotonic()
        self.outcome = None  # "acknowledged", "reset", "unanswered"
        self.latency = None
        self.data = message("colleague", text)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source:
            self.sock.bind((source, 0))
        self.sock.setblocking(False)
        self.writing = True
        err = self.sock.connect_ex((TARGET, PORT))
        if err not in (0, errno.EINPROGRESS):
            self.finish("reset")

    def on_event(self):
        try:
            if self.writing:
                err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    raise ConnectionResetError(err, os.strerror(err))
                sent = self.sock.send(self.data)
                self.data = self.data[sent:]
                if not self.data:
                    self.sock.shutdown(socket.SHUT_WR)
                    self.writing = False
                return
            if self.sock.recv(4096) == b"":
                self.finish("acknowledged")
        except BlockingIOError:
            pass
        except OSError:
            self.finish("reset")

    def finish(self, outcome):
        if self.outcome is None:
            self.outcome = outcome
            self.latency = time.monotonic() - self.start
        self.sock.close()


class Colleague:
    """Sends on a schedule, several at once when answers are late, and samples
    korvid's descriptors and resident memory meanwhile."""

    def __init__(self, pid, source=None):
        self.pid = pid
        self.source = source
        self.sel = selectors.DefaultSelector()
        self.sends = []
        self.samples = []  # (descriptors, RSS in kB)

    def sample(self):
        try:
            fds = len(os.listdir("/proc/%d/fd" % self.pid))
            with open("/proc/%d/status" % self.pid) as status:
                rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            return
        self.samples.append((fds, rss))

    def send(self, label):
        s = Send(label, "colleague-%s-%03d" % (label, len(self.sends) + 1), self.source)
        self.sends.append(s)
        if s.outcome is None:
            self.sel.register(s.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, s)
        return s

    def pending(self):
        return [s for s in self.sends if s.outcome is None]

    def run(self, label, interval, until, stop_after=None):
        """Sends every interval seconds from now while until() holds (and at
        most stop_after sends), then waits for the outstanding answers."""
        sent = 0
        next_send = time.monotonic()
        next_sample = next_send
        while True:
            now = time.monotonic()
            if now >= next_sample:
                self.sample()
                next_sample = now + 0.1
            sending = until() and (stop_after is None or sent < stop_after)
            if sending and now >= next_send:
                self.send(label)
                sent += 1
                next_send += interval
            if not sending and not self.pending():
                return
            for s in self.pending():
                if now - s.start > HOLD_LIMIT:
                    self.sel.unregister(s.sock)
                    s.finish("unanswered")
            timeout = max(0.0, min(next_sample, next_send if sending else next_sample) - now)
            for key, _ in self.sel.select(timeout):
                s = key.data
                s.on_event()
                if s.outcome is not None:
                    self.sel.unregister(key.fileobj)
                elif not s.writing:
                    self.sel.modify(s.sock, selectors.EVENT_READ, s)

    def of(self, label):
        return [s for s in self.sends if s.label == label]


def latency_figures(sends):
    times = [s.latency for s in sends if s.latency is not None]
    if not times:
        return "no sends"
    return "%d sends, max %.3f s, median %.3f s, p90 %.3f s" % (
        len(times), max(times), statistics.median(times), percentile(times, 0.9))


def all_acknowledged(checks, sends, what):
    late = [s for s in sends if s.outcome != "acknowledged" or s.latency > COLLEAGUE_BOUND]
    checks.check(sends and not late, what,
                 "%s; %d late or not acknowledged%s" % (
                     latency_figures(sends), len(late),
                     "".join(" [%s %s %.2f s]" % (s.text, s.outcome, s.latency) for s in late[:5])))


# -- the flood ---------------------------------------------------------------

KINDS = ("idle", "slow", "garbage", "overlong", "valid")
WEIGHTS = (15, 15, 25, 20, 25)


class Peer:
    def __init__(self, number, kind, source, rng):
        self.kind = kind
        self.text = None
        self.start = time.monotonic()
        self.next_byte = None
        if kind in ("valid", "slow"):
            self.text = "flood-%s-%05d" % (kind, number)
            self.data = message("flood", self.text)
        elif kind == "garbage":
            self.data = no_tabs(rng.randbytes(rng.randint(1, 900)))
        elif kind == "overlong":
            self.data = no_tabs(rng.randbytes(rng.randint(1100, 6000)))
        else:
            self.data = b""
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.connected = False
        try:
            self.sock.bind((source, 0))
            self.err = self.sock.connect_ex((TARGET, PORT))
        except OSError as e:
            self.err = e.errno


def flood_worker(connections, concurrency, sources, seed, result_path):
    raise_fd_limit()
    rng = random.Random(seed)
    sel = selectors.DefaultSelector()
    counts = collections.defaultdict(collections.Counter)
    acked = []
    open_peers = set()
    started = 0
    begin = time.monotonic()

    def finish(peer, outcome):
        counts[peer.kind][outcome] += 1
        if outcome == "acknowledged" and peer.text:
            acked.append(peer.text)
        try:
            sel.unregister(peer.sock)
        except (KeyError, ValueError):
            pass
        peer.sock.close()
        open_peers.discard(peer)

    def write(peer):
        """Writes what the kind writes now; ends our half once all is out."""
        if peer.kind == "idle":
            sel.modify(peer.sock, selectors.EVENT_READ, peer)
            return
        if peer.kind == "slow":
            if time.monotonic() < peer.next_byte:
                return
            chunk = peer.data[:1]
            peer.next_byte += 1.0
        else:
            chunk = peer.data
        sent = peer.sock.send(chunk)
        peer.data = peer.data[sent:]
        if not peer.data:
            peer.sock.shutdown(socket.SHUT_WR)
            sel.modify(peer.sock, selectors.EVENT_READ, peer)
        elif peer.kind == "slow":
            sel.modify(peer.sock, selectors.EVENT_READ, peer)

    def event(peer, mask):
        try:
            if not peer.connected:
                err = peer.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    finish(peer, "connect failed")
                    return
                peer.connected = True
                peer.next_byte = time.monotonic()
            if mask & selectors.EVENT_READ:
                while True:
                    if peer.sock.recv(65536) == b"":
                        finish(peer, "acknowledged")
                        return
            if mask & selectors.EVENT_WRITE:
                write(peer)
        except BlockingIOError:
            pass
        except (ConnectionResetError, BrokenPipeError):
            finish(peer, "reset")
        except OSError:
            finish(peer, "error")

    last_sweep = 0.0
    while started < connections or open_peers:
        while started < connections and len(open_peers) < concurrency:
            started += 1
            kind = rng.choices(KINDS, WEIGHTS)[0]
            peer = Peer(started, kind, sources[started % len(sources)], rng)
            open_peers.add(peer)
            if peer.err not in (0, errno.EINPROGRESS):
                finish(peer, "connect failed")
                continue
            sel.register(peer.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, peer)
        for key, mask in sel.select(0.05):
            event(key.data, mask)
        now = time.monotonic()
        if now - last_sweep >= 0.05:
            last_sweep = now
            for peer in list(open_peers):
                if now - peer.start > HOLD_LIMIT:
                    finish(peer, "unanswered")
                elif (peer.kind == "slow" and peer.connected and peer.data
                      and now >= peer.next_byte):
                    try:
                        sel.modify(peer.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, peer)
                    except (KeyError, ValueError):
                        pass
    with open(result_path, "w") as out:
        json.dump({"counts": {k: dict(v) for k, v in counts.items()}, "acked": acked,
                   "seconds": time.monotonic() - begin}, out)


def run_flood(pid, work, connections):
    checks = Checks()
    # More at once than the receiver may hold in all (about 512), so that
    # one without its bounds shows it in the descriptors.
    concurrency = int(os.environ.get("FLOOD_CONCURRENCY", "700"))
    seed = int(os.environ.get("FLOOD_SEED", str(random.randrange(1 << 30))))
    sources = ["127.0.0.%d" % n for n in range(2, 52)]
    print("flood: %d connections, %d open at once, from %s to %s, seed %d"
          % (connections, concurrency, sources[0], sources[-1], seed))
    sys.stdout.flush()
    colleague = Colleague(pid)
    # Two messages first: the first note loads what every later one shares.
    colleague.run("before", 2.0, lambda: True, stop_after=2)
    before = colleague.samples[-1]
    result_path = os.path.join(work, "flood.json")
    worker = multiprocessing.Process(
        target=flood_worker, args=(connections, concurrency, sources, seed, result_path))
    worker.start()
    colleague.run("flood", 2.0, worker.is_alive)
    worker.join()
    # A few seconds more: the receiver must have recovered, too.
    end = time.monotonic() + 4.5
    colleague.run("after", 2.0, lambda: time.monotonic() < end)

    with open(result_path) as f:
        result = json.load(f)
    for kind in KINDS:
        c = result["counts"].get(kind, {})
        print("flood %-9s %s" % (kind + ":", ", ".join(
            "%s %d" % (o, c.get(o, 0)) for o in
            ("acknowledged", "reset", "unanswered", "connect failed", "error"))))
    print("flood took %.1f s" % result["seconds"])
    peak_fds = max(fds for fds, _ in colleague.samples)
    peak_rss = max(rss for _, rss in colleague.samples)
    print("korvid before the flood: %d descriptors, RSS %d kB; peak: %d descriptors, RSS %d kB"
          % (before[0], before[1], peak_fds, peak_rss))
    print("colleague latency: %s" % latency_figures(colleague.sends))
    all_acknowledged(checks, colleague.sends, "every colleague message acknowledged within 2 s")
    checks.check(peak_fds <= FD_BOUND, "korvid's descriptors stay within %d" % FD_BOUND,
                 "peak %d" % peak_fds)
    checks.check(peak_rss <= RSS_FACTOR * before[1],
                 "korvid's RSS stays within %g times its size before the flood" % RSS_FACTOR,
                 "%d kB -> peak %d kB, %.2fx" % (before[1], peak_rss, peak_rss / before[1]))
    not_messages = sum(result["counts"].get(k, {}).get("acknowledged", 0)
                       for k in ("idle", "garbage", "overlong"))
    checks.check(not_messages == 0, "no connection without a message is acknowledged",
                 "%d acknowledged" % not_messages)
    write_texts(work, [s.text for s in colleague.sends] + result["acked"])
    return checks.failed


# -- strangers filling the port -------------------------------------------------

V6_NETWORK = "fd00:77:0:1::"
V6_TARGET = "fd00:77::1"
COLLEAGUE_SOURCE = "127.0.0.200"  # in korvid's address book
IP_FREEBIND = 15


def hold(sockets, sel, family, source, target):
    """One idle connection from source, held open (never written to)."""
    s = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.SOL_IP, IP_FREEBIND, 1)  # any address of the /64
    s.bind((source, 0))
    s.setblocking(False)
    s.connect_ex((target, PORT))
    sockets.append(s)
    sel.register(s, selectors.EVENT_READ)


def run_strangers(pid, work, hosts):
    checks = Checks()
    raise_fd_limit()
    sel = selectors.DefaultSelector()
    groups = {"ipv6 /64": [], "ipv4": []}
    for n in range(hosts):
        for _ in range(4):
            hold(groups["ipv6 /64"], sel, socket.AF_INET6, "%s%x" % (V6_NETWORK, n + 1), V6_TARGET)
            hold(groups["ipv4"], sel, socket.AF_INET, "127.0.%d.%d" % (3 + n // 250, 1 + n % 250), TARGET)
    # The receiver takes what it takes, and resets the rest.
    reset = set()
    end = time.monotonic() + 3.0
    while time.monotonic() < end:
        for key, _ in sel.select(0.1):
            try:
                if key.fileobj.recv(1) == b"":
                    raise ConnectionResetError()
            except BlockingIOError:
                continue
            except OSError:
                pass
            reset.add(key.fileobj)
            sel.unregister(key.fileobj)
    held = {name: sum(1 for s in socks if s not in reset) for name, socks in groups.items()}
    print("strangers: %d IPv4 hosts and %d addresses of %s/64, 4 connections each: %s held open"
          % (hosts, hosts, V6_NETWORK, ", ".join("%s %d" % kv for kv in held.items())))
    checks.check(held["ipv6 /64"] <= 4, "one /64 holds no more than one host's share", "%d held" % held["ipv6 /64"])
    colleague = Colleague(pid, COLLEAGUE_SOURCE)
    # Within its burst of 30: the rate per host is not what is tested here.
    colleague.run("strangers", 0.1, lambda: True, stop_after=25)
    print("colleague beside the strangers: %s" % latency_figures(colleague.sends))
    all_acknowledged(checks, colleague.sends, "every send of a known colleague acknowledged with the port full")
    for socks in groups.values():
        for s in socks:
            s.close()
    write_texts(work, [s.text for s in colleague.sends])
    return checks.failed


# -- the pump ----------------------------------------------------------------

def pump_worker(connections, total):
    """Writes to korvid as fast as it goes and never reads; a connection that
    korvid ends is made again at once."""
    raise_fd_limit()
    sel = selectors.DefaultSelector()
    chunk = b"x" * 65536
    made = 0

    def connect():
        nonlocal made
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind(("127.0.0.2", 0))
        s.connect_ex((TARGET, PORT))
        made += 1
        sel.register(s, selectors.EVENT_WRITE)

    for _ in range(connections):
        connect()
    pushed = 0
    while True:
        for key, _ in sel.select(0.2):
            try:
                pushed += key.fileobj.send(chunk)
            except BlockingIOError:
                pass
            except OSError:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                connect()
        with total.get_lock():
            total[0] = pushed
            total[1] = made


def run_pump(pid, work, seconds):
    checks = Checks()
    colleague = Colleague(pid)
    colleague.run("warm-up", 0.5, lambda: True, stop_after=2)
    colleague.run("quiet", 0.5, lambda: True, stop_after=10)
    quiet = colleague.of("quiet")
    print("quiet: %s" % latency_figures(quiet))

    connections = int(os.environ.get("PUMP_CONNECTIONS", "2"))
    total = multiprocessing.Array("q", 2)
    worker = multiprocessing.Process(target=pump_worker, args=(connections, total), daemon=True)
    worker.start()
    time.sleep(0.5)  # the pump has its connections going
    end = time.monotonic() + seconds
    colleague.run("pump", 1.0, lambda: time.monotonic() < end)
    worker.terminate()
    worker.join()
    pumped = colleague.of("pump")
    print("pump: %d connections from 127.0.0.2, %d made in all, %d bytes taken by its sends in %d s"
          % (connections, total[1], total[0], seconds))
    print("with the pump: %s" % latency_figures(pumped))
    all_acknowledged(checks, quiet + pumped, "every colleague message acknowledged within 2 s")
    worst_quiet = max(s.latency for s in quiet)
    worst_pumped = max(s.latency for s in pumped)
    checks.check(worst_pumped <= worst_quiet + PUMP_ALLOWANCE,
                 "the pump delays the colleague by at most %.1f s" % PUMP_ALLOWANCE,
                 "worst %.3f s with the pump, %.3f s without" % (worst_pumped, worst_quiet))
    write_texts(work, [s.text for s in colleague.sends])
    return checks.failed


# -- what was stored ---------------------------------------------------------

def write_texts(work, texts):
    with open(os.path.join(work, "must_store"), "w") as out:
        for text in texts:
            out.write(text + "\n")


def run_stored(records_path, texts_path):
    checks = Checks()
    stored = set()
    with open(records_path, encoding="utf-8") as records:
        for line in records:
            if line.strip():
                stored.add(json.loads(line)["text"])
    with open(texts_path) as f:
        wanted = [line.rstrip("\n") for line in f if line.strip()]
    missing = [t for t in wanted if t not in stored]
    checks.check(not missing, "every acknowledged message and every colleague message stored",
                 "%d texts stored, %d expected, %d missing%s" % (
                     len(stored), len(wanted), len(missing),
                     "".join(" " + t for t in missing[:5])))
    return checks.failed


def main(argv):
    if len(argv) == 4 and argv[0] == "flood":
        failed = run_flood(int(argv[1]), argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[0] == "pump":
        failed = run_pump(int(argv[1]), argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[0] == "strangers":
        failed = run_strangers(int(argv[1]), argv[2], int(argv[3]))
    elif len(argv) == 3 and argv[0] == "stored":
        failed = run_stored(argv[1], argv[2])
    else:
        sys.exit(__doc__)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
