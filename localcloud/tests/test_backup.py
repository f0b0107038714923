"""PC backups: asking which files the vault already holds, the device's reported sync
settings, and backup uploads."""

import json
import time
import uuid
from urllib.parse import urlencode

from localcloud.tests.support import ServerTestCase, sha

DOCS = "/PC Backups/PC/Documents/"


def item(rel_path, data, **changes):
    entry = {"rel_path": rel_path, "size_bytes": len(data), "sha256": sha(data), "client_mtime": 1700000000}
    entry.update(changes)
    return entry


class CheckExistingTest(ServerTestCase):
    def setUp(self):
        self.token, self.account = self.cloud.new_account()

    def check(self, items, token=None):
        status, answer = self.cloud.call("check_existing", token=token or self.token, body={"items": items})
        self.assertEqual(status, 200, answer)
        self.assertIs(answer["ok"], True)
        return answer["unchanged_paths"]

    def test_only_live_files_with_the_same_content_are_unchanged(self):
        a, b = b"annual report", b"holiday plans"
        self.cloud.put_file(self.token, DOCS + "a.txt", a)
        self.cloud.put_file(self.token, DOCS + "b.txt", b)
        gone = self.cloud.put_file(self.token, DOCS + "gone.txt", a)
        self.cloud.call("trash", token=self.token, body={"file_uids": [gone["file_uid"]]})
        other_token, _ = self.cloud.new_account()
        self.cloud.put_file(other_token, DOCS + "theirs.txt", a)

        cases = [
            # label, item, unchanged
            ("same path, hash and size", item(DOCS + "a.txt", a), True),
            ("hash in capitals", item(DOCS + "b.txt", b, sha256=sha(b).upper()), True),
            ("path in other case, answered as sent", item("/pc backups/pc/DOCUMENTS/A.TXT", a), True),
            ("untidy slashes, answered as sent", item("//PC Backups/PC/Documents//a.txt/", a), True),
            ("other client_mtime", item(DOCS + "b.txt", b, client_mtime=1), True),
            ("changed content of the same size", item(DOCS + "a.txt", b"ANNUAL REPORT"), False),
            ("changed size", item(DOCS + "a.txt", a, size_bytes=len(a) + 1), False),
            ("in the recycle bin", item(DOCS + "gone.txt", a), False),
            ("another account's file", item(DOCS + "theirs.txt", a), False),
            ("not in the vault", item(DOCS + "new.txt", a), False),
            ("a folder", item("/PC Backups/PC/Documents", a), False),
        ]
        for label, entry, unchanged in cases:
            with self.subTest(label):
                self.assertEqual(self.check([entry]), [entry["rel_path"]] if unchanged else [])
        everything = [entry for _, entry, _ in cases]
        self.assertEqual(self.check(everything), [e["rel_path"] for _, e, unchanged in cases if unchanged],
                         "one batch answers the same, in request order")

    def test_malformed_items_are_skipped(self):
        data = b"kept"
        self.cloud.put_file(self.token, DOCS + "kept.txt", data)
        good = item(DOCS + "kept.txt", data)
        malformed = [
            "a string", 42, None, [good], {},
            dict(good, rel_path=None), dict(good, rel_path=7), dict(good, rel_path=""),
            dict(good, rel_path="/PC Backups/../kept.txt"), dict(good, rel_path="/PC Backups\\PC\\kept.txt"),
            dict(good, size_bytes="4"), dict(good, size_bytes=4.5), dict(good, size_bytes=True),
            dict(good, size_bytes=None), dict(good, sha256=None), dict(good, sha256="abc"),
            dict(good, sha256=sha(data) + "0"),
            {k: v for k, v in good.items() if k != "sha256"},
        ]
        self.assertEqual(self.check([good] + malformed + [good]), [good["rel_path"]] * 2)

    def test_bad_requests_are_refused(self):
        many = [item(DOCS + "%d.txt" % i, b"x") for i in range(1001)]
        cases = [
            ("no items", {}, 400),
            ("items is an object", {"items": {"rel_path": DOCS + "a.txt"}}, 400),
            ("items is a text", {"items": DOCS + "a.txt"}, 400),
            ("body is a list", [item(DOCS + "a.txt", b"x")], 400),
            ("body is not JSON", b"items=1", 400),
            ("more than 1000 items", {"items": many}, 400),
        ]
        for label, body, expected in cases:
            with self.subTest(label):
                status, answer = self.cloud.call("check_existing", token=self.token, body=body)
                self.assertEqual((status, answer["ok"]), (expected, False), answer)
                self.assertIsInstance(answer["error"], str)
        self.assertEqual(self.check(many[:1000]), [], "1000 items are accepted")
        status, answer = self.cloud.call("check_existing", body={"items": []})
        self.assertEqual((status, answer["ok"]), (401, False))


