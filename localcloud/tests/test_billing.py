"""Plans and billing: the account overview's plan, billing, devices and vaults; checkouts, their
page and verification; payments and receipts; downgrades, cancellation, resuming and the end
of a period; vault switching; restore access; the Master Admin's tier switch; the demo."""

import os
import re
import shutil
import sqlite3
import tempfile
import time
import unittest
import uuid
from urllib.parse import urlencode

from localcloud import store
from localcloud.tests.support import LocalCloud, ServerTestCase

GIB = 1024 ** 3
DAY = 86400
CATALOG = [
    # code, monthly, annual, quota GB, label
    ("cloud_100", 1.99, 19.90, 100, "Cloud 100 GB"),
    ("care_solo", 12.99, 129.90, 250, "Home Care + 250 GB"),
    ("cloud_500", 4.99, 49.90, 500, "Cloud 500 GB"),
    ("care_family", 19.99, 199.90, 1024, "Family Shield 4 PCs + 1 TB"),
    ("cloud_2000", 9.99, 99.90, 2048, "Cloud 2 TB"),
]


class BillingCase(ServerTestCase):
    def account(self, **billing):
        """A new account, its plan and subscription set as /_test/billing takes them."""
        token, account = self.cloud.new_account()
        if billing:
            self.set_billing(token, **billing)
        return token, account

    def set_billing(self, token, **fields):
        return self.cloud.test_api("billing", dict(fields, token=token)).get("account")

    def state(self, token):
        return self.cloud.test_api("billing?" + urlencode({"token": token}))["account"]

    def overview(self, token):
        status, answer = self.cloud.call("overview", token=token)
        self.assertEqual(status, 200, answer)
        return answer

    def act(self, action, token, **body):
        """A POST as the hub sends it: the action in the query and in the body."""
        return self.cloud.call(action, token=token, body=dict(body, action=action))

    def refused(self, status_answer, status=None):
        status_, answer = status_answer
        self.assertIs(answer["ok"], False, answer)
        self.assertIsInstance(answer["error"], str)
        self.assertTrue(answer["error"])
        if status is not None:
            self.assertEqual(status_, status, answer)
        return answer

    def page(self, method, target, form=None):
        body = urlencode(form).encode() if form is not None else None
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if form is not None else {}
        status, _, raw = self.cloud.raw(method, target, body, headers)
        return status, raw.decode("utf-8")

    def payments(self, token):
        return self.cloud.test_api("payments?" + urlencode({"token": token}))["payments"]

    def checkout(self, token, plan_code, interval="monthly", auto_renew=1):
        status, answer = self.act("create_upgrade_checkout", token, plan_code=plan_code, addon_code="none",
                                  billing_interval=interval, auto_renew=auto_renew,
                                  return_path="/cloud_app.php?platform=windows")
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        return answer

    def verify(self, token, plan_id, sig):
        return self.cloud.call("verify_upgrade_payment", token=token, query={"plan_id": plan_id, "sig": sig})

    def handoff_token(self, care, device_name):
        """A sync token signed in from a named Windows device."""
        status, answer = self.cloud.call(
            "claim_desktop_handoff", content_type="application/x-www-form-urlencoded",
            body=urlencode({"os_platform": "Windows", "device_name": device_name, "care_auth_token": care}).encode())
        self.assertTrue(answer["ok"], answer)
        return answer["token"]


