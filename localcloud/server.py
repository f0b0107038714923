#!/usr/bin/env python3
"""localcloud: a local stand-in for the Tovix cloud service.

    python3 localcloud/server.py --data DIR [--host 127.0.0.1] [--port N|0]
                                 [--seed demo] [--test-api] [--tls CERT KEY]
                                 [--downloads FOLDER]

The first line on stdout is "listening on http://HOST:PORT" (https with
--tls); with --seed demo the second is "demo account: EMAIL token: TOKEN".
"""

import argparse
import base64
import binascii
import collections
import hashlib
import ipaddress
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import api  # noqa: E402
import billing  # noqa: E402
import cloudpath  # noqa: E402
import shield  # noqa: E402
import updates  # noqa: E402
from cloudpath import PathError  # noqa: E402
from httpio import (ApiError, BodyReader, ClientGone, PatternStream, Response, error_answer,  # noqa: E402
                    json_answer, parse_form, parse_json_object)
from store import Store  # noqa: E402

# After answering early (a refused token, a bad chunk) the rest of the body is
# read and discarded so the client sees the answer instead of a reset; beyond
# this much the connection is closed instead.
DRAIN_LIMIT = 64 << 20
REQUEST_LOG_SIZE = 20000
# JSON request bodies up to this size are kept in the request log as text, so a test can
# read exactly what a client sent; larger ones and other bodies keep only hash and length.
LOG_BODY_LIMIT = 256 << 10
# Kept bodies together stay under this: the oldest entries go first when it is reached.
LOG_BODY_BUDGET = 64 << 20
IDLE_TIMEOUT = 120
FAULT_KINDS = ("status", "non_json", "truncate", "delay", "drop", "redirect")
# Test endpoints that stand for service payloads: faults reach them like any service request.
PAYLOAD_TEST_PATHS = ("/_test/bytes", "/_test/answer", "/_test/sink")
MAX_TEST_BYTES = 4 << 30
SECRET_PARAMS = re.compile(r"(?<=[?&])(sig|k)=[^&\s\"]*")


class Console:
    def __init__(self, stream):
        self._stream = stream
        self._lock = threading.Lock()

    def __call__(self, line):
        with self._lock:
            try:
                self._stream.write(line + "\n")
                self._stream.flush()
            except (OSError, ValueError):
                pass  # nobody is reading the console any more; keep serving


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body
        try:
            parsed = parse_qs(query, keep_blank_values=True, encoding="utf-8", errors="strict")
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "The query string is not valid UTF-8.")
        self.params = {k: v[0] for k, v in parsed.items()}
        auth = headers.get("Authorization") or ""
        scheme, _, value = auth.strip().partition(" ")
        self.token = value.strip() if scheme.lower() == "bearer" and value.strip() else None
        self._json = None
        self._form = None
        self._bytes = None

    def body_bytes(self, limit):
        """The whole body, read once (the limit of the first call counts); a body over the
        limit is refused with 413, every time it is asked for."""
        if self._bytes is None:
            try:
                self._bytes = self.body.read_all(limit)
            except ApiError as e:
                self._bytes = e
        if isinstance(self._bytes, ApiError):
            raise self._bytes
        return self._bytes

    def json(self):
        if self._json is None:
            self._json = parse_json_object(self.body_bytes(api.MAX_SMALL_BODY))
        return self._json

    def form(self):
        if self._form is None:
            ctype = (self.headers.get("Content-Type") or "").lower()
            if not ctype.startswith("application/x-www-form-urlencoded"):
                raise ApiError(415, "This action expects an application/x-www-form-urlencoded body.")
            self._form = parse_form(self.body.read_all(api.MAX_SMALL_BODY))
        return self._form


class Faults:
    """Failures that the next matching requests suffer, for client tests."""

    def __init__(self):
        self._lock = threading.Lock()
        self._items = []

    def add(self, wanted):
        if not isinstance(wanted.get("action"), str) or not wanted["action"]:
            raise ApiError(400, "A fault needs an action (an action name, a path, or \"*\").")
        kind = wanted.get("kind", "status")
        if kind not in FAULT_KINDS:
            raise ApiError(400, "kind must be one of %s." % ", ".join(FAULT_KINDS))
        fault = {
            "action": wanted["action"],
            "kind": kind,
            "count": api.lenient_int(wanted.get("count"), "count", default=1, minimum=1),
            "status": api.lenient_int(wanted.get("status"), "status",
                                      default={"status": 500, "redirect": 302}.get(kind, 200), minimum=100, maximum=599),
            "delay_ms": api.lenient_int(wanted.get("delay_ms"), "delay_ms", default=1000, minimum=0,
                                        maximum=600000),
            "page": api.lenient_int(wanted.get("page"), "page", default=0, minimum=0),
            "process": bool(wanted.get("process", False)),
        }
        if kind == "redirect":
            location = wanted.get("location")
            if not isinstance(location, str) or not location or any(c in location for c in "\r\n"):
                raise ApiError(400, "A redirect fault needs a location (one line of text).")
            fault["location"] = location
        if "answer" in wanted:
            if kind != "status" or not isinstance(wanted["answer"], dict):
                raise ApiError(400, "answer must be an object, for a fault of kind \"status\".")
            fault["answer"] = wanted["answer"]
        with self._lock:
            self._items.append(fault)
        return fault

    def clear(self):
        with self._lock:
            self._items.clear()

    def list(self):
        with self._lock:
            return [dict(f) for f in self._items]

    def take(self, req, action, page_of):
        with self._lock:
            if not self._items:
                return None
        names = {req.path, req.path.lstrip("/")}
        if action:
            names.add(action)
        page = None
        with self._lock:
            for fault in self._items:
                if fault["action"] != "*" and fault["action"] not in names:
                    continue
                if fault["page"]:
                    if action != "manifest":
                        continue
                    if page is None:
                        page = page_of(req) or -1
                    if page != fault["page"]:
                        continue
                fault["count"] -= 1
                if fault["count"] <= 0:
                    self._items.remove(fault)
                return dict(fault)
        return None


