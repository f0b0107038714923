import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
import http.client
import json

from localcloud.tests.support import SERVER, LocalCloud, sha


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.data = os.path.join(self.tmp, "data")

    def run_cloud(self, *args, lines=1):
        cloud = LocalCloud(self.data, *args).start(expect_lines=lines)
        self.addCleanup(lambda: cloud.proc.poll() is None and cloud.stop())
        return cloud


class RestartTest(TempDirTest):
    def test_state_survives_a_restart(self):
        cloud = self.run_cloud("--test-api")
        token, account = cloud.new_account(name="Kept Across Restarts")
        data = os.urandom(100000)
        status, up = cloud.multipart_upload(token, data, {"parent_path": "/Keep", "rel_path": "me.bin"})
        self.assertTrue(up["ok"])
        status, init = cloud.call("init_chunked_upload", token=token, body={
            "rel_path": "half.bin", "total_bytes": 2000, "chunk_size": 1000, "sha256": sha(b"a" * 1000 + b"b" * 1000)})
        cloud.call("upload_chunk", body=b"a" * 1000, token=token, content_type="application/octet-stream",
                   query={"upload_uid": init["upload_uid"], "chunk_index": 0})
        status, _ = cloud.call("save_device_sync_prefs", token=token,
                               body={"sync_mode": "drive_only", "backup_folders": ["D:\\Kept"]})
        self.assertEqual(status, 200)
        self.assertEqual(cloud.stop(), 0, "SIGTERM ends the server cleanly")

        cloud = self.run_cloud("--test-api")
        status, overview = cloud.call("overview", token=token)
        self.assertEqual(overview["account"]["holder_name"], "Kept Across Restarts")
        self.assertEqual([i["file_uid"] for i in cloud.manifest(token)["files"]], [up["file_uid"]])
        self.assertEqual(cloud.download(token, up["file_uid"])[2], data)
        # The chunked upload carries on where it stopped.
        cloud.call("upload_chunk", body=b"b" * 1000, token=token, content_type="application/octet-stream",
                   query={"upload_uid": init["upload_uid"], "chunk_index": 1})
        status, done = cloud.call("finalize_upload", token=token,
                                  body={"upload_uid": init["upload_uid"], "sha256": sha(b"a" * 1000 + b"b" * 1000)})
        self.assertTrue(done["ok"], done)
        prefs = cloud.test_api("device_sync_prefs?account_uid=" + account["account_uid"])
        self.assertEqual((prefs["sync_mode"], prefs["backup_folders"]), ("drive_only", ["D:\\Kept"]))
        self.assertEqual(cloud.stop(), 0)

    def test_second_server_on_the_same_data_is_refused(self):
        self.run_cloud()
        second = subprocess.run([sys.executable, SERVER, "--data", self.data, "--port", "0"],
                                capture_output=True, text=True, timeout=60)
        self.assertNotEqual(second.returncode, 0)
        self.assertNotIn("listening on", second.stdout)


class CommandLineTest(TempDirTest):
    def test_non_loopback_hosts_are_refused(self):
        for host in ("0.0.0.0", "192.168.1.10", "example.com"):
            with self.subTest(host):
                result = subprocess.run([sys.executable, SERVER, "--data", self.data, "--host", host, "--port", "0"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")

    def test_test_api_is_off_unless_asked_for(self):
        cloud = self.run_cloud()
        status, _, body = cloud.raw("GET", "/_test/requests")
        self.assertEqual(status, 404)
        self.assertIs(json.loads(body)["ok"], False)

    @unittest.skipUnless(shutil.which("openssl"), "needs openssl to make a certificate")
    def test_tls(self):
        cert, key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        cloud = self.run_cloud("--tls", cert, key)
        self.assertTrue(cloud.base.startswith("https://127.0.0.1:"))
        context = ssl.create_default_context(cafile=cert)
        context.check_hostname = False
        conn = http.client.HTTPSConnection(cloud.host, cloud.port, context=context, timeout=30)
        conn.request("GET", "/cloud_drive_api.php?action=app_auth_status")
        answer = json.loads(conn.getresponse().read())
        conn.close()
        self.assertTrue(answer["csrf_token"])


def png_size(data):
    """Walk a PNG's chunks, checking each CRC; -> (width, height)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, size = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, kind
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert kind == b"IEND"
    assert len(zlib.decompress(idat)) == size[1] * (1 + size[0] * 3)
    return size


def jpeg_size(data):
    """Walk a JPEG's marker segments up to the scan; -> (width, height)."""
    assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"
    pos, size, seen = 2, None, set()
    while True:
        marker, length = data[pos + 1], struct.unpack(">H", data[pos + 2:pos + 4])[0]
        seen.add(marker)
        if marker == 0xC0:
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            size = (width, height)
        if marker == 0xDA:
            break
        pos += 2 + length
    assert {0xDB, 0xC4, 0xC0} <= seen
    return size


class DemoSeedTest(TempDirTest):
    def test_demo_vault(self):
        cloud = self.run_cloud("--seed", "demo", lines=2)
        email, token = cloud.lines[1][len("demo account: "):].split(" token: ")
        self.assertTrue(email.endswith("@example.com"))
        self.assertTrue(token.startswith("tvcl_"))
        status, overview = cloud.call("overview", token=token)
        self.assertEqual(overview["account"]["holder_email"], email)
        self.assertTrue(overview["account"]["holder_mobile"].startswith("07700900"))

        files = cloud.manifest(token)["files"]
        by_ext = {}
        for item in files:
            by_ext.setdefault(item["name"].rsplit(".", 1)[-1].lower(), []).append(item)
        self.assertTrue(any(i["size_bytes"] > 5 * 1024 * 1024 for i in files), "a file large enough for a stub")
        self.assertEqual({i["item_role"] for i in files if i["path"].startswith("/PC Backups/")}, {"backup"})
        self.assertEqual({i["item_role"] for i in files if not i["path"].startswith("/PC Backups/")}, {"drive"})
        self.assertGreaterEqual(len({i["path"].split("/")[1] for i in files}), 3)
        for item in by_ext["png"] + by_ext["jpg"]:
            with self.subTest(item["name"]):
                status, _, data = cloud.download(token, item["file_uid"])
                self.assertEqual(sha(data), item["sha256"])
                width, height = (png_size if item["name"].endswith(".png") else jpeg_size)(data)
                self.assertGreater(width * height, 0)
        self.assertEqual(cloud.stop(), 0)

        again = self.run_cloud("--seed", "demo", lines=2)
        self.assertEqual(again.lines[1], cloud.lines[1], "seeding twice keeps the same account and token")
        self.assertEqual(len(again.manifest(token)["files"]), len(files))
