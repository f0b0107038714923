"""The shield service: the six actions, what the service keeps of them, the threat feed, the
instructions for devices and faults named by a JSON action."""

import http.client
import json
import os
import re
import shutil
import tempfile
import threading
import unittest
import uuid

from localcloud.tests.support import LocalCloud, ServerTestCase

PATH = "/fendrix_api.php"
# The bodies exactly as the hub formats them.
APP_STATUS = ('{"action":"app_status","device_label":"%s","app_version":"%s","app_build":%d,"shield_level":%d,'
              '"popups_blocked":%d,"vulns_patched":%d,"malware_quarantined":%d,"ransomware_stopped":%d,'
              '"canary_status":"%s","av_scan_completed":%d}')
CHECK_SCAM = '{"action":"check_scam","text":"%s","device_label":"%s"}'
BLOCKED_TOOL = '{"action":"report_blocked_tool","tool_name":"%s","device_label":"%s"}'
THREAT_FEED = '{"action":"threat_feed"}'
SECURITY_EVENT = '{"action":"report_security_event","event_type":"%s","summary":"%s","device_label":"%s"}'
PANIC_CHECK = '{"action":"request_panic_check","note":"%s","device_label":"%s"}'
WINDOWS_PROGRAMS = {"explorer.exe", "svchost.exe", "csrss.exe", "winlogon.exe", "lsass.exe", "services.exe",
                    "dwm.exe", "conhost.exe", "smss.exe", "wininit.exe"}


def app_status(label="PC-1", level=2, canary="armed", scanned=0):
    return APP_STATUS % (label, "5.4.1", 510, level, 7, 0, 1, 0, canary, scanned)


class ShieldTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo_feed = cls.cloud.test_api("shield/feed")["feed"]

    def setUp(self):
        self.cloud.test_api("shield/reports/clear", {})
        self.cloud.test_api("shield/instructions", {"clear": True})
        self.addCleanup(self.cloud.test_api, "shield/feed", self.demo_feed)

    def send(self, body, token=None):
        """POST a body (a text as the hub formats it, or bytes) -> (status, answer)."""
        data = body.encode("utf-8") if isinstance(body, str) else body
        return self.cloud.call(path=PATH, body=data, token=token)

    def ok(self, body, token=None):
        status, answer = self.send(body, token)
        self.assertEqual(status, 200, answer)
        self.assertIs(answer["ok"], True)
        return answer

    def reports(self, query=""):
        return self.cloud.test_api("shield/reports" + query)["reports"]

    def instruct(self, **fields):
        return self.cloud.test_api("shield/instructions", fields)["instructions"]

    def fault(self, **wanted):
        self.cloud.test_api("faults", wanted)
        self.addCleanup(self.cloud.test_api, "faults/clear", {})

    def orders(self, label):
        answer = self.ok(app_status(label))
        return answer["enforced_shield_level"], answer["run_remote_clean"], answer["run_remote_av_scan"]

    def test_each_action_answers_and_is_kept_with_its_caller(self):
        token, account = self.cloud.new_account()
        cases = [
            ("app_status", app_status(r'Jamie\u2019s \"Laptop\"', scanned=1)),
            ("threat_feed", THREAT_FEED),
            ("check_scam", CHECK_SCAM % ("Your parcel is held: pay the delivery fee at bit.ly/x", "PC-1")),
            ("report_blocked_tool", BLOCKED_TOOL % ("RemoteHelpDesk.exe", "PC-1")),
            ("report_security_event", SECURITY_EVENT % (
                "MALWARE_QUARANTINED", "Quarantined malicious file 'invoice.pdf.exe' (Trojan.Test) into Unified "
                "Quarantine Vault", "PC-1")),
            ("request_panic_check", PANIC_CHECK % ("Requested Peace-of-Mind PC Check", "PC-1")),
        ]
        for action, body in cases:
            with self.subTest(action):
                answer = self.ok(body, token)
                if action in ("app_status", "threat_feed"):
                    self.assertEqual(answer["threat_feed"], self.demo_feed)
                if action == "app_status":
                    self.assertEqual((answer["enforced_shield_level"], answer["run_remote_clean"],
                                      answer["run_remote_av_scan"]), (0, False, False))
                if action == "check_scam":
                    self.assertIn(answer["verdict"], ("SAFE", "SUSPICIOUS", "SCAM"))
                    self.assertIsInstance(answer["risk_score"], int)
                    self.assertTrue(answer["headline"] and answer["advice"])
                if action in ("report_blocked_tool", "report_security_event"):
                    self.assertEqual(answer, {"ok": True})
                report = self.reports()[-1]
                self.assertEqual((report["action"], report["body"], report["token_kind"], report["account_uid"]),
                                 (action, json.loads(body), "sync", account["account_uid"]))
        self.assertEqual(self.reports()[0]["device_label"], "Jamie\u2019s \"Laptop\"")
        self.assertEqual([r["action"] for r in self.reports("?action=check_scam")], ["check_scam"])
        after = self.reports()[2]["id"]
        self.assertEqual([r["action"] for r in self.reports("?after_id=%d" % after)], [a for a, _ in cases[3:]])
        # A byte-order mark before the JSON is no error.
        self.ok(b"\xef\xbb\xbf" + THREAT_FEED.encode())

    def test_token_kinds(self):
        care = "tvp_" + uuid.uuid4().hex
        sync, account = self.cloud.new_account(care_token=care)
        revoked, _ = self.cloud.new_account()
        self.cloud.test_api("revoke", {"token": revoked})
        for label, token, status, kind in (("sync token", sync, 200, "sync"),
                                           ("care hand-off token", care, 200, "handoff"),
                                           ("no token", None, 200, "none"),
                                           ("unknown sync token", "tvcl_" + "x" * 40, 401, None),
                                           ("unknown hand-off token", "tvp_" + "x" * 20, 401, None),
                                           ("revoked sync token", revoked, 401, None)):
            with self.subTest(label):
                self.cloud.test_api("shield/reports/clear", {})
                status_got, answer = self.send(app_status(), token)
                self.assertEqual((status_got, answer["ok"]), (status, status == 200), answer)
                reports = self.reports()
                if kind is None:
                    self.assertEqual(reports, [])
                    continue
                self.assertEqual(reports[0]["token_kind"], kind)
                self.assertEqual(reports[0]["account_uid"], None if kind == "none" else account["account_uid"])

    def test_refused_requests(self):
        def changed(**members):
            body = json.loads(app_status())
            body.update(members)
            return json.dumps(body)

        def sized(size):
            """A check_scam body of exactly size bytes; unknown members are ignored."""
            head = '{"action":"check_scam","text":"hi","device_label":"PC-1","pad":"'
            return head + "x" * (size - len(head) - 2) + '"}'

        no_event = json.loads(SECURITY_EVENT % ("MALWARE_QUARANTINED", "s", "PC-1"))
        del no_event["event_type"]
        cases = [
            ("not JSON", "{action: app_status}", 400),
            ("empty body", "", 400),
            ("a JSON array", '["app_status"]', 400),
            ("not UTF-8", b'{"action":"check_scam","text":"\xff","device_label":"x"}', 400),
            ("no action", '{"device_label":"PC-1"}', 400),
            ("action not a text", '{"action":1}', 400),
            ("unknown action", '{"action":"make_coffee"}', 400),
            ("action in other case", '{"action":"THREAT_FEED"}', 400),
            ("unknown event type", SECURITY_EVENT % ("COFFEE_SPILLED", "s", "PC-1"), 400),
            ("event type missing", json.dumps(no_event), 400),
            ("shield_level as text", changed(shield_level="2"), 400),
            ("shield_level true", changed(shield_level=True), 400),
            ("shield_level 4", changed(shield_level=4), 400),
            ("app_build with a fraction", changed(app_build=510.5), 400),
            ("counter beyond 32 bits", changed(popups_blocked=1 << 31), 400),
            ("unknown canary status", changed(canary_status="sleeping"), 400),
            ("av_scan_completed 2", changed(av_scan_completed=2), 400),
            ("device_label null", changed(device_label=None), 400),
            ("check_scam text a number", '{"action":"check_scam","text":5,"device_label":"PC-1"}', 400),
            ("tool_name missing", '{"action":"report_blocked_tool","device_label":"PC-1"}', 400),
            ("note an object", '{"action":"request_panic_check","note":{},"device_label":"PC-1"}', 400),
            ("one byte over 16 KiB", sized(16385), 413),
        ]
        for label, body, expected in cases:
            with self.subTest(label):
                status, answer = self.send(body)
                self.assertEqual(status, expected, answer)
                self.assertIs(answer["ok"], False)
                self.assertIsInstance(answer["error"], str)
        self.assertEqual(self.reports(), [], "nothing refused is kept")
        self.ok(sized(16384))
        status, _, raw = self.cloud.raw("GET", PATH)
        self.assertEqual((status, json.loads(raw)["ok"]), (405, False))

    def test_demo_feed_is_fit_for_the_hub(self):
        feed = self.demo_feed
        domains, tools, digests = feed["scam_domains"], feed["blocked_rmm_exes"], feed["malware_sha256"]
        self.assertGreaterEqual(len(domains), 70, "more than the 60 the hub writes to the block lists")
        self.assertEqual(len(set(domains)), len(domains))
        for domain in domains:
            self.assertRegex(domain, r"^[a-z0-9-]+(\.[a-z0-9-]+)+$")
            self.assertTrue(domain.endswith(".example") and len(domain) <= 127, domain)
            self.assertNotIn("tovix", domain)
        for tool in tools:
            self.assertRegex(tool, r"^[A-Za-z0-9]+\.exe$")
            self.assertNotIn(tool.lower(), WINDOWS_PROGRAMS)
            self.assertNotIn("tovix", tool.lower())
        self.assertGreaterEqual(len(digests), 3)
        self.assertEqual(len(set(digests)), len(digests))
        for digest in digests:
            self.assertRegex(digest, r"^[0-9a-f]{64}$")

    def test_check_scam_by_keywords(self):
        domain = self.demo_feed["scam_domains"][40]
        cases = [
            # label, text, verdict, phrases matched
            ("ordinary text", "See you at the garden centre on Sunday", "SAFE", []),
            ("keywords inside longer words", "I urgently need the winners' parcels list", "SAFE", []),
            ("one warning sign", "Your parcel is at the depot", "SAFE", ["parcel"]),
            ("two warning signs", "Your parcel could not be delivered, book a redelivery", "SUSPICIOUS",
             ["parcel", "redelivery"]),
            ("bank impersonation", "URGENT: unusual activity on your account. Move your savings to a "
                                   "Safe Account now", "SCAM", ["safe account", "unusual activity", "urgent"]),
            ("gift cards and remote access", "Buy a gift card and let us have remote access", "SCAM",
             ["gift card", "remote access"]),
            ("a scam domain of the feed", "Pay at https://%s/pay" % domain, "SCAM", [domain]),
        ]
        for label, text, verdict, matched in cases:
            with self.subTest(label):
                answer = self.ok(CHECK_SCAM % (text, "PC-1"))
                score = answer["risk_score"]
                self.assertEqual((answer["verdict"], answer["matched"]), (verdict, matched), answer)
                # The hub also judges by the score alone: the two must agree.
                self.assertEqual(verdict == "SCAM", score >= 70, score)
                self.assertEqual(verdict == "SUSPICIOUS", 35 <= score < 70, score)

        self.cloud.test_api("shield/feed", {"scam_domains": ["new-trick.example", 7, None]})
        self.assertEqual(self.ok(CHECK_SCAM % ("see new-trick.example", "PC-1"))["verdict"], "SCAM",
                         "the current feed's domains count")

    def test_instructions_once_and_sticky(self):
        self.instruct(device_label="PC-A", mode="sticky", enforced_shield_level=3)
        self.instruct(run_remote_clean=True)                                     # once, every device
        self.instruct(device_label="pc-b", mode="once", run_remote_av_scan=True)  # labels ignore case
        # Only a status report picks instructions up: the hub acts on no other answer.
        self.ok(CHECK_SCAM % ("hello", "PC-B"))
        self.ok(BLOCKED_TOOL % ("RemoteHelpDesk.exe", "PC-B"))
        steps = [("PC-B", (0, True, True)),     # takes the one for every device and its own
                 ("PC-A", (3, False, False)),
                 ("PC-B", (0, False, False)),
                 ("PC-A", (3, False, False))]
        self.assertEqual([(label, self.orders(label)) for label, _ in steps], steps)
        self.assertEqual(self.cloud.test_api("shield/instructions")["instructions"],
                         [{"device_label": "PC-A", "mode": "sticky", "enforced_shield_level": 3,
                           "run_remote_clean": False, "run_remote_av_scan": False}])
        self.instruct(device_label="PC-A", clear=True)
        self.assertEqual(self.orders("PC-A"), (0, False, False))

        # The enforced level: the device's own before every device's, "once" before "sticky".
        self.instruct(mode="sticky", enforced_shield_level=2)
        self.instruct(device_label="PC-A", mode="sticky", enforced_shield_level=3)
        self.instruct(device_label="PC-A", mode="once", enforced_shield_level=1)
        self.assertEqual([self.orders(label)[0] for label in ("PC-A", "PC-A", "PC-C")], [1, 3, 2])

        for bad in ({"mode": "twice", "run_remote_clean": True}, {"run_remote_clean": "yes"},
                    {"enforced_shield_level": "high"}, {"device_label": 5, "run_remote_clean": True}):
            with self.subTest(bad=bad):
                status, _, _ = self.cloud.raw("POST", "/_test/shield/instructions", json.dumps(bad).encode(),
                                              {"Content-Type": "application/json"})
                self.assertEqual(status, 400)

    def test_a_once_instruction_reaches_one_answer_only(self):
        self.instruct(run_remote_av_scan=True)
        results = []

        def report():
            results.append(self.orders("PC-%s" % uuid.uuid4().hex[:6])[2])

        threads = [threading.Thread(target=report) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(results), [False] * 7 + [True])

    def test_feed_is_answered_as_given_and_generated(self):
        odd = {"scam_domains": ["*", "", 5, "chrome://x", "x.example/p"], "malware_sha256": "not a list",
               "extra": {"kept": [1, 2]}}
        self.assertEqual(self.cloud.test_api("shield/feed", odd)["counts"], {"scam_domains": 5})
        for body in (app_status(), THREAT_FEED):
            with self.subTest(body[:24]):
                self.assertEqual(self.ok(body)["threat_feed"], odd, "exactly as given: no member added")

        self.cloud.test_api("shield/feed", self.demo_feed)
        counts = self.cloud.test_api("shield/feed", {"generate": {"malware_sha256": 500, "scam_domains": 3}})["counts"]
        self.assertEqual(counts, {"blocked_rmm_exes": len(self.demo_feed["blocked_rmm_exes"]),
                                  "scam_domains": 3, "malware_sha256": 500})
        feed = self.ok(THREAT_FEED)["threat_feed"]
        self.assertEqual(feed["blocked_rmm_exes"], self.demo_feed["blocked_rmm_exes"], "lists not named are kept")
        self.assertEqual(len(set(feed["malware_sha256"])), 500)
        self.assertTrue(all(re.fullmatch(r"[0-9a-f]{64}", d) for d in feed["malware_sha256"]))
        self.assertEqual(len(set(feed["scam_domains"])), 3)
        self.assertTrue(all(re.fullmatch(r"[a-z0-9-]+\.example", d) for d in feed["scam_domains"]))

        for bad in ({"generate": {"malware_sha256": -1}}, {"generate": {"malware_sha256": 1000001}},
                    {"generate": {"viruses": 3}}, {"generate": 5}, {"generate": {}},
                    {"generate": {"malware_sha256": 1}, "scam_domains": []}):
            with self.subTest(bad=bad):
                status, _, _ = self.cloud.raw("POST", "/_test/shield/feed", json.dumps(bad).encode(),
                                              {"Content-Type": "application/json"})
                self.assertEqual(status, 400)
        self.assertEqual(self.ok(THREAT_FEED)["threat_feed"], feed, "a refused change leaves the feed alone")

    def test_faults_name_a_json_action(self):
        self.fault(action="app_status", kind="status", status=503)
        self.assertEqual(self.send("{broken")[0], 400, "a body that is not JSON names no action")
        self.ok(CHECK_SCAM % ("hello", "PC-1"))
        self.assertEqual(self.send(app_status())[0], 503)
        self.ok(app_status())

        self.fault(action="threat_feed", kind="status", status=200, answer={"ok": True, "threat_feed": {}})
        self.assertEqual(self.ok(THREAT_FEED), {"ok": True, "threat_feed": {}})

        # An answer lost after the service acted: the report is kept and the instruction used up.
        self.instruct(device_label="PC-1", enforced_shield_level=3)
        self.cloud.test_api("shield/reports/clear", {})
        self.fault(action="app_status", kind="drop", process=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.send(app_status())
        self.assertEqual([r["action"] for r in self.reports()], ["app_status"])
        self.assertEqual(self.orders("PC-1"), (0, False, False))


class ShieldStateRestartTest(unittest.TestCase):
    def test_feed_instructions_and_reports_survive_a_restart(self):
        tmp = tempfile.mkdtemp(prefix="localcloud-test-")
        self.addCleanup(shutil.rmtree, tmp, True)
        data = os.path.join(tmp, "data")
        cloud = LocalCloud(data, "--test-api").start()
        self.addCleanup(lambda: cloud.proc.poll() is None and cloud.stop())
        cloud.test_api("shield/feed", {"scam_domains": ["kept.example"]})
        cloud.test_api("shield/instructions", {"device_label": "PC-1", "mode": "sticky", "enforced_shield_level": 1})
        cloud.call(path=PATH, body=app_status().encode())
        self.assertEqual(cloud.stop(), 0)

        again = LocalCloud(data, "--test-api").start()
        self.addCleanup(lambda: again.proc.poll() is None and again.stop())
        _, answer = again.call(path=PATH, body=app_status().encode())
        self.assertEqual((answer["threat_feed"], answer["enforced_shield_level"]),
                         ({"scam_domains": ["kept.example"]}, 1))
        self.assertEqual([r["action"] for r in again.test_api("shield/reports")["reports"]], ["app_status"] * 2)
