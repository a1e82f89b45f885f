#!/usr/bin/env python3
"""Who uses a TCP port on this machine, read from the kernel's tables in /proc.

usage: port_users.py listening <port>
           prints the ids of the processes listening on the port, one a line; exit status 0 when any
           socket listens there (its owner may be another user's process, which is not printed), 1 when
           none does
       port_users.py connected <port> <name-prefix>
           prints the ids of processes whose command name starts with the prefix and that hold a
           connection to 127.0.0.1:<port>; exit status 1 when none

Processes of other users are not seen.
"""
import os
import sys

LISTEN = "0A"
ESTABLISHED = "01"


def sockets(port: int, state: str, side: str) -> set:
    """Inodes of sockets in `state` whose local (or remote) port is `port`."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as file:
                lines = file.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) < 10 or fields[3] != state:
                continue
            address = fields[1] if side == "local" else fields[2]
            if int(address.rsplit(":", 1)[1], 16) == port:
                found.add(fields[9])
    return found


def owners(inodes: set, name_prefix: str = "") -> list:
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if name_prefix:
                with open(f"/proc/{entry}/comm", encoding="utf-8", errors="replace") as file:
                    if not file.read().strip().startswith(name_prefix):
                        continue
            fd_dir = f"/proc/{entry}/fd"
            for fd in os.listdir(fd_dir):
                link = os.readlink(f"{fd_dir}/{fd}")
                if link.startswith("socket:[") and link[8:-1] in inodes:
                    pids.append(int(entry))
                    break
        except OSError:
            continue
    return sorted(pids)


def main() -> int:
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "listening":
        inodes = sockets(int(args[1]), LISTEN, "local")
        for pid in owners(inodes):
            print(pid)
        return 0 if inodes else 1
    elif len(args) == 3 and args[0] == "connected":
        pids = owners(sockets(int(args[1]), ESTABLISHED, "remote"), args[2])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for pid in pids:
        print(pid)
    return 0 if pids else 1


if __name__ == "__main__":
    sys.exit(main())
