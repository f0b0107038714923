import http.client
import json
import socket
import threading
import time
import unittest

from localcloud import server
from localcloud.tests.support import ServerTestCase, sha

ACTIONS_NEEDING_TOKEN = [
    ("GET", "overview", None), ("GET", "manifest", None), ("GET", "download", None),
    ("GET", "list", None), ("POST", "upload", b"--x--"), ("POST", "init_chunked_upload", {}),
    ("POST", "upload_chunk", b"12345"), ("POST", "finalize_upload", {}), ("POST", "resolve_item", {}),
    ("POST", "trash", {}), ("POST", "restore", {}), ("POST", "toggle_pin", {}),
    ("POST", "create_share", {}), ("POST", "sync_file_locks", {"open_files": []}),
    ("POST", "check_existing", {"items": []}),
    ("POST", "save_device_sync_prefs", {"sync_mode": "drive_only", "backup_folders": []}),
    ("GET", "subscription_payments", None), ("POST", "switch_cloud_account", {"switch_account_id": 1}),
    ("POST", "grant_staff_assist", {}), ("POST", "revoke_staff_assist", {}),
    ("POST", "admin_self_upgrade_vault", {"plan_code": "cloud_500"}),
    ("POST", "create_upgrade_checkout", {"plan_code": "cloud_500"}), ("GET", "verify_upgrade_payment", None),
    ("POST", "customer_downgrade_plan", {"plan_code": "cloud_100"}), ("POST", "cancel_subscription", {}),
    ("POST", "resume_subscription", {"care_plan_id": 1}),
]


