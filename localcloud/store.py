"""Persistent state: an SQLite database (WAL) for metadata and a
content-addressed blob store for file bytes.

Layout of the data folder:
    vault.db            metadata (accounts, tokens, files, uploads, device sync settings,
                        shield reports and instructions, the threat feed, subscriptions,
                        checkouts, payments, vault links, the current release, ...)
    blobs/ab/abcd...    file contents, named by their SHA-256
    uploads/<uid>/<n>   received chunks of chunked uploads in progress
    downloads/<name>    files stored through the test API for /downloads/<name>
    tmp/                files being received; emptied at start-up
"""

import contextlib
import hashlib
import os
import shutil
import sqlite3
import threading
import time
import uuid

SCHEMA = """
CREATE TABLE IF NOT EXISTS meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
    id INTEGER PRIMARY KEY,
    account_uid TEXT NOT NULL UNIQUE,
    email TEXT COLLATE NOCASE,
    mobile TEXT,
    name TEXT NOT NULL DEFAULT '',
    quota_bytes INTEGER NOT NULL,
    plan_code TEXT NOT NULL DEFAULT 'cloud_100',
    plan_label TEXT NOT NULL DEFAULT 'Cloud 100 GB',
    verify_answer TEXT NOT NULL DEFAULT 'token',
    provision_notice TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL);
-- (later columns of accounts: ADDED_COLUMNS below)
CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts(email) WHERE email IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS accounts_mobile ON accounts(mobile) WHERE mobile IS NOT NULL;
CREATE TABLE IF NOT EXISTS tokens(
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    device_name TEXT NOT NULL DEFAULT '',
    os_platform TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS care_tokens(
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id));
CREATE TABLE IF NOT EXISTS auth_sessions(
    csrf TEXT PRIMARY KEY,
    created_at REAL NOT NULL,
    identifier TEXT,
    pin TEXT,
    pin_expires REAL,
    attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sent_codes(
    identifier TEXT PRIMARY KEY,
    pin TEXT NOT NULL,
    sent_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS device_requests(
    device_code TEXT PRIMARY KEY,
    poll_secret TEXT NOT NULL,
    user_code TEXT NOT NULL UNIQUE,
    device_label TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    account_id INTEGER,
    created_at REAL NOT NULL,
    expires_at REAL NOT NULL,
    delivered INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS folders(
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    created_at REAL NOT NULL,
    UNIQUE(account_id, path));
CREATE TABLE IF NOT EXISTS items(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_uid TEXT NOT NULL UNIQUE,
    account_id INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
    item_role TEXT NOT NULL DEFAULT 'drive',
    client_mtime INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    read_only_acl INTEGER NOT NULL DEFAULT 0,
    trashed_at REAL,
    lock_holder TEXT,
    lock_name TEXT,
    lock_app TEXT,
    locked_at REAL);
CREATE UNIQUE INDEX IF NOT EXISTS items_live_path ON items(account_id, path) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS items_account ON items(account_id, id);
CREATE TABLE IF NOT EXISTS versions(
    id INTEGER PRIMARY KEY,
    item_id INTEGER NOT NULL REFERENCES items(id),
    version INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    client_mtime INTEGER NOT NULL,
    created_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS unlock_requests(
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL,
    item_id INTEGER NOT NULL,
    requested_by TEXT NOT NULL,
    created_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS shares(
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL,
    item_id INTEGER NOT NULL,
    created_at REAL NOT NULL,
    expires_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS uploads(
    upload_uid TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    total_bytes INTEGER NOT NULL,
    chunk_size INTEGER NOT NULL,
    sha256 TEXT NOT NULL DEFAULT '',
    client_mtime INTEGER NOT NULL DEFAULT 0,
    item_role TEXT NOT NULL DEFAULT 'drive',
    mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
    created_at REAL NOT NULL,
    state TEXT NOT NULL DEFAULT 'open',
    file_uid TEXT);
CREATE TABLE IF NOT EXISTS upload_chunks(
    upload_uid TEXT NOT NULL,
    idx INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY(upload_uid, idx));
CREATE TABLE IF NOT EXISTS enrolments(
    code TEXT PRIMARY KEY COLLATE NOCASE,
    policy TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS device_sync_prefs(
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    sync_mode TEXT NOT NULL,
    backup_folders TEXT NOT NULL,
    updated_at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS device_sync_prefs_account ON device_sync_prefs(account_id, updated_at);
CREATE TABLE IF NOT EXISTS shield_reports(
    id INTEGER PRIMARY KEY,
    action TEXT NOT NULL,
    body TEXT NOT NULL,
    token_kind TEXT NOT NULL,
    account_id INTEGER,
    device_label TEXT NOT NULL DEFAULT '',
    received_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS shield_instructions(
    target TEXT NOT NULL COLLATE NOCASE,
    mode TEXT NOT NULL,
    enforced_shield_level INTEGER NOT NULL DEFAULT 0,
    run_remote_clean INTEGER NOT NULL DEFAULT 0,
    run_remote_av_scan INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    PRIMARY KEY(target, mode));
CREATE TABLE IF NOT EXISTS care_plans(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    plan_code TEXT NOT NULL,
    created_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS subscriptions(
    account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
    care_plan_id INTEGER NOT NULL,
    billing_interval TEXT NOT NULL,
    auto_renew INTEGER NOT NULL,
    recurring_pence INTEGER NOT NULL,
    period_end REAL NOT NULL,
    change_plan_code TEXT,
    change_care_plan_id INTEGER,
    change_effective REAL);
CREATE TABLE IF NOT EXISTS checkouts(
    plan_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    plan_code TEXT NOT NULL,
    billing_interval TEXT NOT NULL,
    auto_renew INTEGER NOT NULL,
    amount_pence INTEGER NOT NULL,
    return_path TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL,
    paid_at REAL,
    applied_at REAL);
CREATE INDEX IF NOT EXISTS checkouts_account ON checkouts(account_id, plan_code, billing_interval);
CREATE TABLE IF NOT EXISTS payments(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    plan_code TEXT NOT NULL,
    plan_title TEXT NOT NULL,
    billing_interval TEXT NOT NULL,
    amount_pence INTEGER NOT NULL,
    status TEXT NOT NULL,
    paid_at REAL NOT NULL,
    receipt_secret TEXT NOT NULL,
    checkout_plan_id INTEGER UNIQUE);
CREATE INDEX IF NOT EXISTS payments_account ON payments(account_id, paid_at);
CREATE TABLE IF NOT EXISTS vault_links(
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    linked_account_id INTEGER NOT NULL REFERENCES accounts(id),
    created_at REAL NOT NULL,
    PRIMARY KEY(account_id, linked_account_id));
"""

