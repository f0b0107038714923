"""Software updates and downloads: the current Windows release of the hub, the programs the
service offers for download, and the support and PC-mover pages that link to them.

The release is one record for the whole service: a build number, a version text, the name of
the download that holds its executable, that executable's SHA-256 and the URL it is fetched
from.  The hub asks for it two ways: the main API's "app_release_manifest" and the desktop
page's "?meta=1", which answers the same object nested under "windows" or, depending on a
test switch, flat at the top level.  Until a test publishes another, the release is the
hub's own build, 510 ("5.4.1"), without a file, so the hub finds nothing newer.

Downloads are plain files served at /downloads/<name>, without a token: those stored through
the test API (DATA/downloads/) and, behind them, those in the folder given with --downloads.
Names are plain file names: no path separators, no "..", no control characters, nothing
hidden; anything else is simply not found."""

import hashlib
import html
import json
import os
import stat
import threading
from urllib.parse import quote, unquote

from api import lenient_int, safe_unlink, text_field
from billing import INT64_MAX, page
from httpio import ApiError, Response, json_answer

RUNNING_BUILD = 510
RUNNING_VERSION = "5.4.1"
META_SHAPES = ("nested", "flat")
RELEASE_MEMBERS = ("build", "version", "exe_name", "exe_sha256", "update_exe_url", "meta_shape",
                   "manifest", "meta")
DEFAULT_RELEASE = {"build": RUNNING_BUILD, "version": RUNNING_VERSION, "exe_name": "", "exe_sha256": "",
                   "update_exe_url": None, "meta_shape": "nested", "manifest": {}, "meta": {}}
MAX_NAME_BYTES = 255
MAX_URL = 2048
HASH_BLOCK = 1 << 20
SUPPORT_TOOL = "Tovix-Support.exe"
MOVER_TOOL = "Tovix-PC-Mover.exe"


def download_name(name):
    """The name when it is a plain file name that may be served, else None."""
    if not isinstance(name, str) or not name or name != name.strip() or name.startswith(".") \
            or name.endswith(".") or ".." in name or any(c in name for c in "/\\:"):
        return None
    if any(ord(c) < 32 or 127 <= ord(c) < 160 for c in name):
        return None
    try:
        if len(name.encode("utf-8")) > MAX_NAME_BYTES:
            return None
    except UnicodeEncodeError:
        return None
    return name


def file_sha256(f):
    digest = hashlib.sha256()
    while True:
        block = f.read(HASH_BLOCK)
        if not block:
            return digest.hexdigest()
        digest.update(block)


class Downloads:
    """The files served at /downloads/<name>: those stored through the test API first, then
    those of the --downloads folder (never written to)."""

    def __init__(self, stored_dir, folder=None):
        self.stored_dir = stored_dir
        self.folder = folder
        os.makedirs(stored_dir, exist_ok=True)
        self._digests = {}          # path -> ((size, mtime_ns, inode), sha256)
        self._lock = threading.Lock()

    def _dirs(self):
        return [(self.stored_dir, "stored")] + ([(self.folder, "folder")] if self.folder else [])

    def open(self, name):
        """-> (open binary file, its size, where it came from) or None.  Only regular files are
        served (not folders, devices or pipes); the size is that of the file opened."""
        if download_name(name) is None:
            return None
        for folder, source in self._dirs():
            try:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY | getattr(os, "O_NONBLOCK", 0)
                             | getattr(os, "O_BINARY", 0))
            except OSError:
                continue
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                os.close(fd)
                continue
            return os.fdopen(fd, "rb"), st.st_size, source
        return None

    def describe(self, name):
        """{name, size, sha256, source, url} of the file served under name, or None."""
        opened = self.open(name)
        if opened is None:
            return None
        f, size, source = opened
        with f:
            st = os.fstat(f.fileno())
            key = (st.st_size, st.st_mtime_ns, st.st_ino)
            path = os.path.join(self.stored_dir if source == "stored" else self.folder, name)
            with self._lock:
                known = self._digests.get(path)
            if known is not None and known[0] == key:
                digest = known[1]
            else:
                digest = file_sha256(f)
                with self._lock:
                    self._digests[path] = (key, digest)
        return {"name": name, "size": size, "sha256": digest, "source": source,
                "url": "/downloads/" + quote(name)}

    def listing(self):
        names = set()
        for folder, _ in self._dirs():
            try:
                names.update(n for n in os.listdir(folder) if download_name(n))
            except OSError:
                pass
        return [d for d in (self.describe(n) for n in sorted(names)) if d is not None]

    def store(self, name, temp_path):
        """Make a fully written temporary file the stored download of that name."""
        with open(temp_path, "rb+") as f:
            os.fsync(f.fileno())
        os.replace(temp_path, os.path.join(self.stored_dir, name))

    def remove(self, name):
        try:
            os.unlink(os.path.join(self.stored_dir, name))
        except FileNotFoundError:
            return False
        return True


