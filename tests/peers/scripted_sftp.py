#!/usr/bin/env python3
"""A small SFTP (version 3) server on standard input and output, run by a test's sshd as its
"sftp" subsystem, serving what a stock server never does:

  /zorvyn-chain/...    an endless folder chain: every folder holds a folder "d" and a file "f.txt"
  /zorvyn-endless      a folder whose listing never ends (1,000 names per answer)
  /zorvyn-longnames    a folder whose listing never ends, in names of 60,000 bytes
  anything else        the real file system, read only, except that names starting with "noperm"
                       are listed without permissions (their stat and lstat are the real ones)

With a file name as its argument, it appends one line per STAT or LSTAT request there.
"""
import os
import stat
import struct
import sys

FX_OK, FX_EOF, FX_NO_SUCH_FILE, FX_PERMISSION_DENIED, FX_FAILURE, FX_OP_UNSUPPORTED = 0, 1, 2, 3, 4, 8
ATTR_SIZE, ATTR_UIDGID, ATTR_PERMISSIONS, ATTR_ACMODTIME = 0x1, 0x2, 0x4, 0x8

CHAIN, ENDLESS, LONGNAMES = "/zorvyn-chain", "/zorvyn-endless", "/zorvyn-longnames"
CHAIN_FILE = b"chain file body\n"

inp = sys.stdin.buffer
out = sys.stdout.buffer
request_log = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def u64(self):
        (v,) = struct.unpack_from(">Q", self.data, self.pos)
        self.pos += 8
        return v

    def string(self):
        n = self.u32()
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v


def s(b):
    return struct.pack(">I", len(b)) + b


def send(kind, payload):
    out.write(struct.pack(">IB", len(payload) + 1, kind) + payload)
    out.flush()


def status(rid, code, msg=b""):
    send(101, struct.pack(">II", rid, code) + s(msg) + s(b""))


def attrs(mode=None, size=None, mtime=None):
    flags, body = 0, b""
    if size is not None:
        flags |= ATTR_SIZE
        body += struct.pack(">Q", size)
    if mode is not None:
        flags |= ATTR_PERMISSIONS
        body += struct.pack(">I", mode)
    if mtime is not None:
        flags |= ATTR_ACMODTIME
        body += struct.pack(">II", mtime, mtime)
    return struct.pack(">I", flags) + body


def real_attrs(st, with_mode=True):
    return attrs(st.st_mode if with_mode else None, st.st_size, int(st.st_mtime))


def names(rid, entries, longnames=True):
    body = struct.pack(">II", rid, len(entries))
    for name, a in entries:
        body += s(name) + s(name if longnames else b"") + a
    send(104, body)


def virtual(path):
    for root in (CHAIN, ENDLESS, LONGNAMES):
        if path == root or path.startswith(root + "/"):
            return root
    return None


def chain_stat(path):
    if path.endswith("/f.txt"):
        return attrs(0o100644, len(CHAIN_FILE), 0)
    return attrs(0o040755, 4096, 0)


handles = {}
next_handle = [0]


def new_handle(h):
    next_handle[0] += 1
    key = b"h%d" % next_handle[0]
    handles[key] = h
    return key


def handle_request(kind, r):
    rid = r.u32()
    if kind in (17, 7):  # STAT, LSTAT
        path = r.string().decode("utf-8", "surrogateescape")
        if request_log:
            request_log.write(("STAT " if kind == 17 else "LSTAT ") + path + "\n")
        root = virtual(path)
        if root == CHAIN:
            return send(105, struct.pack(">I", rid) + chain_stat(path))
        if root:
            return send(105, struct.pack(">I", rid) + attrs(0o040755, 4096, 0))
        try:
            st = os.stat(path) if kind == 17 else os.lstat(path)
        except OSError:
            return status(rid, FX_NO_SUCH_FILE, b"No such file")
        return send(105, struct.pack(">I", rid) + real_attrs(st))
    if kind == 11:  # OPENDIR
        path = r.string().decode("utf-8", "surrogateescape")
        root = virtual(path)
        if root:
            if root == CHAIN and path.endswith("/f.txt"):
                return status(rid, FX_FAILURE, b"Not a directory")
            return send(102, struct.pack(">I", rid) + s(new_handle({"dir": root, "path": path, "n": 0})))
        try:
            entries = [".", ".."] + os.listdir(path)
        except OSError:
            return status(rid, FX_NO_SUCH_FILE, b"No such file")
        return send(102, struct.pack(">I", rid) + s(new_handle({"dir": None, "path": path, "left": entries})))
    if kind == 12:  # READDIR
        h = handles.get(r.string())
        if h is None:
            return status(rid, FX_FAILURE, b"bad handle")
        if h["dir"] == CHAIN:
            if h["n"]:
                return status(rid, FX_EOF, b"End of file")
            h["n"] = 1
            return names(rid, [(b".", attrs(0o040755)), (b"..", attrs(0o040755)), (b"d", attrs(0o040755, 4096, 0)),
                               (b"f.txt", attrs(0o100644, len(CHAIN_FILE), 0))])
        if h["dir"] == ENDLESS:
            start, h["n"] = h["n"], h["n"] + 1000
            return names(rid, [(b"n%07d" % i, attrs(0o100644, 1, 0)) for i in range(start, start + 1000)])
        if h["dir"] == LONGNAMES:
            start, h["n"] = h["n"], h["n"] + 4
            return names(rid, [((b"%08d" % i) * 7500, attrs(0o100644, 1, 0)) for i in range(start, start + 4)],
                         longnames=False)
        if not h["left"]:
            return status(rid, FX_EOF, b"End of file")
        batch, h["left"] = h["left"][:50], h["left"][50:]
        listed = []
        for name in batch:
            try:
                st = os.lstat(os.path.join(h["path"], name))
            except OSError:
                continue
            listed.append((os.fsencode(name), real_attrs(st, not name.startswith("noperm"))))
        return names(rid, listed)
    if kind == 3:  # OPEN
        path = r.string().decode("utf-8", "surrogateescape")
        pflags = r.u32()
        if pflags & ~0x1:
            return status(rid, FX_PERMISSION_DENIED, b"read only")
        if virtual(path) == CHAIN and path.endswith("/f.txt"):
            return send(102, struct.pack(">I", rid) + s(new_handle({"file": CHAIN_FILE})))
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return status(rid, FX_NO_SUCH_FILE, b"No such file")
        return send(102, struct.pack(">I", rid) + s(new_handle({"file": body})))
    if kind == 5:  # READ
        h = handles.get(r.string())
        offset, length = r.u64(), r.u32()
        if h is None or "file" not in h:
            return status(rid, FX_FAILURE, b"bad handle")
        if offset >= len(h["file"]):
            return status(rid, FX_EOF, b"End of file")
        return send(103, struct.pack(">I", rid) + s(h["file"][offset:offset + length]))
    if kind == 4:  # CLOSE
        handles.pop(r.string(), None)
        return status(rid, FX_OK, b"")
    if kind in (13, 15):  # REMOVE, RMDIR: the chain gives in to everything
        path = r.string().decode("utf-8", "surrogateescape")
        return status(rid, FX_OK if virtual(path) == CHAIN else FX_PERMISSION_DENIED, b"")
    return status(rid, FX_OP_UNSUPPORTED, b"unsupported")


def main():
    while True:
        (length,) = struct.unpack(">I", read_exact(4))
        packet = read_exact(length)
        kind, body = packet[0], packet[1:]
        if kind == 1:  # INIT
            send(2, struct.pack(">I", 3))
            continue
        handle_request(kind, Reader(body))


if __name__ == "__main__":
    main()
