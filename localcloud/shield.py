"""The shield service, "/fendrix_api.php": the hub reports its status, security events and
blocked tools, asks for the threat feed, a scam-text verdict and a Peace-of-Mind check, and
picks up the instructions the service holds for the device (an enforced level, a remote clean
or scan) with every status report.

Every request that passes the checks is kept as a report (action, parsed body, token kind,
account) for tests to read.  The threat feed is one object for the whole service: a new data
folder starts with the demo feed of seed.py; the test API replaces it."""

import json
import os
import re
import secrets
import threading

import seed
from api import lenient_int, now
from httpio import ApiError, Response, json_answer, parse_json_object

# The hub formats its bodies into at most 12,287 bytes; anything much larger is not the hub.
MAX_BODY = 16 << 10
INT32 = (-(1 << 31), (1 << 31) - 1)
REPORTS_KEPT = 10000                # the oldest reports go beyond this many
MAX_GENERATE = 1000000              # entries per generated feed list
FEED_LISTS = ("blocked_rmm_exes", "scam_domains", "malware_sha256")
INSTRUCTION_MODES = ("once", "sticky")

EVENT_TYPES = ("MALWARE_QUARANTINED", "RANSOMWARE_CANARY_TRIPPED", "SCAREWARE_PANIC_KILLED",
               "DEFENDER_PUA_HARDENED")
CANARY_STATES = ("armed", "paused", "tripped")

# action -> its members, (name, type, allowed values or None); every member is required and
# members beyond these are ignored.
MEMBERS = {
    "app_status": [("device_label", str, None), ("app_version", str, None), ("app_build", int, None),
                   ("shield_level", int, range(0, 4)), ("popups_blocked", int, None),
                   ("vulns_patched", int, None), ("malware_quarantined", int, None),
                   ("ransomware_stopped", int, None), ("canary_status", str, CANARY_STATES),
                   ("av_scan_completed", int, (0, 1))],
    "check_scam": [("text", str, None), ("device_label", str, None)],
    "report_blocked_tool": [("tool_name", str, None), ("device_label", str, None)],
    "threat_feed": [],
    "report_security_event": [("event_type", str, EVENT_TYPES), ("summary", str, None),
                              ("device_label", str, None)],
    "request_panic_check": [("note", str, None), ("device_label", str, None)],
}

# The scam-text checker: each phrase found in the text (whole words, any case) adds its weight
# once; a scam domain of the threat feed anywhere in the text counts 100.  The score (at most
# 100) gives the verdict: 70 or more "SCAM", 35 or more "SUSPICIOUS", else "SAFE".
SCAM_PHRASES = [
    (50, ("gift card", "safe account", "remote access", "screen sharing", "bitcoin", "arrest warrant")),
    (35, ("verify your account", "account suspended", "unusual activity", "bank details", "card details",
          "security code", "tax refund")),
    (20, ("urgent", "immediately", "final notice", "parcel", "redelivery", "delivery fee", "prize", "winner",
          "click here", "bit.ly")),
]
_PHRASE_PATTERNS = [(weight, phrase, re.compile(r"(?<!\w)%s(?!\w)" % re.escape(phrase), re.IGNORECASE))
                    for weight, phrases in SCAM_PHRASES for phrase in phrases]
SCAM_SCORE, SUSPICIOUS_SCORE = 70, 35
VERDICT_TEXTS = {
    "SCAM": ("High risk: this message matches known scam patterns",
             "Do not reply, click links, pay or ring numbers in this message. Contact the company on a "
             "number you already trust."),
    "SUSPICIOUS": ("Suspicious: this message shows scam warning signs",
                   "Check with the sender on a number or website you already know before you act on it."),
    "SAFE": ("No known scam patterns found",
             "Still take care: never share codes or passwords, and hang up on unexpected callers."),
}


def scam_verdict(text, scam_domains):
    """-> (verdict, risk score, matched phrases and domains)."""
    matched, score = [], 0
    for weight, phrase, pattern in _PHRASE_PATTERNS:
        if pattern.search(text):
            matched.append(phrase)
            score += weight
    lowered = text.lower()
    for domain in scam_domains:
        if isinstance(domain, str) and "." in domain and len(domain) >= 4 and domain.lower() in lowered:
            matched.append(domain)
            score += 100
    score = min(score, 100)
    verdict = "SCAM" if score >= SCAM_SCORE else "SUSPICIOUS" if score >= SUSPICIOUS_SCORE else "SAFE"
    return verdict, score, matched