class Updates:
    def __init__(self, service, downloads_folder=None):
        self.service = service
        self.store = service.store
        self.downloads = Downloads(os.path.join(self.store.data_dir, "downloads"), downloads_folder)
        self._lock = threading.Lock()
        stored = self.store.meta_get("release")
        self._release = dict(DEFAULT_RELEASE)
        if stored is not None:
            self._release.update(json.loads(stored))

    # -- the release -----------------------------------------------------------

    def _windows(self, release, source):
        url = release["update_exe_url"]
        if url is None:
            name = release["exe_name"]
            url = "%s/downloads/%s" % (self.service.origin, quote(name)) if name else ""
        windows = {"build": release["build"], "version": release["version"],
                   "exe_sha256": release["exe_sha256"], "update_exe_url": url}
        windows.update(release[source])    # a test's members, sent as given
        return windows

    def manifest_answer(self, release=None):
        return {"ok": True, "windows": self._windows(release or self._release, "manifest")}

    def meta_answer(self, release=None):
        release = release or self._release
        windows = self._windows(release, "meta")
        if release["meta_shape"] == "flat":
            answer = {"ok": True}
            answer.update(windows)
            return answer
        return {"ok": True, "windows": windows}

    def app_release_manifest(self, req):
        # Release details are public: the hub asks signed in or not, and a token it sends
        # (perhaps one the service has since revoked) is not looked at.
        return json_answer(self.manifest_answer())

    @staticmethod
    def desktop_action(params):
        """What a /cloud_desktop.php request asks for: "meta", "update_win_exe" or None (the page)."""
        if params.get("meta") == "1":
            return "meta"
        if params.get("update_win_exe") == "1":
            return "update_win_exe"
        return None

    def cloud_desktop(self, req):
        action = self.desktop_action(req.params)
        if action == "meta":
            return json_answer(self.meta_answer())
        release = self._release
        if action == "update_win_exe":
            if not release["exe_name"]:
                raise ApiError(404, "No Windows build is published for download.")
            return self.download(quote(release["exe_name"]))
        windows = self._windows(release, "meta")
        link = ""
        if release["exe_name"]:
            link = '<p><a href="/cloud_desktop.php?update_win_exe=1">Download %s</a></p>' % html.escape(
                release["exe_name"])
        return page("Tovix Cloud for Windows",
                    "<h1>Tovix Cloud for Windows</h1><p>Current version: %s (build %s)</p>%s"
                    % (html.escape(str(windows.get("version"))), html.escape(str(windows.get("build"))), link))

    # -- downloads and pages ------------------------------------------------------

    def download(self, quoted_name):
        try:
            name = unquote(quoted_name, errors="strict")
        except UnicodeDecodeError:
            name = None
        opened = self.downloads.open(name) if name else None
        if opened is None:
            raise ApiError(404, "Not found.")
        f, size, _ = opened
        return Response(200, content_type="application/octet-stream", stream=f, file_size=size,
                        headers={"Content-Disposition": "attachment; filename*=UTF-8''" + quote(name, safe="")})

    def _tool_page(self, title, name, text):
        opened = self.downloads.open(name)
        if opened is not None:
            opened[0].close()
            link = '<p><a href="/downloads/%s">Download %s</a> (digitally signed)</p>' % (
                quote(name), html.escape(name))
        else:
            link = "<p>The download is not available at the moment. Please try again later.</p>"
        return page(title, "<h1>%s</h1><p>%s</p>%s" % (html.escape(title), html.escape(text), link))

    def support_page(self):
        return self._tool_page("Tovix Brackwell remote support", SUPPORT_TOOL,
                               "Download and run Tovix Beacon, then read the 4-digit code on screen to your "
                               "Tovix Brackwell engineer.")

    def mover_page(self):
        return self._tool_page("Tovix DO Dodad", MOVER_TOOL,
                               "Move your files and settings to a new PC: download the wizard on both PCs and "
                               "follow the on-screen steps.")

    # -- test API ---------------------------------------------------------------------

    def test_release(self):
        release = dict(self._release)
        release["update_exe_url"] = self._windows(dict(release, manifest={}), "manifest")["update_exe_url"]
        return {"ok": True, "release": release, "manifest_answer": self.manifest_answer(),
                "meta_answer": self.meta_answer()}

    def test_set_release(self, body):
        """Publishes a release; members left out take their defaults (see DEFAULT_RELEASE)."""
        unknown = sorted(set(body) - set(RELEASE_MEMBERS))
        if unknown:
            raise ApiError(400, "Unknown release member %s; known: %s." % (unknown[0], ", ".join(RELEASE_MEMBERS)))
        release = dict(DEFAULT_RELEASE)
        release["build"] = lenient_int(body.get("build"), "build", minimum=0, maximum=INT64_MAX)
        release["version"] = text_field(body, "version", required=False, max_len=64)
        name = body.get("exe_name") or ""
        if name and download_name(name) is None:
            raise ApiError(400, "exe_name must be a plain file name.")
        release["exe_name"] = name
        if "exe_sha256" in body:
            if not isinstance(body["exe_sha256"], str) or len(body["exe_sha256"]) > 256:
                raise ApiError(400, "exe_sha256 must be a text (of at most 256 characters).")
            release["exe_sha256"] = body["exe_sha256"]
        elif name:
            described = self.downloads.describe(name)
            if described is None:
                raise ApiError(400, "exe_name names no download; store it first or give exe_sha256.")
            release["exe_sha256"] = described["sha256"]
        if "update_exe_url" in body:
            if not isinstance(body["update_exe_url"], str) or len(body["update_exe_url"]) > MAX_URL:
                raise ApiError(400, "update_exe_url must be a text (of at most %d characters)." % MAX_URL)
            release["update_exe_url"] = body["update_exe_url"]
        release["meta_shape"] = body.get("meta_shape", "nested")
        if release["meta_shape"] not in META_SHAPES:
            raise ApiError(400, "meta_shape must be \"nested\" or \"flat\".")
        for source in ("manifest", "meta"):
            members = body.get(source, {})
            if not isinstance(members, dict):
                raise ApiError(400, "%s must be an object of answer members." % source)
            release[source] = members
        with self._lock:
            with self.store.tx() as db:
                self.store.meta_set(db, "release", json.dumps(release, ensure_ascii=False))
            self._release = release
        return self.test_release()

    def test_store_download(self, name, temp_path):
        """Stores a received file (moved away from temp_path) and describes it."""
        if download_name(name) is None:
            safe_unlink(temp_path)
            raise ApiError(400, "name must be a plain file name (no path, no \"..\", no control characters, "
                                "not starting with \".\").")
        self.downloads.store(name, temp_path)
        return self.downloads.describe(name)

    def test_remove_download(self, name):
        if download_name(name) is None or not self.downloads.remove(name):
            raise ApiError(404, "No stored download has that name.")
