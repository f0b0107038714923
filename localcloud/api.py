"""The service's behaviour: accounts and sign-in, vault files, uploads,
device policy and the test API.  Each handler takes a request and returns a
Response or raises ApiError; HTTP plumbing lives in server.py."""

import hashlib
import html
import json
import mimetypes
import os
import re
import secrets
import threading
import time
from urllib.parse import quote

import cloudpath
from cloudpath import PathError
from httpio import (ApiError, Response, error_answer, json_answer, parse_form, parse_json_object,
                    read_multipart, safe_unlink)

MAX_SMALL_BODY = 1 << 20            # JSON and form bodies
MAX_CHUNK = 64 << 20                # one chunk of a chunked upload
DEFAULT_CHUNK = 8 << 20             # the hub sends 8 MiB chunks
MAX_UPLOAD = 8 << 30                # one multipart upload or one whole chunked file
MANIFEST_MAX_LIMIT = 25000          # the hub pages the manifest 25,000 items at a time
# The hub keeps at most 32 MiB of any answer; a page of long paths could pass
# that at 25,000 items, so a page also ends once its JSON reaches this size.
MANIFEST_PAGE_BUDGET = 12 << 20
PIN_LIFETIME = 600
PIN_ATTEMPTS = 5
AUTH_SESSION_LIFETIME = 3600
DEVICE_LIFETIME = 600
DEFAULT_QUOTA = 100 * 1024 ** 3
MAX_CHECK_ITEMS = 1000              # files per check_existing request (the hub asks 200 at a time)
SYNC_MODES = ("backup_and_drive", "drive_only")
MAX_BACKUP_FOLDERS = 64
MAX_BACKUP_FOLDER_BYTES = 2048

VERIFY_ANSWERS = ("token", "kyc_required", "provision_notice")
DEFAULT_PROVISION_NOTICE = ("No Cloud Vault is provisioned for this account yet. "
                            "Activate a Cloud or Care plan in the Tovix Cloud Web App.")
HEX64 = re.compile(r"[0-9a-fA-F]{64}")


def now():
    return time.time()


def new_token():
    return "tvcl_" + secrets.token_urlsafe(32)


def lenient_int(value, name, default=None, minimum=None, maximum=None):
    """Numbers arrive as JSON numbers, numeric strings or booleans."""
    if value is None or value == "":
        if default is None:
            raise ApiError(400, "Missing %s." % name)
        return default
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, str) and re.fullmatch(r"\s*-?\d{1,19}\s*", value):
        value = int(value)
    if not isinstance(value, int):
        raise ApiError(400, "%s must be a whole number." % name)
    # Beyond 64 bits no SQLite column could hold it.
    if (minimum is not None and value < minimum) or (maximum is not None and value > maximum) \
            or not -(1 << 63) <= value < (1 << 63):
        raise ApiError(400, "%s is out of range." % name)
    return value


def text_field(obj, name, required=True, max_len=4096, default=""):
    value = obj.get(name)
    if value is None or value == "":
        if required:
            raise ApiError(400, "Missing %s." % name)
        return default
    if not isinstance(value, str):
        raise ApiError(400, "%s must be a text." % name)
    if len(value) > max_len:
        raise ApiError(400, "%s is too long." % name)
    return value


def sha_field(value, name):
    if not isinstance(value, str) or not HEX64.fullmatch(value):
        raise ApiError(400, "%s must be 64 hexadecimal characters." % name)
    return value.lower()


def normalise_identifier(text):
    """An email address (lower-cased) or a UK mobile number as 07xxxxxxxxx."""
    t = (text or "").strip()
    if "@" in t:
        if len(t) <= 254 and re.fullmatch(r"[^@\s]+@[^@\s]+\.[A-Za-z0-9-]{2,}", t):
            return t.lower()
        return None
    digits = re.sub(r"[\s\-().]", "", t)
    if digits.startswith("+44"):
        digits = "0" + digits[3:]
    elif digits.startswith("0044"):
        digits = "0" + digits[4:]
    elif digits.startswith("44") and len(digits) == 12:
        digits = "0" + digits[2:]
    if re.fullmatch(r"07\d{9}", digits):
        return digits
    return None


def human_size(n):
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if n < 1024 or unit == "TB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1024.0


def date_text(t):
    return time.strftime("%Y-%m-%d %H:%M", time.localtime(t)) if t else ""


