#!/usr/bin/env python3
"""A canned S3 endpoint for replies a real server rarely gives.

The first path segment picks the scenario, so a test points its endpoint at
http://127.0.0.1:PORT/<scenario> and every request of that handle lands there.
GET /__log answers the requests seen so far (one "METHOD path" per line).
Usage: s3_stub.py PORT_FILE  -- writes the chosen port, runs until stdin closes.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ERROR = b"<?xml version='1.0'?><Error><Code>{code}</Code><Message>{msg}</Message></Error>"
BUCKETS = (b"<?xml version='1.0'?><ListAllMyBucketsResult><Buckets>"
           b"<Bucket><Name>b1</Name></Bucket></Buckets></ListAllMyBucketsResult>")
LISTING = (b"<?xml version='1.0'?><ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated>"
           b"<Contents><Key>dir/a</Key><Size>1</Size></Contents>"
           b"<Contents><Key>dir/b</Key><Size>1</Size></Contents>"
           b"<Contents><Key>dir/c</Key><Size>1</Size></Contents></ListBucketResult>")

EMPTY_LISTING = (b"<?xml version='1.0'?><ListBucketResult><Name>b</Name>"
                 b"<IsTruncated>false</IsTruncated></ListBucketResult>")

log = []
counters = {}
lock = threading.Lock()


def error_body(code, msg):
    return ERROR.replace(b"{code}", code.encode()).replace(b"{msg}", msg.encode())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=None, length=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        body_len = int(self.headers.get("Content-Length") or 0)
        if body_len:
            self.rfile.read(body_len)
        path = urlsplit(self.path).path
        if path == "/__log":
            with lock:
                text = "".join(line + "\n" for line in log).encode()
            return self.reply(200, text)
        with lock:
            log.append(f"{self.command} {self.path}")
        parts = path.split("/")
        scenario = parts[1] if len(parts) > 1 else ""
        with lock:
            counters[scenario] = counters.get(scenario, 0) + 1
            count = counters[scenario]
        copy = "x-amz-copy-source" in self.headers

        if scenario.startswith("status-"):
            code = int(scenario.split("-")[1])
            if scenario.endswith("-binary"):
                return self.reply(code, b"\xff\xfe<Error>\x80</Error>")
            return self.reply(code, error_body("Stub", f"status {code}"))
        if scenario == "not-s3":
            return self.reply(200, b"<html><body>It works!</body></html>", {"Content-Type": "text/html"})
        if scenario == "buckets-301":
            return self.reply(301, BUCKETS, {"Location": "https://elsewhere/"})
        if scenario == "copy-200-error":
            if copy:
                return self.reply(200, error_body("InternalError", "We encountered an internal error."))
            if self.command == "HEAD":
                return self.reply(404)
            return self.reply(204)
        if scenario == "delete-403":
            if self.command == "GET":
                query = urlsplit(self.path).query
                return self.reply(200, LISTING if "prefix=dir" in query else EMPTY_LISTING)
            if self.command == "HEAD":
                return self.reply(404)
            if copy:
                return self.reply(200, b"<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>")
            return self.reply(403, error_body("AccessDenied", "Access Denied"))
        if scenario in ("multipart-complete-error", "multipart-part-500"):
            query = urlsplit(self.path).query
            if scenario == "multipart-part-500" and "partNumber=2&" in query:
                return self.reply(500, error_body("InternalError", "part refused"))
            if self.command == "POST" and query.startswith("uploads"):
                return self.reply(200, b"<InitiateMultipartUploadResult><UploadId>u-1</UploadId>"
                                       b"</InitiateMultipartUploadResult>")
            if self.command == "PUT" and "partNumber=" in query:
                return self.reply(200, headers={"ETag": f'"etag-{count}"'})
            if self.command == "POST":
                return self.reply(200, error_body("InternalError", "We encountered an internal error."))
            return self.reply(204)
        if scenario == "drop-first":
            if count == 1:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            return self.reply(200, b"hello")
        if scenario == "slow-body":
            # 4 KiB over about 4 s: slow, but never silent for a whole second.
            self.send_response(200)
            self.send_header("Content-Length", "4096")
            self.end_headers()
            for _ in range(16):
                self.wfile.write(b"x" * 256)
                self.wfile.flush()
                time.sleep(0.25)
            return
        if scenario == "trickle":
            # A body that never stops arriving and never ends: 4 bytes a second for 40 s of 1,000,000.
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(40):
                    self.wfile.write(b"abcd")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
            return
        if scenario == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
            return
        if scenario == "drop-mid-body":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"y" * 1000)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if scenario == "endless-listing":
            # Claims a huge body and keeps sending entries; stops by itself after 256 MiB.
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            entry = b"<Contents><Key>dir/k</Key><Size>1</Size></Contents>" * 1000
            try:
                self.wfile.write(b"<?xml version='1.0'?><ListBucketResult><IsTruncated>false</IsTruncated>")
                for _ in range((256 << 20) // len(entry)):
                    self.wfile.write(entry)
            except OSError:
                pass
            self.close_connection = True
            return
        if scenario == "wide-listing":
            # Under the byte cap, over the entry cap, whatever max-keys asked for.
            body = (b"<?xml version='1.0'?><ListBucketResult><IsTruncated>false</IsTruncated>"
                    + b"<CommonPrefixes><Prefix>dir/p/</Prefix></CommonPrefixes>" * 200_001
                    + b"</ListBucketResult>")
            return self.reply(200, body)
        if scenario == "repeat-token":
            return self.reply(200, b"<?xml version='1.0'?><ListBucketResult><IsTruncated>true</IsTruncated>"
                                   b"<NextContinuationToken>again</NextContinuationToken>"
                                   b"<Contents><Key>dir/a</Key><Size>1</Size></Contents></ListBucketResult>")
        return self.reply(404, error_body("NoSuchScenario", scenario))

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
