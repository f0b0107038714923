"""The demo account and its vault, generated here so no binary files need to
live in the repository."""

import hashlib
import random
import struct
import zlib

import api

DEMO_EMAIL = "jamie.carter@example.com"
DEMO_NAME = "Jamie Carter"
DEMO_MOBILE = "07700900123"          # the reserved drama range 07700 900000-900999
DEMO_ENROL = "TOVIX-DEMO-0001"
DEMO_PLAN = "cloud_500"
FAMILY_EMAIL = "carter.family@example.com"
FAMILY_NAME = "Carter Family"
LARGE_THRESHOLD = 5 * 1024 * 1024    # above this the hub leaves a stub instead of the file


def png(width, height, pixel_rows, level=9):
    """Encode 8-bit RGB rows (bytes of width*3 each) as a PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in pixel_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, level))
            + chunk(b"IEND", b""))


def garden_png():
    w, h = 64, 48
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            if y < 20:
                row += bytes((120 + x, 180 + y * 2, 250))          # sky
            elif (x - 40) ** 2 + (y - 30) ** 2 < 64:
                row += bytes((230, 60 + y, 90))                     # a flower bed
            else:
                row += bytes((40 + x // 2, 140 + (x * y) % 40, 50))  # lawn
        rows.append(bytes(row))
    return png(w, h, rows)


def large_png():
    """A real PNG just above 5 MiB: star-field noise, stored uncompressed."""
    w, h = 1400, 1400
    noise = random.Random(20240521).randbytes(w * h * 3)
    rows = [noise[y * w * 3:(y + 1) * w * 3] for y in range(h)]
    return png(w, h, rows, level=0)


# -- baseline JPEG ------------------------------------------------------------
# Each 8x8 block is one flat colour, so only DC coefficients are coded and
# every block ends with the end-of-block code right after its DC value.

_DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]   # standard luminance DC table
_DC_VALS = list(range(12))
_AC_BITS = [1] + [0] * 15                                       # one symbol: end of block
_AC_VALS = [0x00]


def _huffman_codes(bits, vals):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0x00)   # byte stuffing
                self.acc = self.n = 0

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def jpeg(block_colours, bw, bh):
    """block_colours[by][bx] = (r, g, b); the image is bw*8 x bh*8 pixels."""
    dc = _huffman_codes(_DC_BITS, _DC_VALS)
    ac = _huffman_codes(_AC_BITS, _AC_VALS)
    bits = _BitWriter()
    pred = [0, 0, 0]
    for by in range(bh):
        for bx in range(bw):
            r, g, b = block_colours[by][bx]
            ycc = (0.299 * r + 0.587 * g + 0.114 * b,
                   -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                   0.5 * r - 0.418688 * g - 0.081312 * b + 128)
            for c in range(3):
                # DC of a flat block is 8 x (value - 128); the table quantises by 8.
                q = max(-1023, min(1023, int(round(ycc[c] - 128))))
                diff = q - pred[c]
                pred[c] = q
                size = abs(diff).bit_length()
                code, length = dc[size]
                bits.put(code, length)
                if size:
                    bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                code, length = ac[0x00]
                bits.put(code, length)
    scan = bits.flush()

    def seg(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    def dht(cls_id, bits_, vals):
        return seg(0xC4, bytes([cls_id]) + bytes(bits_) + bytes(vals))

    w, h = bw * 8, bh * 8
    return (b"\xff\xd8"
            + seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + seg(0xDB, b"\x00" + bytes([8] * 64))
            + seg(0xC0, struct.pack(">BHHB", 8, h, w, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")
            + dht(0x00, _DC_BITS, _DC_VALS)
            + dht(0x10, _AC_BITS, _AC_VALS)
            + seg(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00")
            + scan
            + b"\xff\xd9")


def beach_jpeg():
    bw, bh = 16, 12
    blocks = []
    for by in range(bh):
        row = []
        for bx in range(bw):
            if by < 5:
                row.append((90 + by * 20, 160 + by * 12, 235))      # sky
            elif by < 8:
                row.append((20, 90 + bx * 4, 160 + by * 5))         # sea
            else:
                row.append((230, 200 - by * 3, 140 + bx))           # sand
        blocks.append(row)
    blocks[1][12] = (255, 230, 80)                                  # the sun
    return jpeg(blocks, bw, bh)


def tiny_pdf(lines):
    text = "BT /F1 14 Tf 56 780 Td 18 TL " + " ".join(
        "(%s) '" % l.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") for l in lines) + " ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text.encode("latin-1")),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def demo_files():
    welcome = ("Welcome to Tovix Cloud, Jamie!\r\n\r\n"
               "This demo vault lives on your own PC (localcloud).\r\n"
               "Everything in the Tovix Cloud drive syncs here.\r\n")
    budget = ("month,rent,energy,food,savings\r\n"
              "January,950,142.10,380.55,200\r\nFebruary,950,131.80,365.20,200\r\n"
              "March,950,118.45,372.90,250\r\n")
    return [
        ("/Documents/Welcome to Tovix Cloud.txt", welcome.encode("utf-8")),
        ("/Documents/Household budget 2024.csv", budget.encode("utf-8")),
        ("/Documents/Notes/Shopping list.md", "# Shopping\n\n- oat milk\n- bread\n- lemons\n".encode("utf-8")),
        ("/Documents/Letters/Energy supplier letter.pdf",
         tiny_pdf(["Dear Jamie,", "Your March statement is ready.", "Tovix demo document"])),
        ("/Photos/2024/Beach day.jpg", beach_jpeg()),
        ("/Photos/2024/Garden.png", garden_png()),
        ("/Photos/2024/Night sky (large).png", large_png()),
        ("/PC Backups/Windows-PC/Desktop/Old desktop notes.txt",
         b"Backed up from the Desktop of Windows-PC.\r\n"),
    ]


# -- the shield's threat feed ---------------------------------------------------
# Made-up but realistic: scam sites under the reserved ".example" name, remote-control
# programs of invented names, and digests of invented samples (the SHA-256 of a text, so
# no real file has them). 72 scam domains, more than the 60 the hub puts in the browsers'
# block lists, so the cut is exercised.

_SCAM_SITES = [
    "parcel-redelivery-fee", "missed-delivery-reschedule", "customs-charge-pay", "tax-rebate-claim",
    "refund-portal-gov", "council-tax-reduction", "energy-bill-rebate", "tv-licence-renewal",
    "bank-security-check", "account-verify-login", "card-payment-declined", "fraud-team-callback",
    "safe-account-transfer", "pension-unlock-advice", "crypto-double-returns", "prize-draw-winner",
    "lottery-claim-office", "road-toll-unpaid", "parking-fine-notice", "vehicle-tax-overdue",
    "broadband-support-desk", "pc-virus-alert-helpline", "mobile-contract-upgrade", "streaming-payment-failed",
]
_SCAM_ENDINGS = ["-uk.example", "-secure.example", "-online.example"]


def demo_feed():
    """The threat feed a new data folder starts with."""
    domains = [site + ending for ending in _SCAM_ENDINGS for site in _SCAM_SITES]
    tools = ["RemoteHelpDesk.exe", "ScreenReachSupport.exe", "QuickViewAssist.exe", "SupportLinkPro.exe",
             "DeskBridgeClient.exe", "FastControlRemote.exe"]
    digests = [hashlib.sha256(("Tovix demo threat sample %d" % n).encode()).hexdigest() for n in range(1, 9)]
    return {"blocked_rmm_exes": tools, "scam_domains": domains, "malware_sha256": digests}


def seed_demo(service):
    """Create the demo account and vault once; later starts reuse them.
    Returns (email, sync token)."""
    store = service.store
    token = store.meta_get("demo_token")
    acct = service.account_for_token(token) if token else None
    if acct is not None:
        seed_demo_billing(service, acct)
        return acct["email"], token
    acct, token = service.create_account(
        email=DEMO_EMAIL, name=DEMO_NAME, mobile=DEMO_MOBILE, quota_bytes=api.DEFAULT_QUOTA,
        care_token="tvp_demo_" + api.secrets.token_urlsafe(18))
    import os
    for path, data in demo_files():
        temp = store.temp_path("seed")
        with open(temp, "wb") as f:
            f.write(data)
        try:
            service.commit_file(acct, path, temp, hashlib.sha256(data).hexdigest(), len(data),
                                client_mtime=1714000000,
                                item_role="backup" if path.startswith("/PC Backups/") else "drive")
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
    with store.tx() as db:
        db.execute("INSERT OR IGNORE INTO folders(account_id, path, created_at) VALUES(?,?,?)",
                   (acct["id"], "/Music", api.now()))
        store.meta_set(db, "demo_token", token)
    service.set_enrolment(DEMO_ENROL, {"company_id": 4201, "company_name": "Demo Managed IT Ltd",
                                       "entry_focus": "b2b"})
    seed_demo_billing(service, acct)
    return acct["email"], token


def seed_demo_billing(service, acct):
    """The demo account's paid monthly plan with two earlier payments, and the family vault it
    may switch to (which may switch back).  Once per data folder, also for one seeded before
    plans existed."""
    store = service.store
    if store.meta_get("demo_billing"):
        return
    billing = service.billing
    family = store.one("SELECT * FROM accounts WHERE email=?", (FAMILY_EMAIL,))
    if family is None:
        family, _ = service.create_account(email=FAMILY_EMAIL, name=FAMILY_NAME,
                                           quota_bytes=api.DEFAULT_QUOTA)
    billing.link(acct["id"], family["id"], both_ways=True)
    plan = billing.stored_plan(DEMO_PLAN)
    t = api.now()
    with store.tx() as db:
        # Last month's payment, and this month's, which starts the current period.
        billing.add_past_payment(db, acct["id"], DEMO_PLAN, "monthly", month_before(t))
        billing.start_cycle(db, acct["id"], plan, "monthly", True, t)
        store.meta_set(db, "demo_billing", "1")


def month_before(t):
    """The same day a month earlier (the month's last day when it is shorter)."""
    import calendar
    import datetime
    d = datetime.datetime.fromtimestamp(t)
    year, month = (d.year, d.month - 1) if d.month > 1 else (d.year - 1, 12)
    return d.replace(year=year, month=month, day=min(d.day, calendar.monthrange(year, month)[1])).timestamp()