def is_json_type(content_type):
    media = (content_type or "").split(";", 1)[0].strip().lower()
    return media == "application/json" or (media.startswith("application/") and media.endswith("+json"))


class RequestLog:
    """The latest requests, oldest first.  An entry is added as its request arrives (so the
    log keeps arrival order) and completed before its answer goes out.  At most max_entries
    entries and body_budget bytes of kept bodies are held; the oldest entries go first."""

    class _Entry:
        __slots__ = ("fields", "body_bytes", "held")

        def __init__(self, fields):
            self.fields = fields
            self.body_bytes = 0
            self.held = True

    def __init__(self, max_entries, body_budget):
        self._max_entries = max_entries
        self._body_budget = body_budget
        self._entries = collections.deque()
        self._body_bytes = 0
        self._lock = threading.Lock()

    def add(self, fields):
        entry = self._Entry(fields)
        with self._lock:
            self._entries.append(entry)
            self._trim()
        return entry

    def complete(self, entry, **fields):
        with self._lock:
            entry.fields.update(fields)
            body = fields.get("body")
            if entry.held and body is not None:
                entry.body_bytes = len(body.encode("utf-8"))
                self._body_bytes += entry.body_bytes
                self._trim()

    def _trim(self):
        while self._entries and (len(self._entries) > self._max_entries
                                 or self._body_bytes > self._body_budget):
            gone = self._entries.popleft()
            gone.held = False
            self._body_bytes -= gone.body_bytes

    def entries(self):
        with self._lock:
            return [dict(e.fields) for e in self._entries]

    def clear(self):
        with self._lock:
            for e in self._entries:
                e.held = False
            self._entries.clear()
            self._body_bytes = 0


