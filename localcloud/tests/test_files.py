import os
import uuid
from urllib.parse import urlsplit

from localcloud.tests.support import ServerTestCase, sha

MiB = 1024 * 1024


class VaultFilesTest(ServerTestCase):
    def setUp(self):
        self.token, self.account = self.cloud.new_account()

    def paths(self, answer):
        return [i["rel_path"] for i in answer["files"]]

    def test_manifest_pages_through_every_file(self):
        made = ["/Docs/file%d.txt" % i for i in range(7)]
        for p in made:
            self.cloud.put_file(self.token, p, p.encode())
        seen, sizes, after = [], [], None
        while True:
            query = {"limit": 3} if after is None else {"limit": 3, "after_id": after}
            page = self.cloud.manifest(self.token, **query)
            self.assertEqual(page["files"], page["items"])
            seen += self.paths(page)
            sizes.append(len(page["files"]))
            if not page["has_more"]:
                break
            self.assertGreater(page["next_after_id"], after or 0)
            after = page["next_after_id"]
        self.assertEqual(sizes, [3, 3, 1])
        self.assertEqual(seen, made)
        end = self.cloud.manifest(self.token, limit=3, after_id=after + 10 ** 6)
        self.assertEqual((end["files"], end["has_more"]), ([], False))

        item = self.cloud.manifest(self.token, limit=1)["files"][0]
        for key, value in (("sha256_plain", sha(made[0].encode())), ("sha256", sha(made[0].encode())),
                           ("size_bytes", len(made[0])), ("pin_local_sync", 0), ("locked_by_other", 0),
                           ("read_only_acl", 0), ("path", made[0])):
            self.assertEqual(item[key], value, key)
        self.assertTrue(item["file_uid"])

    def test_manifest_prefix_selects_a_folder_or_one_file(self):
        for p in ("/Docs/a.txt", "/Docs/Sub/b.txt", "/Docs2/c.txt", "/docs_x/d.txt"):
            self.cloud.put_file(self.token, p, p.encode())
        cases = [("/Docs", ["/Docs/a.txt", "/Docs/Sub/b.txt"]),
                 ("/docs/", ["/Docs/a.txt", "/Docs/Sub/b.txt"]),
                 ("/DOCS/A.TXT", ["/Docs/a.txt"]),
                 ("/Doc", []),
                 ("/", ["/Docs/a.txt", "/Docs/Sub/b.txt", "/Docs2/c.txt", "/docs_x/d.txt"])]
        for prefix, expected in cases:
            with self.subTest(prefix):
                page = self.cloud.manifest(self.token, prefix=prefix, limit=100)
                self.assertEqual([i["path"] for i in page["items"]], expected)

    def test_multipart_upload_new_file_same_content_and_new_version(self):
        data = os.urandom(300 * 1024)
        fields = {"action": "upload", "parent_path": "/Family", "rel_path": 'Photos/2024/a"b.txt',
                  "item_role": "drive", "client_mtime": "1714000000", "sha256_plain": sha(data).upper()}
        status, first = self.cloud.multipart_upload(self.token, data, fields, filename="a_b.txt")
        self.assertEqual(status, 200, first)
        self.assertTrue(first["ok"])
        self.assertFalse(first["already_unchanged"])
        self.assertEqual(first["rel_path"], '/Family/Photos/2024/a"b.txt')

        status, _, body = self.cloud.download(self.token, first["file_uid"])
        self.assertEqual((status, body), (200, data))
        status, listing = self.cloud.call("list", token=self.token, query={"path": "/Family"})
        self.assertEqual([(i["name"], i["is_folder"]) for i in listing["items"]], [("Photos", 1)])

        status, same = self.cloud.multipart_upload(self.token, data, fields)
        self.assertTrue(same["ok"] and same["already_unchanged"])
        self.assertEqual(same["file_uid"], first["file_uid"])

        newer = b"edited on the PC"
        status, second = self.cloud.multipart_upload(self.token, newer, dict(fields, sha256_plain=sha(newer)))
        self.assertEqual(second["file_uid"], first["file_uid"], "same path keeps its file_uid")
        self.assertEqual(second["version"], first["version"] + 1)
        self.assertEqual(self.cloud.download(self.token, first["file_uid"])[2], newer)
        self.assertEqual(len(self.cloud.manifest(self.token)["files"]), 1)

    def test_multipart_upload_of_an_empty_file_and_without_hash(self):
        for label, data, fields in (("empty", b"", {"parent_path": "/", "rel_path": "empty.txt"}),
                                    ("no sha256_plain", b"abc", {"parent_path": "/", "rel_path": "abc.txt"})):
            with self.subTest(label):
                status, answer = self.cloud.multipart_upload(self.token, data, fields)
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["sha256"], sha(data))
                self.assertEqual(self.cloud.download(self.token, answer["file_uid"])[2], data)

    def test_multipart_upload_with_a_wrong_sha256_stores_nothing(self):
        status, answer = self.cloud.multipart_upload(
            self.token, b"real bytes", {"parent_path": "/", "rel_path": "x.txt", "sha256_plain": sha(b"other")})
        self.assertEqual(status, 422)
        self.assertFalse(answer["ok"])
        self.assertEqual(self.cloud.manifest(self.token)["files"], [])

    def test_a_test_file_can_be_generated_by_size(self):
        answer = self.cloud.test_api("files", {"token": self.token, "rel_path": "/Big/pattern.bin", "size": 70000})
        item = answer["file"]
        data = bytes(i % 251 for i in range(70000))
        self.assertEqual((item["size_bytes"], item["sha256"]), (70000, sha(data)))
        self.assertEqual(self.cloud.download(self.token, item["file_uid"])[2], data)

    def test_without_hash_checks_a_wrong_sha256_is_stored_as_received(self):
        self.cloud.test_api("hash_checks", {"enabled": False})
        try:
            status, answer = self.cloud.multipart_upload(
                self.token, b"real bytes", {"parent_path": "/", "rel_path": "x.txt", "sha256_plain": sha(b"other")})
            self.assertEqual(status, 200, answer)
            self.assertEqual(answer["sha256"], sha(b"real bytes"))
        finally:
            self.cloud.test_api("hash_checks", {"enabled": True})

    def chunked(self, data, rel_path, chunk_size=8 * MiB, digest=None):
        status, init = self.cloud.call("init_chunked_upload", token=self.token, body={
            "parent_path": "/Videos", "rel_path": rel_path, "file_name": rel_path, "total_bytes": len(data),
            "chunk_size": chunk_size, "sha256": digest or sha(data), "client_mtime": 1714000000,
            "item_role": "drive", "mime_type": "application/octet-stream"})
        return status, init

    def send_chunk(self, upload_uid, index, data, token=None):
        return self.cloud.call("upload_chunk", body=data, token=token or self.token,
                               query={"upload_uid": upload_uid, "chunk_index": index},
                               content_type="application/octet-stream")

    def finalize(self, upload_uid, digest):
        return self.cloud.call("finalize_upload", token=self.token,
                               body={"upload_uid": upload_uid, "sha256": digest, "client_mtime": 1714000000})

    def test_chunked_upload_of_20_mib_with_a_retried_chunk(self):
        data = os.urandom(20 * MiB)
        status, init = self.chunked(data, "clip.mp4")
        self.assertTrue(init["ok"], init)
        uid = init["upload_uid"]
        pieces = [data[0:8 * MiB], data[8 * MiB:16 * MiB], data[16 * MiB:]]
        self.assertTrue(self.send_chunk(uid, 0, pieces[0])[1]["ok"])
        # Chunk 1 first arrives damaged (the client then retries it).
        self.assertTrue(self.send_chunk(uid, 1, b"\0" * len(pieces[1]))[1]["ok"])
        self.assertTrue(self.send_chunk(uid, 2, pieces[2])[1]["ok"])
        self.assertEqual(self.finalize(uid, sha(data))[0], 422, "the damaged chunk must fail the hash check")
        self.assertTrue(self.send_chunk(uid, 1, pieces[1])[1]["ok"])
        status, done = self.finalize(uid, sha(data))
        self.assertEqual(status, 200, done)
        self.assertTrue(done["ok"])
        self.assertEqual(done["rel_path"], "/Videos/clip.mp4")

        status, _, body = self.cloud.download(self.token, done["file_uid"])
        self.assertEqual(status, 200)
        self.assertEqual(sha(body), sha(data))
        item = self.cloud.manifest(self.token)["files"][0]
        self.assertEqual((item["file_uid"], item["size_bytes"], item["sha256_plain"]),
                         (done["file_uid"], len(data), sha(data)))

        status, again = self.finalize(uid, sha(data))
        self.assertTrue(again["ok"] and again["already_unchanged"], "a repeated finalize answers the same file")
        status, init = self.chunked(data, "clip.mp4")
        self.assertTrue(init["already_unchanged"])
        self.assertEqual(init["file_uid"], done["file_uid"])
        self.assertNotIn("upload_uid", init)

    def test_chunked_upload_refusals(self):
        data = os.urandom(2500)
        status, init = self.chunked(data, "small.bin", chunk_size=1000)
        uid = init["upload_uid"]
        self.assertEqual(init["total_chunks"], 3)
        other_token, _ = self.cloud.new_account()
        cases = [
            ("short middle chunk", lambda: self.send_chunk(uid, 1, data[:999]), 400),
            ("long last chunk", lambda: self.send_chunk(uid, 2, data[:1000]), 400),
            ("index past the end", lambda: self.send_chunk(uid, 3, data[:500]), 400),
            ("negative index", lambda: self.send_chunk(uid, -1, data[:1000]), 400),
            ("unknown upload", lambda: self.send_chunk("up_nope", 0, data[:1000]), 404),
            ("someone else's upload", lambda: self.send_chunk(uid, 0, data[:1000], token=other_token), 404),
            ("finalize with chunks missing", lambda: self.finalize(uid, sha(data)), 409),
        ]
        self.send_chunk(uid, 0, data[:1000])
        for label, call, expected in cases:
            with self.subTest(label):
                status, answer = call()
                self.assertEqual(status, expected, answer)
                self.assertFalse(answer["ok"])
        self.assertEqual(self.finalize(uid, sha(data))[1]["missing_chunks"], [1, 2])
        self.send_chunk(uid, 1, data[1000:2000])
        self.send_chunk(uid, 2, data[2000:])
        status, answer = self.finalize(uid, sha(b"something else"))
        self.assertEqual(status, 422)
        self.assertFalse(answer["ok"])
        self.assertEqual(self.cloud.manifest(self.token)["files"], [], "a refused finalize stores nothing")

    def test_download_refusals(self):
        mine = self.cloud.put_file(self.token, "/gone.txt", b"bye")
        self.cloud.call("trash", token=self.token, body={"file_uids": [mine["file_uid"]]})
        other_token, _ = self.cloud.new_account()
        theirs = self.cloud.put_file(other_token, "/theirs.txt", b"private")
        for label, uid, expected in (("unknown", "f_nope", 404), ("in the recycle bin", mine["file_uid"], 404),
                                     ("another account's", theirs["file_uid"], 404), ("empty", "", 400)):
            with self.subTest(label):
                status, resp, body = self.cloud.download(self.token, uid)
                self.assertEqual(status, expected)
                self.assertIn("application/json", resp.getheader("Content-Type"))

    def test_trash_and_restore(self):
        a = self.cloud.put_file(self.token, "/Docs/a.txt", b"first")
        status, answer = self.cloud.call("trash", token=self.token, body={"file_uids": [a["file_uid"], "f_nope"]})
        self.assertTrue(answer["ok"])
        self.assertEqual((answer["trashed"], answer["not_found"]), ([a["file_uid"]], ["f_nope"]))
        self.assertEqual(self.cloud.manifest(self.token)["files"], [])
        status, binlist = self.cloud.call("list", token=self.token, query={"trash": "1"})
        self.assertEqual([i["file_uid"] for i in binlist["items"]], [a["file_uid"]])

        b = self.cloud.put_file(self.token, "/Docs/a.txt", b"second")
        self.assertNotEqual(b["file_uid"], a["file_uid"])
        status, answer = self.cloud.call("restore", token=self.token, body={"file_uids": [a["file_uid"]]})
        self.assertEqual(answer["restored"], [{"file_uid": a["file_uid"], "rel_path": "/Docs/a (restored 1).txt"}])
        self.assertEqual(self.cloud.download(self.token, a["file_uid"])[2], b"first")
        self.assertEqual(sorted(self.paths(self.cloud.manifest(self.token))),
                         ["/Docs/a (restored 1).txt", "/Docs/a.txt"])

    def test_resolve_pin_and_share(self):
        f = self.cloud.put_file(self.token, "/Docs/Report.pdf", b"%PDF-1.4 report")
        status, answer = self.cloud.call("resolve_item", token=self.token,
                                         body={"action": "resolve_item", "rel_path": "/docs/report.PDF"})
        self.assertEqual((answer["item"]["file_uid"], answer["item"]["sha256"], answer["item"]["size_bytes"]),
                         (f["file_uid"], sha(b"%PDF-1.4 report"), 15))
        status, answer = self.cloud.call("resolve_item", token=self.token, body={"rel_path": "/Docs/none.pdf"})
        self.assertEqual((status, answer["ok"]), (404, False))

        for state in (1, 0):
            with self.subTest(pin_state=state):
                status, answer = self.cloud.call("toggle_pin", token=self.token, body={
                    "rel_path": "/Docs/Report.pdf", "file_uid": f["file_uid"], "pin_state": state, "pin": state})
                self.assertTrue(answer["ok"])
                self.assertEqual(self.cloud.manifest(self.token)["files"][0]["pin_local_sync"], state)

        status, share = self.cloud.call("create_share", token=self.token,
                                        body={"rel_path": "/Docs/Report.pdf", "file_uid": f["file_uid"], "days": 7})
        self.assertTrue(share["ok"])
        self.assertTrue(share["share_url"].startswith(self.cloud.base + "/"))
        status, _, body = self.cloud.raw("GET", urlsplit(share["share_url"]).path)
        self.assertEqual((status, body), (200, b"%PDF-1.4 report"))
        status, share = self.cloud.call("create_share", token=self.token, body={"file_uid": "f_nope", "days": 7})
        self.assertFalse(share["ok"])
        self.assertTrue(share["error"])

    def test_open_files_locks_and_unlock_requests(self):
        doc = self.cloud.put_file(self.token, "/Team/Plan.xlsx", b"cells")
        second_token, _ = self.cloud.new_account(email=self.account["holder_email"],
                                                 token="tvcl_" + uuid.uuid4().hex)

        def flags(token):
            item = self.cloud.manifest(token)["files"][0]
            return item["locked_by_other"], item["locked_by_me"]

        status, answer = self.cloud.call("sync_file_locks", token=self.token, body={"open_files": [
            {"file_uid": doc["file_uid"], "rel_path": "/Team/Plan.xlsx", "app_hint": "Microsoft Excel"}]})
        self.assertEqual(answer["locked"], [doc["file_uid"]])
        self.assertEqual(flags(self.token), (0, 1))
        self.assertEqual(flags(second_token), (1, 0))
        self.cloud.call("sync_file_locks", token=self.token, body={"open_files": []})
        self.assertEqual(flags(second_token), (0, 0), "an empty report releases the earlier one")

        self.cloud.test_api("locks", {"token": self.token, "file_uid": doc["file_uid"], "locked_by": "Priya"})
        self.assertEqual(flags(self.token), (1, 0))
        self.cloud.test_api("unlock_requests", {"token": self.token, "file_uid": doc["file_uid"],
                                                "requested_by": "Priya"})
        requests = self.cloud.manifest(self.token)["unlock_requests"]
        self.assertEqual([(r["requested_by"], r["name"]) for r in requests], [("Priya", "Plan.xlsx")])

        status, answer = self.cloud.call("sync_file_locks", token=self.token, body={"open_files": "Plan.xlsx"})
        self.assertEqual((status, answer["ok"]), (400, False))

    def test_path_conflicts_and_quota(self):
        self.cloud.put_file(self.token, "/Notes", b"a file called Notes")
        self.cloud.put_file(self.token, "/Docs/a.txt", b"a")
        for label, fields in (("file used as a folder", {"parent_path": "/Notes", "rel_path": "x.txt"}),
                              ("folder used as a file", {"parent_path": "/", "rel_path": "docs"})):
            with self.subTest(label):
                status, answer = self.cloud.multipart_upload(self.token, b"x", fields)
                self.assertEqual((status, answer["ok"]), (409, False))
        small_token, small = self.cloud.new_account(quota_bytes=10)
        self.assertEqual(small["quota_bytes"], 10)
        full = (507, {"ok": False, "error": "Not enough space left in your Cloud Vault."})
        self.assertEqual(self.cloud.multipart_upload(small_token, b"x" * 11, {"rel_path": "big.bin"}), full)
        self.assertEqual(self.chunked_for(small_token, 11), full)
        status, answer = self.cloud.multipart_upload(small_token, b"x" * 10, {"rel_path": "fits.bin"})
        self.assertEqual(status, 200, "a file that fills the quota exactly is taken")
        self.assertEqual(self.cloud.multipart_upload(small_token, b"y", {"rel_path": "one more.bin"}), full)
        self.assertEqual(self.cloud.call("overview", token=small_token)[1]["account"]["used_bytes"], 10)

    def chunked_for(self, token, size):
        return self.cloud.call("init_chunked_upload", token=token, body={
            "parent_path": "/", "rel_path": "big.bin", "total_bytes": size, "chunk_size": 8 * MiB,
            "sha256": sha(b"x" * size)})
