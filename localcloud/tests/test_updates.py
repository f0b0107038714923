import base64
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from localcloud.tests.support import SERVER, LocalCloud, ServerTestCase, sha

SUPPORT = b"MZ" + b"support tool " * 2000
HIDDEN = b"not for download"
INNER = b"inside a subfolder"
RUNNING = {"build": 510, "version": "5.4.1", "exe_sha256": "", "update_exe_url": ""}


def make_folder(root):
    """A --downloads folder: a tool, and files that must never be served."""
    folder = os.path.join(root, "downloads")
    os.makedirs(os.path.join(folder, "subfolder"))
    for rel, data in (("Tovix-Support.exe", SUPPORT), (".hidden", HIDDEN), ("subfolder/inner.exe", INNER)):
        with open(os.path.join(folder, rel), "wb") as f:
            f.write(data)
    return folder


def peak_memory_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class UpdatesTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        cls.folder = make_folder(cls._tmp)
        cls.data = os.path.join(cls._tmp, "data")
        cls.cloud = LocalCloud(cls.data, "--test-api", "--downloads", cls.folder).start()

    def setUp(self):
        self.cloud.test_api("faults/clear", {})

    def tearDown(self):
        self.assertNotIn("Traceback", self.cloud.stderr())

    # -- helpers -------------------------------------------------------------------

    def put_download(self, name, data):
        answer = self.cloud.test_api("downloads", {"name": name, "content_b64": base64.b64encode(data).decode()})
        return answer["download"]

    def publish(self, **release):
        return self.cloud.test_api("release", release)

    def get_json(self, target, headers=None):
        status, _, raw = self.cloud.raw("GET", target, headers=headers)
        return status, json.loads(raw)

    def manifest(self):
        return self.get_json("/cloud_drive_api.php?action=app_release_manifest")

    def meta(self):
        return self.get_json("/cloud_desktop.php?meta=1")

    def fetch(self, target, method="GET"):
        """-> (status, Content-Type, Content-Length, body)."""
        status, resp, data = self.cloud.raw(method, target)
        return status, resp.getheader("Content-Type"), resp.getheader("Content-Length"), data

    def fault(self, **fields):
        self.cloud.test_api("faults", fields)

    # -- the release -----------------------------------------------------------------

    def test_published_release_in_both_meta_shapes(self):
        exe = b"MZ" + os.urandom(40000)
        stored = self.put_download("TovixCloud-512.exe", exe)
        self.assertEqual((stored["size"], stored["sha256"]), (len(exe), sha(exe)))
        windows = {"build": 512, "version": "5.4.3", "exe_sha256": sha(exe),
                   "update_exe_url": self.cloud.base + "/downloads/TovixCloud-512.exe"}
        for shape, expected_meta in (("nested", {"ok": True, "windows": windows}),
                                     ("flat", dict(windows, ok=True))):
            with self.subTest(shape):
                self.publish(build=512, version="5.4.3", exe_name="TovixCloud-512.exe", meta_shape=shape)
                self.assertEqual(self.manifest(), (200, {"ok": True, "windows": windows}))
                self.assertEqual(self.meta(), (200, expected_meta))
        # Both roads to the file give its bytes.
        for target in ("/downloads/TovixCloud-512.exe", "/cloud_desktop.php?update_win_exe=1"):
            with self.subTest(target):
                self.assertEqual(self.fetch(target), (200, "application/octet-stream", str(len(exe)), exe))
        # The digest is the one published: a file replaced afterwards is served, but not announced.
        self.put_download("TovixCloud-512.exe", b"MZ tampered")
        self.assertEqual(self.manifest()[1]["windows"]["exe_sha256"], sha(exe))
        self.assertEqual(self.fetch("/cloud_desktop.php?update_win_exe=1")[3], b"MZ tampered")

    def test_members_given_for_one_source_are_sent_as_given(self):
        exe = b"MZ" + b"\x00" * 20000
        self.put_download("TovixCloud-511.exe", exe)
        self.publish(build=511, exe_name="TovixCloud-511.exe", manifest={"exe_sha256": sha(exe)[:63]},
                     meta={"build": "512", "update_exe_url": None})
        status, manifest = self.manifest()
        self.assertEqual((manifest["windows"]["build"], manifest["windows"]["exe_sha256"]), (511, sha(exe)[:63]))
        status, meta = self.meta()
        self.assertEqual(meta["windows"], {"build": "512", "version": "", "exe_sha256": sha(exe),
                                           "update_exe_url": None})
        # Explicit members: a digest for a file the service does not have, and another host's URL.
        self.publish(build=513, exe_name="Absent.exe", exe_sha256="AB" * 32, update_exe_url="http://localhost:9/x")
        self.assertEqual(self.manifest()[1]["windows"], {"build": 513, "version": "", "exe_sha256": "AB" * 32,
                                                         "update_exe_url": "http://localhost:9/x"})
        status, answer = self.get_json("/cloud_desktop.php?update_win_exe=1")
        self.assertEqual((status, answer["ok"]), (404, False))

    def test_release_refusals_change_nothing(self):
        self.put_download("Kept.exe", b"MZ kept")
        kept = self.publish(build=600, version="6.0", exe_name="Kept.exe")
        cases = [("missing build", {"version": "6.1"}),
                 ("negative build", {"build": -1}),
                 ("build not a number", {"build": "six"}),
                 ("exe_name with a path", {"build": 601, "exe_name": "../Kept.exe", "exe_sha256": "00"}),
                 ("exe_name of no download and no digest", {"build": 601, "exe_name": "Nothing.exe"}),
                 ("digest not a text", {"build": 601, "exe_name": "Kept.exe", "exe_sha256": 5}),
                 ("url not a text", {"build": 601, "update_exe_url": ["http://x"]}),
                 ("unknown shape", {"build": 601, "meta_shape": "sideways"}),
                 ("source members not an object", {"build": 601, "manifest": [1]}),
                 ("unknown member", {"build": 601, "exe_sha": "00"})]
        for label, body in cases:
            with self.subTest(label):
                status, _, raw = self.cloud.raw("POST", "/_test/release", json.dumps(body).encode(),
                                                {"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(raw)["ok"]), (400, False))
        self.assertEqual(self.cloud.test_api("release"), kept)

    # -- downloads -------------------------------------------------------------------

    def test_downloads_are_served_exactly(self):
        self.put_download("Empty.exe", b"")
        self.put_download("Tovix-Support.exe", b"MZ a stored copy")
        self.addCleanup(self.cloud.raw, "POST", "/_test/downloads",  # the folder's copy for the other tests
                        json.dumps({"name": "Tovix-Support.exe", "remove": True}).encode(),
                        {"Content-Type": "application/json"})
        for name, data in (("Empty.exe", b""), ("Tovix-Support.exe", b"MZ a stored copy")):
            with self.subTest(name):
                self.assertEqual(self.fetch("/downloads/" + name),
                                 (200, "application/octet-stream", str(len(data)), data))
                self.assertEqual(self.fetch("/downloads/" + name, "HEAD"),
                                 (200, "application/octet-stream", str(len(data)), b""))
        listed = {d["name"]: (d["source"], d["size"], d["sha256"])
                  for d in self.cloud.test_api("downloads")["downloads"]}
        self.assertEqual(listed["Tovix-Support.exe"], ("stored", 16, sha(b"MZ a stored copy")))
        self.assertNotIn(".hidden", listed)
        # Removing the stored copy uncovers the folder's file; the folder's file cannot be removed.
        self.cloud.test_api("downloads", {"name": "Tovix-Support.exe", "remove": True})
        self.assertEqual(self.fetch("/downloads/Tovix-Support.exe")[3], SUPPORT)
        status, _, _ = self.cloud.raw("POST", "/_test/downloads",
                                      json.dumps({"name": "Tovix-Support.exe", "remove": True}).encode(),
                                      {"Content-Type": "application/json"})
        self.assertEqual(status, 404)
        self.assertEqual(self.fetch("/downloads/Tovix-Support.exe")[3], SUPPORT)

    def test_absent_and_unsafe_names_are_not_found(self):
        targets = ["/downloads/", "/downloads/Missing.exe", "/downloads/tovix-support.exe",
                   "/downloads/..%2Fvault.db", "/downloads/../vault.db", "/downloads/%2e%2e%2fvault.db",
                   "/downloads/..%5Cvault.db", "/downloads/%2E%2E", "/downloads/.hidden", "/downloads/subfolder",
                   "/downloads/subfolder/inner.exe", "/downloads/subfolder%2Finner.exe",
                   "/downloads/Tovix-Support.exe%00", "/downloads/Tovix-Support.exe/", "/downloads/a%0Ab",
                   "/downloads/%ff.exe", "/downloads/Tovix-Support.exe:stream", "/downloads/" + "a" * 300]
        for target in targets:
            with self.subTest(target):
                status, _, raw = self.cloud.raw("GET", target)
                self.assertEqual((status, json.loads(raw)["ok"]), (404, False))

    def test_test_api_refuses_unsafe_names_and_bad_content(self):
        json_cases = [("parent folder", {"name": "../escape.bin", "content_b64": "TVo="}),
                      ("slash", {"name": "a/b.bin", "content_b64": "TVo="}),
                      ("backslash", {"name": "a\\b.bin", "content_b64": "TVo="}),
                      ("hidden", {"name": ".lock", "content_b64": "TVo="}),
                      ("control character", {"name": "a\tb.bin", "content_b64": "TVo="}),
                      ("no name", {"content_b64": "TVo="}),
                      ("name not a text", {"name": 5, "content_b64": "TVo="}),
                      ("bad base64", {"name": "ok.bin", "content_b64": "T?Vo"}),
                      ("content not a text", {"name": "ok.bin", "content_b64": 12})]
        for label, body in json_cases:
            with self.subTest(label):
                status, _, raw = self.cloud.raw("POST", "/_test/downloads", json.dumps(body).encode(),
                                                {"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(raw)["ok"]), (400, False))
        status, _, _ = self.cloud.raw("POST", "/_test/downloads?name=..%2Fescape.bin", b"MZ",
                                      {"Content-Type": "application/octet-stream"})
        self.assertEqual(status, 400)
        self.assertFalse(os.path.exists(os.path.join(self.data, "escape.bin")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.data, "tmp"))), [])

    def test_a_large_download_streams_both_ways(self):
        data = os.urandom(1 << 20) * 40
        before = peak_memory_kib(self.cloud.proc.pid)
        status, _, raw = self.cloud.raw("POST", "/_test/downloads?name=Big.exe", data,
                                        {"Content-Type": "application/octet-stream"})
        self.assertEqual((status, json.loads(raw)["download"]["size"]), (200, len(data)))
        conn = http.client.HTTPConnection(self.cloud.host, self.cloud.port, timeout=60)
        try:
            conn.request("GET", "/downloads/Big.exe")
            resp = conn.getresponse()
            digest, size = hashlib.sha256(), 0
            while True:
                block = resp.read(1 << 16)
                if not block:
                    break
                digest.update(block)
                size += len(block)
        finally:
            conn.close()
        self.assertEqual((resp.status, resp.getheader("Content-Length"), size, digest.hexdigest()),
                         (200, str(len(data)), len(data), sha(data)))
        if before is None:
            self.skipTest("no /proc: the server's memory is not measured")
        grown = peak_memory_kib(self.cloud.proc.pid) - before
        self.assertLess(grown, 16 << 10, "the server's peak memory grew by %d KiB for a 40 MiB file" % grown)

    # -- faults, the request log, pages ----------------------------------------------------

    def test_faults_reach_downloads_and_each_release_source(self):
        exe = b"MZ" + b"u" * 5000
        self.put_download("TovixCloud.exe", exe)
        self.publish(build=512, exe_name="TovixCloud.exe")
        self.fault(action="/downloads/Tovix-Support.exe", kind="status", status=404)
        self.assertEqual(self.fetch("/downloads/Tovix-Support.exe")[0], 404)
        self.assertEqual(self.fetch("/downloads/Tovix-Support.exe")[3], SUPPORT, "a fault hits the next request only")

        self.fault(action="/downloads/Tovix-Support.exe", kind="truncate")
        with self.assertRaises(http.client.IncompleteRead) as cut:
            self.cloud.raw("GET", "/downloads/Tovix-Support.exe")
        self.assertEqual((cut.exception.partial, cut.exception.expected),
                         (SUPPORT[:len(SUPPORT) // 2], len(SUPPORT) - len(SUPPORT) // 2))

        # A fault named after one source leaves the others alone.
        cases = [("app_release_manifest", "/cloud_drive_api.php?action=app_release_manifest"),
                 ("meta", "/cloud_desktop.php?meta=1"),
                 ("update_win_exe", "/cloud_desktop.php?update_win_exe=1")]
        for action, hit in cases:
            with self.subTest(action):
                self.fault(action=action, kind="status", status=503, count=3)
                for _, target in cases:
                    self.assertEqual(self.fetch(target)[0], 503 if target == hit else 200, target)
                self.cloud.test_api("faults/clear", {})
        # A file opened for an answer that a fault then replaces is let go; the server carries on.
        self.fault(action="/downloads/TovixCloud.exe", kind="status", status=500, process=True)
        self.assertEqual(self.fetch("/downloads/TovixCloud.exe")[0], 500)
        self.assertEqual(self.fetch("/downloads/TovixCloud.exe")[3], exe)

    def test_request_log_shows_whether_a_token_was_sent(self):
        self.cloud.test_api("requests/clear", {})
        self.cloud.raw("GET", "/downloads/Tovix-Support.exe")
        self.cloud.raw("GET", "/downloads/Missing.exe")
        self.cloud.raw("GET", "/cloud_drive_api.php?action=app_release_manifest",
                       headers={"Authorization": "Bearer tvcl_" + "r" * 30})
        log = [(e["path"], e["query"], e["status"], "Authorization" in e["headers"])
               for e in self.cloud.test_api("requests")["requests"]]
        self.assertEqual(log, [("/downloads/Tovix-Support.exe", "", 200, False),
                               ("/downloads/Missing.exe", "", 404, False),
                               ("/cloud_drive_api.php", "action=app_release_manifest", 200, True)])

    def test_support_and_mover_pages(self):
        for path, wanted in (("/support", b'href="/downloads/Tovix-Support.exe"'),
                             ("/pc-mover", b"not available")):
            with self.subTest(path):
                status, ctype, _, body = self.fetch(path)
                self.assertEqual((status, ctype), (200, "text/html; charset=utf-8"))
                self.assertIn(wanted, body)
                self.assertEqual(self.fetch(path, "POST")[0], 405)
        self.put_download("Tovix-PC-Mover.exe", b"MZ mover")
        self.assertIn(b'href="/downloads/Tovix-PC-Mover.exe"', self.fetch("/pc-mover")[3])

    def test_bad_requests_are_refused(self):
        cases = [("query not UTF-8", "GET", "/cloud_desktop.php?meta=%ff", None, 400),
                 ("manifest by POST", "POST", "/cloud_drive_api.php?action=app_release_manifest", b"{}", 405),
                 ("download by POST", "POST", "/downloads/Tovix-Support.exe", b"x", 405),
                 ("release not JSON", "POST", "/_test/release", b"{build", 400)]
        for label, method, target, body, expected in cases:
            with self.subTest(label):
                status, _, raw = self.cloud.raw(method, target, body, {"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(raw)["ok"]), (expected, False))


class DownloadsFolderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.data = os.path.join(self.tmp, "data")
        self.folder = make_folder(self.tmp)

    def run_cloud(self, *args):
        cloud = LocalCloud(self.data, *args).start()
        self.addCleanup(lambda: cloud.proc.poll() is None and cloud.stop())
        return cloud

    def test_folder_is_served_without_the_test_api(self):
        cloud = self.run_cloud("--downloads", self.folder)
        status, resp, data = cloud.raw("GET", "/downloads/Tovix-Support.exe")
        self.assertEqual((status, resp.getheader("Content-Length"), data), (200, str(len(SUPPORT)), SUPPORT))
        # A file put in the folder while the server runs is served at once.
        with open(os.path.join(self.folder, "Tovix-PC-Mover.exe"), "wb") as f:
            f.write(b"MZ mover")
        self.assertEqual(cloud.raw("GET", "/downloads/Tovix-PC-Mover.exe")[2], b"MZ mover")
        # Until a release is published the service offers the hub's own build, without a file.
        for target, answer in (("/cloud_drive_api.php?action=app_release_manifest", {"ok": True, "windows": RUNNING}),
                               ("/cloud_desktop.php?meta=1", {"ok": True, "windows": RUNNING})):
            with self.subTest(target):
                status, _, raw = cloud.raw("GET", target)
                self.assertEqual((status, json.loads(raw)), (200, answer))
        self.assertEqual(cloud.raw("GET", "/cloud_desktop.php?update_win_exe=1")[0], 404)
        self.assertEqual(cloud.raw("GET", "/_test/release")[0], 404)
        self.assertEqual(cloud.stop(), 0)

    def test_release_and_stored_downloads_survive_a_restart(self):
        cloud = self.run_cloud("--test-api")
        cloud.test_api("downloads", {"name": "TovixCloud.exe", "content_b64": base64.b64encode(b"MZ 512").decode()})
        published = cloud.test_api("release", {"build": 512, "exe_name": "TovixCloud.exe", "meta_shape": "flat"})
        self.assertEqual(cloud.stop(), 0)
        cloud = self.run_cloud("--test-api")
        again = cloud.test_api("release")
        self.assertEqual((again["release"]["build"], again["release"]["exe_sha256"], again["meta_answer"]["build"]),
                         (512, sha(b"MZ 512"), 512))
        self.assertEqual(published["release"]["meta_shape"], again["release"]["meta_shape"])
        self.assertEqual(cloud.raw("GET", "/cloud_desktop.php?update_win_exe=1")[2], b"MZ 512")
        self.assertEqual(cloud.stop(), 0)

    def test_a_missing_folder_is_refused_at_start(self):
        done = subprocess.run([sys.executable, SERVER, "--data", self.data, "--port", "0",
                               "--downloads", os.path.join(self.tmp, "nowhere")],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--downloads", done.stderr)
        self.assertEqual(done.stdout, "")