class OverviewTest(BillingCase):
    def test_catalog_and_a_paid_cycle(self):
        token, _ = self.account(plan_code="cloud_500", paid=True, billing_interval="annual", auto_renew=False)
        answer = self.overview(token)
        plans = answer["catalog"]["plans"]
        self.assertEqual(list(plans), [code for code, *_ in CATALOG], "catalog order")
        for code, monthly, annual, quota, label in CATALOG:
            with self.subTest(code):
                self.assertEqual(plans[code], {"price": monthly, "annual_price": annual, "quota_gb": quota,
                                               "label": label})
        account = answer["account"]
        self.assertEqual((account["plan_code"], account["plan_label"], account["quota_bytes"]),
                         ("cloud_500", "Cloud 500 GB", 500 * GIB))
        self.assertEqual((account["is_master_admin"], account["staff_assist_until"]), (False, ""))
        cycle = answer["billing"]["active_cycle"]
        state = self.state(token)["subscription"]
        self.assertEqual(cycle["care_plan_id"], state["care_plan_id"])
        self.assertGreater(cycle["care_plan_id"], 0)
        self.assertEqual((cycle["has_paid_plan"], cycle["billing_interval"], cycle["recurring_gbp"],
                          cycle["auto_renew"]), (True, "annual", 49.90, False))
        end = time.localtime(state["period_end"])
        self.assertEqual(cycle["period_end_human"], "%d %s %d" % (end.tm_mday, time.strftime("%B", end), end.tm_year))
        self.assertGreater(state["period_end"], time.time() + 364 * DAY)
        self.assertNotIn("scheduled_change", answer["billing"])
        self.assertEqual(answer["billing"]["payments"], [])

    def test_free_account_has_no_cycle(self):
        token, _ = self.account(plan_code="free_starter")
        answer = self.overview(token)
        self.assertEqual((answer["account"]["plan_code"], answer["account"]["plan_label"],
                          answer["account"]["quota_bytes"]), ("free_starter", "Tovix Cloud Free Starter", GIB))
        self.assertEqual(answer["billing"], {"payments": []})

    def test_sync_devices_are_the_signed_in_devices_that_reported(self):
        care = "tvp_" + uuid.uuid4().hex
        self.cloud.new_account(care_token=care)
        office = self.handoff_token(care, "OFFICE:PC")
        laptop = self.handoff_token(care, "LAPTOP")
        gone = self.handoff_token(care, "OLD-PC")
        self.handoff_token(care, "SILENT-PC")         # signed in, never reported: not listed
        for token, mode in ((office, "backup_and_drive"), (laptop, "drive_only"), (gone, "drive_only")):
            status, _ = self.act("save_device_sync_prefs", token, sync_mode=mode, backup_folders=[])
            self.assertEqual(status, 200)
            time.sleep(0.01)
        self.cloud.test_api("revoke", {"token": gone})
        # The device's backups are those under its own folder (named as the hub names it).
        uploads = [("/PC Backups/OFFICE-PC/Documents", "a.txt", "backup"),
                   ("/pc backups/office-pc/Pictures", "b.jpg", "backup"),
                   ("/PC Backups/OFFICE-PC/Documents", "c.txt", "drive"),
                   ("/PC Backups/OFFICE-PC2/Documents", "d.txt", "backup"),
                   ("/PC Backups/LAPTOP/Desktop", "e.txt", "backup")]
        for parent, name, role in uploads:
            status, answer = self.cloud.multipart_upload(office, name.encode(), {
                "parent_path": parent, "rel_path": name, "item_role": role})
            self.assertTrue(answer["ok"], answer)
        devices = self.overview(office)["sync_devices"]
        self.assertEqual([(d["device_name"], d["os_platform"], d["sync_mode"], d["files_backed_up"]) for d in devices],
                         [("LAPTOP", "Windows", "drive_only", 1), ("OFFICE:PC", "Windows", "backup_and_drive", 2)])
        for d in devices:
            self.assertRegex(d["last_sync_at"], r"^\d{4}-\d\d-\d\d \d\d:\d\d$")
            self.assertRegex(d["created_at"], r"^\d{4}-\d\d-\d\d \d\d:\d\d$")
        self.assertNotIn(office, str(devices), "tokens never appear in the overview")

    def test_switchable_accounts_are_the_linked_vaults(self):
        token, account = self.account()
        family_email = "family-%s@example.com" % uuid.uuid4().hex[:8]
        linked = self.cloud.test_api("vault_links", {"token": token, "linked_email": family_email,
                                                     "linked_name": "The Family"})["linked"]
        stranger_token, stranger = self.account()
        # A link the other way round does not make the stranger's vault switchable for this account.
        self.cloud.test_api("vault_links", {"token": stranger_token, "linked_account_uid": account["account_uid"]})
        vaults = self.overview(token)["switchable_accounts"]
        self.assertEqual(vaults, [{"id": linked["id"], "customer_id": linked["customer_id"], "email": family_email,
                                   "holder_name": "The Family", "plan_label": "Cloud 100 GB"}])
        self.assertNotEqual(linked["id"], linked["customer_id"])
        self.cloud.test_api("vault_links", {"token": token, "linked_email": family_email, "remove": True})
        self.assertEqual(self.overview(token)["switchable_accounts"], [])