class Service:
    def __init__(self, store, origin, say):
        self.store = store
        self.origin = origin
        self.say = say      # console line writer
        self._upload_locks = {}
        self._upload_locks_guard = threading.Lock()
        # The real service need not check what a client claims a file's SHA-256 is; tests turn
        # the checks off to see that the hub itself never commits torn content.
        self.check_hashes = True
        from billing import Billing
        self.billing = Billing(self)

    # -- accounts and tokens ------------------------------------------------

    def account_for_token(self, token):
        if not token:
            return None
        return self.store.one(
            "SELECT a.* FROM tokens t JOIN accounts a ON a.id=t.account_id "
            "WHERE t.token=? AND t.revoked=0", (token,))

    def require_account(self, req):
        acct = self.account_for_token(req.token)
        if acct is None:
            if not req.token:
                raise ApiError(401, "Sign-in required: send Authorization: Bearer <sync token>.")
            raise ApiError(401, "Invalid or revoked sync token.")
        return acct

    def mint_token(self, db, account_id, device_name="", os_platform=""):
        token = new_token()
        db.execute("INSERT INTO tokens(token, account_id, device_name, os_platform, created_at) "
                   "VALUES(?,?,?,?,?)", (token, account_id, device_name[:191], os_platform[:47], now()))
        return token

    def create_account(self, email=None, name="", mobile=None, quota_bytes=DEFAULT_QUOTA,
                       token=None, verify_answer="token", provision_notice="",
                       care_token=None, account_uid=None, plan_code=None, plan_label=None):
        """Create, or update when the email or mobile is already known."""
        if email is not None:
            email = normalise_identifier(email)
            if email is None or "@" not in email:
                raise ApiError(400, "email is not a valid email address.")
        if mobile is not None:
            mobile = normalise_identifier(mobile)
            if mobile is None or "@" in mobile:
                raise ApiError(400, "mobile is not a valid UK mobile number.")
        if email is None and mobile is None:
            raise ApiError(400, "An account needs an email or a mobile number.")
        if verify_answer not in VERIFY_ANSWERS:
            raise ApiError(400, "verify_answer must be one of %s." % ", ".join(VERIFY_ANSWERS))
        if token is not None and (not isinstance(token, str) or not token.startswith("tvcl_")
                                  or not 20 <= len(token) <= 255 or not token.isprintable()
                                  or " " in token):
            raise ApiError(400, "token must start with tvcl_ and have 20 to 255 characters.")
        with self.store.tx() as db:
            row = None
            if email:
                row = db.execute("SELECT * FROM accounts WHERE email=?", (email,)).fetchone()
            if row is None and mobile:
                row = db.execute("SELECT * FROM accounts WHERE mobile=?", (mobile,)).fetchone()
            if row is None:
                uid = account_uid or "acc_" + secrets.token_hex(8)
                db.execute(
                    "INSERT INTO accounts(account_uid, email, mobile, name, quota_bytes, plan_code, "
                    "plan_label, verify_answer, provision_notice, created_at) VALUES(?,?,?,?,?,?,?,?,?,?)",
                    (uid, email, mobile, name or "", quota_bytes, plan_code or "cloud_100",
                     plan_label or "Cloud 100 GB", verify_answer, provision_notice or "", now()))
                row = db.execute("SELECT * FROM accounts WHERE account_uid=?", (uid,)).fetchone()
            else:
                db.execute(
                    "UPDATE accounts SET email=COALESCE(?, email), mobile=COALESCE(?, mobile), "
                    "name=CASE WHEN ?='' THEN name ELSE ? END, quota_bytes=?, verify_answer=?, "
                    "provision_notice=?, plan_code=COALESCE(?, plan_code), "
                    "plan_label=COALESCE(?, plan_label) WHERE id=?",
                    (email, mobile, name or "", name or "", quota_bytes, verify_answer,
                     provision_notice or "", plan_code, plan_label, row["id"]))
                row = db.execute("SELECT * FROM accounts WHERE id=?", (row["id"],)).fetchone()
            if token is None:
                token = self.mint_token(db, row["id"], "localcloud")
            else:
                other = db.execute("SELECT account_id FROM tokens WHERE token=?", (token,)).fetchone()
                if other and other["account_id"] != row["id"]:
                    raise ApiError(409, "That token belongs to another account.")
                if not other:
                    db.execute("INSERT INTO tokens(token, account_id, device_name, created_at) "
                               "VALUES(?,?,?,?)", (token, row["id"], "localcloud", now()))
            if care_token:
                if not isinstance(care_token, str) or len(care_token) > 255:
                    raise ApiError(400, "care_token must be a text of at most 255 bytes.")
                db.execute("INSERT OR REPLACE INTO care_tokens(token, account_id) VALUES(?,?)",
                           (care_token, row["id"]))
        return row, token

    def account_json(self, acct):
        used = self.store.one("SELECT COALESCE(SUM(size),0) AS u FROM items WHERE account_id=?",
                              (acct["id"],))["u"]
        quota = acct["quota_bytes"]
        return {
            "account_uid": acct["account_uid"],
            "holder_email": acct["email"] or "",
            "holder_name": acct["name"],
            "holder_mobile": acct["mobile"] or "",
            "account_label": "My Cloud Vault",
            "plan_code": self.billing.public_code(acct["plan_code"]),
            "plan_label": acct["plan_label"],
            "quota_bytes": quota,
            "addon_bytes": 0,
            "total_quota_bytes": quota,
            "used_bytes": used,
            "usage_pct": round(used * 100.0 / quota, 2) if quota else 0,
            "used_human": human_size(used),
            "quota_human": human_size(quota),
            "is_master_admin": bool(acct["is_master_admin"]),
            # While the engineers may restore files: until when, as text; else "".
            "staff_assist_until": self.billing.staff_assist_text(acct["staff_assist_until"]),
        }

    # -- sign-in by code ----------------------------------------------------

    def app_auth_status(self, req):
        csrf = secrets.token_urlsafe(24)
        with self.store.tx() as db:
            db.execute("DELETE FROM auth_sessions WHERE created_at < ?", (now() - AUTH_SESSION_LIFETIME,))
            db.execute("INSERT INTO auth_sessions(csrf, created_at) VALUES(?,?)", (csrf, now()))
        return json_answer({"ok": True, "csrf_token": csrf, "signed_in": False})

    def _check_csrf(self, req, form):
        header = req.headers.get("X-CSRF-Token") or ""
        field = form.get("csrf_token") or ""
        if not header or not field:
            raise ApiError(403, "Missing security token. Please try again.")
        if not secrets.compare_digest(header, field):
            raise ApiError(403, "Security token mismatch. Please try again.")
        row = self.store.one("SELECT * FROM auth_sessions WHERE csrf=? AND created_at >= ?",
                             (field, now() - AUTH_SESSION_LIFETIME))
        if row is None:
            raise ApiError(403, "Security token expired. Please try again.")
        return row

    def app_auth_request_pin(self, req):
        form = req.form()
        session = self._check_csrf(req, form)
        ident = normalise_identifier(form.get("identifier", ""))
        if ident is None:
            raise ApiError(400, "Please enter a valid email address or UK mobile number.")
        pin = "%06d" % secrets.randbelow(10 ** 6)
        with self.store.tx() as db:
            db.execute("UPDATE auth_sessions SET identifier=?, pin=?, pin_expires=?, attempts=0 "
                       "WHERE csrf=?", (ident, pin, now() + PIN_LIFETIME, session["csrf"]))
            db.execute("INSERT OR REPLACE INTO sent_codes(identifier, pin, sent_at) VALUES(?,?,?)",
                       (ident, pin, now()))
        self.say("code for %s: %s" % (ident, pin))
        where = "mobile" if "@" not in ident else "email"
        return json_answer({"ok": True, "message": "A 6-digit verification code has been sent to your %s. "
                            "Enter it below and click Verify & Connect." % where})

    def app_auth_verify_pin(self, req):
        form = req.form()
        session = self._check_csrf(req, form)
        pin = form.get("pin_code", "")
        if not re.fullmatch(r"\d{6}", pin):
            raise ApiError(400, "Please enter the 6-digit code sent to your email or mobile.")
        device_name = form.get("device_name", "")[:191]
        os_platform = form.get("os_platform", "")[:47]
        with self.store.tx() as db:
            s = db.execute("SELECT * FROM auth_sessions WHERE csrf=?", (session["csrf"],)).fetchone()
            if not s["pin"] or s["pin_expires"] < now():
                raise ApiError(401, "Incorrect or expired 6-digit code.")
            if not secrets.compare_digest(s["pin"], pin):
                # Counted outside the failing path: raising here would roll
                # the count back with the transaction.
                wrong = s["attempts"] + 1
                db.execute("UPDATE auth_sessions SET attempts=?, pin=CASE WHEN ?>=? THEN NULL ELSE pin END "
                           "WHERE csrf=?", (wrong, wrong, PIN_ATTEMPTS, s["csrf"]))
            else:
                wrong = 0
        if wrong:
            if wrong >= PIN_ATTEMPTS:
                raise ApiError(429, "Too many wrong codes. Please request a new 6-digit code.")
            raise ApiError(401, "Incorrect or expired 6-digit code.")
        with self.store.tx() as db:
            # A code signs in once.
            cur = db.execute("UPDATE auth_sessions SET pin=NULL WHERE csrf=? AND pin=?", (s["csrf"], pin))
            if cur.rowcount != 1:
                raise ApiError(401, "Incorrect or expired 6-digit code.")
            ident = s["identifier"]
            col = "email" if "@" in ident else "mobile"
            acct = db.execute("SELECT * FROM accounts WHERE %s=?" % col, (ident,)).fetchone()
            if acct is None:
                # Verified contact without a vault: the web app finishes the setup.
                return json_answer({"ok": True, "customer_email": ident if col == "email" else "",
                                    "customer_name": "", "provision_notice": DEFAULT_PROVISION_NOTICE})
            answer = {"ok": True, "customer_email": acct["email"] or "",
                      "customer_name": acct["name"], "account_uid": acct["account_uid"]}
            if acct["verify_answer"] == "kyc_required":
                answer["kyc_required"] = True
            elif acct["verify_answer"] == "provision_notice":
                answer["provision_notice"] = acct["provision_notice"] or DEFAULT_PROVISION_NOTICE
            else:
                answer["token"] = self.mint_token(db, acct["id"], device_name, os_platform)
        return json_answer(answer)

    def claim_desktop_handoff(self, req):
        form = req.form()
        care = form.get("care_auth_token", "")
        if not care:
            raise ApiError(401, "No active Tovix session was handed over on this PC.")
        with self.store.tx() as db:
            row = db.execute("SELECT account_id FROM care_tokens WHERE token=?", (care,)).fetchone()
            if row is None and care.startswith("tvcl_"):
                row = db.execute("SELECT account_id FROM tokens WHERE token=? AND revoked=0",
                                 (care,)).fetchone()
            if row is None:
                raise ApiError(401, "The handed-over session is unknown or has expired.")
            acct = db.execute("SELECT * FROM accounts WHERE id=?", (row["account_id"],)).fetchone()
            if acct["verify_answer"] != "token":
                raise ApiError(403, acct["provision_notice"] or DEFAULT_PROVISION_NOTICE)
            token = self.mint_token(db, acct["id"], form.get("device_name", ""), form.get("os_platform", ""))
        return json_answer({"ok": True, "token": token, "account_uid": acct["account_uid"],
                            "customer_email": acct["email"] or "", "customer_name": acct["name"]})

    def overview(self, req):
        acct = self.billing.settle(self.require_account(req))
        answer = {"ok": True, "has_account": True, "account": self.account_json(acct)}
        answer.update(self.billing.overview_members(acct))
        answer["sync_devices"] = self.sync_devices(acct)
        return json_answer(answer)

    # -- browser sign-in ----------------------------------------------------

    def sso(self, req):
        if req.method == "GET":
            return self._sso_page(req.params.get("user_code", ""))
        # The hub posts JSON; the approval page posts its form.  Clients that
        # forget the JSON content type (curl -d) are still understood.
        ctype = (req.headers.get("Content-Type") or "").lower()
        raw = req.body.read_all(MAX_SMALL_BODY)
        if "json" not in ctype and not raw.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"{"):
            return self._sso_page_decision(parse_form(raw))
        body = parse_json_object(raw)
        action = body.get("action")
        if action == "start":
            return self._sso_start(body)
        if action == "poll":
            return self._sso_poll(body)
        raise ApiError(400, "Unknown action.")

    def _sso_start(self, body):
        label = text_field(body, "device_label", required=False, max_len=384, default="Windows PC")
        device_code = secrets.token_urlsafe(32)
        poll_secret = secrets.token_urlsafe(32)
        alphabet = "BCDFGHJKLMNPQRSTVWXZ"
        with self.store.tx() as db:
            db.execute("DELETE FROM device_requests WHERE expires_at < ?", (now() - 86400,))
            while True:
                user_code = "".join(secrets.choice(alphabet) for _ in range(4)) + "-" + \
                    "".join(secrets.choice("0123456789") for _ in range(4))
                if not db.execute("SELECT 1 FROM device_requests WHERE user_code=?", (user_code,)).fetchone():
                    break
            db.execute("INSERT INTO device_requests(device_code, poll_secret, user_code, device_label, "
                       "status, created_at, expires_at) VALUES(?,?,?,?,?,?,?)",
                       (device_code, poll_secret, user_code, label, "pending", now(), now() + DEVICE_LIFETIME))
        self.say("browser sign-in %s waiting at %s/sso_device_approve.php?user_code=%s"
                 % (user_code, self.origin, user_code))
        return json_answer({"ok": True, "device_code": device_code, "poll_secret": poll_secret,
                            "user_code": user_code, "expires_in": DEVICE_LIFETIME, "interval": 3,
                            "verify_url": "%s/sso_device_approve.php?user_code=%s" % (self.origin, user_code)})

    def _sso_poll(self, body):
        device_code = text_field(body, "device_code", max_len=340)
        secret = text_field(body, "poll_secret", max_len=340)
        with self.store.tx() as db:
            r = db.execute("SELECT * FROM device_requests WHERE device_code=?", (device_code,)).fetchone()
            if r is None or not secrets.compare_digest(r["poll_secret"], secret):
                raise ApiError(404, "Unknown browser sign-in request.", status="error")
            status = r["status"]
            if status == "pending" and r["expires_at"] < now():
                status = "expired"
                db.execute("UPDATE device_requests SET status='expired' WHERE device_code=?", (device_code,))
            if status == "pending":
                return json_answer({"ok": True, "status": "pending"})
            if status == "denied":
                return json_answer({"ok": False, "status": "denied",
                                    "error": "Browser sign-in was declined."})
            if status == "expired":
                return json_answer({"ok": False, "status": "expired",
                                    "error": "Browser sign-in request expired."})
            # approved: the token is handed out once; a replayed poll learns nothing.
            if r["delivered"]:
                return json_answer({"ok": False, "status": "expired",
                                    "error": "This browser sign-in was already completed."})
            db.execute("UPDATE device_requests SET delivered=1 WHERE device_code=?", (device_code,))
            acct = db.execute("SELECT * FROM accounts WHERE id=?", (r["account_id"],)).fetchone()
            answer = {"ok": True, "status": "approved", "account_uid": acct["account_uid"],
                      "email": acct["email"] or "", "holder_name": acct["name"]}
            if acct["verify_answer"] == "token":
                answer["sync_token"] = self.mint_token(db, acct["id"], r["device_label"], "Windows")
            else:
                answer["message"] = acct["provision_notice"] or DEFAULT_PROVISION_NOTICE
        return json_answer(answer)

    def decide_device(self, user_code, decision, account=None):
        if decision not in ("approved", "denied", "expired"):
            raise ApiError(400, "decision must be approved, denied or expired.")
        with self.store.tx() as db:
            r = db.execute("SELECT * FROM device_requests WHERE user_code=?",
                           ((user_code or "").strip().upper(),)).fetchone()
            if r is None:
                raise ApiError(404, "Unknown user code.")
            if r["status"] != "pending" or r["expires_at"] < now():
                raise ApiError(409, "This sign-in request is no longer pending.")
            account_id = None
            if decision == "approved":
                if account is None:
                    account = db.execute("SELECT * FROM accounts ORDER BY id LIMIT 1").fetchone()
                if account is None:
                    raise ApiError(409, "No account exists to approve the sign-in for.")
                account_id = account["id"]
            db.execute("UPDATE device_requests SET status=?, account_id=? WHERE device_code=?",
                       (decision, account_id, r["device_code"]))

    def _sso_page(self, user_code, note=""):
        code = html.escape(user_code)
        page = ("<!doctype html><meta charset=utf-8><title>Tovix Hub sign-in</title>"
                "<h1>Approve Tovix Hub sign-in</h1><p>%s</p><p>Code shown in the hub: <b>%s</b></p>"
                "<form method=post><input type=hidden name=user_code value=\"%s\">"
                "<label>Account email <input name=email type=email></label> "
                "<button name=decision value=approved>Approve</button> "
                "<button name=decision value=denied>Decline</button></form>"
                % (html.escape(note), code, code))
        return Response(200, page.encode("utf-8"), "text/html; charset=utf-8")

    def _sso_page_decision(self, form):
        account = None
        if form.get("decision") == "approved":
            ident = normalise_identifier(form.get("email", ""))
            account = ident and self.store.one("SELECT * FROM accounts WHERE email=?", (ident,))
            if not account:
                return self._sso_page(form.get("user_code", ""), "No account uses that email.")
        try:
            self.decide_device(form.get("user_code", ""), form.get("decision", ""), account)
        except ApiError as e:
            return self._sso_page(form.get("user_code", ""), e.message)
        return self._sso_page(form.get("user_code", ""), "Done: %s. You can return to the hub."
                              % form.get("decision"))

    # -- managed-device policy ----------------------------------------------

    def remote_api(self, req):
        body = req.json()
        if body.get("action") != "hub_device_policy":
            raise ApiError(400, "Unknown action.")
        code = text_field(body, "company_enroll", max_len=95).strip()
        row = self.store.one("SELECT policy FROM enrolments WHERE code=?", (code,))
        if row is None:
            raise ApiError(404, "Unknown company enrolment code.")
        answer = json.loads(row["policy"])
        answer["ok"] = True
        return json_answer(answer)

    def set_enrolment(self, code, policy):
        if not isinstance(code, str) or not code.strip() or len(code) > 95:
            raise ApiError(400, "company_enroll must be a text of 1 to 95 characters.")
        if policy is None:
            policy = {}
        if not isinstance(policy, dict):
            raise ApiError(400, "policy must be an object.")
        full = {"is_b2b": True, "company_enroll": code.strip(), "company_id": 100000 + secrets.randbelow(900000),
                "company_name": "Managed Business IT",
                "modules": {"cloud": True, "fendrix": True, "vault": True,
                            "hearthnet_dns": True, "pc_mover": True}}
        full.update(policy)
        full.pop("ok", None)
        with self.store.tx() as db:
            db.execute("INSERT OR REPLACE INTO enrolments(code, policy) VALUES(?,?)",
                       (code.strip(), json.dumps(full)))
        return full

    # -- vault files: reading -----------------------------------------------

    def item_json(self, row, token):
        holder = row["lock_holder"]
        locked = bool(holder)
        by_other = 1 if locked and holder != token else 0
        return {
            "id": row["id"],
            "file_uid": row["file_uid"],
            "rel_path": row["path"],
            "path": row["path"],
            "name": cloudpath.name_of(row["path"]),
            "is_folder": 0,
            "sha256_plain": row["sha256"],
            "sha256": row["sha256"],
            "size_bytes": row["size"],
            "size_human": human_size(row["size"]),
            "mime_type": row["mime_type"],
            "version": row["version"],
            "client_mtime": row["client_mtime"],
            "updated_at": date_text(row["updated_at"]),
            "trashed_at": date_text(row["trashed_at"]),
            "pin_local_sync": row["pinned"],
            "is_locked": 1 if locked else 0,
            "locked_by_me": 1 if locked and not by_other else 0,
            "locked_by_other": by_other,
            "locked_by_name": (row["lock_name"] or "") if locked else "",
            "lock_app": (row["lock_app"] or "") if locked else "",
            "read_only_acl": row["read_only_acl"],
            "item_role": row["item_role"],
        }

    def live_item(self, account_id, file_uid=None, path=None):
        if file_uid:
            return self.store.one("SELECT * FROM items WHERE account_id=? AND file_uid=? "
                                  "AND trashed_at IS NULL", (account_id, file_uid))
        if path:
            return self.store.one("SELECT * FROM items WHERE account_id=? AND path=? "
                                  "AND trashed_at IS NULL", (account_id, path))
        return None

    def _target(self, acct, body, allow_path=True):
        """The file a JSON body names, by file_uid or else by rel_path."""
        uid = body.get("file_uid")
        if uid not in (None, "") and not isinstance(uid, str):
            raise ApiError(400, "file_uid must be a text.")
        if uid:
            row = self.live_item(acct["id"], file_uid=uid)
        elif allow_path and body.get("rel_path") not in (None, ""):
            row = self.live_item(acct["id"], path=cloudpath.normalise(body.get("rel_path")))
        else:
            raise ApiError(400, "Missing file_uid or rel_path.")
        if row is None:
            raise ApiError(404, "File not found.")
        return row

    @staticmethod
    def _prefix_clause(prefix):
        if prefix == "/":
            return "", ()
        like = prefix.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "/%"
        return " AND (path=? OR path LIKE ? ESCAPE '\\')", (prefix, like)

    def _manifest_args(self, req):
        limit = lenient_int(req.params.get("limit"), "limit", default=MANIFEST_MAX_LIMIT, minimum=1)
        limit = min(limit, MANIFEST_MAX_LIMIT)
        after_id = lenient_int(req.params.get("after_id"), "after_id", default=0, minimum=0)
        prefix = req.params.get("prefix")
        prefix = cloudpath.normalise(prefix) if prefix not in (None, "") else "/"
        return limit, after_id, prefix

    def manifest_page_number(self, req):
        """1-based page of a manifest walk this request asks for (for faults)."""
        acct = self.account_for_token(req.token)
        if acct is None:
            return None
        try:
            limit, after_id, prefix = self._manifest_args(req)
        except (ApiError, PathError):
            return None
        if after_id == 0:
            return 1
        clause, args = self._prefix_clause(prefix)
        before = self.store.one("SELECT COUNT(*) AS n FROM items WHERE account_id=? AND trashed_at IS NULL "
                                "AND id<=?" + clause, (acct["id"], after_id) + args)["n"]
        return 1 + -(-before // limit)

    def manifest(self, req):
        acct = self.require_account(req)
        limit, after_id, prefix = self._manifest_args(req)
        clause, args = self._prefix_clause(prefix)
        rows = self.store.all("SELECT * FROM items WHERE account_id=? AND trashed_at IS NULL AND id>?"
                              + clause + " ORDER BY id LIMIT ?", (acct["id"], after_id) + args + (limit + 1,))
        items, used = [], 0
        cut = False
        for row in rows[:limit]:
            item = self.item_json(row, req.token)
            used += len(json.dumps(item, ensure_ascii=False)) + 1
            if items and used > MANIFEST_PAGE_BUDGET:
                cut = True
                break
            items.append(item)
        has_more = cut or len(rows) > limit
        unlock = [{"file_uid": r["file_uid"], "rel_path": r["path"], "name": cloudpath.name_of(r["path"]),
                   "requested_by": r["requested_by"], "requested_at": date_text(r["created_at"])}
                  for r in self.store.all(
                      "SELECT u.requested_by, u.created_at, i.file_uid, i.path FROM unlock_requests u "
                      "JOIN items i ON i.id=u.item_id WHERE u.account_id=? AND i.trashed_at IS NULL "
                      "ORDER BY u.id", (acct["id"],))]
        return json_answer({"ok": True, "files": items, "items": items, "count": len(items),
                            "has_more": has_more,
                            "next_after_id": items[-1]["id"] if items else after_id,
                            "unlock_requests": unlock})

    def check_existing(self, req):
        """Which of the listed files the vault already holds as they are on the PC (same path,
        SHA-256 and size), so the hub can skip uploading them.  An entry that cannot name a file
        is simply not unchanged; paths are answered exactly as sent, in request order."""
        acct = self.require_account(req)
        entries = req.json().get("items")
        if not isinstance(entries, list):
            raise ApiError(400, "items must be a list of files.")
        if len(entries) > MAX_CHECK_ITEMS:
            raise ApiError(400, "items may list at most %d files per request." % MAX_CHECK_ITEMS)
        unchanged = []
        for entry in entries:
            if not isinstance(entry, dict):
                continue
            rel, size, digest = entry.get("rel_path"), entry.get("size_bytes"), entry.get("sha256")
            if (not isinstance(rel, str) or not isinstance(size, int) or isinstance(size, bool)
                    or not isinstance(digest, str) or not HEX64.fullmatch(digest)):
                continue
            try:
                path = cloudpath.join("/", rel)
            except PathError:
                continue
            row = self.live_item(acct["id"], path=path)
            if row is not None and row["size"] == size and row["sha256"].lower() == digest.lower():
                unchanged.append(rel)
        return json_answer({"ok": True, "unchanged_paths": unchanged})

    def resolve_item(self, req):
        acct = self.require_account(req)
        body = req.json()
        row = self._target(acct, body)
        item = self.item_json(row, req.token)
        return json_answer({"ok": True, "item": item, "file_uid": item["file_uid"]})

    def download(self, req):
        acct = self.require_account(req)
        uid = req.params.get("file_uid", "")
        if not uid:
            raise ApiError(400, "Missing file_uid.")
        row = self.live_item(acct["id"], file_uid=uid)
        if row is None:
            raise ApiError(404, "File not found.")
        return self._file_response(row)

    def _file_response(self, row):
        path = self.store.blob_path(row["sha256"])
        name = cloudpath.name_of(row["path"])
        return Response(200, content_type=row["mime_type"], file_path=path, file_size=row["size"],
                        headers={"Content-Disposition": "attachment; filename*=UTF-8''" + quote(name, safe=""),
                                 "ETag": '"%s"' % row["sha256"]})

    def share_download(self, token):
        row = self.store.one("SELECT i.* FROM shares s JOIN items i ON i.id=s.item_id "
                             "WHERE s.token=? AND s.expires_at>=? AND i.trashed_at IS NULL", (token, now()))
        if row is None:
            raise ApiError(404, "This share link is unknown or has expired.")
        return self._file_response(row)

    def list_folder(self, req):
        acct = self.require_account(req)
        if req.params.get("trash") == "1":
            rows = self.store.all("SELECT * FROM items WHERE account_id=? AND trashed_at IS NOT NULL "
                                  "ORDER BY trashed_at DESC", (acct["id"],))
            return json_answer({"ok": True, "path": "/", "items": [self.item_json(r, req.token) for r in rows]})
        path = cloudpath.normalise(req.params.get("path") or "/")
        if path != "/" and not self.store.one("SELECT 1 FROM folders WHERE account_id=? AND path=?",
                                              (acct["id"], path)):
            raise ApiError(404, "Folder not found.")
        base = "" if path == "/" else path
        like = base.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "/%"
        deeper = like + "/%"
        folders = self.store.all("SELECT * FROM folders WHERE account_id=? AND path LIKE ? ESCAPE '\\' "
                                 "AND path NOT LIKE ? ESCAPE '\\' ORDER BY path", (acct["id"], like, deeper))
        files = self.store.all("SELECT * FROM items WHERE account_id=? AND trashed_at IS NULL AND "
                               "path LIKE ? ESCAPE '\\' AND path NOT LIKE ? ESCAPE '\\' ORDER BY path",
                               (acct["id"], like, deeper))
        items = [{"id": f["id"], "file_uid": "", "name": cloudpath.name_of(f["path"]), "rel_path": f["path"],
                  "path": f["path"], "is_folder": 1, "size_bytes": 0, "updated_at": date_text(f["created_at"])}
                 for f in folders]
        items += [self.item_json(r, req.token) for r in files]
        return json_answer({"ok": True, "path": path, "root_folder_name": "My Cloud Drive", "items": items})

    # -- device sync settings ------------------------------------------------

    def save_device_sync_prefs(self, req):
        """The hub reports its sync mode and backup folders; they are kept per device (that is,
        per sync token), the last report winning."""
        acct = self.require_account(req)
        body = req.json()
        mode = body.get("sync_mode")
        if mode not in SYNC_MODES:
            raise ApiError(400, "sync_mode must be one of %s." % ", ".join(SYNC_MODES))
        folders = body.get("backup_folders")
        if not isinstance(folders, list) or not all(isinstance(f, str) for f in folders):
            raise ApiError(400, "backup_folders must be a list of folder paths.")
        if len(folders) > MAX_BACKUP_FOLDERS:
            raise ApiError(400, "backup_folders may list at most %d folders." % MAX_BACKUP_FOLDERS)
        for folder in folders:
            if not folder or len(folder.encode("utf-8")) > MAX_BACKUP_FOLDER_BYTES:
                raise ApiError(400, "Each backup folder must be a path of 1 to %d bytes."
                               % MAX_BACKUP_FOLDER_BYTES)
        with self.store.tx() as db:
            db.execute("INSERT INTO device_sync_prefs(token, account_id, sync_mode, backup_folders, updated_at) "
                       "VALUES(?,?,?,?,?) ON CONFLICT(token) DO UPDATE SET sync_mode=excluded.sync_mode, "
                       "backup_folders=excluded.backup_folders, updated_at=excluded.updated_at",
                       (req.token, acct["id"], mode, json.dumps(folders, ensure_ascii=False), now()))
        return json_answer({"ok": True})

    def device_sync_prefs(self, acct, token=None):
        """What the account's devices last reported, newest first (only token's when given)."""
        sql = ("SELECT p.*, t.device_name FROM device_sync_prefs p LEFT JOIN tokens t ON t.token=p.token "
               "WHERE p.account_id=?")
        args = (acct["id"],)
        if token:
            sql += " AND p.token=?"
            args += (token,)
        return [{"token": r["token"], "device_name": r["device_name"] or "", "sync_mode": r["sync_mode"],
                 "backup_folders": json.loads(r["backup_folders"]), "updated_at": r["updated_at"]}
                for r in self.store.all(sql + " ORDER BY p.updated_at DESC, p.rowid DESC", args)]

    def sync_devices(self, acct):
        """The account's signed-in devices that reported their sync settings, newest report
        first.  A device's backed-up files are the backups under its own folder,
        "/PC Backups/<device name>/"."""
        out = []
        for r in self.store.all(
                "SELECT p.sync_mode, p.updated_at, t.device_name, t.os_platform, t.created_at "
                "FROM device_sync_prefs p JOIN tokens t ON t.token=p.token AND t.account_id=p.account_id "
                "WHERE p.account_id=? AND t.revoked=0 ORDER BY p.updated_at DESC, p.rowid DESC", (acct["id"],)):
            name = r["device_name"]
            files = 0
            if name:
                folder = "/PC Backups/%s/" % re.sub(r'[<>:"/\\|?*\x00-\x1f]', "-", name)
                files = self.store.one(
                    "SELECT COUNT(*) AS n FROM items WHERE account_id=? AND item_role='backup' "
                    "AND trashed_at IS NULL AND substr(path, 1, ?)=? COLLATE NOCASE",
                    (acct["id"], len(folder), folder))["n"]
            out.append({"device_name": name or "Linked Device", "os_platform": r["os_platform"] or "Windows",
                        "sync_mode": r["sync_mode"], "files_backed_up": files,
                        "last_sync_at": date_text(r["updated_at"]), "created_at": date_text(r["created_at"])})
        return out

    # -- vault files: changing ----------------------------------------------

    def _uid_list(self, body):
        uids = body.get("file_uids")
        if uids is None and isinstance(body.get("file_uid"), str):
            uids = [body["file_uid"]]
        if not isinstance(uids, list) or not uids:
            raise ApiError(400, "file_uids must list at least one file_uid.")
        if len(uids) > 10000 or not all(isinstance(u, str) and u for u in uids):
            raise ApiError(400, "file_uids must be a list of non-empty texts.")
        return uids

    def trash(self, req):
        acct = self.require_account(req)
        uids = self._uid_list(req.json())
        done, missing = [], []
        with self.store.tx() as db:
            for uid in uids:
                cur = db.execute("UPDATE items SET trashed_at=?, lock_holder=NULL WHERE account_id=? "
                                 "AND file_uid=? AND trashed_at IS NULL", (now(), acct["id"], uid))
                (done if cur.rowcount else missing).append(uid)
        return json_answer({"ok": True, "trashed": done, "not_found": missing, "count": len(done)})

    def restore(self, req):
        acct = self.require_account(req)
        uids = self._uid_list(req.json())
        done, missing = [], []
        with self.store.tx() as db:
            for uid in uids:
                row = db.execute("SELECT * FROM items WHERE account_id=? AND file_uid=? AND "
                                 "trashed_at IS NOT NULL", (acct["id"], uid)).fetchone()
                if row is None:
                    missing.append(uid)
                    continue
                path = self._free_path(db, acct["id"], row["path"])
                self._ensure_folders(db, acct["id"], path)
                db.execute("UPDATE items SET trashed_at=NULL, path=?, updated_at=? WHERE id=?",
                           (path, now(), row["id"]))
                done.append({"file_uid": uid, "rel_path": path})
        return json_answer({"ok": True, "restored": done, "not_found": missing, "count": len(done)})

    def _free_path(self, db, account_id, path):
        """The path itself when free, else "name (restored N).ext" beside it."""
        def taken(p):
            return db.execute("SELECT 1 FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL "
                              "UNION SELECT 1 FROM folders WHERE account_id=? AND path=?",
                              (account_id, p, account_id, p)).fetchone()
        if not taken(path):
            return path
        parent, name = cloudpath.parent_of(path), cloudpath.name_of(path)
        base, dot, ext = name.rpartition(".")
        if not base:
            base, dot, ext = name, "", ""
        for n in range(1, 10000):
            cand = "%s/%s (restored %d)%s%s" % (parent.rstrip("/"), base, n, dot, ext)
            if not taken(cand):
                return cand
        raise ApiError(409, "No free name to restore the file under.")

    def toggle_pin(self, req):
        acct = self.require_account(req)
        body = req.json()
        value = body.get("pin_state", body.get("pin"))
        state = lenient_int(value, "pin_state", minimum=0, maximum=1)
        row = self._target(acct, body)
        with self.store.tx() as db:
            db.execute("UPDATE items SET pinned=? WHERE id=?", (state, row["id"]))
        return json_answer({"ok": True, "file_uid": row["file_uid"], "pin_local_sync": state})

    def create_share(self, req):
        acct = self.require_account(req)
        body = req.json()
        days = lenient_int(body.get("days"), "days", default=7, minimum=1, maximum=365)
        row = self._target(acct, body)
        token = secrets.token_urlsafe(18)
        expires = now() + days * 86400
        with self.store.tx() as db:
            db.execute("INSERT INTO shares(token, account_id, item_id, created_at, expires_at) "
                       "VALUES(?,?,?,?,?)", (token, acct["id"], row["id"], now(), expires))
        return json_answer({"ok": True, "share_url": "%s/s/%s" % (self.origin, token),
                            "expires_at": int(expires), "days": days, "file_uid": row["file_uid"]})

    def sync_file_locks(self, req):
        acct = self.require_account(req)
        body = req.json()
        files = body.get("open_files")
        if not isinstance(files, list) or len(files) > 1000:
            raise ApiError(400, "open_files must be a list (at most 1000 entries).")
        device = self.store.one("SELECT device_name FROM tokens WHERE token=?", (req.token,))["device_name"]
        holder_name = "%s (%s)" % (acct["name"] or acct["email"] or "Account holder", device or "this PC")
        wanted, missing = {}, []
        for entry in files:
            if not isinstance(entry, dict):
                raise ApiError(400, "Each open_files entry must be an object.")
            app = entry.get("app_hint") if isinstance(entry.get("app_hint"), str) else ""
            try:
                row = self._target(acct, entry)
            except ApiError as e:
                if e.status != 404:
                    raise
                missing.append(entry.get("file_uid") or entry.get("rel_path"))
                continue
            wanted[row["id"]] = (row, (app or "Desktop App")[:95])
        locked, others = [], []
        with self.store.tx() as db:
            held = db.execute("SELECT id FROM items WHERE lock_holder=?", (req.token,)).fetchall()
            for r in held:
                if r["id"] not in wanted:
                    db.execute("UPDATE items SET lock_holder=NULL, lock_name=NULL, lock_app=NULL, "
                               "locked_at=NULL WHERE id=?", (r["id"],))
                    db.execute("DELETE FROM unlock_requests WHERE item_id=?", (r["id"],))
            for item_id, (row, app) in wanted.items():
                cur = db.execute("SELECT lock_holder FROM items WHERE id=?", (item_id,)).fetchone()
                if cur["lock_holder"] not in (None, req.token):
                    others.append(row["file_uid"])
                    continue
                db.execute("UPDATE items SET lock_holder=?, lock_name=?, lock_app=?, locked_at=? WHERE id=?",
                           (req.token, holder_name, app, now(), item_id))
                locked.append(row["file_uid"])
        return json_answer({"ok": True, "locked": locked, "held_by_other": others, "not_found": missing})

    # -- uploads ------------------------------------------------------------

    def _ensure_folders(self, db, account_id, path):
        for folder in cloudpath.ancestors(path):
            if db.execute("SELECT 1 FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL",
                          (account_id, folder)).fetchone():
                raise ApiError(409, "%s is a file, so it cannot hold other files." % folder)
            db.execute("INSERT OR IGNORE INTO folders(account_id, path, created_at) VALUES(?,?,?)",
                       (account_id, folder, now()))

    def _check_target_path(self, db, account_id, path):
        if db.execute("SELECT 1 FROM folders WHERE account_id=? AND path=?", (account_id, path)).fetchone():
            raise ApiError(409, "A folder already uses the path %s." % path)
        for folder in cloudpath.ancestors(path):
            if db.execute("SELECT 1 FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL",
                          (account_id, folder)).fetchone():
                raise ApiError(409, "%s is a file, so it cannot hold other files." % folder)

    def _check_quota(self, db, acct, path, size):
        used = db.execute("SELECT COALESCE(SUM(size),0) AS u FROM items WHERE account_id=?",
                          (acct["id"],)).fetchone()["u"]
        old = db.execute("SELECT size FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL",
                         (acct["id"], path)).fetchone()
        if used - (old["size"] if old else 0) + size > acct["quota_bytes"]:
            raise ApiError(507, "Not enough space left in your Cloud Vault.")

    def commit_file(self, acct, path, temp_file, sha256, size, client_mtime=0, item_role="drive",
                    mime_type=None):
        """Store received bytes at a cloud path: a new file, or a new version
        of the file already there.  Returns (row, unchanged)."""
        mime = mime_type if mime_type and mime_type != "application/octet-stream" else None
        mime = mime or mimetypes.guess_type(cloudpath.name_of(path))[0] or "application/octet-stream"
        with self.store.tx() as db:
            self._check_target_path(db, acct["id"], path)
            existing = db.execute("SELECT * FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL",
                                  (acct["id"], path)).fetchone()
            if existing and existing["sha256"] == sha256 and existing["size"] == size:
                return existing, True
            self._check_quota(db, acct, path, size)
            # The bytes reach their final place before the row that points at them.
            self.store.adopt_blob(temp_file, sha256)
            self._ensure_folders(db, acct["id"], path)
            t = now()
            if existing:
                db.execute("UPDATE items SET sha256=?, size=?, version=version+1, client_mtime=?, "
                           "updated_at=?, mime_type=? WHERE id=?",
                           (sha256, size, client_mtime, t, mime, existing["id"]))
                item_id = existing["id"]
            else:
                cur = db.execute("INSERT INTO items(file_uid, account_id, path, sha256, size, mime_type, "
                                 "item_role, client_mtime, created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?)",
                                 ("f_" + secrets.token_hex(12), acct["id"], path, sha256, size, mime,
                                  item_role[:63], client_mtime, t, t))
                item_id = cur.lastrowid
            row = db.execute("SELECT * FROM items WHERE id=?", (item_id,)).fetchone()
            db.execute("INSERT INTO versions(item_id, version, sha256, size, client_mtime, created_at) "
                       "VALUES(?,?,?,?,?,?)", (item_id, row["version"], sha256, size, client_mtime, t))
        return row, False

    def _upload_answer(self, row, unchanged, token):
        item = self.item_json(row, token)
        return json_answer({"ok": True, "already_unchanged": unchanged, "file_uid": row["file_uid"],
                            "rel_path": row["path"], "sha256": row["sha256"], "size_bytes": row["size"],
                            "version": row["version"], "file": item})

    def upload(self, req):
        acct = self.require_account(req)
        ctype = req.headers.get("Content-Type") or ""
        if not ctype.lower().startswith("multipart/form-data"):
            raise ApiError(415, "action=upload expects multipart/form-data.")
        temp = self.store.temp_path("upload")
        try:
            mp = read_multipart(req.body, ctype, temp, MAX_UPLOAD)
            if mp.file_path is None:
                raise ApiError(400, "The upload has no part named \"file\".")
            f = mp.fields
            rel = f.get("rel_path") or mp.file_name
            path = cloudpath.join(f.get("parent_path") or "/", rel)
            claimed = (f.get("sha256_plain") or "").strip()
            if claimed:
                claimed = sha_field(claimed, "sha256_plain")
                if claimed != mp.file_sha256 and self.check_hashes:
                    raise ApiError(422, "SHA-256 mismatch: the received file does not match sha256_plain.",
                                   expected_sha256=claimed, actual_sha256=mp.file_sha256)
            mtime = lenient_int(f.get("client_mtime"), "client_mtime", default=0)
            role = f.get("item_role") or "drive"
            row, unchanged = self.commit_file(acct, path, temp, mp.file_sha256, mp.file_size, mtime, role)
            return self._upload_answer(row, unchanged, req.token)
        finally:
            safe_unlink(temp)

    def _upload_lock(self, upload_uid):
        with self._upload_locks_guard:
            return self._upload_locks.setdefault(upload_uid, threading.Lock())

    def init_chunked_upload(self, req):
        acct = self.require_account(req)
        body = req.json()
        rel = body.get("rel_path") if body.get("rel_path") not in (None, "") else body.get("file_name")
        parent = body.get("parent_path")
        if parent not in (None, "") and not isinstance(parent, str):
            raise ApiError(400, "parent_path must be a text.")
        path = cloudpath.join(parent or "/", rel)
        total = lenient_int(body.get("total_bytes"), "total_bytes", minimum=0, maximum=MAX_UPLOAD)
        chunk = lenient_int(body.get("chunk_size"), "chunk_size", default=DEFAULT_CHUNK,
                            minimum=1, maximum=MAX_CHUNK)
        sha = body.get("sha256")
        sha = sha_field(sha, "sha256") if sha not in (None, "") else ""
        mtime = lenient_int(body.get("client_mtime"), "client_mtime", default=0)
        role = text_field(body, "item_role", required=False, max_len=63, default="drive")
        mime = text_field(body, "mime_type", required=False, max_len=95, default="application/octet-stream")
        upload_uid = "up_" + secrets.token_hex(16)
        with self.store.tx() as db:
            self._check_target_path(db, acct["id"], path)
            existing = db.execute("SELECT * FROM items WHERE account_id=? AND path=? AND trashed_at IS NULL",
                                  (acct["id"], path)).fetchone()
            if sha and existing and existing["sha256"] == sha and existing["size"] == total:
                unchanged = existing
            else:
                unchanged = None
                self._check_quota(db, acct, path, total)
                db.execute("INSERT INTO uploads(upload_uid, account_id, path, total_bytes, chunk_size, sha256, "
                           "client_mtime, item_role, mime_type, created_at) VALUES(?,?,?,?,?,?,?,?,?,?)",
                           (upload_uid, acct["id"], path, total, chunk, sha, mtime, role, mime, now()))
        if unchanged is not None:
            return self._upload_answer(unchanged, True, req.token)
        return json_answer({"ok": True, "upload_uid": upload_uid, "chunk_size": chunk,
                            "total_chunks": -(-total // chunk), "rel_path": path})

    def _session(self, acct, upload_uid):
        if not upload_uid:
            raise ApiError(400, "Missing upload_uid.")
        s = self.store.one("SELECT * FROM uploads WHERE upload_uid=? AND account_id=?", (upload_uid, acct["id"]))
        if s is None:
            raise ApiError(404, "Unknown or expired upload_uid.")
        return s

    def upload_chunk(self, req):
        acct = self.require_account(req)
        s = self._session(acct, req.params.get("upload_uid", ""))
        index = lenient_int(req.params.get("chunk_index"), "chunk_index", minimum=0)
        if s["state"] != "open":
            raise ApiError(409, "This upload is already finalized.")
        count = -(-s["total_bytes"] // s["chunk_size"])
        if index >= count:
            raise ApiError(400, "chunk_index %d is beyond the last chunk (%d)." % (index, count - 1))
        expected = s["chunk_size"] if index < count - 1 else s["total_bytes"] - s["chunk_size"] * (count - 1)
        if req.body.length is not None and req.body.length != expected:
            raise ApiError(400, "Chunk %d must hold %d bytes, not %d." % (index, expected, req.body.length))
        temp = self.store.temp_path("chunk")
        try:
            size, sha = req.body.copy_to(temp, expected)
            if size != expected:
                raise ApiError(400, "Chunk %d must hold %d bytes, not %d." % (index, expected, size))
            target = self.store.chunk_path(s["upload_uid"], index)
            with self._upload_lock(s["upload_uid"]):
                if self.store.one("SELECT state FROM uploads WHERE upload_uid=?", (s["upload_uid"],))["state"] != "open":
                    raise ApiError(409, "This upload is already finalized.")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                # A retried chunk simply replaces the earlier copy.
                os.replace(temp, target)
                with self.store.tx() as db:
                    db.execute("INSERT OR REPLACE INTO upload_chunks(upload_uid, idx, size, sha256) VALUES(?,?,?,?)",
                               (s["upload_uid"], index, size, sha))
                    received = db.execute("SELECT COUNT(*) AS n FROM upload_chunks WHERE upload_uid=?",
                                          (s["upload_uid"],)).fetchone()["n"]
        finally:
            safe_unlink(temp)
        return json_answer({"ok": True, "upload_uid": s["upload_uid"], "chunk_index": index,
                            "chunk_sha256": sha, "received_chunks": received, "total_chunks": count})

    def finalize_upload(self, req):
        acct = self.require_account(req)
        body = req.json()
        uid = body.get("upload_uid")
        if not isinstance(uid, str):
            raise ApiError(400, "Missing upload_uid.")
        s = self._session(acct, uid)
        sha = body.get("sha256")
        sha = sha_field(sha, "sha256") if sha not in (None, "") else s["sha256"]
        if not sha:
            raise ApiError(400, "Missing sha256.")
        mtime = lenient_int(body.get("client_mtime"), "client_mtime", default=s["client_mtime"])
        with self._upload_lock(uid):
            s = self._session(acct, uid)
            if s["state"] == "done":
                # The answer to an earlier finalize was lost; repeat it.
                row = self.store.one("SELECT * FROM items WHERE file_uid=?", (s["file_uid"],))
                if row is None or row["trashed_at"] is not None:
                    raise ApiError(409, "This upload was finalized and its file has since been removed.")
                return self._upload_answer(row, True, req.token)
            count = -(-s["total_bytes"] // s["chunk_size"])
            have = {r["idx"]: r["size"] for r in self.store.all(
                "SELECT idx, size FROM upload_chunks WHERE upload_uid=?", (uid,))}
            missing = [i for i in range(count)
                       if i not in have or not os.path.exists(self.store.chunk_path(uid, i))]
            if missing:
                raise ApiError(409, "%d chunk(s) have not arrived yet." % len(missing),
                               missing_chunks=missing[:100])
            temp = self.store.temp_path("assemble")
            try:
                digest = hashlib.sha256()
                size = 0
                with open(temp, "wb") as out:
                    for i in range(count):
                        with open(self.store.chunk_path(uid, i), "rb") as part:
                            while True:
                                block = part.read(1 << 16)
                                if not block:
                                    break
                                digest.update(block)
                                size += len(block)
                                out.write(block)
                actual = digest.hexdigest()
                expected = {sha} | ({s["sha256"]} if s["sha256"] else set())
                if size != s["total_bytes"] or (expected != {actual} and self.check_hashes):
                    raise ApiError(422, "SHA-256 mismatch: the assembled file does not match.",
                                   expected_sha256=sha, actual_sha256=actual)
                row, unchanged = self.commit_file(acct, s["path"], temp, actual, size, mtime,
                                                  s["item_role"], s["mime_type"])
            finally:
                safe_unlink(temp)
            with self.store.tx() as db:
                db.execute("UPDATE uploads SET state='done', file_uid=? WHERE upload_uid=?",
                           (row["file_uid"], uid))
                db.execute("DELETE FROM upload_chunks WHERE upload_uid=?", (uid,))
            self.store.drop_upload_files(uid)
        with self._upload_locks_guard:
            self._upload_locks.pop(uid, None)
        return self._upload_answer(row, unchanged, req.token)