# Columns added after tables were first created: a data folder made before them gets them
# at start-up.  (table, column, declaration)
ADDED_COLUMNS = (
    ("accounts", "is_master_admin", "INTEGER NOT NULL DEFAULT 0"),
    ("accounts", "staff_assist_until", "REAL"),
)

# Unfinished chunked uploads are dropped after a day, like abandoned
# multipart sessions on any object store.
UPLOAD_TTL_SECONDS = 24 * 3600
COPY_BLOCK = 1 << 16


class Store:
    def __init__(self, data_dir):
        self.data_dir = os.path.abspath(data_dir)
        self.blob_dir = os.path.join(self.data_dir, "blobs")
        self.upload_dir = os.path.join(self.data_dir, "uploads")
        self.tmp_dir = os.path.join(self.data_dir, "tmp")
        for d in (self.data_dir, self.blob_dir, self.upload_dir, self.tmp_dir):
            os.makedirs(d, exist_ok=True)
        for name in os.listdir(self.tmp_dir):
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(self.tmp_dir, name))
        self._lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(self.data_dir, "vault.db"),
                                  check_same_thread=False, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=FULL")
        self.db.execute("PRAGMA busy_timeout=5000")
        with self._lock:
            self.db.executescript(SCHEMA)
        self._add_columns()
        self._drop_stale_uploads()

    def _add_columns(self):
        with self.tx() as db:
            for table, column, declaration in ADDED_COLUMNS:
                have = {r["name"] for r in db.execute("PRAGMA table_info(%s)" % table)}
                if column not in have:
                    db.execute("ALTER TABLE %s ADD COLUMN %s %s" % (table, column, declaration))

    # -- transactions -------------------------------------------------------

    @contextlib.contextmanager
    def tx(self):
        """One serialised write transaction; commits on success."""
        with self._lock:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                yield self.db
            except BaseException:
                self.db.execute("ROLLBACK")
                raise
            else:
                self.db.execute("COMMIT")

    def one(self, sql, args=()):
        with self._lock:
            return self.db.execute(sql, args).fetchone()

    def all(self, sql, args=()):
        with self._lock:
            return self.db.execute(sql, args).fetchall()

    def close(self):
        with self._lock:
            with contextlib.suppress(sqlite3.Error):
                self.db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
            self.db.close()

    def meta_get(self, key):
        row = self.one("SELECT value FROM meta WHERE key=?", (key,))
        return row["value"] if row else None

    def meta_set(self, db, key, value):
        db.execute("INSERT INTO meta(key, value) VALUES(?, ?) "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value", (key, value))

    # -- files on disk ------------------------------------------------------

    def temp_path(self, prefix="recv"):
        return os.path.join(self.tmp_dir, "%s-%s" % (prefix, uuid.uuid4().hex))

    def blob_path(self, sha256):
        sha256 = sha256.lower()
        return os.path.join(self.blob_dir, sha256[:2], sha256)

    def adopt_blob(self, temp_path, sha256):
        """Move a fully written temporary file into the blob store.

        The bytes are flushed to disk before the rename, so a blob that a
        committed row points at is always complete.
        """
        target = self.blob_path(sha256)
        if os.path.exists(target):
            os.unlink(temp_path)
            return target
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(temp_path, "rb+") as f:
            os.fsync(f.fileno())
        os.replace(temp_path, target)
        return target

    def put_bytes(self, data):
        sha = hashlib.sha256(data).hexdigest()
        tmp = self.temp_path("put")
        with open(tmp, "wb") as f:
            f.write(data)
        self.adopt_blob(tmp, sha)
        return sha

    def chunk_path(self, upload_uid, index):
        return os.path.join(self.upload_dir, upload_uid, "%d.chunk" % index)

    def drop_upload_files(self, upload_uid):
        shutil.rmtree(os.path.join(self.upload_dir, upload_uid), ignore_errors=True)

    def _drop_stale_uploads(self):
        cutoff = time.time() - UPLOAD_TTL_SECONDS
        with self.tx() as db:
            stale = [r["upload_uid"] for r in db.execute(
                "SELECT upload_uid FROM uploads WHERE created_at < ?", (cutoff,))]
            for uid in stale:
                db.execute("DELETE FROM upload_chunks WHERE upload_uid=?", (uid,))
                db.execute("DELETE FROM uploads WHERE upload_uid=?", (uid,))
        for uid in stale:
            self.drop_upload_files(uid)
        # Chunk folders whose session never reached the database.
        known = {r["upload_uid"] for r in self.all("SELECT upload_uid FROM uploads")}
        for name in os.listdir(self.upload_dir):
            if name not in known:
                self.drop_upload_files(name)