class CheckoutTest(BillingCase):
    def test_checkout_page_payment_and_verify_apply_once(self):
        token, _ = self.account(plan_code="free_starter")
        answer = self.checkout(token, "cloud_500")
        plan_id, sig = answer["plan_id"], answer["sig"]
        self.assertIsInstance(plan_id, int)
        self.assertRegex(sig, r"^[0-9a-f]{64}$")
        self.assertEqual(answer["checkout_url"], "/checkout.php?" + urlencode({"plan_id": plan_id, "sig": sig}))
        self.assertIs(answer["already_paid"], False)
        self.assertEqual(self.verify(token, plan_id, sig)[1], {"ok": True, "paid": False})

        status, text = self.page("GET", answer["checkout_url"])
        self.assertEqual(status, 200)
        self.assertIn("Cloud 500 GB", text)
        self.assertIn("\u00a34.99", text)
        form = dict(re.findall(r'<input type=hidden name=(\w+) value="([^"]*)">', text))
        self.assertEqual(form, {"plan_id": str(plan_id), "sig": sig})
        self.assertRegex(text, r"<form method=post action=\"/checkout.php\">.*<button[^>]*>Pay ")
        for attempt in (1, 2):
            with self.subTest("payment", attempt=attempt):
                status, text = self.page("POST", "/checkout.php", form)
                self.assertEqual(status, 200)
                self.assertIn("Payment received", text)
                self.assertNotIn("<button", text)
        self.assertEqual(self.payments(token), [], "paying records nothing until the hub verifies")

        for attempt in (1, 2, 3):
            with self.subTest("verify", attempt=attempt):
                status, verified = self.verify(token, plan_id, sig)
                self.assertEqual(status, 200)
                self.assertEqual((verified["ok"], verified["paid"], verified["plan_title"]),
                                 (True, True, "Cloud 500 GB"))
                payments = self.payments(token)
                self.assertEqual([(p["amount_pence"], p["plan_code"], p["checkout_plan_id"]) for p in payments],
                                 [(499, "cloud_500", plan_id)])
        state = self.state(token)
        self.assertEqual((state["plan_code"], state["quota_bytes"]), ("cloud_500", 500 * GIB))
        sub = state["subscription"]
        self.assertEqual((sub["billing_interval"], sub["auto_renew"], sub["recurring_pence"]), ("monthly", True, 499))
        self.assertTrue(time.time() + 27 * DAY < sub["period_end"] < time.time() + 32 * DAY)

        listed = self.overview(token)["billing"]["payments"]
        status, history = self.cloud.call("subscription_payments", token=token)
        self.assertEqual(history, {"ok": True, "payments": listed})
        self.assertEqual([(p["plan_title"], p["amount_gbp"], p["status"]) for p in listed],
                         [("Cloud 500 GB", 4.99, "paid")])
        self.assertTrue(listed[0]["paid_human"] and listed[0]["created_at"])
        self.assertEqual(listed[0]["receipt_url"], payments[0]["receipt_url"])
        self.assertNotIn(sig, self.cloud.console())
        self.assertNotIn(payments[0]["receipt_secret"], self.cloud.console())

    def test_receipt_is_served_by_its_secret_only(self):
        token, _ = self.account(plan_code="free_starter")
        answer = self.checkout(token, "care_solo", interval="annual")
        self.cloud.test_api("checkouts/pay", {"plan_id": answer["plan_id"]})
        self.verify(token, answer["plan_id"], answer["sig"])
        other_token, _ = self.account(plan_code="free_starter")
        other = self.checkout(other_token, "cloud_100")
        self.cloud.test_api("checkouts/pay", {"plan_id": other["plan_id"]})
        self.verify(other_token, other["plan_id"], other["sig"])
        mine, theirs = self.payments(token)[0], self.payments(other_token)[0]

        status, text = self.page("GET", mine["receipt_url"])
        self.assertEqual(status, 200)
        for expected in ("Home Care + 250 GB", "\u00a3129.90", "Annual"):
            self.assertIn(expected, text)
        when = time.localtime(mine["paid_at"])
        self.assertIn("%d %s %d" % (when.tm_mday, time.strftime("%B", when), when.tm_year), text)
        cases = [
            ("no secret", "/receipts/%d" % mine["id"]),
            ("empty secret", "/receipts/%d?k=" % mine["id"]),
            ("wrong secret", "/receipts/%d?k=%s" % (mine["id"], mine["receipt_secret"][:-1] + "x")),
            ("another receipt's secret", "/receipts/%d?k=%s" % (mine["id"], theirs["receipt_secret"])),
            ("unknown receipt", "/receipts/999999?k=%s" % mine["receipt_secret"]),
            ("not a number", "/receipts/abc?k=%s" % mine["receipt_secret"]),
        ]
        for label, target in cases:
            with self.subTest(label):
                status, text = self.page("GET", target)
                self.assertEqual(status, 404)
                self.assertNotIn("Home Care", text)

    def test_a_test_payment_is_recorded_with_its_receipt(self):
        token, account = self.account(plan_code="free_starter")
        uid = account["account_uid"]
        answer = self.cloud.test_api("payments", {"account_uid": uid, "plan_code": "cloud_500",
                                                  "billing_interval": "annual", "paid_at": 1_700_000_000})
        self.assertEqual([(p["plan_code"], p["amount_pence"]) for p in answer["payments"]], [("cloud_500", 4990)])
        status, text = self.page("GET", self.payments(token)[0]["receipt_url"])
        self.assertEqual(status, 200)
        self.assertIn("Cloud 500 GB", text)
        for bad in ({"account_uid": uid, "plan_code": "free_starter"},
                    {"account_uid": uid, "plan_code": "cloud_500", "billing_interval": "weekly"},
                    {"account_uid": uid, "plan_code": "cloud_500", "paid_at": "yesterday"}):
            with self.subTest(bad):
                with self.assertRaises(AssertionError):
                    self.cloud.test_api("payments", bad)

    def test_refused_verifications_and_pages(self):
        token, _ = self.account(plan_code="free_starter")
        answer = self.checkout(token, "cloud_500")
        plan_id, sig = answer["plan_id"], answer["sig"]
        other_token, _ = self.account()
        cases = [
            ("wrong signature", token, {"plan_id": plan_id, "sig": sig[:-1] + ("0" if sig[-1] != "0" else "1")}, 403),
            ("another account's checkout", other_token, {"plan_id": plan_id, "sig": sig}, 404),
            ("no signature", token, {"plan_id": plan_id}, 400),
            ("plan id not a number", token, {"plan_id": "five", "sig": sig}, 400),
            ("no plan id", token, {"sig": sig}, 400),
        ]
        self.cloud.test_api("checkouts/pay", {"plan_id": plan_id})
        for label, who, query, status in cases:
            with self.subTest(label):
                self.refused(self.cloud.call("verify_upgrade_payment", token=who, query=query), status)
        self.assertEqual(self.payments(token), [], "no refused verify applies the plan")

        unpaid = self.checkout(token, "care_family")
        bad = {"plan_id": unpaid["plan_id"], "sig": sig}
        for method in ("GET", "POST"):
            with self.subTest("page with another checkout's signature", method=method):
                if method == "GET":
                    status, text = self.page("GET", "/checkout.php?" + urlencode(bad))
                else:
                    status, text = self.page("POST", "/checkout.php", bad)
                self.assertEqual(status, 404)
        paid = {c["plan_id"]: c["paid"] for c in self.cloud.test_api("checkouts?token=" + token)["checkouts"]}
        self.assertEqual(paid, {plan_id: True, unpaid["plan_id"]: False})

    def test_a_paid_checkout_not_yet_applied_is_answered_again(self):
        token, _ = self.account(plan_code="free_starter")
        first = self.checkout(token, "cloud_2000", interval="annual", auto_renew=0)
        self.cloud.test_api("checkouts/pay", {"plan_id": first["plan_id"]})
        again = self.checkout(token, "cloud_2000", interval="annual")
        self.assertEqual((again["already_paid"], again["plan_id"], again["sig"]),
                         (True, first["plan_id"], first["sig"]))
        monthly = self.checkout(token, "cloud_2000", interval="monthly")
        self.assertIs(monthly["already_paid"], False, "another interval is another purchase")
        self.assertNotEqual(monthly["plan_id"], first["plan_id"])
        listed = {c["plan_id"]: c for c in self.cloud.test_api("checkouts?token=" + token)["checkouts"]}
        self.assertEqual({k: listed[first["plan_id"]][k] for k in
                          ("sig", "paid", "applied", "plan_code", "billing_interval", "auto_renew", "amount_pence")},
                         {"sig": first["sig"], "paid": True, "applied": False, "plan_code": "cloud_2000",
                          "billing_interval": "annual", "auto_renew": False, "amount_pence": 9990})

        self.verify(token, first["plan_id"], first["sig"])
        listed = {c["plan_id"]: c for c in self.cloud.test_api("checkouts?token=" + token)["checkouts"]}
        self.assertEqual((listed[first["plan_id"]]["applied"], listed[monthly["plan_id"]]["applied"]), (True, False))
        sub = self.state(token)["subscription"]
        self.assertEqual((sub["billing_interval"], sub["auto_renew"], sub["recurring_pence"]), ("annual", False, 9990))
        self.refused(self.act("create_upgrade_checkout", token, plan_code="cloud_2000", addon_code="none",
                              billing_interval="annual", auto_renew=1), 409)

    def test_a_smaller_plan_gets_a_downgrade_quote(self):
        token, _ = self.account(plan_code="cloud_500", paid=True)
        before = len(self.cloud.test_api("checkouts?token=" + token)["checkouts"])
        for code in ("cloud_100", "care_solo"):
            with self.subTest(code):
                status, answer = self.act("create_upgrade_checkout", token, plan_code=code, addon_code="none",
                                          billing_interval="monthly", auto_renew=1)
                self.assertIs(answer["ok"], False)
                self.assertIs(answer["quote"]["can_downgrade"], True)
                # The question is the answer's "reason".
                self.assertIsInstance(answer["reason"], str)
                self.assertIn(self.overview(token)["billing"]["active_cycle"]["period_end_human"], answer["reason"])
                self.assertNotIn("plan_id", answer)
        answer = self.refused(self.act("create_upgrade_checkout", token, plan_code="cloud_500", addon_code="none",
                                       billing_interval="monthly", auto_renew=1), 409)
        self.assertNotIn("quote", answer, "the plan already held is no downgrade")
        self.assertEqual(len(self.cloud.test_api("checkouts?token=" + token)["checkouts"]), before)
        self.checkout(token, "cloud_500", interval="annual")
        self.checkout(token, "care_family")

    def test_bad_checkout_requests(self):
        token, _ = self.account()
        good = {"plan_code": "cloud_500", "addon_code": "none", "billing_interval": "monthly", "auto_renew": 1,
                "return_path": "/cloud_app.php?platform=windows"}
        cases = [
            ("unknown plan", {"plan_code": "cloud_9000"}),
            ("free plan is not bought", {"plan_code": "free_starter"}),
            ("plan code not a text", {"plan_code": 500}),
            ("no plan code", {"plan_code": None}),
            ("unknown add-on", {"addon_code": "extra_tb"}),
            ("weekly", {"billing_interval": "weekly"}),
            ("interval not a text", {"billing_interval": ["monthly"]}),
            ("auto_renew 2", {"auto_renew": 2}),
            ("auto_renew a word", {"auto_renew": "yes"}),
            ("return path elsewhere", {"return_path": "//evil.example/x"}),
            ("return path a URL", {"return_path": "https://evil.example/"}),
            ("return path with a backslash", {"return_path": "/\\evil.example"}),
        ]
        for label, change in cases:
            with self.subTest(label):
                body = {k: v for k, v in dict(good, **change).items() if v is not None}
                self.refused(self.act("create_upgrade_checkout", token, **body), 400)
        self.assertEqual(self.cloud.test_api("checkouts?token=" + token)["checkouts"], [])