class App:
    def __init__(self, store, service, test_api, downloads_folder=None):
        self.store = store
        self.service = service
        self.test_api = test_api
        self.faults = Faults()
        self.requests = RequestLog(REQUEST_LOG_SIZE, LOG_BODY_BUDGET)
        self.shield = shield.Shield(store, service)
        self.billing = service.billing
        self.updates = updates.Updates(service, downloads_folder)
        s = service
        b = service.billing
        # action -> (allowed methods, handler)
        self.actions = {
            "app_auth_status": ("GET", s.app_auth_status),
            "app_auth_request_pin": ("POST", s.app_auth_request_pin),
            "app_auth_verify_pin": ("POST", s.app_auth_verify_pin),
            "claim_desktop_handoff": ("POST", s.claim_desktop_handoff),
            "overview": ("GET", s.overview),
            "manifest": ("GET", s.manifest),
            "list": ("GET", s.list_folder),
            "download": ("GET", s.download),
            "resolve_item": ("POST", s.resolve_item),
            "trash": ("POST", s.trash),
            "restore": ("POST", s.restore),
            "toggle_pin": ("POST", s.toggle_pin),
            "create_share": ("POST", s.create_share),
            "sync_file_locks": ("POST", s.sync_file_locks),
            "check_existing": ("POST", s.check_existing),
            "save_device_sync_prefs": ("POST", s.save_device_sync_prefs),
            "upload": ("POST", s.upload),
            "init_chunked_upload": ("POST", s.init_chunked_upload),
            "upload_chunk": ("POST", s.upload_chunk),
            "finalize_upload": ("POST", s.finalize_upload),
            "subscription_payments": ("GET", b.subscription_payments),
            "switch_cloud_account": ("POST", b.switch_cloud_account),
            "grant_staff_assist": ("POST", b.grant_staff_assist),
            "revoke_staff_assist": ("POST", b.revoke_staff_assist),
            "admin_self_upgrade_vault": ("POST", b.admin_self_upgrade_vault),
            "create_upgrade_checkout": ("POST", b.create_upgrade_checkout),
            "verify_upgrade_payment": ("GET", b.verify_upgrade_payment),
            "customer_downgrade_plan": ("POST", b.customer_downgrade_plan),
            "cancel_subscription": ("POST", b.cancel_subscription),
            "resume_subscription": ("POST", b.resume_subscription),
            "app_release_manifest": ("GET", self.updates.app_release_manifest),
        }
        self.test_routes = {
            ("GET", "/_test/requests"): self.t_requests,
            ("POST", "/_test/requests/clear"): self.t_requests_clear,
            ("GET", "/_test/pin"): self.t_pin,
            ("POST", "/_test/device_decide"): self.t_device_decide,
            ("GET", "/_test/accounts"): self.t_accounts_list,
            ("POST", "/_test/accounts"): self.t_accounts,
            ("POST", "/_test/revoke"): self.t_revoke,
            ("POST", "/_test/files"): self.t_files,
            ("POST", "/_test/locks"): self.t_locks,
            ("POST", "/_test/unlock_requests"): self.t_unlock_requests,
            ("GET", "/_test/faults"): self.t_faults_list,
            ("POST", "/_test/faults"): self.t_faults,
            ("POST", "/_test/faults/clear"): self.t_faults_clear,
            ("POST", "/_test/enrolments"): self.t_enrolments,
            ("POST", "/_test/hash_checks"): self.t_hash_checks,
            ("GET", "/_test/device_sync_prefs"): self.t_device_sync_prefs,
            ("GET", "/_test/shield/feed"): self.t_shield_feed_get,
            ("POST", "/_test/shield/feed"): self.t_shield_feed,
            ("GET", "/_test/shield/instructions"): self.t_shield_instructions_list,
            ("POST", "/_test/shield/instructions"): self.t_shield_instructions,
            ("GET", "/_test/shield/reports"): self.t_shield_reports,
            ("POST", "/_test/shield/reports/clear"): self.t_shield_reports_clear,
            ("GET", "/_test/billing"): self.t_billing_get,
            ("POST", "/_test/billing"): self.t_billing,
            ("GET", "/_test/vault_links"): self.t_vault_links_list,
            ("POST", "/_test/vault_links"): self.t_vault_links,
            ("GET", "/_test/checkouts"): self.t_checkouts,
            ("POST", "/_test/checkouts/pay"): self.t_checkouts_pay,
            ("GET", "/_test/payments"): self.t_payments,
            ("POST", "/_test/payments"): self.t_payments_add,
            ("GET", "/_test/release"): self.t_release_get,
            ("POST", "/_test/release"): self.t_release,
            ("GET", "/_test/downloads"): self.t_downloads_list,
            ("POST", "/_test/downloads"): self.t_downloads,
            ("GET", "/_test/bytes"): self.t_bytes,
            ("GET", "/_test/answer"): self.t_answer,
            ("POST", "/_test/sink"): self.t_sink,
        }

    # -- routing ------------------------------------------------------------

    def action_of(self, req):
        if req.path == "/cloud_drive_api.php":
            action = req.params.get("action")
            if not action and req.method == "POST":
                # Named in the JSON body instead, as route() accepts.
                try:
                    action = req.json().get("action")
                except ApiError:
                    return None
            return action if isinstance(action, str) and action else None
        if req.path == "/fendrix_api.php" and req.method == "POST":
            return self.shield.action_of(req)
        if req.path == "/cloud_desktop.php":
            return self.updates.desktop_action(req.params)
        return None

    def route(self, req):
        p = req.path
        if p == "/cloud_drive_api.php":
            action = req.params.get("action")
            if not action and req.method == "POST":
                action = req.json().get("action")
            entry = self.actions.get(action) if isinstance(action, str) else None
            if entry is None:
                raise ApiError(400, "Unknown action." if action else "Missing action.")
            if req.method != entry[0]:
                raise ApiError(405, "action=%s expects %s." % (action, entry[0]), allow=entry[0])
            return entry[1](req)
        if p == "/sso_device_approve.php":
            self._method(req, "GET", "POST")
            return self.service.sso(req)
        if p == "/remote_api.php":
            self._method(req, "POST")
            return self.service.remote_api(req)
        if p == "/fendrix_api.php":
            self._method(req, "POST")
            return self.shield.handle(req)
        if p == "/checkout.php":
            self._method(req, "GET", "POST")
            return self.billing.checkout_page(req)
        if p.startswith("/receipts/"):
            self._method(req, "GET")
            return self.billing.receipt_page(p[len("/receipts/"):], req.params.get("k", ""))
        if p == "/subscriptions.php":
            self._method(req, "GET")
            return self.billing.subscriptions_page(req)
        if p.startswith("/s/") and len(p) > 3:
            self._method(req, "GET")
            return self.service.share_download(p[3:])
        if p == "/cloud_desktop.php":
            self._method(req, "GET", "HEAD")
            return self.updates.cloud_desktop(req)
        if p.startswith("/downloads/"):
            self._method(req, "GET", "HEAD")
            return self.updates.download(p[len("/downloads/"):])
        if p == "/support":
            self._method(req, "GET")
            return self.updates.support_page()
        if p == "/pc-mover":
            self._method(req, "GET")
            return self.updates.mover_page()
        if p.startswith("/_test/") and self.test_api:
            for (method, path), fn in self.test_routes.items():
                if path == p:
                    if method != req.method:
                        continue
                    return fn(req)
            if any(path == p for (_, path) in self.test_routes):
                raise ApiError(405, "Wrong method for %s." % p)
        if p == "/" and req.method == "GET":
            return Response(200, b"localcloud: Tovix cloud service stand-in\n", "text/plain; charset=utf-8")
        raise ApiError(404, "Not found.")

    @staticmethod
    def _method(req, *allowed):
        if req.method not in allowed:
            raise ApiError(405, "%s expects %s." % (req.path, " or ".join(allowed)))

    # -- request log --------------------------------------------------------

    def t_requests(self, req):
        return json_answer({"ok": True, "requests": self.requests.entries()})

    def t_requests_clear(self, req):
        self.requests.clear()
        return json_answer({"ok": True})

    # -- test API -----------------------------------------------------------

    def _test_account(self, body):
        """The account a test request names by token, email or account_uid."""
        if body.get("token"):
            acct = self.service.account_for_token(body["token"])
        elif body.get("email"):
            acct = self.store.one("SELECT * FROM accounts WHERE email=?",
                                  (api.normalise_identifier(body["email"]),))
        elif body.get("account_uid"):
            acct = self.store.one("SELECT * FROM accounts WHERE account_uid=?", (body["account_uid"],))
        else:
            raise ApiError(400, "Name the account by token, email or account_uid.")
        if acct is None:
            raise ApiError(404, "No such account.")
        return acct

    def t_pin(self, req):
        ident = api.normalise_identifier(req.params.get("identifier", ""))
        row = ident and self.store.one("SELECT pin FROM sent_codes WHERE identifier=?", (ident,))
        if not row:
            raise ApiError(404, "No code was sent to that identifier.")
        return json_answer({"ok": True, "pin": row["pin"], "identifier": ident})

    def t_device_decide(self, req):
        body = req.json()
        account = None
        if any(body.get(k) for k in ("token", "email", "account_uid")):
            account = self._test_account(body)
        self.service.decide_device(body.get("user_code"), body.get("decision"), account)
        return json_answer({"ok": True})

    def t_accounts_list(self, req):
        out = []
        for a in self.store.all("SELECT * FROM accounts ORDER BY id"):
            entry = {"email": a["email"] or "", "mobile": a["mobile"] or "", "verify_answer": a["verify_answer"]}
            entry.update(self.service.account_json(a))
            entry["tokens"] = [r["token"] for r in self.store.all(
                "SELECT token FROM tokens WHERE account_id=? AND revoked=0 ORDER BY created_at", (a["id"],))]
            entry["care_tokens"] = [r["token"] for r in self.store.all(
                "SELECT token FROM care_tokens WHERE account_id=?", (a["id"],))]
            out.append(entry)
        return json_answer({"ok": True, "accounts": out})

    def t_accounts(self, req):
        b = req.json()
        quota = b.get("quota_bytes", b.get("quota"))
        row, token = self.service.create_account(
            email=b.get("email"), name=b.get("name") or "", mobile=b.get("mobile") or b.get("phone"),
            quota_bytes=api.lenient_int(quota, "quota_bytes", default=api.DEFAULT_QUOTA, minimum=0),
            token=b.get("token"), verify_answer=b.get("verify_answer", "token"),
            provision_notice=b.get("provision_notice") or "", care_token=b.get("care_token"),
            account_uid=b.get("account_uid"))
        answer = {"ok": True, "token": token, "account": self.service.account_json(row)}
        return json_answer(answer)

    def t_revoke(self, req):
        token = req.json().get("token")
        with self.store.tx() as db:
            n = db.execute("UPDATE tokens SET revoked=1 WHERE token=?", (token,)).rowcount
        if not n:
            raise ApiError(404, "Unknown token.")
        return json_answer({"ok": True})

    def t_files(self, req):
        b = req.json()
        acct = self._test_account(b)
        path = cloudpath.normalise(b.get("rel_path"), allow_root=False)
        try:
            data = base64.b64decode(b.get("content_b64") or "", validate=True)
        except (binascii.Error, TypeError, ValueError):
            raise ApiError(400, "content_b64 is not valid base64.")
        temp = self.store.temp_path("testfile")
        try:
            digest = hashlib.sha256()
            size = 0
            with open(temp, "wb") as f:
                if b.get("size") is not None and not b.get("content_b64"):
                    # A large file without sending it: the pattern of /_test/bytes.
                    stream = PatternStream(api.lenient_int(b.get("size"), "size", minimum=0, maximum=MAX_TEST_BYTES))
                    while True:
                        block = stream.read(1 << 16)
                        if not block:
                            break
                        digest.update(block)
                        f.write(block)
                        size += len(block)
                else:
                    f.write(data)
                    digest.update(data)
                    size = len(data)
            row, unchanged = self.service.commit_file(
                acct, path, temp, digest.hexdigest(), size,
                api.lenient_int(b.get("client_mtime"), "client_mtime", default=int(time.time())))
        finally:
            api.safe_unlink(temp)
        if "pin_local_sync" in b or "read_only_acl" in b:
            with self.store.tx() as db:
                db.execute("UPDATE items SET pinned=?, read_only_acl=? WHERE id=?",
                           (1 if b.get("pin_local_sync") else row["pinned"],
                            1 if b.get("read_only_acl") else row["read_only_acl"], row["id"]))
            row = self.store.one("SELECT * FROM items WHERE id=?", (row["id"],))
        return json_answer({"ok": True, "already_unchanged": unchanged,
                            "file": self.service.item_json(row, b.get("token"))})

    def t_locks(self, req):
        b = req.json()
        acct = self._test_account(b)
        row = self.service._target(acct, b)
        name = b.get("locked_by")
        with self.store.tx() as db:
            if "locked_by" in b:
                if name:
                    db.execute("UPDATE items SET lock_holder=?, lock_name=?, lock_app=?, locked_at=? WHERE id=?",
                               ("other:" + str(name), str(name), str(b.get("app_hint") or "Desktop App"),
                                time.time(), row["id"]))
                else:
                    db.execute("UPDATE items SET lock_holder=NULL, lock_name=NULL, lock_app=NULL, "
                               "locked_at=NULL WHERE id=?", (row["id"],))
            if "read_only_acl" in b:
                db.execute("UPDATE items SET read_only_acl=? WHERE id=?",
                           (1 if b["read_only_acl"] else 0, row["id"]))
        row = self.store.one("SELECT * FROM items WHERE id=?", (row["id"],))
        return json_answer({"ok": True, "file": self.service.item_json(row, b.get("token"))})

    def t_unlock_requests(self, req):
        b = req.json()
        acct = self._test_account(b)
        if b.get("clear"):
            with self.store.tx() as db:
                db.execute("DELETE FROM unlock_requests WHERE account_id=?", (acct["id"],))
            return json_answer({"ok": True})
        row = self.service._target(acct, b)
        by = b.get("requested_by", "A colleague")
        with self.store.tx() as db:
            db.execute("INSERT INTO unlock_requests(account_id, item_id, requested_by, created_at) "
                       "VALUES(?,?,?,?)", (acct["id"], row["id"], str(by), time.time()))
        return json_answer({"ok": True})

    def t_faults_list(self, req):
        return json_answer({"ok": True, "faults": self.faults.list()})

    def t_faults(self, req):
        return json_answer({"ok": True, "fault": self.faults.add(req.json())})

    def t_faults_clear(self, req):
        self.faults.clear()
        return json_answer({"ok": True})

    def t_enrolments(self, req):
        b = req.json()
        policy = self.service.set_enrolment(b.get("company_enroll"), b.get("policy"))
        return json_answer({"ok": True, "policy": policy})


    def t_hash_checks(self, req):
        b = req.json()
        if not isinstance(b.get("enabled"), bool):
            raise ApiError(400, "enabled must be true or false.")
        self.service.check_hashes = b["enabled"]
        return json_answer({"ok": True, "enabled": self.service.check_hashes})

    def t_device_sync_prefs(self, req):
        acct = self._test_account(req.params)
        devices = self.service.device_sync_prefs(acct, req.params.get("token"))
        if not devices:
            raise ApiError(404, "No device sync settings were saved for that account.")
        answer = {"ok": True, "account_uid": acct["account_uid"]}
        answer.update(devices[0])
        answer["devices"] = devices
        return json_answer(answer)

    def t_shield_feed_get(self, req):
        return Response(200, b'{"ok":true,"feed":' + self.shield.feed_bytes() + b"}")

    def t_shield_feed(self, req):
        return json_answer({"ok": True, "counts": self.shield.set_feed(req.json())})

    def t_shield_instructions_list(self, req):
        return json_answer({"ok": True, "instructions": self.shield.instructions()})

    def t_shield_instructions(self, req):
        return json_answer({"ok": True, "instructions": self.shield.set_instruction(req.json())})

    def t_shield_reports(self, req):
        after_id = api.lenient_int(req.params.get("after_id"), "after_id", default=0, minimum=0)
        return json_answer({"ok": True, "reports": self.shield.reports(req.params.get("action"), after_id)})

    def t_shield_reports_clear(self, req):
        self.shield.clear_reports()
        return json_answer({"ok": True})

    # -- billing, vault links ------------------------------------------------

    def _named_account(self, fields):
        """The account named by token, email or account_uid, or None when none is named."""
        if any(fields.get(k) for k in ("token", "email", "account_uid")):
            return self._test_account(fields)
        return None

    def _billing_answer(self, acct):
        answer = {"ok": True}
        answer.update(self.billing.test_switches())
        if acct is not None:
            answer["account"] = self.billing.test_state(acct)
        return json_answer(answer)

    def t_billing_get(self, req):
        return self._billing_answer(self._named_account(req.params))

    def t_billing(self, req):
        b = req.json()
        acct = self._named_account(b)
        self.billing.test_set(acct, b)
        return self._billing_answer(acct)

    def t_vault_links_list(self, req):
        return json_answer({"ok": True, "links": self.billing.test_links(self._named_account(req.params))})

    def t_vault_links(self, req):
        b = req.json()
        owner = self._test_account(b)
        created_token = None
        if b.get("linked_account_uid"):
            linked = self.store.one("SELECT * FROM accounts WHERE account_uid=?", (str(b["linked_account_uid"]),))
            if linked is None:
                raise ApiError(404, "No account has that linked_account_uid.")
        elif b.get("linked_email"):
            email = api.normalise_identifier(api.text_field(b, "linked_email", max_len=254))
            linked = email and self.store.one("SELECT * FROM accounts WHERE email=?", (email,))
            if not linked:
                if b.get("remove"):
                    raise ApiError(404, "No account has that linked_email.")
                linked, created_token = self.service.create_account(
                    email=b["linked_email"], name=api.text_field(b, "linked_name", required=False, max_len=191),
                    quota_bytes=api.lenient_int(b.get("linked_quota_bytes"), "linked_quota_bytes",
                                                default=api.DEFAULT_QUOTA, minimum=0, maximum=billing.INT64_MAX))
        else:
            raise ApiError(400, "Name the linked account by linked_account_uid or linked_email.")
        both = bool(b.get("both_ways"))
        if b.get("remove"):
            self.billing.unlink(owner["id"], linked["id"], both)
        else:
            self.billing.link(owner["id"], linked["id"], both)
        answer = {"ok": True, "links": self.billing.test_links(owner),
                  "linked": {"id": linked["id"], "customer_id": billing.customer_id(linked["id"]),
                             "account_uid": linked["account_uid"],
                             "email": linked["email"] or "", "name": linked["name"]}}
        if created_token:
            answer["linked_token"] = created_token
        return json_answer(answer)

    def t_checkouts(self, req):
        return json_answer({"ok": True, "checkouts": self.billing.test_checkouts(self._named_account(req.params))})

    def t_checkouts_pay(self, req):
        plan_id = api.lenient_int(req.json().get("plan_id"), "plan_id", minimum=1, maximum=billing.INT64_MAX)
        return json_answer({"ok": True, "checkout": self.billing.test_pay(plan_id)})

    def t_payments(self, req):
        return json_answer({"ok": True, "payments": self.billing.test_payments(self._named_account(req.params))})

    def t_payments_add(self, req):
        """Records a past payment for the named account: plan_code, billing_interval and paid_at
        (Unix seconds, default now); answers the account's payments."""
        b = req.json()
        acct = self._test_account(b)
        interval = b.get("billing_interval", "monthly")
        if interval not in billing.INTERVALS:
            raise ApiError(400, "billing_interval must be monthly or annual.")
        code = b.get("plan_code")
        if not isinstance(code, str) or self.billing.stored_plan(code) is None:
            raise ApiError(400, "plan_code must name a paid plan.")
        paid_at = b.get("paid_at", api.now())
        if isinstance(paid_at, bool) or not isinstance(paid_at, (int, float)) or not 0 <= paid_at < 1e11:
            raise ApiError(400, "paid_at must be Unix seconds.")
        with self.store.tx() as db:
            self.billing.add_past_payment(db, acct["id"], code, interval, float(paid_at))
        return json_answer({"ok": True, "payments": self.billing.test_payments(acct)})

    # -- releases and downloads ----------------------------------------------

    def t_release_get(self, req):
        return json_answer(self.updates.test_release())

    def t_release(self, req):
        return json_answer(self.updates.test_set_release(req.json()))

    def t_downloads_list(self, req):
        return json_answer({"ok": True, "downloads": self.updates.downloads.listing()})

    def t_downloads(self, req):
        """A JSON body {"name", "content_b64"} stores a download, {"name", "remove": true} removes
        a stored one; any other body is the file itself, named by the query's name (a file too
        large for a JSON body, streamed to disk)."""
        as_json = is_json_type(req.headers.get("Content-Type"))
        b = req.json() if as_json else {}
        name = b.get("name") if as_json else req.params.get("name")
        if as_json and b.get("remove"):
            self.updates.test_remove_download(name)
            return json_answer({"ok": True, "downloads": self.updates.downloads.listing()})
        if updates.download_name(name) is None:
            raise ApiError(400, "name must be a plain file name (no path, no \"..\", no control characters, "
                                "not starting with \".\").")
        temp = self.store.temp_path("download")
        try:
            if as_json:
                if not isinstance(b.get("content_b64"), str):
                    raise ApiError(400, "content_b64 must be a text (base64).")
                try:
                    data = base64.b64decode(b["content_b64"], validate=True)
                except (binascii.Error, ValueError):
                    raise ApiError(400, "content_b64 is not valid base64.")
                with open(temp, "wb") as f:
                    f.write(data)
            else:
                req.body.copy_to(temp, MAX_TEST_BYTES)
            return json_answer({"ok": True, "download": self.updates.test_store_download(name, temp)})
        finally:
            api.safe_unlink(temp)

    def t_bytes(self, req):
        size = api.lenient_int(req.params.get("size"), "size", minimum=0, maximum=MAX_TEST_BYTES)
        chunked = req.params.get("chunked") == "1"
        return Response(200, content_type="application/octet-stream", stream=PatternStream(size), file_size=size,
                        chunked=chunked)

    def t_answer(self, req):
        status = api.lenient_int(req.params.get("status"), "status", default=200, minimum=100, maximum=599)
        body = req.params.get("body", "").encode("utf-8")
        if req.params.get("bom") == "1":
            body = b"\xef\xbb\xbf" + body
        return Response(status, body, req.params.get("type") or "application/json; charset=utf-8")

    def t_sink(self, req):
        while req.body.read(1 << 16):
            pass
        return json_answer({"ok": True, "body_len": req.body.count, "body_sha256": req.body.sha.hexdigest(),
                            "headers": dict(req.headers.items())})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Answers go out as they are written: with Nagle's algorithm a small answer waits for the
    # client's delayed acknowledgement (tens of milliseconds per request).
    disable_nagle_algorithm = True
    server_version = "localcloud/1.0"
    timeout = IDLE_TIMEOUT
    busy = False

    def setup(self):
        super().setup()
        self.server.track(self, True)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.track(self, False)

    def version_string(self):
        return self.server_version

    def quick_ack(self):
        # A client that sends its headers and its body in two writes holds the body back (Nagle)
        # until the headers are acknowledged; a delayed acknowledgement would cost it tens of
        # milliseconds per request. Linux only, and only until the next acknowledgement.
        option = getattr(socket, "TCP_QUICKACK", None)
        if option is not None:
            try:
                self.connection.setsockopt(socket.IPPROTO_TCP, option, 1)
            except OSError:
                pass

    def handle_one_request(self):
        self.quick_ack()
        super().handle_one_request()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            # Checkout signatures and receipt keys travel in query strings; they stay out of logs.
            line = SECRET_PARAMS.sub(r"\1=...", fmt % args)
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), line))

    def send_error(self, code, message=None, explain=None):
        # Malformed request lines and unknown methods also answer in JSON.
        self.close_connection = True
        # An unparseable request line leaves the version at HTTP/0.9, which
        # would suppress the status line; answer as HTTP/1.1 all the same.
        self.request_version = "HTTP/1.1"
        body = error_answer(code, message or self.responses.get(code, ("Error",))[0]).body
        try:
            self.send_response(code)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except OSError:
            pass

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = do_GET

    def dispatch(self):
        self.busy = True
        try:
            self._dispatch()
        finally:
            self.busy = False

    def _dispatch(self):
        app = self.server.app
        url = urlsplit(self.path)
        logged = not url.path.startswith("/_test/")
        entry = None
        if logged:
            entry = app.requests.add({"method": self.command, "path": url.path, "query": url.query,
                                      "headers": dict(self.headers.items()), "body_sha256": "", "body_len": 0,
                                      "body": None, "status": 0})
        body = None
        fault = None
        resp = None
        try:
            self.quick_ack()
            body = BodyReader(self.rfile, self.headers)
            if logged and is_json_type(self.headers.get("Content-Type")):
                body.keep_copy(LOG_BODY_LIMIT)
            req = Request(self.command, url.path, url.query, self.headers, body)
            is_test = url.path.startswith("/_test/") and url.path not in PAYLOAD_TEST_PATHS
            if not is_test:
                fault = app.faults.take(req, app.action_of(req), app.service.manifest_page_number)
            if fault and fault["kind"] == "delay":
                time.sleep(fault["delay_ms"] / 1000.0)
            skip = fault and fault["kind"] in ("status", "non_json", "drop", "redirect") and not fault["process"]
            if not skip:
                resp = app.route(req)
        except ApiError as e:
            resp = error_answer(e.status, e.message, **{k: v for k, v in e.extra.items() if k != "allow"})
            if "allow" in e.extra:
                resp.headers["Allow"] = e.extra["allow"]
        except PathError as e:
            resp = error_answer(400, str(e))
        except ClientGone:
            self.close_connection = True
            resp = None
            fault = {"kind": "drop"}
        except (ConnectionError, socket.timeout):
            self.close_connection = True
            fault = {"kind": "drop"}
        except Exception:
            traceback.print_exc()
            resp = error_answer(500, "Internal server error.")

        if body is None:
            self.close_connection = True  # the body's extent is unknown
        elif not body.done:
            try:
                if not body.drain(DRAIN_LIMIT):
                    self.close_connection = True
            except (ApiError, ClientGone, OSError):
                self.close_connection = True
        routed = resp
        if fault and fault["kind"] == "status" and "answer" in fault:
            resp = json_answer(fault["answer"], fault["status"])
        elif fault and fault["kind"] == "status":
            resp = error_answer(fault["status"], "Injected fault (status %d)." % fault["status"])
        elif fault and fault["kind"] == "redirect":
            resp = error_answer(fault["status"], "Moved.")
            resp.headers["Location"] = fault["location"]
        elif fault and fault["kind"] == "non_json":
            resp = Response(fault["status"], b"<html><body><h1>Bad Gateway</h1><p>upstream error</p></body></html>",
                            "text/html; charset=utf-8")
        done = {}
        if body is not None:
            done["body_sha256"] = body.sha.hexdigest()
            done["body_len"] = body.count
            kept = body.copy()
            if kept is not None:
                try:
                    done["body"] = kept.decode("utf-8")
                except UnicodeDecodeError:
                    pass  # not text: hash and length only
        if not (fault and fault["kind"] == "drop"):
            done["status"] = resp.status
        if logged:
            app.requests.complete(entry, **done)  # before the answer: a client that reads the log next sees it
        if routed is not None and routed.stream is not None \
                and (routed is not resp or (fault and fault["kind"] == "drop")):
            routed.stream.close()  # a file opened for an answer that a fault replaced or dropped
        if fault and fault["kind"] == "drop":
            self.close_connection = True
        else:
            self.send(resp, truncate=bool(fault and fault["kind"] == "truncate"))

    def send(self, resp, truncate=False):
        src = resp.stream
        if resp.file_path:
            try:
                src = open(resp.file_path, "rb")
            except OSError:
                traceback.print_exc()
                resp = error_answer(500, "The stored file is missing.")
                src = None
        chunked = resp.chunked and src is not None
        try:
            self.send_response(resp.status)
            for k, v in resp.headers.items():
                self.send_header(k, v)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(resp.length))
            if self.close_connection or truncate:
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return
            # A truncated answer announces its full length and stops halfway
            # (a chunked one stops halfway without its last chunk).
            left = resp.length // 2 if truncate else resp.length
            if src is None:
                self.wfile.write(resp.body[:left])
            else:
                while left > 0:
                    block = src.read(min(1 << 16, left))
                    if not block:
                        # The blob is shorter than recorded: end the connection
                        # rather than send a short body as if it were whole.
                        self.close_connection = True
                        break
                    if chunked:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                    else:
                        self.wfile.write(block)
                    left -= len(block)
                if chunked and not truncate and not self.close_connection:
                    self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        finally:
            if src:
                src.close()
            if truncate:
                self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, family, app, tls_context, verbose):
        self.address_family = family
        self.app = app
        self.tls_context = tls_context
        self.verbose = verbose
        self._conns = set()
        self._conns_lock = threading.Lock()
        self._conns_idle = threading.Condition(self._conns_lock)
        super().__init__(addr, Handler)

    def track(self, handler, alive):
        with self._conns_lock:
            if alive:
                self._conns.add(handler)
            else:
                self._conns.discard(handler)
                self._conns_idle.notify_all()

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def close_connections(self, grace):
        """Idle keep-alive connections close now; requests in flight get
        `grace` seconds to finish, then their connections are cut too (a
        client stalled halfway through a body must not hold up the stop;
        nothing half-received is ever committed)."""
        deadline = time.monotonic() + grace
        with self._conns_lock:
            while self._conns:
                now = time.monotonic()
                for h in list(self._conns):
                    if not h.busy or now >= deadline:
                        try:
                            h.connection.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
                if now >= deadline + 2:
                    break
                self._conns_idle.wait(0.1)