class ProtocolTest(ServerTestCase):
    def setUp(self):
        self.token, _ = self.cloud.new_account()

    def assert_refused(self, status, answer, expected):
        self.assertEqual(status, expected, answer)
        self.assertIs(answer["ok"], False)
        self.assertIsInstance(answer["error"], str)

    def test_token_is_required(self):
        revoked, _ = self.cloud.new_account()
        self.cloud.test_api("revoke", {"token": revoked})
        for label, token in (("no token", None), ("unknown token", "tvcl_" + "x" * 40), ("revoked", revoked)):
            for method, action, body in ACTIONS_NEEDING_TOKEN:
                with self.subTest(label, action=action):
                    status, answer = self.cloud.call(action, body=body, token=token, method=method)
                    self.assert_refused(status, answer, 401)

    def test_unknown_actions_and_wrong_methods(self):
        cases = [("unknown action", "GET", "/cloud_drive_api.php?action=make_coffee", 400),
                 ("no action", "GET", "/cloud_drive_api.php", 400),
                 ("GET of an upload", "GET", "/cloud_drive_api.php?action=upload", 405),
                 ("POST of the manifest", "POST", "/cloud_drive_api.php?action=manifest", 405),
                 ("PUT", "PUT", "/cloud_drive_api.php?action=overview", 405),
                 ("GET of the policy API", "GET", "/remote_api.php", 405),
                 ("unknown path", "GET", "/nothing/here", 404)]
        for label, method, target, expected in cases:
            with self.subTest(label):
                status, _, raw = self.cloud.raw(method, target, b"" if method != "GET" else None,
                                                {"Authorization": "Bearer " + self.token})
                self.assert_refused(status, json.loads(raw), expected)

    def test_malformed_bodies(self):
        big = json.dumps({"file_uids": ["f" * 100] * 12000}).encode()
        form = "application/x-www-form-urlencoded"
        cases = [
            ("broken JSON", "trash", b"{not json", "application/json", 400),
            ("JSON array", "trash", b"[1, 2]", "application/json", 400),
            ("not UTF-8", "trash", b"\xff\xfe{}", "application/json", 400),
            ("oversized JSON", "trash", big, "application/json", 413),
            ("nested too deep", "trash", b'{"file_uids":' + b"[" * 100000 + b"]" * 100000 + b"}",
             "application/json", 400),
            ("lone surrogate in a text", "trash", b'{"file_uids":["f_\\ud800"]}', "application/json", 400),
            ("lone surrogate in a key", "create_share", b'{"\\udc00":1,"file_uid":"f"}', "application/json", 400),
            ("missing file_uids", "trash", b"{}", "application/json", 400),
            ("file_uids not texts", "trash", b'{"file_uids":[1]}', "application/json", 400),
            ("pin without a state", "toggle_pin", b'{"rel_path":"/a"}', "application/json", 400),
            ("init without total_bytes", "init_chunked_upload", b'{"rel_path":"a.bin"}', "application/json", 400),
            ("finalize without upload_uid", "finalize_upload", b'{"sha256":"00"}', "application/json", 400),
            ("form action sent JSON", "app_auth_request_pin", b'{"identifier":"a@b.co"}', "application/json", 415),
            ("form with bad escapes", "app_auth_request_pin", b"identifier=%zz&&=", form, 400),
            ("upload not multipart", "upload", b"{}", "application/json", 415),
            ("multipart without boundary", "upload", b"--x\r\n", "multipart/form-data", 400),
            ("multipart cut short", "upload", b'--b\r\nContent-Disposition: form-data; name="file"\r\n\r\nabc',
             "multipart/form-data; boundary=b", 400),
            ("multipart without a file", "upload",
             b'--b\r\nContent-Disposition: form-data; name="rel_path"\r\n\r\n/a.txt\r\n--b--\r\n',
             "multipart/form-data; boundary=b", 400),
        ]
        for label, action, body, ctype, expected in cases:
            with self.subTest(label):
                status, answer = self.cloud.call(action, body=body, token=self.token, content_type=ctype)
                self.assert_refused(status, answer, expected)
        for label, query in (("limit not a number", {"limit": "ten"}), ("negative after_id", {"after_id": "-1"}),
                             ("after_id beyond 64 bits", {"after_id": "9999999999999999999"})):
            with self.subTest(label):
                status, answer = self.cloud.call("manifest", token=self.token, query=query)
                self.assert_refused(status, answer, 400)

    def raw_socket(self, payload, half_close=False):
        with socket.create_connection((self.cloud.host, self.cloud.port), timeout=30) as s:
            s.sendall(payload)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                block = s.recv(65536)
                if not block:
                    return data
                data += block

    def test_broken_requests_get_an_answer_and_leave_the_server_working(self):
        cases = [
            ("unknown method", b"BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n", b"501"),
            ("bad HTTP version", b"GET / HTTP/x.y\r\n\r\n", b"400"),
            ("bad Content-Length", b"POST /cloud_drive_api.php?action=trash HTTP/1.1\r\nHost: x\r\n"
                                   b"Content-Length: ten\r\nConnection: close\r\n\r\n", b"400"),
            ("body shorter than announced", b"POST /cloud_drive_api.php?action=trash HTTP/1.1\r\nHost: x\r\n"
                                            b"Content-Length: 100\r\n\r\n{\"file_uids\"", b""),
        ]
        for label, payload, status in cases:
            with self.subTest(label):
                answer = self.raw_socket(payload, half_close=True)
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + status) if status else True, answer[:80])
                if status:
                    self.assertIs(json.loads(answer.split(b"\r\n\r\n", 1)[1])["ok"], False)
        self.assertEqual(self.cloud.call("overview", token=self.token)[0], 200)

    def test_chunked_transfer_encoding_body(self):
        payload = json.dumps({"file_uids": ["f_nope"]}).encode()
        request = (b"POST /cloud_drive_api.php?action=trash HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                   b"Authorization: Bearer " + self.token.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + b"%x\r\n%s\r\n" % (10, payload[:10]) + b"%x\r\n%s\r\n" % (len(payload) - 10, payload[10:])
                   + b"0\r\n\r\n")
        answer = self.raw_socket(request)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:80])
        self.assertEqual(json.loads(answer.split(b"\r\n\r\n", 1)[1])["not_found"], ["f_nope"])

    def test_bad_cloud_paths_are_refused(self):
        bad = ["", "relative.txt", "/a/../b.txt", "/./a.txt", "/a/.", "/a\x00b", "/a\nb", "/a\x7fb",
               "/a\\b.txt", "/" + "x" * 767, "/" + "\u00e9" * 384, 42, None]
        for path in bad:
            with self.subTest(path=repr(path)[:40]):
                status, answer = self.cloud.call("resolve_item", token=self.token, body={"rel_path": path})
                self.assert_refused(status, answer, 400)
                if isinstance(path, str) and path.startswith("/"):
                    status, answer = self.cloud.call("init_chunked_upload", token=self.token, body={
                        "parent_path": path, "rel_path": "x.bin", "total_bytes": 1, "sha256": sha(b"x")})
                    self.assert_refused(status, answer, 400)
        for rel in ("../x.txt", "a/./b.txt", "a\x01.txt", ""):
            with self.subTest(rel_path=rel):
                status, answer = self.cloud.multipart_upload(self.token, b"x", {"parent_path": "/", "rel_path": rel},
                                                             filename="")
                self.assert_refused(status, answer, 400)
        self.assertEqual(self.cloud.manifest(self.token)["files"], [])
        status, answer = self.cloud.multipart_upload(self.token, b"x", {"parent_path": "//Docs//", "rel_path": "a.txt/"})
        self.assertEqual(answer["rel_path"], "/Docs/a.txt")

    def fault(self, **wanted):
        self.cloud.test_api("faults", wanted)
        self.addCleanup(self.cloud.test_api, "faults/clear", {})

    def overview_raw(self):
        """-> (status, body) or the exception http.client raised."""
        conn = http.client.HTTPConnection(self.cloud.host, self.cloud.port, timeout=30)
        try:
            conn.request("GET", "/cloud_drive_api.php?action=overview", headers={"Authorization": "Bearer " + self.token})
            resp = conn.getresponse()
            return resp.status, resp.read()
        except (http.client.HTTPException, ConnectionError) as e:
            return e
        finally:
            conn.close()

    def test_fault_kinds(self):
        for kind in ("status", "non_json", "truncate", "drop", "delay"):
            with self.subTest(kind):
                self.fault(action="overview", kind=kind, status=503 if kind == "status" else 200, delay_ms=20)
                result = self.overview_raw()
                if kind == "status":
                    self.assertEqual(result[0], 503)
                    self.assertIs(json.loads(result[1])["ok"], False)
                elif kind == "non_json":
                    self.assertRaises(ValueError, json.loads, result[1])
                elif kind == "truncate":
                    self.assertIsInstance(result, http.client.IncompleteRead)
                elif kind == "drop":
                    self.assertIsInstance(result, (http.client.RemoteDisconnected, ConnectionError))
                else:
                    self.assertEqual(result[0], 200)
                self.assertEqual(self.overview_raw()[0], 200, "a fault hits only the next request")

    def test_redirect_fault(self):
        self.fault(action="overview", kind="redirect", location="http://127.0.0.1:9/elsewhere", status=307)
        status, resp, _ = self.cloud.raw("GET", "/cloud_drive_api.php?action=overview",
                                        headers={"Authorization": "Bearer " + self.token})
        self.assertEqual((status, resp.getheader("Location")), (307, "http://127.0.0.1:9/elsewhere"))
        self.assertEqual(self.overview_raw()[0], 200)
        for bad in ({}, {"location": ""}, {"location": "/a\r\nSet-Cookie: x=1"}):
            with self.subTest(bad):
                status, _, _ = self.cloud.raw("POST", "/_test/faults",
                                              json.dumps(dict(action="overview", kind="redirect", **bad)).encode(),
                                              {"Content-Type": "application/json"})
                self.assertEqual(status, 400)

    def test_fault_count_page_and_processing(self):
        self.fault(action="overview", kind="status", count=2)
        self.assertEqual([self.overview_raw()[0] for _ in range(3)], [500, 500, 200])

        for i in range(5):
            self.cloud.put_file(self.token, "/p/%d.txt" % i, b"%d" % i)
        self.fault(action="manifest", kind="status", page=2)
        first = self.cloud.manifest(self.token, limit=2)
        status, answer = self.cloud.call("manifest", token=self.token,
                                         query={"limit": 2, "after_id": first["next_after_id"]})
        self.assertEqual(status, 500)
        self.assertEqual(len(self.cloud.manifest(self.token, limit=2, after_id=first["next_after_id"])["files"]), 2)

        f = self.cloud.put_file(self.token, "/lost-answer.txt", b"x")
        self.fault(action="trash", kind="drop", process=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.cloud.call("trash", token=self.token, body={"file_uids": [f["file_uid"]]})
        self.assertNotIn("/lost-answer.txt", [i["path"] for i in self.cloud.manifest(self.token)["files"]],
                         "with process the request takes effect before its answer is lost")

        self.fault(action="*", kind="status")
        self.cloud.test_api("faults/clear", {})
        self.assertEqual(self.overview_raw()[0], 200)

    def test_request_log(self):
        self.cloud.test_api("requests/clear", {})
        body = json.dumps({"file_uids": ["f_nope"]}).encode()
        self.cloud.call("trash", body=body, token=self.token)
        self.cloud.call("overview")
        log = self.cloud.test_api("requests")["requests"]
        self.assertEqual(len(log), 2, "test API calls are not logged")
        first = log[0]
        self.assertEqual((first["method"], first["path"], first["query"], first["status"]),
                         ("POST", "/cloud_drive_api.php", "action=trash", 200))
        self.assertEqual((first["body_sha256"], first["body_len"]), (sha(body), len(body)))
        self.assertEqual(first["headers"]["Authorization"], "Bearer " + self.token)
        self.assertEqual((log[1]["query"], log[1]["status"], log[1]["body_len"]), ("action=overview", 401, 0))

        # Requests are logged as they arrive: one still being answered is there, with status 0,
        # ahead of a later one that was answered first.
        self.cloud.test_api("requests/clear", {})
        self.fault(action="manifest", kind="delay", delay_ms=800)
        slow = threading.Thread(target=self.cloud.call, args=("manifest",), kwargs={"token": self.token})
        slow.start()
        deadline = time.monotonic() + 5
        while not self.cloud.test_api("requests")["requests"] and time.monotonic() < deadline:
            time.sleep(0.02)
        self.cloud.call("overview")
        log = self.cloud.test_api("requests")["requests"]
        slow.join()
        self.assertEqual([(e["query"].split("&")[0], e["status"]) for e in log],
                         [("action=manifest", 0), ("action=overview", 401)])
        self.assertEqual(self.cloud.test_api("requests")["requests"][0]["status"], 200)

    def test_request_log_keeps_json_bodies_in_full(self):
        def padded(size):
            """A check_existing body of exactly size bytes."""
            head = '{"items":[{"rel_path":"/PC Backups/PC/Caf\u00e9 \\"menu\\".txt","size_bytes":1,'
            head += '"sha256":"%s"}],"pad":"' % ("0" * 64)
            return (head + "x" * (size - len(head.encode()) - 2) + '"}').encode()

        exact = b'{ "items" : [ ],\n  "note": "caf\xc3\xa9 \\u00e9" }'
        cases = [
            # label, body, Content-Type, token, body kept
            ("JSON as sent", exact, "application/json", self.token, True),
            ("JSON with a charset", exact, "application/json; charset=utf-8", self.token, True),
            ("JSON refused for want of a token", exact, "application/json", None, True),
            ("JSON of 256 KiB", padded(262144), "application/json", self.token, True),
            ("JSON one byte over 256 KiB", padded(262145), "application/json", self.token, False),
            ("JSON that is not UTF-8", b'{"items":["\xff"]}', "application/json", self.token, False),
            ("form body", b"items=1", "application/x-www-form-urlencoded", self.token, False),
            ("bytes", b'{"items":[]}', "application/octet-stream", self.token, False),
        ]
        for label, body, ctype, token, kept in cases:
            with self.subTest(label):
                self.cloud.test_api("requests/clear", {})
                self.cloud.call("check_existing", body=body, token=token, content_type=ctype)
                entry = self.cloud.test_api("requests")["requests"][0]
                self.assertEqual((entry["body_len"], entry["body_sha256"]), (len(body), sha(body)))
                self.assertEqual(entry["body"], body.decode() if kept else None)

        # Bodies of unannounced length are kept only when they end within the limit, and a body
        # cut short is never kept.
        head = (b"POST /cloud_drive_api.php?action=check_existing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                b"Content-Type: application/json\r\n")

        def chunked(body):
            return (head + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n%s\r\n" % (10, body[:10])
                    + b"%x\r\n%s\r\n" % (len(body) - 10, body[10:]) + b"0\r\n\r\n")

        raw_cases = [
            ("in chunks", chunked(exact), 401, exact.decode()),
            ("over 256 KiB in chunks", chunked(padded(262145)), 401, None),
            ("cut short", head + b"Content-Length: 100\r\n\r\n" + exact[:20], 401, None),
        ]
        for label, request, status, kept in raw_cases:
            with self.subTest(label):
                self.cloud.test_api("requests/clear", {})
                self.raw_socket(request, half_close=True)
                entry = self.cloud.test_api("requests")["requests"][0]
                self.assertEqual((entry["status"], entry["body"]), (status, kept))

    def test_device_policy(self):
        self.cloud.test_api("enrolments", {"company_enroll": "ACME-42",
                                           "policy": {"company_name": "Acme IT", "modules": {"cloud": False}}})
        status, answer = self.cloud.call(path="/remote_api.php",
                                         body={"action": "hub_device_policy", "company_enroll": "ACME-42"})
        self.assertEqual(status, 200)
        self.assertIs(answer["ok"], True)
        self.assertEqual((answer["is_b2b"], answer["company_name"], answer["company_enroll"], answer["modules"]),
                         (True, "Acme IT", "ACME-42", {"cloud": False}))
        self.assertIsInstance(answer["company_id"], int, "the hub reads company_id as a number")
        for label, body, expected in (("unknown code", {"action": "hub_device_policy", "company_enroll": "NOPE"}, 404),
                                      ("no code", {"action": "hub_device_policy"}, 400),
                                      ("other action", {"action": "wipe_device", "company_enroll": "ACME-42"}, 400)):
            with self.subTest(label):
                status, answer = self.cloud.call(path="/remote_api.php", body=body)
                self.assert_refused(status, answer, expected)

    def test_payload_endpoints_for_client_tests(self):
        expected = bytes(i % 251 for i in range(200000))
        for query in ("size=200000", "size=200000&chunked=1"):
            with self.subTest(query):
                status, resp, data = self.cloud.raw("GET", "/_test/bytes?" + query)
                self.assertEqual(status, 200)
                self.assertEqual(data, expected)
                chunked = query.endswith("chunked=1")
                self.assertEqual(resp.getheader("Content-Length"), None if chunked else "200000")

        status, resp, data = self.cloud.raw("GET", "/_test/answer?status=500&bom=1&body=%7B%22ok%22%3Atrue%7D")
        self.assertEqual((status, data), (500, b'\xef\xbb\xbf{"ok":true}'))

        body = b"z" * 300000
        status, _, data = self.cloud.raw("POST", "/_test/sink", body=body, headers={"X-CSRF-Token": "c1"})
        answer = json.loads(data)
        self.assertEqual((status, answer["body_len"], answer["body_sha256"], answer["headers"]["X-CSRF-Token"]),
                         (200, len(body), sha(body), "c1"))

        # Faults reach the payload endpoints as they reach service requests.
        self.fault(action="/_test/bytes", kind="truncate")
        with self.assertRaises(http.client.IncompleteRead):
            self.cloud.raw("GET", "/_test/bytes?size=1000")
        self.fault(action="remote_api.php", kind="status", status=500, answer={"ok": True, "is_b2b": True})
        status, answer = self.cloud.call(path="/remote_api.php", body={"action": "hub_device_policy"})
        self.assertEqual((status, answer), (500, {"ok": True, "is_b2b": True}))


class RequestLogLimitsTest(unittest.TestCase):
    def test_oldest_entries_go_when_the_entry_or_body_limit_is_reached(self):
        log = server.RequestLog(max_entries=3, body_budget=10)

        def add(name, body=None):
            entry = log.add({"name": name, "body": None})
            if body is not None:
                log.complete(entry, body=body)
            return entry

        def names():
            return [e["name"] for e in log.entries()]

        a = add("a", "1234")
        add("b", "éé")                      # 4 bytes in UTF-8
        add("c", "1234")
        self.assertEqual(names(), ["b", "c"], "12 bytes of bodies pass the budget of 10")
        d = add("d")
        add("e")
        self.assertEqual(names(), ["c", "d", "e"])
        log.complete(a, body="123456789")   # answered after it left the log: not counted
        log.complete(d, body="123456")      # 4 + 6 bytes: just within the budget
        self.assertEqual(names(), ["c", "d", "e"])
        self.assertEqual(log.entries()[1]["body"], "123456")
        log.clear()
        add("f", "0123456789")
        self.assertEqual(names(), ["f"])
