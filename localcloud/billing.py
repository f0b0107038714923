"""Plans and billing, vault switching and the engineers' restore access.

Money is held as whole pence and sent as pounds (4.99).  An account's plan lives on its
row (plan_code, plan_label, quota_bytes); a paid plan also has a subscription: the care plan
id of the current cycle, the billing interval, auto-renewal, the recurring amount, the end of
the period and at most one change held for the period end (a downgrade, or the free plan
after a cancellation).  Nothing runs on a clock: whenever an account's billing is looked at,
a period that has ended is settled first (renewed and charged, switched to the held plan, or
lapsed to the free plan).

An upgrade is bought through a checkout: the hub asks for one, opens its page
(/checkout.php?plan_id=N&sig=S, S being an HMAC of N under a secret kept in the database),
the page's Pay button marks it paid, and the hub's next verify applies the plan once and
records the payment.  Each payment has a receipt page at /receipts/<id>?k=<secret>.

Plan codes are stored under their catalog names; the 2 TB plan is "cloud_2000", which the
service may call "cloud_2tb" instead (a test switch): answers use, and requests must use,
the current name."""

import calendar
import collections
import datetime
import hashlib
import hmac
import html
import re
import secrets

import api
from api import lenient_int, now, text_field
from httpio import ApiError, Response, json_answer

GIB = 1024 ** 3
FREE_CODE = "free_starter"
FREE_LABEL = "Tovix Cloud Free Starter"
FREE_TITLE = "Free Starter"
FREE_QUOTA = GIB
INTERVALS = ("monthly", "annual")
STAFF_ASSIST_SECONDS = 2 * 3600
INT64_MAX = (1 << 63) - 1           # SQLite's largest integer
LARGE_CODE = "cloud_2000"
LARGE_CODE_NAMES = ("cloud_2000", "cloud_2tb")
# Customer numbers are the billing system's own: distinct from account ids, derived from them.
CUSTOMER_ID_BASE = 740000
SUBSCRIPTIONS_PAGE = "/subscriptions.php"
MAX_RETURN_PATH = 512
MONTHS = ("January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December")

Plan = collections.namedtuple("Plan", "code label monthly annual quota_gb")

# code, label, monthly and annual price in pence, quota in GiB; catalog order.
PLANS = (
    Plan("cloud_100", "Cloud 100 GB", 199, 1990, 100),
    Plan("care_solo", "Home Care + 250 GB", 1299, 12990, 250),
    Plan("cloud_500", "Cloud 500 GB", 499, 4990, 500),
    Plan("care_family", "Family Shield 4 PCs + 1 TB", 1999, 19990, 1024),
    Plan(LARGE_CODE, "Cloud 2 TB", 999, 9990, 2048),
)
_PLANS_BY_CODE = {p.code: p for p in PLANS}


def price(plan, interval):
    return plan.annual if interval == "annual" else plan.monthly


def rank(plan):
    """Plans compare by storage, then by monthly price."""
    return (plan.quota_gb, plan.monthly)


def gbp(pence):
    return round(pence / 100.0, 2)


def money_text(pence):
    return "\u00a3%d.%02d" % divmod(pence, 100)


def day_text(t):
    d = datetime.datetime.fromtimestamp(t)
    return "%d %s %d" % (d.day, MONTHS[d.month - 1], d.year)


def day_time_text(t):
    d = datetime.datetime.fromtimestamp(t)
    return "%s %02d:%02d" % (day_text(t), d.hour, d.minute)


def add_period(t, interval):
    """The same day one month (or one year) on, or the month's last day when it is shorter."""
    d = datetime.datetime.fromtimestamp(t)
    year, month = (d.year + 1, d.month) if interval == "annual" else divmod(d.month, 12)
    if interval != "annual":
        year, month = d.year + year, month + 1
    return d.replace(year=year, month=month, day=min(d.day, calendar.monthrange(year, month)[1])).timestamp()


def customer_id(account_id):
    return CUSTOMER_ID_BASE + account_id


def flag(value, name, default):
    """A yes/no member: true/false, 1/0 or "1"/"0"."""
    return lenient_int(value, name, default=default, minimum=0, maximum=1)


def safe_return_path(path):
    """A path on this site: "/x", never "//host" or anything with a backslash or control."""
    if (not path.startswith("/") or path.startswith("//") or "\\" in path
            or any(ord(c) < 32 or ord(c) == 127 for c in path)):
        raise ApiError(400, "return_path must be a path on this site, starting with one \"/\".")
    return path


def page(title, body):
    return Response(200, ("<!doctype html><html><head><meta charset=utf-8><title>%s</title>"
                          "<style>body{font-family:Segoe UI,Arial,sans-serif;max-width:36em;margin:3em auto}"
                          "td{padding:.2em 1em .2em 0}button{font-size:1.1em;padding:.4em 1.6em}</style>"
                          "</head><body>%s</body></html>" % (html.escape(title), body)).encode("utf-8"),
                    "text/html; charset=utf-8")