class SubscriptionTest(BillingCase):
    def test_without_a_paid_plan(self):
        token, _ = self.account(plan_code="free_starter")
        self.assertEqual(self.refused(self.act("cancel_subscription", token), 409)["error"],
                         "No active recurring subscription to cancel.")
        answer = self.refused(self.act("resume_subscription", token, care_plan_id=0))
        self.assertEqual((answer["requires_checkout"], answer["checkout_url"]), (True, "/subscriptions.php"))
        self.refused(self.act("customer_downgrade_plan", token, plan_code="cloud_100", addon_code="none"), 409)
        self.assertEqual(self.page("GET", answer["checkout_url"])[0], 200)

    def test_wrong_typed_members(self):
        token, _ = self.account(plan_code="cloud_500", paid=True)
        cases = [
            ("resume_subscription", {"care_plan_id": "first"}),
            ("resume_subscription", {"care_plan_id": [1]}),
            ("resume_subscription", {"care_plan_id": -3}),
            ("customer_downgrade_plan", {"plan_code": 100, "addon_code": "none"}),
            ("customer_downgrade_plan", {"plan_code": "cloud_100", "addon_code": {"code": "none"}}),
            ("customer_downgrade_plan", {"addon_code": "none"}),
            ("switch_cloud_account", {"switch_customer_id": 1.5}),
            ("switch_cloud_account", {"switch_account_id": 1, "os_platform": 7}),
        ]
        for action, body in cases:
            with self.subTest(action, body=body):
                self.refused(self.act(action, token, **body), 400)
        self.assertEqual(self.state(token)["subscription"]["scheduled_change"], None)

    def test_downgrade_cancel_and_resume(self):
        token, _ = self.account(plan_code="cloud_500", paid=True)
        cycle = self.overview(token)["billing"]["active_cycle"]
        care_plan_id = cycle["care_plan_id"]
        for label, code in (("same plan", "cloud_500"), ("larger plan", "care_family"), ("unknown", "cloud_3")):
            with self.subTest(label):
                self.refused(self.act("customer_downgrade_plan", token, plan_code=code, addon_code="none"))
                self.assertNotIn("scheduled_change", self.overview(token)["billing"])

        status, answer = self.act("customer_downgrade_plan", token, plan_code="cloud_100", addon_code="none")
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        billing = self.overview(token)["billing"]
        self.assertEqual(billing["scheduled_change"],
                         {"care_plan_id": care_plan_id, "target_plan_code": "cloud_100", "target_label": "Cloud 100 GB",
                          "pending_plan_title": "Cloud 100 GB", "effective_date_human": cycle["period_end_human"]})
        self.assertEqual(self.overview(token)["account"]["plan_code"], "cloud_500", "nothing changes before then")

        status, answer = self.act("cancel_subscription", token)
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        billing = self.overview(token)["billing"]
        self.assertIs(billing["active_cycle"]["auto_renew"], False)
        self.assertEqual((billing["scheduled_change"]["target_label"], billing["scheduled_change"]["care_plan_id"]),
                         ("Free Starter", care_plan_id))
        self.refused(self.act("cancel_subscription", token), 409)

        self.refused(self.act("resume_subscription", token, care_plan_id=care_plan_id + 1), 409)
        self.assertIn("scheduled_change", self.overview(token)["billing"], "a wrong id changes nothing")
        status, answer = self.act("resume_subscription", token, care_plan_id=care_plan_id)
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        billing = self.overview(token)["billing"]
        self.assertIs(billing["active_cycle"]["auto_renew"], True)
        self.assertNotIn("scheduled_change", billing)

    def test_the_end_of_a_period(self):
        past = time.time() - 3600
        cases = [
            # label, billing set before, plan after, quota GB after, pence charged, same care plan id
            ("renews", {}, "cloud_500", 500, 499, True),
            ("cancelled lapses to free", {"auto_renew": False, "scheduled_plan_code": "free_starter"},
             "free_starter", 1, None, None),
            ("single term lapses to free", {"auto_renew": False}, "free_starter", 1, None, None),
            ("downgrade takes over", {"scheduled_plan_code": "cloud_100"}, "cloud_100", 100, 199, False),
        ]
        for label, before, plan_code, quota_gb, charged, same_id in cases:
            with self.subTest(label):
                token, _ = self.account(plan_code="cloud_500", paid=True)
                old_id = self.state(token)["subscription"]["care_plan_id"]
                self.set_billing(token, period_end=past, **before)
                answer = self.overview(token)
                self.assertEqual((answer["account"]["plan_code"], answer["account"]["quota_bytes"]),
                                 (plan_code, quota_gb * GIB))
                paid = [(p["amount_pence"], p["paid_at"]) for p in self.payments(token)]
                if charged is None:
                    self.assertNotIn("active_cycle", answer["billing"])
                    self.assertEqual(paid, [])
                else:
                    self.assertEqual(paid, [(charged, past)])
                    sub = self.state(token)["subscription"]
                    self.assertGreater(sub["period_end"], time.time() + 26 * DAY)
                    self.assertIsNone(sub["scheduled_change"])
                    self.assertEqual(sub["care_plan_id"] == old_id, same_id)
                self.overview(token)
                self.assertEqual(len(self.payments(token)), len(paid), "a period is settled once")