class BackupUploadTest(ServerTestCase):
    def setUp(self):
        self.token, self.account = self.cloud.new_account()

    def test_backup_uploads_keep_their_role_and_are_found_unchanged(self):
        small = b"Documents backup"
        status, up = self.cloud.multipart_upload(self.token, small, {
            "parent_path": "/PC Backups/PC", "rel_path": "Documents/a.txt", "item_role": "backup",
            "client_mtime": "1700000000", "sha256_plain": sha(small)})
        self.assertEqual(status, 200, up)
        big = bytes(range(256)) * 12
        status, init = self.cloud.call("init_chunked_upload", token=self.token, body={
            "parent_path": "/PC Backups/PC", "rel_path": "Pictures/b.bin", "total_bytes": len(big),
            "chunk_size": 1024, "sha256": sha(big), "item_role": "backup"})
        for i in range(init["total_chunks"]):
            self.cloud.call("upload_chunk", body=big[i * 1024:(i + 1) * 1024], token=self.token,
                            query={"upload_uid": init["upload_uid"], "chunk_index": i},
                            content_type="application/octet-stream")
        status, done = self.cloud.call("finalize_upload", token=self.token,
                                       body={"upload_uid": init["upload_uid"], "sha256": sha(big)})
        self.assertEqual(status, 200, done)
        self.cloud.put_file(self.token, "/Documents/c.txt", b"drive file")

        roles = {i["path"]: i["item_role"] for i in self.cloud.manifest(self.token)["files"]}
        self.assertEqual(roles, {"/PC Backups/PC/Documents/a.txt": "backup", "/PC Backups/PC/Pictures/b.bin": "backup",
                                 "/Documents/c.txt": "drive"})
        backups = self.cloud.manifest(self.token, prefix="/PC Backups", limit=1)
        self.assertEqual(([i["path"] for i in backups["files"]], backups["has_more"]),
                         (["/PC Backups/PC/Documents/a.txt"], True))
        status, listing = self.cloud.call("list", token=self.token, query={"path": "/PC Backups/PC/Documents"})
        self.assertEqual([(i["name"], i["item_role"]) for i in listing["items"]], [("a.txt", "backup")])

        status, answer = self.cloud.call("check_existing", token=self.token, body={"items": [
            item("/PC Backups/PC/Documents/a.txt", small), item("/PC Backups/PC/Pictures/b.bin", big)]})
        self.assertEqual(answer["unchanged_paths"],
                         ["/PC Backups/PC/Documents/a.txt", "/PC Backups/PC/Pictures/b.bin"])


class DeviceSyncPrefsTest(ServerTestCase):
    def setUp(self):
        self.token, self.account = self.cloud.new_account()

    def save(self, token, sync_mode, folders, **extra):
        body = dict({"action": "save_device_sync_prefs", "sync_mode": sync_mode, "backup_folders": folders}, **extra)
        return self.cloud.call("save_device_sync_prefs", token=token, body=body)

    def read_back(self, **query):
        status, _, raw = self.cloud.raw("GET", "/_test/device_sync_prefs?" + urlencode(query))
        return status, json.loads(raw)

    def test_settings_are_kept_per_device_and_read_back(self):
        uid = self.account["account_uid"]
        self.assertEqual(self.read_back(account_uid=uid)[0], 404, "nothing saved yet")

        folders = ["C:\\Users\\ann\\Documents", "D:\\Fotos\\Familie Müller"]
        before = time.time()
        self.assertEqual(self.save(self.token, "backup_and_drive", folders), (200, {"ok": True}))
        status, first = self.read_back(account_uid=uid)
        self.assertEqual(status, 200, first)
        self.assertEqual((first["sync_mode"], first["backup_folders"], first["token"]),
                         ("backup_and_drive", folders, self.token))
        self.assertGreaterEqual(first["updated_at"], before - 1)

        # A second PC signed in to the same account reports its own settings.
        laptop = "tvcl_" + uuid.uuid4().hex
        self.cloud.new_account(email=self.account["holder_email"], token=laptop)
        status, _ = self.cloud.call(body={"action": "save_device_sync_prefs", "sync_mode": "drive_only",
                                          "backup_folders": []}, token=laptop)
        self.assertEqual(status, 200, "the action may be named in the body alone")
        newest = self.read_back(account_uid=uid)[1]
        self.assertEqual((newest["sync_mode"], newest["token"]), ("drive_only", laptop))
        self.assertEqual([(d["token"], d["sync_mode"]) for d in newest["devices"]],
                         [(laptop, "drive_only"), (self.token, "backup_and_drive")])
        self.assertEqual(self.read_back(token=self.token)[1]["backup_folders"], folders)

        # A later report replaces the device's earlier one.
        self.save(self.token, "drive_only", ["E:\\Work"])
        mine = self.read_back(email=self.account["holder_email"], token=self.token)[1]
        self.assertEqual((mine["sync_mode"], mine["backup_folders"], len(mine["devices"])),
                         ("drive_only", ["E:\\Work"], 1))
        self.assertEqual(len(self.read_back(account_uid=uid)[1]["devices"]), 2)

        other_token, other = self.cloud.new_account()
        self.assertEqual(self.read_back(account_uid=other["account_uid"])[0], 404, "kept per account")

    def test_bad_settings_are_refused_and_not_stored(self):
        self.save(self.token, "backup_and_drive", ["C:\\Kept"])
        longest = "C:\\" + "é" * 1022 + "x"          # 2,048 bytes
        accepted = [("64 folders of 2,048 bytes", "backup_and_drive", [longest] * 64)]
        refused = [
            ("unknown sync_mode", "backup_only", []),
            ("sync_mode in capitals", "DRIVE_ONLY", []),
            ("no sync_mode", None, []),
            ("no backup_folders", "drive_only", None),
            ("backup_folders is a text", "drive_only", "C:\\Users"),
            ("a folder that is not a text", "drive_only", ["C:\\Users", 5]),
            ("an empty folder", "drive_only", [""]),
            ("65 folders", "drive_only", ["C:\\f%d" % i for i in range(65)]),
            ("a folder of 2,049 bytes", "drive_only", [longest + "x"]),
        ]
        for label, mode, folders in refused:
            with self.subTest(label):
                status, answer = self.save(self.token, mode, folders)
                self.assertEqual((status, answer["ok"]), (400, False), answer)
                self.assertEqual(self.read_back(token=self.token)[1]["backup_folders"], ["C:\\Kept"])
        for label, mode, folders in accepted:
            with self.subTest(label):
                self.assertEqual(self.save(self.token, mode, folders)[0], 200)
                self.assertEqual(self.read_back(token=self.token)[1]["backup_folders"], folders)