def not_found():
    return ApiError(404, "Not found.")


class Billing:
    def __init__(self, service):
        self.service = service
        self.store = service.store
        self.say = service.say
        # Test switches, kept until the server stops.
        self.large_code = LARGE_CODE
        self.omit_switch_uid = False
        secret = self.store.meta_get("billing_secret")
        if secret is None:
            with self.store.tx() as db:
                db.execute("INSERT OR IGNORE INTO meta(key, value) VALUES('billing_secret', ?)",
                           (secrets.token_hex(32),))
            secret = self.store.meta_get("billing_secret")
        self._secret = bytes.fromhex(secret)

    # -- the catalog ----------------------------------------------------------

    def public_code(self, code):
        return self.large_code if code in LARGE_CODE_NAMES else code

    def plan(self, code):
        """The plan a request names by its current code, or None."""
        if not isinstance(code, str):
            return None
        code = code.strip().lower()
        if code in LARGE_CODE_NAMES:
            return _PLANS_BY_CODE[LARGE_CODE] if code == self.large_code else None
        return _PLANS_BY_CODE.get(code)

    @staticmethod
    def stored_plan(code):
        """The plan of a stored code (either name of the 2 TB plan), or None for the free plan
        and codes outside the catalog."""
        return _PLANS_BY_CODE[LARGE_CODE] if code in LARGE_CODE_NAMES else _PLANS_BY_CODE.get(code)

    def catalog(self):
        return {"plans": {self.public_code(p.code): {"price": gbp(p.monthly), "annual_price": gbp(p.annual),
                                                      "quota_gb": p.quota_gb, "label": p.label}
                          for p in PLANS}}

    def _plan_from_body(self, body):
        code = text_field(body, "plan_code", max_len=48)
        addon = text_field(body, "addon_code", required=False, max_len=48, default="none")
        if addon.strip().lower() != "none":
            raise ApiError(400, "Unknown add-on: only \"none\" is offered.")
        plan = self.plan(code)
        if plan is None:
            raise ApiError(400, "Unknown plan code %s." % code.strip()[:48])
        return plan

    # -- account state ----------------------------------------------------------

    @staticmethod
    def _set_plan(db, account_id, plan):
        if plan is None:
            db.execute("UPDATE accounts SET plan_code=?, plan_label=?, quota_bytes=? WHERE id=?",
                       (FREE_CODE, FREE_LABEL, FREE_QUOTA, account_id))
        else:
            db.execute("UPDATE accounts SET plan_code=?, plan_label=?, quota_bytes=? WHERE id=?",
                       (plan.code, plan.label, plan.quota_gb * GIB, account_id))

    @staticmethod
    def _subscription(db, account_id):
        return db.execute("SELECT * FROM subscriptions WHERE account_id=?", (account_id,)).fetchone()

    @staticmethod
    def _new_care_plan_id(db, account_id, plan, t):
        return db.execute("INSERT INTO care_plans(account_id, plan_code, created_at) VALUES(?,?,?)",
                          (account_id, plan.code, t)).lastrowid

    def _record_payment(self, db, account_id, plan, interval, pence, t, checkout_plan_id=None):
        db.execute("INSERT INTO payments(account_id, plan_code, plan_title, billing_interval, amount_pence, "
                   "status, paid_at, receipt_secret, checkout_plan_id) VALUES(?,?,?,?,?,?,?,?,?)",
                   (account_id, plan.code, plan.label, interval, pence, "paid", t, secrets.token_urlsafe(18),
                    checkout_plan_id))

    def start_cycle(self, db, account_id, plan, interval, auto_renew, t, checkout_plan_id=None):
        """A paid period of plan from t: a new care plan id, the plan set on the account, any
        held change dropped, and the payment recorded."""
        pence = price(plan, interval)
        care_plan_id = self._new_care_plan_id(db, account_id, plan, t)
        db.execute("INSERT OR REPLACE INTO subscriptions(account_id, care_plan_id, billing_interval, auto_renew, "
                   "recurring_pence, period_end, change_plan_code, change_care_plan_id, change_effective) "
                   "VALUES(?,?,?,?,?,?,NULL,NULL,NULL)",
                   (account_id, care_plan_id, interval, 1 if auto_renew else 0, pence, add_period(t, interval)))
        self._set_plan(db, account_id, plan)
        self._record_payment(db, account_id, plan, interval, pence, t, checkout_plan_id)

    def _settle(self, db, account_id, t):
        """Close a period that has ended: renew it (charging the recurring amount), switch to the
        held plan, or lapse to the free plan.  After a long gap the new period starts now and
        is charged once."""
        sub = self._subscription(db, account_id)
        if sub is None or sub["period_end"] > t:
            return
        acct = db.execute("SELECT plan_code FROM accounts WHERE id=?", (account_id,)).fetchone()
        change = sub["change_plan_code"]
        target = None
        if sub["auto_renew"]:
            target = self.stored_plan(change if change is not None else acct["plan_code"])
        if target is None:
            db.execute("DELETE FROM subscriptions WHERE account_id=?", (account_id,))
            self._set_plan(db, account_id, None)
            return
        interval = sub["billing_interval"]
        start = sub["period_end"]
        if add_period(start, interval) <= t:
            start = t
        if change is None:
            pence = sub["recurring_pence"]
            care_plan_id = sub["care_plan_id"]
        else:
            pence = price(target, interval)
            care_plan_id = self._new_care_plan_id(db, account_id, target, start)
        db.execute("UPDATE subscriptions SET care_plan_id=?, recurring_pence=?, period_end=?, change_plan_code=NULL, "
                   "change_care_plan_id=NULL, change_effective=NULL WHERE account_id=?",
                   (care_plan_id, pence, add_period(start, interval), account_id))
        self._set_plan(db, account_id, target)
        self._record_payment(db, account_id, target, interval, pence, start)

    def settle(self, acct):
        """The account row after settling an ended period."""
        ends = self.store.one("SELECT period_end FROM subscriptions WHERE account_id=?", (acct["id"],))
        if ends is None or ends["period_end"] > now():
            return acct
        with self.store.tx() as db:
            self._settle(db, acct["id"], now())
            return db.execute("SELECT * FROM accounts WHERE id=?", (acct["id"],)).fetchone()

    def _account(self, req):
        return self.settle(self.service.require_account(req))

    def staff_assist_text(self, until):
        return day_time_text(until) if until and until > now() else ""

    def _change_title(self, code):
        plan = self.stored_plan(code)
        return plan.label if plan else FREE_TITLE

    def billing_json(self, acct):
        sub = self.store.one("SELECT * FROM subscriptions WHERE account_id=?", (acct["id"],))
        out = {}
        if sub is not None:
            plan = self.stored_plan(acct["plan_code"])
            out["active_cycle"] = {
                "care_plan_id": sub["care_plan_id"], "has_paid_plan": True,
                "plan_code": self.public_code(acct["plan_code"]), "plan_label": plan.label if plan else acct["plan_label"],
                "billing_interval": sub["billing_interval"], "recurring_gbp": gbp(sub["recurring_pence"]),
                "period_end_human": day_text(sub["period_end"]), "auto_renew": bool(sub["auto_renew"])}
            if sub["change_plan_code"] is not None:
                title = self._change_title(sub["change_plan_code"])
                out["scheduled_change"] = {
                    "care_plan_id": sub["change_care_plan_id"],
                    "target_plan_code": self.public_code(sub["change_plan_code"]),
                    "target_label": title, "pending_plan_title": title,
                    "effective_date_human": day_text(sub["change_effective"])}
        out["payments"] = self.payments_json(acct)
        return out

    def payments_json(self, acct):
        return [{"id": r["id"], "paid_human": day_text(r["paid_at"]), "created_at": api.date_text(r["paid_at"]),
                 "plan_title": r["plan_title"], "billing_interval": r["billing_interval"],
                 "amount_gbp": gbp(r["amount_pence"]), "status": r["status"],
                 "receipt_url": "/receipts/%d?k=%s" % (r["id"], r["receipt_secret"])}
                for r in self.store.all("SELECT * FROM payments WHERE account_id=? ORDER BY paid_at DESC, id DESC",
                                        (acct["id"],))]

    def switchable_json(self, acct):
        return [{"id": r["id"], "customer_id": customer_id(r["id"]), "email": r["email"] or "",
                 "holder_name": r["name"], "plan_label": r["plan_label"]}
                for r in self.store.all("SELECT a.* FROM vault_links l JOIN accounts a ON a.id=l.linked_account_id "
                                        "WHERE l.account_id=? ORDER BY l.created_at, a.id", (acct["id"],))]

    def overview_members(self, acct):
        return {"catalog": self.catalog(), "billing": self.billing_json(acct),
                "switchable_accounts": self.switchable_json(acct)}

    # -- actions: history, vaults, restore access ----------------------------------

    def subscription_payments(self, req):
        acct = self._account(req)
        return json_answer({"ok": True, "payments": self.payments_json(acct)})

    def switch_cloud_account(self, req):
        acct = self.service.require_account(req)
        body = req.json()
        want_id = lenient_int(body.get("switch_account_id"), "switch_account_id", default=0, minimum=0,
                              maximum=INT64_MAX)
        want_customer = lenient_int(body.get("switch_customer_id"), "switch_customer_id", default=0, minimum=0,
                                    maximum=INT64_MAX)
        email = text_field(body, "target_email", required=False, max_len=254).strip()
        platform = text_field(body, "os_platform", required=False, max_len=47, default="Windows")
        flag(body.get("enable_now"), "enable_now", 1)
        # The first identifier given names the vault; the others are not consulted.
        if want_id:
            where, arg = "a.id=?", want_id
        elif want_customer:
            where, arg = "a.id=?", want_customer - CUSTOMER_ID_BASE
        elif email:
            arg = api.normalise_identifier(email)
            if arg is None or "@" not in arg:
                raise ApiError(400, "target_email is not a valid email address.")
            where = "a.email=?"
        else:
            raise ApiError(400, "Name the vault by switch_account_id, switch_customer_id or target_email.")
        with self.store.tx() as db:
            target = db.execute("SELECT a.* FROM vault_links l JOIN accounts a ON a.id=l.linked_account_id "
                                "WHERE l.account_id=? AND " + where, (acct["id"], arg)).fetchone()
            if target is None:
                raise ApiError(403, "That Cloud Vault is not linked to your account.")
            if target["verify_answer"] != "token":
                return json_answer({"ok": True, "message": target["provision_notice"]
                                    or "Complete quick profile setup in Web Vault to enable this account."})
            device = db.execute("SELECT device_name FROM tokens WHERE token=?", (req.token,)).fetchone()
            token = self.service.mint_token(db, target["id"], device["device_name"] if device else "", platform)
        self.say("vault switch: %s -> %s" % (acct["account_uid"], target["account_uid"]))
        answer = {"ok": True, "sync_token": token, "account_uid": target["account_uid"],
                  "holder_email": target["email"] or "", "holder_name": target["name"],
                  "message": "Switched Cloud Vault!"}
        if self.omit_switch_uid:
            del answer["account_uid"]
        return json_answer(answer)

    def grant_staff_assist(self, req):
        acct = self.service.require_account(req)
        until = now() + STAFF_ASSIST_SECONDS
        with self.store.tx() as db:
            db.execute("UPDATE accounts SET staff_assist_until=? WHERE id=?", (until, acct["id"]))
        return json_answer({"ok": True, "staff_assist_until": day_time_text(until)})

    def revoke_staff_assist(self, req):
        acct = self.service.require_account(req)
        with self.store.tx() as db:
            db.execute("UPDATE accounts SET staff_assist_until=NULL WHERE id=?", (acct["id"],))
        return json_answer({"ok": True, "staff_assist_until": ""})

    # -- actions: plan changes ---------------------------------------------------

    def admin_self_upgrade_vault(self, req):
        acct = self.service.require_account(req)
        body = req.json()
        if not acct["is_master_admin"]:
            raise ApiError(403, "Only a Master Admin can switch storage tiers instantly.")
        plan = self._plan_from_body(body)
        with self.store.tx() as db:
            self._set_plan(db, acct["id"], plan)
        self.say("master admin %s switched to %s" % (acct["account_uid"], plan.label))
        return json_answer({"ok": True, "plan_code": self.public_code(plan.code), "plan_title": plan.label,
                            "message": "Master Admin vault switched to %s." % plan.label})

    def sig(self, plan_id):
        return hmac.new(self._secret, str(plan_id).encode(), hashlib.sha256).hexdigest()

    def _sig_matches(self, plan_id, sig):
        return isinstance(sig, str) and hmac.compare_digest(self.sig(plan_id).encode(), sig.encode("utf-8", "replace"))

    def checkout_url(self, plan_id):
        return "/checkout.php?plan_id=%d&sig=%s" % (plan_id, self.sig(plan_id))

    def _checkout_answer(self, row, already_paid):
        return json_answer({"ok": True, "plan_id": row["plan_id"], "sig": self.sig(row["plan_id"]),
                            "checkout_url": self.checkout_url(row["plan_id"]), "already_paid": already_paid,
                            "plan_title": _PLANS_BY_CODE[row["plan_code"]].label,
                            "amount_gbp": gbp(row["amount_pence"])})

    def create_upgrade_checkout(self, req):
        acct = self._account(req)
        body = req.json()
        plan = self._plan_from_body(body)
        interval = text_field(body, "billing_interval", required=False, max_len=16, default="monthly").lower()
        if interval not in INTERVALS:
            raise ApiError(400, "billing_interval must be monthly or annual.")
        auto_renew = flag(body.get("auto_renew"), "auto_renew", 1)
        return_path = safe_return_path(text_field(body, "return_path", required=False, max_len=MAX_RETURN_PATH,
                                                  default="/cloud_app.php"))
        with self.store.tx() as db:
            # Money already taken is honoured before anything else is decided.
            paid = db.execute("SELECT * FROM checkouts WHERE account_id=? AND plan_code=? AND billing_interval=? "
                              "AND paid_at IS NOT NULL AND applied_at IS NULL ORDER BY plan_id DESC LIMIT 1",
                              (acct["id"], plan.code, interval)).fetchone()
            if paid is not None:
                return self._checkout_answer(paid, True)
            sub = self._subscription(db, acct["id"])
            current = self.stored_plan(acct["plan_code"]) if sub is not None else None
            if current is not None:
                if current.code == plan.code and sub["billing_interval"] == interval:
                    raise ApiError(409, "%s (%s) is already your active plan." % (plan.label, interval))
                if rank(plan) < rank(current):
                    when = day_text(sub["period_end"])
                    reason = ("%s is a smaller plan than your current %s. Schedule the change for the end of "
                              "your current billing period (%s)? Your files are never deleted."
                              % (plan.label, current.label, when))
                    raise ApiError(409, "%s is a smaller plan than your current one." % plan.label,
                                   reason=reason,
                                   quote={"can_downgrade": True, "reason": reason,
                                          "current_plan_code": self.public_code(current.code),
                                          "target_plan_code": self.public_code(plan.code),
                                          "target_label": plan.label, "effective_date_human": when})
            cur = db.execute("INSERT INTO checkouts(account_id, plan_code, billing_interval, auto_renew, amount_pence, "
                             "return_path, created_at) VALUES(?,?,?,?,?,?,?)",
                             (acct["id"], plan.code, interval, auto_renew, price(plan, interval), return_path, now()))
            row = db.execute("SELECT * FROM checkouts WHERE plan_id=?", (cur.lastrowid,)).fetchone()
        self.say("checkout %d opened: %s, %s, GBP %.2f" % (row["plan_id"], plan.label, interval,
                                                           gbp(row["amount_pence"])))
        return self._checkout_answer(row, False)

    def verify_upgrade_payment(self, req):
        acct = self.service.require_account(req)
        plan_id = lenient_int(req.params.get("plan_id"), "plan_id", minimum=1, maximum=INT64_MAX)
        sig = req.params.get("sig") or ""
        if not sig:
            raise ApiError(400, "Missing sig.")
        with self.store.tx() as db:
            row = db.execute("SELECT * FROM checkouts WHERE plan_id=? AND account_id=?",
                             (plan_id, acct["id"])).fetchone()
            if row is None:
                raise ApiError(404, "Unknown checkout.")
            if not self._sig_matches(plan_id, sig):
                raise ApiError(403, "The checkout signature does not match.")
            if row["paid_at"] is None:
                return json_answer({"ok": True, "paid": False})
            plan = _PLANS_BY_CODE[row["plan_code"]]
            t = now()
            if db.execute("UPDATE checkouts SET applied_at=? WHERE plan_id=? AND applied_at IS NULL",
                          (t, plan_id)).rowcount == 1:
                self.start_cycle(db, acct["id"], plan, row["billing_interval"], row["auto_renew"], t, plan_id)
                applied = True
            else:
                applied = False
        if applied:
            self.say("checkout %d applied: %s for %s" % (plan_id, plan.label, acct["account_uid"]))
        return json_answer({"ok": True, "paid": True, "plan_title": plan.label,
                            "plan_code": self.public_code(plan.code)})

    def customer_downgrade_plan(self, req):
        acct = self._account(req)
        plan = self._plan_from_body(req.json())
        with self.store.tx() as db:
            sub = self._subscription(db, acct["id"])
            current = self.stored_plan(acct["plan_code"]) if sub is not None else None
            if current is None:
                raise ApiError(409, "There is no paid plan to downgrade.")
            if plan.code == current.code:
                raise ApiError(409, "%s is already your plan." % plan.label)
            if rank(plan) > rank(current):
                raise ApiError(409, "%s is a larger plan: upgrades go through checkout." % plan.label)
            # Choosing a smaller paid plan means carrying on with it, so the subscription renews into it.
            db.execute("UPDATE subscriptions SET auto_renew=1, change_plan_code=?, change_care_plan_id=?, "
                       "change_effective=period_end WHERE account_id=?",
                       (plan.code, sub["care_plan_id"], acct["id"]))
        return json_answer({"ok": True})

    def cancel_subscription(self, req):
        acct = self._account(req)
        with self.store.tx() as db:
            sub = self._subscription(db, acct["id"])
            if sub is None or not sub["auto_renew"]:
                raise ApiError(409, "No active recurring subscription to cancel.")
            db.execute("UPDATE subscriptions SET auto_renew=0, change_plan_code=?, change_care_plan_id=?, "
                       "change_effective=period_end WHERE account_id=?", (FREE_CODE, sub["care_plan_id"], acct["id"]))
        return json_answer({"ok": True, "period_end_human": day_text(sub["period_end"])})

    def resume_subscription(self, req):
        acct = self._account(req)
        care_plan_id = lenient_int(req.json().get("care_plan_id"), "care_plan_id", default=0, minimum=0,
                                   maximum=INT64_MAX)
        with self.store.tx() as db:
            sub = self._subscription(db, acct["id"])
            if sub is None:
                raise ApiError(409, "There is no paid plan to resume: choose a plan to subscribe.",
                               requires_checkout=True, checkout_url=SUBSCRIPTIONS_PAGE)
            if care_plan_id != sub["care_plan_id"]:
                raise ApiError(409, "That subscription is not your current plan.")
            db.execute("UPDATE subscriptions SET auto_renew=1, change_plan_code=NULL, change_care_plan_id=NULL, "
                       "change_effective=NULL WHERE account_id=?", (acct["id"],))
        return json_answer({"ok": True})

    # -- pages --------------------------------------------------------------------

    def _checkout_by_sig(self, plan_id_text, sig):
        if not re.fullmatch(r"[1-9]\d{0,17}", plan_id_text or ""):
            raise not_found()
        plan_id = int(plan_id_text)
        if not self._sig_matches(plan_id, sig):
            raise not_found()
        row = self.store.one("SELECT * FROM checkouts WHERE plan_id=?", (plan_id,))
        if row is None:
            raise not_found()
        return row

    def checkout_page(self, req):
        if req.method == "POST":
            form = req.form()
            row = self._checkout_by_sig(form.get("plan_id"), form.get("sig"))
            if self.mark_paid(row["plan_id"]):
                self.say("checkout %d paid" % row["plan_id"])
            row = self.store.one("SELECT * FROM checkouts WHERE plan_id=?", (row["plan_id"],))
        else:
            row = self._checkout_by_sig(req.params.get("plan_id"), req.params.get("sig"))
        plan = _PLANS_BY_CODE[row["plan_code"]]
        amount = money_text(row["amount_pence"])
        terms = "%s, %s" % ("Annual" if row["billing_interval"] == "annual" else "Monthly",
                            "renews automatically" if row["auto_renew"] else "single term, no renewal")
        details = ("<table><tr><td>Plan</td><td><b>%s</b></td></tr><tr><td>Billing</td><td>%s</td></tr>"
                   "<tr><td>Amount</td><td><b>%s</b></td></tr></table>"
                   % (html.escape(plan.label), html.escape(terms), html.escape(amount)))
        if row["paid_at"] is not None:
            return page("Payment received", "<h1>Payment received</h1>%s<p>Thank you. Return to the Tovix Hub: "
                        "it activates your plan within a few seconds.</p><p><a href=\"%s\">Back to Tovix Cloud</a></p>"
                        % (details, html.escape(row["return_path"], quote=True)))
        return page("Tovix Cloud secure checkout",
                    "<h1>Tovix Cloud secure checkout</h1>%s<form method=post action=\"/checkout.php\">"
                    "<input type=hidden name=plan_id value=\"%d\"><input type=hidden name=sig value=\"%s\">"
                    "<p><button type=submit>Pay %s</button></p></form>"
                    % (details, row["plan_id"], self.sig(row["plan_id"]), html.escape(amount)))

    def mark_paid(self, plan_id):
        """Mark a checkout paid; False when it already was."""
        with self.store.tx() as db:
            return db.execute("UPDATE checkouts SET paid_at=? WHERE plan_id=? AND paid_at IS NULL",
                              (now(), plan_id)).rowcount == 1

    def receipt_page(self, payment_id, secret):
        if not re.fullmatch(r"[1-9]\d{0,17}", payment_id) or not secret:
            raise not_found()
        row = self.store.one("SELECT p.*, a.email, a.name FROM payments p JOIN accounts a ON a.id=p.account_id "
                             "WHERE p.id=?", (int(payment_id),))
        if row is None or not hmac.compare_digest(row["receipt_secret"].encode(), secret.encode("utf-8", "replace")):
            raise not_found()
        rows = [("Receipt", "TVX-%06d" % row["id"]), ("Date", day_text(row["paid_at"])),
                ("Customer", "%s (%s)" % (row["name"], row["email"] or "")),
                ("Plan", row["plan_title"]),
                ("Billing", "Annual" if row["billing_interval"] == "annual" else "Monthly"),
                ("Amount", money_text(row["amount_pence"])), ("Status", row["status"].capitalize())]
        table = "".join("<tr><td>%s</td><td><b>%s</b></td></tr>" % (html.escape(k), html.escape(v)) for k, v in rows)
        return page("Tovix Cloud receipt", "<h1>Tovix Cloud receipt</h1><table>%s</table>" % table)

    def subscriptions_page(self, req):
        rows = "".join("<li>%s: %s a month or %s a year</li>" % (html.escape(p.label), money_text(p.monthly),
                                                                 money_text(p.annual)) for p in PLANS)
        return page("Tovix Cloud subscriptions",
                    "<h1>Tovix Cloud subscriptions</h1><p>Choose a plan in the Tovix Hub's Plan &amp; Billing "
                    "tab to subscribe; its checkout opens here.</p><ul>%s</ul>" % rows)

    # -- test API -----------------------------------------------------------------

    def test_state(self, acct):
        acct = self.settle(acct)
        sub = self.store.one("SELECT * FROM subscriptions WHERE account_id=?", (acct["id"],))
        state = {"account_uid": acct["account_uid"], "id": acct["id"], "customer_id": customer_id(acct["id"]),
                 "plan_code": self.public_code(acct["plan_code"]), "plan_label": acct["plan_label"],
                 "quota_bytes": acct["quota_bytes"], "is_master_admin": bool(acct["is_master_admin"]),
                 "staff_assist_until": acct["staff_assist_until"], "subscription": None}
        if sub is not None:
            change = None
            if sub["change_plan_code"] is not None:
                change = {"plan_code": self.public_code(sub["change_plan_code"]),
                          "title": self._change_title(sub["change_plan_code"]),
                          "care_plan_id": sub["change_care_plan_id"], "effective_at": sub["change_effective"]}
            state["subscription"] = {"care_plan_id": sub["care_plan_id"], "billing_interval": sub["billing_interval"],
                                     "auto_renew": bool(sub["auto_renew"]), "recurring_pence": sub["recurring_pence"],
                                     "period_end": sub["period_end"], "scheduled_change": change}
        return state

    def test_switches(self):
        return {"large_plan_code": self.large_code, "omit_switch_uid": self.omit_switch_uid}

    def test_set(self, acct, b):
        """Set what a /_test/billing body names; see the README for the members."""
        large = b.get("large_plan_code", self.large_code)
        if large not in LARGE_CODE_NAMES:
            raise ApiError(400, "large_plan_code must be cloud_2000 or cloud_2tb.")
        omit = bool(flag(b.get("omit_switch_uid"), "omit_switch_uid", int(self.omit_switch_uid)))
        if acct is not None:
            self._test_set_account(acct, b)
        self.large_code, self.omit_switch_uid = large, omit

    def _test_set_account(self, acct, b):
        plan = False                                   # False: unchanged; None: the free plan
        if b.get("plan_code") is not None:
            code = text_field(b, "plan_code", max_len=48)
            plan = None if code == FREE_CODE else self.stored_plan(code)
            if plan is None and code != FREE_CODE:
                raise ApiError(400, "Unknown plan code %s." % code)
        paid = None if b.get("paid") is None else bool(flag(b["paid"], "paid", 0))
        interval = b.get("billing_interval")
        if interval is not None and interval not in INTERVALS:
            raise ApiError(400, "billing_interval must be monthly or annual.")
        period_end = b.get("period_end")
        if period_end is not None and (isinstance(period_end, bool) or not isinstance(period_end, (int, float))
                                       or not 0 <= period_end < 1e11):
            raise ApiError(400, "period_end must be Unix seconds.")
        assist = b.get("staff_assist_until", False)
        if assist not in (False, None) and (isinstance(assist, bool) or not isinstance(assist, (int, float))
                                            or not 0 <= assist < 1e11):
            raise ApiError(400, "staff_assist_until must be Unix seconds, or null.")
        t = now()
        with self.store.tx() as db:
            row = db.execute("SELECT * FROM accounts WHERE id=?", (acct["id"],)).fetchone()
            if plan is not False:
                self._set_plan(db, acct["id"], plan)
                if plan is None and paid is None:
                    paid = False
            # The paid plan a subscription would be for: the one named now, else the account's.
            if plan is False:
                current = self.stored_plan(row["plan_code"])
            else:
                current = plan
            sub = self._subscription(db, acct["id"])
            if paid is False and sub is not None:
                db.execute("DELETE FROM subscriptions WHERE account_id=?", (acct["id"],))
                sub = None
            if paid and current is None:
                raise ApiError(400, "A paid subscription needs a paid plan_code.")
            if paid and sub is None:
                iv = interval or "monthly"
                db.execute("INSERT INTO subscriptions(account_id, care_plan_id, billing_interval, auto_renew, "
                           "recurring_pence, period_end) VALUES(?,?,?,?,?,?)",
                           (acct["id"], self._new_care_plan_id(db, acct["id"], current, t), iv, 1,
                            price(current, iv), add_period(t, iv)))
                sub = self._subscription(db, acct["id"])
            elif sub is not None and plan:
                db.execute("UPDATE subscriptions SET recurring_pence=? WHERE account_id=?",
                           (price(plan, sub["billing_interval"]), acct["id"]))
            fields = {}
            if interval is not None:
                fields["billing_interval"] = interval
            if "auto_renew" in b:
                fields["auto_renew"] = flag(b["auto_renew"], "auto_renew", 1)
            if period_end is not None:
                fields["period_end"] = float(period_end)
            if b.get("recurring_pence") is not None:
                fields["recurring_pence"] = lenient_int(b["recurring_pence"], "recurring_pence", minimum=0,
                                                        maximum=INT64_MAX)
            if b.get("care_plan_id") is not None:
                fields["care_plan_id"] = lenient_int(b["care_plan_id"], "care_plan_id", minimum=1, maximum=INT64_MAX)
            if "scheduled_plan_code" in b:
                code = b["scheduled_plan_code"]
                if code in (None, ""):
                    fields.update(change_plan_code=None, change_care_plan_id=None, change_effective=None)
                else:
                    target = self.stored_plan(code) if isinstance(code, str) else None
                    if target is None and code != FREE_CODE:
                        raise ApiError(400, "Unknown scheduled_plan_code.")
                    fields["change_plan_code"] = target.code if target else FREE_CODE
            if fields:
                if sub is None:
                    raise ApiError(409, "The account has no paid subscription: send \"paid\": true as well.")
                db.execute("UPDATE subscriptions SET %s WHERE account_id=?" % ", ".join("%s=?" % k for k in fields),
                           tuple(fields.values()) + (acct["id"],))
                # A held change belongs to the current care plan and takes effect at the period end.
                db.execute("UPDATE subscriptions SET change_care_plan_id=care_plan_id, change_effective=period_end "
                           "WHERE account_id=? AND change_plan_code IS NOT NULL", (acct["id"],))
            if "is_master_admin" in b:
                db.execute("UPDATE accounts SET is_master_admin=? WHERE id=?",
                           (flag(b["is_master_admin"], "is_master_admin", 0), acct["id"]))
            if assist is not False:
                db.execute("UPDATE accounts SET staff_assist_until=? WHERE id=?", (assist or None, acct["id"]))

    def test_links(self, acct=None):
        sql = ("SELECT l.created_at, o.account_uid AS owner_uid, a.* FROM vault_links l "
               "JOIN accounts o ON o.id=l.account_id JOIN accounts a ON a.id=l.linked_account_id")
        args = ()
        if acct is not None:
            sql += " WHERE l.account_id=?"
            args = (acct["id"],)
        return [{"account_uid": r["owner_uid"], "linked_account_uid": r["account_uid"], "linked_id": r["id"],
                 "linked_customer_id": customer_id(r["id"]), "linked_email": r["email"] or "",
                 "linked_name": r["name"]}
                for r in self.store.all(sql + " ORDER BY l.account_id, l.created_at, a.id", args)]

    def link(self, owner_id, linked_id, both_ways=False):
        if owner_id == linked_id:
            raise ApiError(400, "An account cannot be linked to itself.")
        with self.store.tx() as db:
            pairs = [(owner_id, linked_id)] + ([(linked_id, owner_id)] if both_ways else [])
            for a, b in pairs:
                db.execute("INSERT OR IGNORE INTO vault_links(account_id, linked_account_id, created_at) "
                           "VALUES(?,?,?)", (a, b, now()))

    def unlink(self, owner_id, linked_id, both_ways=False):
        with self.store.tx() as db:
            db.execute("DELETE FROM vault_links WHERE account_id=? AND linked_account_id=?", (owner_id, linked_id))
            if both_ways:
                db.execute("DELETE FROM vault_links WHERE account_id=? AND linked_account_id=?", (linked_id, owner_id))

    def test_checkouts(self, acct=None):
        sql = "SELECT c.*, a.account_uid FROM checkouts c JOIN accounts a ON a.id=c.account_id"
        args = ()
        if acct is not None:
            sql += " WHERE c.account_id=?"
            args = (acct["id"],)
        return [self._test_checkout(r) for r in self.store.all(sql + " ORDER BY c.plan_id", args)]

    def _test_checkout(self, r):
        return {"plan_id": r["plan_id"], "sig": self.sig(r["plan_id"]), "account_uid": r["account_uid"],
                "plan_code": self.public_code(r["plan_code"]), "billing_interval": r["billing_interval"],
                "auto_renew": bool(r["auto_renew"]), "amount_pence": r["amount_pence"],
                "paid": r["paid_at"] is not None, "applied": r["applied_at"] is not None,
                "checkout_url": self.checkout_url(r["plan_id"]), "return_path": r["return_path"],
                "created_at": r["created_at"]}

    def test_pay(self, plan_id):
        self.mark_paid(plan_id)
        row = self.store.one("SELECT c.*, a.account_uid FROM checkouts c JOIN accounts a ON a.id=c.account_id "
                             "WHERE c.plan_id=?", (plan_id,))
        if row is None:
            raise ApiError(404, "Unknown checkout.")
        return self._test_checkout(row)

    def test_payments(self, acct=None):
        sql = "SELECT p.*, a.account_uid FROM payments p JOIN accounts a ON a.id=p.account_id"
        args = ()
        if acct is not None:
            sql += " WHERE p.account_id=?"
            args = (acct["id"],)
        return [{"id": r["id"], "account_uid": r["account_uid"], "plan_code": self.public_code(r["plan_code"]),
                 "plan_title": r["plan_title"], "billing_interval": r["billing_interval"],
                 "amount_pence": r["amount_pence"], "status": r["status"], "paid_at": r["paid_at"],
                 "receipt_secret": r["receipt_secret"],
                 "receipt_url": "/receipts/%d?k=%s" % (r["id"], r["receipt_secret"]),
                 "checkout_plan_id": r["checkout_plan_id"]}
                for r in self.store.all(sql + " ORDER BY p.paid_at DESC, p.id DESC", args)]

    def add_past_payment(self, db, account_id, plan_code, interval, paid_at):
        plan = self.stored_plan(plan_code)
        self._record_payment(db, account_id, plan, interval, price(plan, interval), paid_at)