def _check_member(body, name, kind, allowed):
    if name not in body:
        raise ApiError(400, "Missing %s." % name)
    value = body[name]
    if kind is int:
        if not isinstance(value, int) or isinstance(value, bool):
            raise ApiError(400, "%s must be a whole number." % name)
        if not INT32[0] <= value <= INT32[1]:
            raise ApiError(400, "%s is out of range." % name)
    elif not isinstance(value, str):
        raise ApiError(400, "%s must be a text." % name)
    if allowed is not None and value not in allowed:
        raise ApiError(400, "Unknown %s." % name if kind is str else "%s is out of range." % name)


def _generated(member, count):
    if member == "malware_sha256":
        out, seen = [], set()
        while len(out) < count:
            raw = os.urandom(32 * (count - len(out))).hex()
            for i in range(0, len(raw), 64):
                digest = raw[i:i + 64]
                if digest not in seen:
                    seen.add(digest)
                    out.append(digest)
        return out
    tag = secrets.token_hex(3)
    if member == "scam_domains":
        return ["feed-%s-%d.example" % (tag, i) for i in range(count)]
    return ["FeedTool%s%d.exe" % (tag, i) for i in range(count)]


class Shield:
    def __init__(self, store, service):
        self.store = store
        self.service = service
        self._feed_lock = threading.Lock()
        stored = store.meta_get("shield_feed")
        # The feed is kept serialised: a generated one can be large, and it goes into answers as is.
        if stored is None:
            feed = seed.demo_feed()
            self._use_feed(feed, json.dumps(feed, separators=(",", ":")))
        else:
            self._use_feed(json.loads(stored), stored)

    # -- the endpoint --------------------------------------------------------

    def caller(self, token):
        """-> (token kind, account): a sync token, a care hand-off token, or none at all."""
        if not token:
            return "none", None
        acct = self.service.account_for_token(token)
        if acct is not None:
            return "sync", acct
        acct = self.store.one("SELECT a.* FROM care_tokens c JOIN accounts a ON a.id=c.account_id "
                              "WHERE c.token=?", (token,))
        if acct is not None:
            return "handoff", acct
        raise ApiError(401, "Invalid or revoked token.")

    def action_of(self, req):
        """The JSON action a request names, or None (for faults; the checks come later)."""
        try:
            action = parse_json_object(req.body_bytes(MAX_BODY)).get("action")
        except ApiError:
            return None
        return action if isinstance(action, str) else None

    def handle(self, req):
        token_kind, acct = self.caller(req.token)
        body = parse_json_object(req.body_bytes(MAX_BODY))
        action = body.get("action")
        if action is None:
            raise ApiError(400, "Missing action.")
        if not isinstance(action, str) or action not in MEMBERS:
            raise ApiError(400, "Unknown action.")
        for name, kind, allowed in MEMBERS[action]:
            _check_member(body, name, kind, allowed)
        label = body.get("device_label", "")
        with self.store.tx() as db:
            cur = db.execute("INSERT INTO shield_reports(action, body, token_kind, account_id, device_label, "
                             "received_at) VALUES(?,?,?,?,?,?)",
                             (action, json.dumps(body, ensure_ascii=False), token_kind,
                              acct["id"] if acct else None, label, now()))
            report_id = cur.lastrowid
            db.execute("DELETE FROM shield_reports WHERE id<=?", (report_id - REPORTS_KEPT,))
            if action == "app_status":
                answer = self._take_instructions(db, label)
        if action == "app_status":
            return self._with_feed(answer)
        if action == "threat_feed":
            return self._with_feed({"ok": True})
        if action == "check_scam":
            verdict, score, matched = scam_verdict(body["text"], self._current[1])
            headline, advice = VERDICT_TEXTS[verdict]
            return json_answer({"ok": True, "verdict": verdict, "risk_score": score, "headline": headline,
                                "advice": advice, "matched": matched})
        if action == "request_panic_check":
            return json_answer({"ok": True, "ticket": "POM-%06d" % report_id,
                                "message": "Peace-of-Mind Check request received."})
        return json_answer({"ok": True})

    def _with_feed(self, answer):
        head = json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        return Response(200, head[:-1] + b',"threat_feed":' + self._current[0] + b"}")

    # -- instructions for devices ----------------------------------------------

    @staticmethod
    def _take_instructions(db, label):
        """The answer members of the instructions for a device (its own, then those for every
        device; "once" before "sticky" for the enforced level); "once" ones are used up."""
        rows = db.execute("SELECT rowid AS rid, * FROM shield_instructions WHERE target=? OR target=''",
                          (label,)).fetchall()
        rows = sorted({r["rid"]: r for r in rows}.values(),
                      key=lambda r: (r["target"] == "", r["mode"] != "once"))
        level = next((r["enforced_shield_level"] for r in rows if r["enforced_shield_level"]), 0)
        answer = {"ok": True, "enforced_shield_level": level,
                  "run_remote_clean": any(r["run_remote_clean"] for r in rows),
                  "run_remote_av_scan": any(r["run_remote_av_scan"] for r in rows)}
        for r in rows:
            if r["mode"] == "once":
                db.execute("DELETE FROM shield_instructions WHERE rowid=?", (r["rid"],))
        return answer

    def set_instruction(self, body):
        target = body.get("device_label")
        if target in (None, "*"):
            target = ""
        if not isinstance(target, str) or len(target.encode("utf-8")) > 255:
            raise ApiError(400, "device_label must be a text of at most 255 bytes (none or \"*\": every device).")
        if body.get("clear"):
            with self.store.tx() as db:
                if "device_label" in body:
                    db.execute("DELETE FROM shield_instructions WHERE target=?", (target,))
                else:
                    db.execute("DELETE FROM shield_instructions")
            return self.instructions()
        mode = body.get("mode", "once")
        if mode not in INSTRUCTION_MODES:
            raise ApiError(400, "mode must be \"once\" or \"sticky\".")
        level = lenient_int(body.get("enforced_shield_level"), "enforced_shield_level", default=0,
                            minimum=INT32[0], maximum=INT32[1])
        flags = []
        for name in ("run_remote_clean", "run_remote_av_scan"):
            value = body.get(name, False)
            if not isinstance(value, bool):
                raise ApiError(400, "%s must be true or false." % name)
            flags.append(int(value))
        with self.store.tx() as db:
            db.execute("DELETE FROM shield_instructions WHERE target=? AND mode=?", (target, mode))
            if level or any(flags):
                db.execute("INSERT INTO shield_instructions(target, mode, enforced_shield_level, "
                           "run_remote_clean, run_remote_av_scan, created_at) VALUES(?,?,?,?,?,?)",
                           (target, mode, level, flags[0], flags[1], now()))
        return self.instructions()

    def instructions(self):
        return [{"device_label": r["target"] or "*", "mode": r["mode"],
                 "enforced_shield_level": r["enforced_shield_level"],
                 "run_remote_clean": bool(r["run_remote_clean"]),
                 "run_remote_av_scan": bool(r["run_remote_av_scan"])}
                for r in self.store.all("SELECT * FROM shield_instructions ORDER BY target, mode")]

    # -- the threat feed ---------------------------------------------------------

    def _use_feed(self, feed, text):
        domains = feed.get("scam_domains")
        # One assignment, so a request never sees the text of one feed and the domains of another.
        self._current = (text.encode("utf-8"), domains if isinstance(domains, list) else [])

    def feed(self):
        return json.loads(self._current[0])

    def feed_bytes(self):
        return self._current[0]

    def set_feed(self, body):
        """A new feed object (kept exactly as given, odd members and all), or
        {"generate": {list: N, ...}}: those lists of the current feed replaced by N made-up entries."""
        with self._feed_lock:
            if "generate" in body:
                wanted = body["generate"]
                if len(body) != 1 or not isinstance(wanted, dict) or not wanted:
                    raise ApiError(400, "generate must be the only member: an object of list names and counts.")
                for member in wanted:
                    if member not in FEED_LISTS:
                        raise ApiError(400, "generate names %s; it knows %s." % (member, ", ".join(FEED_LISTS)))
                feed = self.feed()
                for member, count in wanted.items():
                    feed[member] = _generated(member, lenient_int(count, member, minimum=0, maximum=MAX_GENERATE))
            else:
                feed = body
            text = json.dumps(feed, ensure_ascii=False, separators=(",", ":"))
            with self.store.tx() as db:
                self.store.meta_set(db, "shield_feed", text)
            self._use_feed(feed, text)
        return {name: len(value) for name, value in feed.items() if isinstance(value, list)}

    # -- what arrived --------------------------------------------------------------

    def reports(self, action=None, after_id=0):
        sql = ("SELECT r.*, a.account_uid FROM shield_reports r LEFT JOIN accounts a ON a.id=r.account_id "
               "WHERE r.id>?")
        args = [after_id]
        if action:
            sql += " AND r.action=?"
            args.append(action)
        return [{"id": r["id"], "action": r["action"], "body": json.loads(r["body"]),
                 "token_kind": r["token_kind"], "account_uid": r["account_uid"],
                 "device_label": r["device_label"], "received_at": r["received_at"]}
                for r in self.store.all(sql + " ORDER BY r.id", args)]

    def clear_reports(self):
        with self.store.tx() as db:
            db.execute("DELETE FROM shield_reports")
