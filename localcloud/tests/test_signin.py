import uuid
from urllib.parse import urlencode

from localcloud.tests.support import ServerTestCase


class SignInTest(ServerTestCase):
    def csrf(self):
        status, answer = self.cloud.call("app_auth_status")
        self.assertEqual(status, 200)
        self.assertTrue(answer["csrf_token"])
        return answer["csrf_token"]

    def form(self, action, fields, csrf=None, header=None):
        headers = {}
        if header or csrf:
            headers["X-CSRF-Token"] = header if header is not None else csrf
        if csrf is not None:
            fields = dict(fields, csrf_token=csrf)
        return self.cloud.call(action, body=urlencode(fields).encode(), headers=headers,
                               content_type="application/x-www-form-urlencoded")

    def request_code(self, identifier):
        csrf = self.csrf()
        status, answer = self.form("app_auth_request_pin", {"identifier": identifier}, csrf)
        self.assertEqual((status, answer["ok"]), (200, True), answer)
        return csrf

    def verify(self, csrf, pin):
        return self.form("app_auth_verify_pin", {"pin_code": pin, "os_platform": "Windows",
                                                 "device_name": "TEST-PC"}, csrf)

    def test_code_sign_in_gives_a_token_for_the_account(self):
        email = "code-%s@example.com" % uuid.uuid4().hex[:8]
        _, account = self.cloud.new_account(email=email, name="Robin Code")
        csrf = self.request_code(email.upper())
        pin = self.cloud.test_api("pin?identifier=" + email)["pin"]
        self.assertIn("code for %s: %s" % (email, pin), self.cloud.console())

        status, answer = self.verify(csrf, pin)
        self.assertEqual(status, 200)
        self.assertTrue(answer["ok"])
        self.assertTrue(answer["token"].startswith("tvcl_"))
        self.assertEqual((answer["customer_email"], answer["customer_name"]), (email, "Robin Code"))

        status, overview = self.cloud.call("overview", token=answer["token"])
        self.assertEqual(status, 200)
        self.assertTrue(overview["has_account"])
        self.assertEqual(overview["account"]["account_uid"], account["account_uid"])
        self.assertEqual(overview["account"]["holder_email"], email)
        self.assertEqual(overview["account"]["holder_name"], "Robin Code")

        # A code signs in once.
        status, again = self.verify(csrf, pin)
        self.assertFalse(again["ok"])
        self.assertNotIn("token", again)

    def test_uk_mobile_numbers_in_any_common_form(self):
        self.cloud.new_account(email=None, mobile="07700 900456", name="Mo Bile")
        for written in ("+44 7700 900456", "07700-900-456", "447700900456"):
            with self.subTest(written=written):
                csrf = self.request_code(written)
                pin = self.cloud.test_api("pin?identifier=07700900456")["pin"]
                status, answer = self.verify(csrf, pin)
                self.assertTrue(answer["token"].startswith("tvcl_"), answer)

    def test_refused_code_requests(self):
        good = self.csrf()
        cases = [
            ("no CSRF at all", {"identifier": "x@example.com"}, None, None),
            ("header differs from field", {"identifier": "x@example.com"}, good, "other"),
            ("unknown CSRF token", {"identifier": "x@example.com"}, "forged-token", None),
            ("not an email or UK mobile", {"identifier": "hello"}, good, None),
            ("foreign mobile", {"identifier": "+33 6 12 34 56 78"}, good, None),
        ]
        for label, fields, csrf, header in cases:
            with self.subTest(label):
                status, answer = self.form("app_auth_request_pin", fields, csrf, header)
                self.assertIn(status, (400, 403))
                self.assertFalse(answer["ok"])
                self.assertTrue(answer["error"])

    def test_wrong_codes_and_the_attempt_limit(self):
        email = "wrong-%s@example.com" % uuid.uuid4().hex[:8]
        self.cloud.new_account(email=email)
        csrf = self.request_code(email)
        pin = self.cloud.test_api("pin?identifier=" + email)["pin"]
        wrong = "%06d" % ((int(pin) + 1) % 1000000)
        for label, code in (("five digits", pin[:5]), ("letters", "12345a"), ("wrong", wrong)):
            with self.subTest(label):
                status, answer = self.verify(csrf, code)
                self.assertFalse(answer["ok"])
                self.assertNotIn("token", answer)
        for _ in range(4):
            self.verify(csrf, wrong)
        status, answer = self.verify(csrf, pin)
        self.assertFalse(answer["ok"], "the right code must not work after five wrong ones")

    def test_verification_without_a_token(self):
        cases = [
            ("kyc_required", {"verify_answer": "kyc_required"}, "kyc_required", True),
            ("provision_notice", {"verify_answer": "provision_notice", "provision_notice": "Vault pending"},
             "provision_notice", "Vault pending"),
            ("unknown contact", None, "provision_notice", None),
        ]
        for label, account, key, value in cases:
            with self.subTest(label):
                email = "setup-%s@example.com" % uuid.uuid4().hex[:8]
                if account is not None:
                    self.cloud.new_account(email=email, **account)
                csrf = self.request_code(email)
                status, answer = self.verify(csrf, self.cloud.test_api("pin?identifier=" + email)["pin"])
                self.assertTrue(answer["ok"])
                self.assertNotIn("token", answer)
                self.assertIn(key, answer)
                if value is not None:
                    self.assertEqual(answer[key], value)

    def test_care_handoff(self):
        care = "tvp_" + uuid.uuid4().hex
        sync_token, account = self.cloud.new_account(care_token=care)
        for label, handed in (("care token", care), ("sync token of another program", sync_token)):
            with self.subTest(label):
                status, answer = self.form("claim_desktop_handoff",
                                           {"os_platform": "Windows", "device_name": "PC", "care_auth_token": handed})
                self.assertTrue(answer["ok"])
                self.assertTrue(answer["token"].startswith("tvcl_"))
                self.assertNotEqual(answer["token"], handed)
                self.assertEqual(answer["account_uid"], account["account_uid"])
                self.assertEqual(self.cloud.call("overview", token=answer["token"])[0], 200)
        for label, handed in (("empty", ""), ("unknown", "tvp_unknown")):
            with self.subTest(label):
                status, answer = self.form("claim_desktop_handoff",
                                           {"os_platform": "Windows", "device_name": "PC", "care_auth_token": handed})
                self.assertFalse(answer["ok"])
                self.assertNotIn("token", answer)

    def sso(self, body):
        return self.cloud.call(body=body, path="/sso_device_approve.php")

    def start_browser_sign_in(self):
        status, start = self.sso({"action": "start", "app_type": "hub", "platform": "windows",
                                  "device_label": "TEST-PC"})
        self.assertTrue(start["ok"])
        for key in ("device_code", "poll_secret", "user_code", "verify_url"):
            self.assertTrue(start[key], key)
        self.assertTrue(start["verify_url"].startswith(self.cloud.base + "/"))
        self.assertTrue(60 <= start["expires_in"] <= 900)
        return start

    def poll(self, start, secret=None):
        return self.sso({"action": "poll", "device_code": start["device_code"],
                         "poll_secret": secret or start["poll_secret"]})[1]

    def test_browser_sign_in_statuses(self):
        email = "browser-%s@example.com" % uuid.uuid4().hex[:8]
        _, account = self.cloud.new_account(email=email, name="Bea Browser")
        for decision in ("approved", "denied", "expired"):
            with self.subTest(decision):
                start = self.start_browser_sign_in()
                self.assertEqual(self.poll(start)["status"], "pending")
                self.cloud.test_api("device_decide", {"user_code": start["user_code"], "decision": decision,
                                                      "email": email})
                answer = self.poll(start)
                self.assertEqual(answer["status"], decision)
                if decision == "approved":
                    self.assertTrue(answer["sync_token"].startswith("tvcl_"))
                    self.assertEqual((answer["account_uid"], answer["email"], answer["holder_name"]),
                                     (account["account_uid"], email, "Bea Browser"))
                    self.assertEqual(self.cloud.call("overview", token=answer["sync_token"])[0], 200)
                    replay = self.poll(start)
                    self.assertNotEqual(replay["status"], "approved", "a token is handed out once")
                    self.assertNotIn("sync_token", replay)
                else:
                    self.assertFalse(answer["ok"])
                    self.assertNotIn("sync_token", answer)

    def test_browser_sign_in_refusals(self):
        start = self.start_browser_sign_in()
        self.assertEqual(self.poll(start, secret="wrong")["ok"], False)
        self.assertEqual(self.poll(start)["status"], "pending", "a wrong secret must not end the request")
        status, answer = self.sso({"action": "launch"})
        self.assertEqual((status, answer["ok"]), (400, False))

    def test_browser_approval_of_an_account_without_a_vault(self):
        email = "novault-%s@example.com" % uuid.uuid4().hex[:8]
        self.cloud.new_account(email=email, verify_answer="provision_notice")
        start = self.start_browser_sign_in()
        self.cloud.test_api("device_decide", {"user_code": start["user_code"], "decision": "approved",
                                              "email": email})
        answer = self.poll(start)
        self.assertEqual(answer["status"], "approved")
        self.assertEqual(answer["email"], email)
        self.assertNotIn("sync_token", answer)

    def test_approval_page(self):
        email = "page-%s@example.com" % uuid.uuid4().hex[:8]
        self.cloud.new_account(email=email)
        # Sent the way curl -d sends it: JSON under a form content type.
        status, start = self.cloud.call(path="/sso_device_approve.php", content_type="application/x-www-form-urlencoded",
                                        body=b'{"action":"start","device_label":"TEST-PC"}')
        status, _, page = self.cloud.raw("GET", "/sso_device_approve.php?user_code=" + start["user_code"])
        self.assertEqual(status, 200)
        self.assertIn(start["user_code"].encode(), page)
        for who, expected in (("nobody@example.com", "pending"), (email, "approved")):
            with self.subTest(who):
                self.cloud.raw("POST", "/sso_device_approve.php",
                               urlencode({"user_code": start["user_code"], "email": who, "decision": "approved"}).encode(),
                               {"Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual(self.poll(start)["status"], expected)
