# The client side of bench/serve_run: times GROUP, OVER and ARTICLE against
# a running quib serve and runs many clients at once. Raw sockets, so that
# the client's own parsing costs as little as possible.
#
#   serve_client.py PORT SERVER-PID CLIENTS GROUP...
#   serve_client.py PORT --group-once GROUP    one GROUP, its time in ms
import socket
import statistics
import sys
import threading
import time


class Client:
    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120,
                                             source_address=(source, 0))
        self.file = self.sock.makefile("rb", buffering=1 << 16)
        self.line()

    def line(self):
        line = self.file.readline()
        if not line:
            raise EOFError("server closed")
        return line[:-2]

    def block(self):
        """The lines of a multi-line answer up to its ".", counted."""
        lines = 0
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("server closed")
            if line == b".\r\n":
                return lines
            lines += 1

    def ask(self, command):
        self.sock.sendall(command.encode() + b"\r\n")
        return self.line()


def timed(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def group_once(port, group):
    c = Client(port)
    start = time.perf_counter()
    answer = c.ask("GROUP " + group).decode()
    took = time.perf_counter() - start
    c.ask("QUIT")
    print(f"{took * 1000:.1f} {answer}")
    return 0 if answer.startswith("211 ") else 1


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--group-once":
        return group_once(int(sys.argv[1]), sys.argv[3])
    port, pid, clients, groups = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    for group in groups:
        c = Client(port)
        start = time.perf_counter()
        answer = c.ask("GROUP " + group).decode()
        cold = time.perf_counter() - start
        count, low, high = (int(x) for x in answer.split()[1:4])
        group_time = timed(lambda: c.ask("GROUP " + group), 20)

        def over():
            c.sock.sendall(f"OVER {low}-{high}\r\n".encode())
            c.line()
            return c.block()

        start = time.perf_counter()
        over()
        over_first = time.perf_counter() - start
        start = time.perf_counter()
        lines = over()
        over_rate = lines / (time.perf_counter() - start)

        numbers = [low + (i * 7919) % (high - low + 1) for i in range(1000)]

        def articles():
            for n in numbers:
                c.sock.sendall(f"ARTICLE {n}\r\n".encode())
                c.line()
                c.block()

        articles()
        start = time.perf_counter()
        articles()
        article_time = (time.perf_counter() - start) / len(numbers)
        c.ask("QUIT")
        print(f"{group}: {count} messages; first GROUP (builds the overview) {cold * 1000:.0f} ms; "
              f"GROUP warm {group_time * 1000:.2f} ms; first OVER of all {over_first * 1000:.0f} ms; "
              f"OVER {lines} lines at {over_rate:,.0f} lines/s; "
              f"ARTICLE by number {article_time * 1000:.3f} ms")

    errors = []

    def reader(i):
        try:
            group = groups[i % len(groups)]
            # Each client from an address of its own, as the clients of a node would be.
            c = Client(port, f"127.0.1.{1 + i % 250}")
            answer = c.ask("GROUP " + group).decode()
            if not answer.startswith("211 "):
                raise RuntimeError(answer)
            low, high = (int(x) for x in answer.split()[2:4])
            c.sock.sendall(f"OVER {low}-{high}\r\n".encode())
            if not c.line().startswith(b"224"):
                raise RuntimeError("OVER")
            c.block()
            for n in range(low, min(high, low + 20) + 1):
                c.sock.sendall(f"ARTICLE {n}\r\n".encode())
                if not c.line().startswith(b"220"):
                    raise RuntimeError("ARTICLE")
                c.block()
            c.ask("QUIT")
        except Exception as error:  # noqa: BLE001 - every failure counts
            errors.append(f"client {i}: {error!r}")

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{clients} concurrent clients, each GROUP, OVER of the whole group and 21 ARTICLEs: "
          f"{len(errors)} errors, {time.perf_counter() - start:.1f} s, "
          f"server peak RSS {peak_rss_mb(pid):.0f} MB")
    for error in errors[:5]:
        print("  " + error)
    return 1 if errors else 0


sys.exit(main())