class VaultAndAccessTest(BillingCase):
    def setUp(self):
        self.token, self.me = self.account()
        self.family_email = "family-%s@example.com" % uuid.uuid4().hex[:8]
        self.family = self.cloud.test_api("vault_links", {"token": self.token, "linked_email": self.family_email,
                                                          "linked_name": "Family Vault"})["linked"]
        self.cloud.put_file(self.token, "/mine.txt", b"mine")

    def switch(self, token, **who):
        body = {"switch_account_id": 0, "switch_customer_id": 0, "target_email": "", "os_platform": "Windows",
                "enable_now": 1}
        body.update(who)
        return self.act("switch_cloud_account", token, **body)

    def test_switch_to_a_linked_vault(self):
        for label, who in (("by id", {"switch_account_id": self.family["id"]}),
                           ("by customer id", {"switch_customer_id": self.family["customer_id"]}),
                           ("by email", {"target_email": self.family_email.upper()})):
            with self.subTest(label):
                status, answer = self.switch(self.token, **who)
                self.assertEqual(status, 200, answer)
                self.assertEqual((answer["ok"], answer["account_uid"], answer["message"]),
                                 (True, self.family["account_uid"], "Switched Cloud Vault!"))
                self.assertTrue(answer["sync_token"].startswith("tvcl_"))
                seen = self.overview(answer["sync_token"])
                self.assertEqual((seen["account"]["account_uid"], seen["account"]["holder_email"]),
                                 (self.family["account_uid"], self.family_email))
                self.assertEqual(self.cloud.manifest(answer["sync_token"])["files"], [], "the other vault's files")
                self.assertNotIn(answer["sync_token"], self.cloud.console())
        self.assertEqual(self.overview(self.token)["account"]["account_uid"], self.me["account_uid"],
                         "the old token still opens its own vault")

    def test_switch_is_refused_for_vaults_not_linked(self):
        stranger_token, stranger = self.account()
        family_token = self.switch(self.token, switch_account_id=self.family["id"])[1]["sync_token"]
        theirs = self.cloud.test_api("vault_links", {"token": stranger_token, "linked_email": "theirs-%s@example.com"
                                                     % uuid.uuid4().hex[:8]})["linked"]
        cases = [
            ("a vault linked to another account", self.token, {"switch_account_id": theirs["id"]}, 403),
            ("a vault linked to another account, by email", self.token, {"target_email": theirs["email"]}, 403),
            ("a stranger by id", self.token, {"switch_account_id": self.state(stranger_token)["id"]}, 403),
            ("a stranger by customer id", self.token, {"switch_customer_id": self.state(stranger_token)["customer_id"]},
             403),
            ("a stranger by email", self.token, {"target_email": stranger["holder_email"]}, 403),
            ("itself", self.token, {"switch_account_id": self.state(self.token)["id"]}, 403),
            ("back without a link that way", family_token, {"switch_account_id": self.state(self.token)["id"]}, 403),
            ("the first identifier decides", self.token,
             {"switch_account_id": self.state(stranger_token)["id"], "target_email": self.family_email}, 403),
            ("nothing named", self.token, {}, 400),
            ("id not a number", self.token, {"switch_account_id": "one"}, 400),
            ("negative id", self.token, {"switch_account_id": -1}, 400),
            ("email not a text", self.token, {"target_email": ["x@example.com"]}, 400),
            ("enable_now a word", self.token, {"switch_account_id": self.family["id"], "enable_now": "now"}, 400),
        ]
        for label, token, who, status in cases:
            with self.subTest(label):
                answer = self.refused(self.switch(token, **who), status)
                self.assertNotIn("sync_token", answer)

    def test_switch_answer_without_account_uid(self):
        self.cloud.test_api("billing", {"omit_switch_uid": True})
        self.addCleanup(self.cloud.test_api, "billing", {"omit_switch_uid": False})
        status, answer = self.switch(self.token, target_email=self.family_email)
        self.assertTrue(answer["ok"], answer)
        self.assertNotIn("account_uid", answer)
        self.assertEqual(self.overview(answer["sync_token"])["account"]["account_uid"], self.family["account_uid"])

    def test_restore_access(self):
        status, answer = self.act("grant_staff_assist", self.token)
        self.assertEqual((status, answer["ok"]), (200, True))
        until = self.state(self.token)["staff_assist_until"]
        self.assertAlmostEqual(until, time.time() + 7200, delta=60)
        shown = self.overview(self.token)["account"]["staff_assist_until"]
        local = time.localtime(until)
        self.assertEqual(shown, "%d %s %d %02d:%02d" % (local.tm_mday, time.strftime("%B", local), local.tm_year,
                                                        local.tm_hour, local.tm_min))
        status, answer = self.act("revoke_staff_assist", self.token)
        self.assertEqual((status, answer["ok"]), (200, True))
        self.assertEqual(self.overview(self.token)["account"]["staff_assist_until"], "")
        self.set_billing(self.token, staff_assist_until=time.time() - 1)
        self.assertEqual(self.overview(self.token)["account"]["staff_assist_until"], "", "an ended window is not shown")

    def test_master_admin_tier_switch_and_the_2tb_name(self):
        self.refused(self.act("admin_self_upgrade_vault", self.token, plan_code="cloud_500"), 403)
        self.assertEqual(self.state(self.token)["plan_code"], "cloud_100")
        self.set_billing(self.token, is_master_admin=True)
        self.assertIs(self.overview(self.token)["account"]["is_master_admin"], True)
        self.addCleanup(self.cloud.test_api, "billing", {"large_plan_code": "cloud_2000"})
        cases = [
            # label, large plan name, code asked, ok, plan code shown after
            ("2 TB by its usual name", "cloud_2000", "cloud_2000", True, "cloud_2000"),
            ("renamed: the old name is unknown", "cloud_2tb", "cloud_2000", False, "cloud_2tb"),
            ("renamed: the new name", "cloud_2tb", "cloud_2tb", True, "cloud_2tb"),
            ("not renamed: the new name is unknown", "cloud_2000", "cloud_2tb", False, "cloud_2000"),
            ("another plan", "cloud_2000", "care_solo", True, "care_solo"),
            ("unknown plan", "cloud_2000", "cloud_4tb", False, "care_solo"),
        ]
        for label, large, code, ok, shown in cases:
            with self.subTest(label):
                self.cloud.test_api("billing", {"large_plan_code": large})
                status, answer = self.act("admin_self_upgrade_vault", self.token, plan_code=code)
                self.assertIs(answer["ok"], ok, answer)
                self.assertTrue(answer["message"] if ok else answer["error"])
                overview = self.overview(self.token)
                self.assertEqual(overview["account"]["plan_code"], shown)
                self.assertEqual(list(overview["catalog"]["plans"])[4], large)
                self.assertNotIn("active_cycle", overview["billing"], "an admin's tier is not billed")
        self.cloud.test_api("billing", {"large_plan_code": "cloud_2tb"})
        other, _ = self.account(plan_code="free_starter")
        self.refused(self.act("create_upgrade_checkout", other, plan_code="cloud_2000", addon_code="none",
                              billing_interval="monthly", auto_renew=1), 400)
        self.assertEqual(self.checkout(other, "cloud_2tb")["already_paid"], False)

    def test_a_fault_reaches_the_new_actions(self):
        cases = [("named in the query", "create_upgrade_checkout", {"action": "create_upgrade_checkout"}),
                 ("named in the body only", "grant_staff_assist", {"action": "grant_staff_assist"})]
        for label, action, body in cases:
            with self.subTest(label):
                self.cloud.test_api("faults", {"action": action, "kind": "status", "status": 503})
                query_action = action if label == "named in the query" else None
                full = dict(body, plan_code="cloud_500", addon_code="none", billing_interval="monthly", auto_renew=1)
                status, answer = self.cloud.call(query_action, token=self.token, body=full)
                self.assertEqual((status, answer["ok"]), (503, False))
                status, answer = self.cloud.call(query_action, token=self.token, body=full)
                self.assertEqual((status, answer["ok"]), (200, True), "the fault hits one request")
        self.assertEqual(len(self.cloud.test_api("checkouts?token=" + self.token)["checkouts"]), 1)


class BillingStorageTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.data = os.path.join(self.tmp, "data")

    def run_cloud(self, *args, lines=1):
        cloud = LocalCloud(self.data, *args).start(expect_lines=lines)
        self.addCleanup(lambda: cloud.proc.poll() is None and cloud.stop())
        return cloud

    def test_a_data_folder_from_before_billing_is_upgraded(self):
        os.makedirs(self.data)
        db = sqlite3.connect(os.path.join(self.data, "vault.db"))
        db.executescript(store.SCHEMA)           # the tables as they were, without the added columns
        db.execute("INSERT INTO accounts(account_uid, email, name, quota_bytes, created_at) "
                   "VALUES('acc_old', 'old@example.com', 'Old Timer', 1000, 0)")
        db.execute("INSERT INTO tokens(token, account_id, created_at) VALUES('tvcl_old_token_0123456789', 1, 0)")
        db.commit()
        db.close()
        cloud = self.run_cloud("--test-api")
        status, answer = cloud.call("overview", token="tvcl_old_token_0123456789")
        self.assertEqual(status, 200, answer)
        self.assertEqual((answer["account"]["holder_name"], answer["account"]["is_master_admin"],
                          answer["account"]["staff_assist_until"]), ("Old Timer", False, ""))
        status, answer = cloud.call("grant_staff_assist", token="tvcl_old_token_0123456789", body={})
        self.assertTrue(answer["ok"], answer)

    def test_demo_plan_payments_and_family_vault(self):
        cloud = self.run_cloud("--seed", "demo", "--test-api", lines=2)
        token = cloud.lines[1].split(" token: ")[1]
        answer = cloud.call("overview", token=token)[1]
        cycle = answer["billing"]["active_cycle"]
        self.assertEqual((answer["account"]["plan_code"], cycle["billing_interval"], cycle["recurring_gbp"],
                          cycle["auto_renew"]), ("cloud_500", "monthly", 4.99, True))
        period_end = cloud.test_api("billing?token=" + token)["account"]["subscription"]["period_end"]
        self.assertTrue(time.time() + 27 * DAY < period_end < time.time() + 32 * DAY)
        payments = answer["billing"]["payments"]
        self.assertEqual([(p["plan_title"], p["amount_gbp"]) for p in payments], [("Cloud 500 GB", 4.99)] * 2)
        for p in payments:
            status, _, page = cloud.raw("GET", p["receipt_url"])
            self.assertEqual(status, 200)
            self.assertIn(b"Cloud 500 GB", page)
        [family] = answer["switchable_accounts"]
        self.assertEqual((family["email"], family["holder_name"]), ("carter.family@example.com", "Carter Family"))
        status, switched = cloud.call("switch_cloud_account", token=token, body={
            "action": "switch_cloud_account", "switch_account_id": family["id"], "switch_customer_id": 0,
            "target_email": "", "os_platform": "Windows", "enable_now": 1})
        self.assertEqual(cloud.manifest(switched["sync_token"])["files"], [])
        back = cloud.call("overview", token=switched["sync_token"])[1]["switchable_accounts"]
        self.assertEqual([v["email"] for v in back], ["jamie.carter@example.com"])
        self.assertEqual(cloud.stop(), 0)

        again = self.run_cloud("--seed", "demo", "--test-api", lines=2)
        answer2 = again.call("overview", token=token)[1]
        self.assertEqual(answer2["billing"], answer["billing"], "seeding again adds nothing")
        self.assertEqual(answer2["switchable_accounts"], answer["switchable_accounts"])


if __name__ == "__main__":
    unittest.main()