def loopback_host(host):
    if host == "localhost":
        return "127.0.0.1", socket.AF_INET
    try:
        ip = ipaddress.ip_address(host)
    except ValueError:
        return None, None
    if not ip.is_loopback:
        return None, None
    return host, socket.AF_INET6 if ip.version == 6 else socket.AF_INET


def lock_data_dir(data_dir):
    """Refuse to run twice on one data folder; two writers would corrupt it."""
    handle = open(os.path.join(data_dir, ".lock"), "a+")
    try:
        import fcntl
        fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except ImportError:
        pass
    except OSError:
        raise SystemExit("localcloud: %s is in use by another localcloud" % data_dir)
    return handle


def main(argv=None):
    ap = argparse.ArgumentParser(prog="server.py", description="Local stand-in for the Tovix cloud service.")
    ap.add_argument("--data", required=True, help="folder that holds the database and file contents")
    ap.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    ap.add_argument("--port", type=int, default=8470, help="port, or 0 for any free port")
    ap.add_argument("--seed", choices=["demo"], help="create the demo account and vault")
    ap.add_argument("--test-api", action="store_true", help="serve the /_test/ endpoints")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this certificate")
    ap.add_argument("--verbose", action="store_true", help="log every request on stderr")
    ap.add_argument("--downloads", metavar="FOLDER", help="serve the files in FOLDER at /downloads/<name>")
    args = ap.parse_args(argv)

    bind_host, family = loopback_host(args.host)
    if bind_host is None:
        ap.error("--host must be a loopback address (127.0.0.1, ::1 or localhost)")
    if not 0 <= args.port <= 65535:
        ap.error("--port must be 0 to 65535")
    if args.downloads is not None and not os.path.isdir(args.downloads):
        ap.error("--downloads must name an existing folder")

    tls_context = None
    if args.tls:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls[0], args.tls[1])

    os.makedirs(args.data, exist_ok=True)
    lock = lock_data_dir(args.data)
    say = Console(sys.stdout)
    store = Store(args.data)
    server = Server((bind_host, args.port), family, None, tls_context, args.verbose)
    port = server.server_address[1]
    scheme = "https" if tls_context else "http"
    shown_host = "[%s]" % args.host if family == socket.AF_INET6 else args.host
    origin = "%s://%s:%d" % (scheme, shown_host, port)
    service = api.Service(store, origin, say)
    server.app = App(store, service, args.test_api,
                     os.path.abspath(args.downloads) if args.downloads is not None else None)

    demo = None
    if args.seed == "demo":
        import seed
        demo = seed.seed_demo(service)

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    for name in ("SIGTERM", "SIGINT", "SIGBREAK", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), on_signal)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                               name="serve", daemon=True)
    serving.start()
    say("listening on %s" % origin)
    if demo:
        say("demo account: %s token: %s" % demo)
    try:
        while not stop.wait(0.5):
            pass
    finally:
        server.shutdown()
        server.socket.close()
        server.close_connections(grace=5)
        store.close()
        lock.close()
        sys.stderr.write("localcloud stopped\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
