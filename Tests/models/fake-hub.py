#!/usr/bin/python3
"""A model hub on 127.0.0.1 for nubra-models' tests, with the hub's answers:

    fake-hub.py ROOT

ROOT/OWNER/NAME/... are the repositories' files. Files ending in ".onnx" are
listed as LFS objects (with their sha256), the others as git blobs (with
their blob id). A file ROOT/OWNER/NAME.listing.json, when present, is served
in place of every tree listing of that repository; ROOT/OWNER/NAME.body.PATH
(with '/' as '_') in place of the file PATH, and the file
ROOT/OWNER/NAME.stall.PATH makes PATH's transfers stop halfway. LFS files are
redirected to http://localhost:PORT/lfs/..., another host name, as the hub
redirects them to its content network. Listings come two entries a
page, joined by Link headers, as long listings do on the hub. Every request
is logged to ROOT/requests.log as "PATH<TAB>RANGE<TAB>AUTHORIZATION".

Prints its port on standard output, then serves until it is ended."""
import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

ROOT = os.path.realpath(sys.argv[1])
PAGE = 2
LOCK = threading.Lock()


def entry(repo_dir, path):
    full = os.path.join(repo_dir, path)
    if os.path.isdir(full):
        return {"type": "directory", "oid": "0" * 40, "size": 0, "path": path}
    data = open(full, "rb").read()
    blob = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
    item = {"type": "file", "oid": blob, "size": len(data), "path": path}
    if path.endswith(".onnx"):
        item["lfs"] = {"oid": hashlib.sha256(data).hexdigest(), "size": len(data), "pointerSize": 133}
    return item


def listing(repo_dir, folder, recursive):
    base = os.path.join(repo_dir, folder)
    if not os.path.isdir(base):
        return None
    items = []
    if recursive:
        for top, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                items.append(os.path.relpath(os.path.join(top, name), repo_dir))
    else:
        items = [os.path.relpath(os.path.join(base, n), repo_dir) for n in sorted(os.listdir(base))]
    return [entry(repo_dir, p) for p in sorted(items)]


class Hub(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stall(self, data):
        """Half of what is asked for, then nothing until the client gives up."""
        first = int(self.headers.get("Range", "bytes=0-")[6:-1] or 0)
        self.send_response(206 if first else 200)
        self.send_header("Content-Length", str(len(data) - first))
        if first:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
        self.end_headers()
        self.wfile.write(data[first:first + (len(data) - first) // 2])
        self.wfile.flush()
        time.sleep(60)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (url.path, self.headers.get("Range", ""),
                                        self.headers.get("Authorization", "")))
        parts = url.path.strip("/").split("/")
        if parts[:2] == ["api", "models"] and len(parts) >= 4:
            repo = parts[2] + "/" + parts[3]
            repo_dir = os.path.join(ROOT, repo)
            if not os.path.isdir(repo_dir):
                return self.send(404, b'{"error":"Repository not found"}')
            if len(parts) == 4:
                return self.send(200, json.dumps({"id": repo, "cardData": {"license": "mit"}}).encode())
            if parts[4:6] != ["tree", "main"]:
                return self.send(404)
            override = repo_dir + ".listing.json"
            if os.path.exists(override):
                text = open(override, "rb").read()
                try:
                    items = json.loads(text)
                except ValueError:  # served as it stands
                    return self.send(200, text, [("Content-Type", "application/json")])
            else:
                items = listing(repo_dir, "/".join(parts[6:]), query.get("recursive") == ["true"])
                if items is None:
                    return self.send(404, b'{"error":"Entry not found"}')
            cursor = int(query.get("cursor", ["0"])[0])
            headers = [("Content-Type", "application/json")]
            if cursor + PAGE < len(items):
                following = dict(query, cursor=[str(cursor + PAGE)])
                address = "http://%s%s?%s" % (self.headers["Host"], url.path,
                                              urllib.parse.urlencode(following, doseq=True))
                headers.append(("Link", '<%s>; rel="next"' % address))
            return self.send(200, json.dumps(items[cursor:cursor + PAGE]).encode(), headers)
        if len(parts) >= 5 and parts[2:4] == ["resolve", "main"] and parts[-1].endswith(".onnx"):
            # LFS files are served from elsewhere, as the hub's are from its CDN.
            address = "http://localhost:%d/lfs/%s" % (self.server.server_address[1], "/".join(parts))
            return self.send(302, headers=[("Location", address)])
        if parts[:1] == ["lfs"]:
            parts = parts[1:]
        if len(parts) >= 5 and parts[2:4] == ["resolve", "main"]:
            repo_dir = os.path.join(ROOT, parts[0], parts[1])
            path = "/".join(parts[4:])
            full = os.path.realpath(os.path.join(repo_dir, path))
            override = repo_dir + ".body." + path.replace("/", "_")
            if os.path.exists(override):
                full = override
            elif not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
                return self.send(404)
            data = open(full, "rb").read()
            if os.path.exists(repo_dir + ".stall." + path.replace("/", "_")):
                return self.stall(data)
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-"):
                first = int(wanted[6:-1])
                if first >= len(data):
                    return self.send(416, headers=[("Content-Range", "bytes */%d" % len(data))])
                return self.send(206, data[first:], [("Content-Range", "bytes %d-%d/%d" % (
                    first, len(data) - 1, len(data))), ("Accept-Ranges", "bytes")])
            return self.send(200, data, [("Accept-Ranges", "bytes")])
        return self.send(404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
print(server.server_address[1], flush=True)
server.serve_forever()
