"""Start localcloud as a child process on port 0 and talk to it."""

import hashlib
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from urllib.parse import urlencode, urlsplit

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server.py")
START_TIMEOUT = 30


class LocalCloud:
    def __init__(self, data_dir, *args):
        self.data_dir = data_dir
        self.args = list(args)
        self.proc = None
        self.lines = []

    def start(self, expect_lines=1):
        out_path = os.path.join(self.data_dir + ".out")
        self._out = open(out_path, "w+")
        self._err = open(self.data_dir + ".err", "w+")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--data", self.data_dir, "--port", "0"] + self.args,
                                     stdout=self._out, stderr=self._err, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            with open(out_path) as f:
                lines = f.read().split("\n")
            if len(lines) > expect_lines:
                self.lines = lines[:expect_lines]
                break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("localcloud did not start: %s" % self.stderr())
            time.sleep(0.02)
        first = self.lines[0]
        assert first.startswith("listening on "), first
        self.base = first[len("listening on "):]
        parts = urlsplit(self.base)
        self.host, self.port = parts.hostname, parts.port
        return self

    def console(self):
        with open(self.data_dir + ".out") as f:
            return f.read()

    def stderr(self):
        self._err.flush()
        with open(self.data_dir + ".err") as f:
            return f.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()
        self._err.close()
        return self.proc.returncode

    # -- HTTP -----------------------------------------------------------------

    def raw(self, method, target, body=None, headers=None):
        """One request on a fresh connection -> (status, headers, bytes)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp, resp.read()
        finally:
            conn.close()

    def call(self, action=None, body=None, token=None, method=None, query=None, headers=None, path=None,
             content_type="application/json; charset=utf-8"):
        """A request to the main API; a dict body is sent as JSON.  -> (status, answer)."""
        params = {}
        if action:
            params["action"] = action
        params.update(query or {})
        target = (path or "/cloud_drive_api.php") + ("?" + urlencode(params) if params else "")
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        data = None
        if body is not None:
            data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
            if content_type:
                h.setdefault("Content-Type", content_type)
        status, _, raw = self.raw(method or ("POST" if body is not None else "GET"), target, data, h)
        return status, json.loads(raw)

    def test_api(self, path, body=None):
        status, _, raw = self.raw("POST" if body is not None else "GET", "/_test/" + path,
                                  json.dumps(body).encode() if body is not None else None,
                                  {"Content-Type": "application/json"})
        answer = json.loads(raw)
        assert status == 200 and answer["ok"], (path, status, answer)
        return answer

    def new_account(self, **fields):
        fields.setdefault("email", "user-%s@example.com" % uuid.uuid4().hex[:10])
        fields.setdefault("name", "Test User")
        answer = self.test_api("accounts", fields)
        return answer["token"], answer["account"]

    def put_file(self, token, rel_path, data):
        import base64
        return self.test_api("files", {"token": token, "rel_path": rel_path,
                                       "content_b64": base64.b64encode(data).decode()})["file"]

    def manifest(self, token, **query):
        status, answer = self.call("manifest", token=token, query=query)
        assert status == 200 and answer["ok"], answer
        return answer

    def download(self, token, file_uid):
        return self.raw("GET", "/cloud_drive_api.php?" + urlencode({"action": "download", "file_uid": file_uid}),
                        headers={"Authorization": "Bearer " + token})

    def multipart_upload(self, token, data, fields, filename="file.bin"):
        boundary = "----TovixCloudWinBoundary%s" % uuid.uuid4().hex[:16]
        head = b""
        for k, v in fields.items():
            head += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                     % (boundary, k, v)).encode()
        head += ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % (boundary, filename)).encode()
        body = head + data + ("\r\n--%s--\r\n" % boundary).encode()
        return self.call("upload", body=body, token=token,
                         content_type="multipart/form-data; boundary=%s" % boundary)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class ServerTestCase(unittest.TestCase):
    """One server for the whole class, with the test API on."""
    server_args = ("--test-api",)

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        cls.cloud = LocalCloud(os.path.join(cls._tmp, "data"), *cls.server_args).start()

    @classmethod
    def tearDownClass(cls):
        code = cls.cloud.stop()
        shutil.rmtree(cls._tmp, ignore_errors=True)
        assert code == 0, "localcloud exited with %r" % code
