"""Request bodies, multipart parsing and answers, independent of routing."""

import hashlib
import json
import os
import re


class ApiError(Exception):
    """A refusal that becomes a JSON answer {"ok": false, "error": ...}."""

    def __init__(self, status, message, **extra):
        super().__init__(message)
        self.status = status
        self.message = message
        self.extra = extra


class ClientGone(Exception):
    """The client stopped sending before its body was complete."""


class Response:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=utf-8",
                 headers=None, file_path=None, file_size=0):
        self.status = status
        self.body = body
        self.headers = dict(headers or {})
        if content_type:
            self.headers["Content-Type"] = content_type
        self.file_path = file_path
        self.file_size = file_size

    @property
    def length(self):
        return self.file_size if self.file_path else len(self.body)


def json_answer(obj, status=200):
    return Response(status, json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))


def error_answer(status, message, **extra):
    obj = {"ok": False, "error": message}
    obj.update(extra)
    return json_answer(obj, status)


class BodyReader:
    """Reads a request body by Content-Length or chunked transfer coding,
    hashing and counting what passes so the request log can report it."""

    def __init__(self, rfile, headers):
        self._rfile = rfile
        self.sha = hashlib.sha256()
        self.count = 0
        self._chunked = False
        self._left = 0
        self._done = False
        te = (headers.get("Transfer-Encoding") or "").strip().lower()
        cl = headers.get("Content-Length")
        if te and te != "identity":
            if te != "chunked":
                raise ApiError(501, "Unsupported Transfer-Encoding.")
            self._chunked = True
            self.length = None
        elif cl is not None:
            if not re.fullmatch(r"\s*\d{1,18}\s*", cl):
                raise ApiError(400, "Invalid Content-Length.")
            self.length = int(cl)
            self._left = self.length
            self._done = self.length == 0
        else:
            self.length = 0
            self._done = True

    @property
    def done(self):
        return self._done

    def _raw(self, n):
        data = self._rfile.read(n)
        if len(data) < n:
            raise ClientGone()
        return data

    def _next_chunk(self):
        line = self._rfile.readline(1024)
        if not line.endswith(b"\n"):
            raise ClientGone()
        size_text = line.split(b";", 1)[0].strip()
        if not re.fullmatch(rb"[0-9A-Fa-f]{1,15}", size_text):
            raise ApiError(400, "Malformed chunked body.")
        size = int(size_text, 16)
        if size == 0:
            while True:  # trailers up to the blank line
                trailer = self._rfile.readline(8192)
                if not trailer.endswith(b"\n"):
                    raise ClientGone()
                if trailer in (b"\r\n", b"\n"):
                    break
            self._done = True
        self._left = size

    def read(self, n=1 << 16):
        """Up to n bytes of body; b"" once the body is complete."""
        while not self._done and self._left == 0:
            if not self._chunked:
                self._done = True
                break
            self._next_chunk()
        if self._done:
            return b""
        data = self._raw(min(n, self._left))
        self._left -= len(data)
        if self._left == 0:
            if self._chunked:
                if self._raw(2) != b"\r\n":
                    raise ApiError(400, "Malformed chunked body.")
            else:
                self._done = True
        self.sha.update(data)
        self.count += len(data)
        return data

    def read_all(self, limit):
        if self.length is not None and self.length > limit:
            raise ApiError(413, "Request body too large (at most %d bytes)." % limit)
        parts = []
        total = 0
        while True:
            data = self.read(1 << 16)
            if not data:
                return b"".join(parts)
            total += len(data)
            if total > limit:
                raise ApiError(413, "Request body too large (at most %d bytes)." % limit)
            parts.append(data)

    def copy_to(self, path, limit):
        """Stream the rest of the body into a file; returns (size, sha256)."""
        if self.length is not None and self.length > limit:
            raise ApiError(413, "Request body too large (at most %d bytes)." % limit)
        digest = hashlib.sha256()
        size = 0
        with open(path, "wb") as f:
            while True:
                data = self.read(1 << 16)
                if not data:
                    break
                size += len(data)
                if size > limit:
                    raise ApiError(413, "Request body too large (at most %d bytes)." % limit)
                digest.update(data)
                f.write(data)
        return size, digest.hexdigest()

    def drain(self, max_bytes):
        """Read and discard the rest; False when more than max_bytes remain."""
        if self.length is not None and self.length - self.count > max_bytes:
            return False
        seen = 0
        while not self._done:
            data = self.read(1 << 16)
            seen += len(data)
            if seen > max_bytes:
                return False
        return True


def parse_json_object(raw):
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    try:
        obj = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ApiError(400, "The request body is not valid JSON.")
    if not isinstance(obj, dict):
        raise ApiError(400, "The request body must be a JSON object.")
    return obj


def parse_form(raw):
    """application/x-www-form-urlencoded -> dict (last value wins)."""
    from urllib.parse import parse_qsl
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        raise ApiError(400, "Form bodies must be percent-encoded ASCII.")
    try:
        pairs = parse_qsl(text, keep_blank_values=True, strict_parsing=bool(text),
                          encoding="utf-8", errors="strict")
    except (ValueError, UnicodeDecodeError):
        raise ApiError(400, "Malformed form body.")
    return dict(pairs)


# -- multipart/form-data, streamed -------------------------------------------

MAX_FIELD_BYTES = 64 * 1024
MAX_PART_HEADER_BYTES = 16 * 1024


def boundary_of(content_type):
    m = re.search(r'boundary=(?:"([^"]{1,200})"|([^\s;]{1,200}))', content_type or "", re.I)
    if not m:
        raise ApiError(400, "multipart/form-data needs a boundary.")
    return (m.group(1) or m.group(2)).encode("latin-1", "replace")


class MultipartResult:
    def __init__(self):
        self.fields = {}
        self.file_path = None
        self.file_name = None
        self.file_size = 0
        self.file_sha256 = None


def read_multipart(body, content_type, temp_path, limit):
    """Parse a multipart body; the part named "file" goes to temp_path as it
    arrives, so an upload never sits whole in memory."""
    boundary = boundary_of(content_type)
    if body.length is not None and body.length > limit:
        raise ApiError(413, "Upload too large (at most %d bytes)." % limit)
    delim = b"--" + boundary
    marker = b"\r\n" + delim
    buf = bytearray()
    eof = False

    def fill():
        nonlocal eof
        data = body.read(1 << 16)
        if not data:
            eof = True
        buf.extend(data)
        return bool(data)

    # Preamble up to the first delimiter.  Prepending CRLF lets one marker
    # search find a delimiter at the very start of the body too.
    buf.extend(b"\r\n")
    while True:
        i = buf.find(marker)
        if i >= 0:
            del buf[:i + len(marker)]
            break
        if len(buf) > MAX_PART_HEADER_BYTES:
            raise ApiError(400, "Malformed multipart body: no opening boundary.")
        if not fill():
            raise ApiError(400, "Malformed multipart body: no opening boundary.")

    result = MultipartResult()
    while True:
        while len(buf) < 2 and fill():
            pass
        if buf[:2] == b"--":
            break  # closing delimiter
        if buf[:2] != b"\r\n":
            raise ApiError(400, "Malformed multipart body after a boundary.")
        del buf[:2]
        while True:
            end = buf.find(b"\r\n\r\n")
            if end >= 0:
                break
            if len(buf) > MAX_PART_HEADER_BYTES or not fill():
                raise ApiError(400, "Malformed multipart part headers.")
        header_text = bytes(buf[:end]).decode("utf-8", "replace")
        del buf[:end + 4]
        name, filename = _disposition(header_text)
        if name is None:
            raise ApiError(400, "A multipart part has no form-data name.")

        is_file = name == "file"
        if is_file and result.file_path is not None:
            raise ApiError(400, "Only one file part is accepted.")
        out = open(temp_path, "wb") if is_file else None
        digest = hashlib.sha256()
        size = 0
        value = bytearray()
        try:
            while True:
                i = buf.find(marker)
                if i >= 0:
                    piece, cut = bytes(buf[:i]), i + len(marker)
                else:
                    keep = len(marker) - 1
                    piece, cut = bytes(buf[:max(0, len(buf) - keep)]), max(0, len(buf) - keep)
                if piece:
                    size += len(piece)
                    if is_file:
                        if size > limit:
                            raise ApiError(413, "Upload too large (at most %d bytes)." % limit)
                        digest.update(piece)
                        out.write(piece)
                    else:
                        value.extend(piece)
                        if len(value) > MAX_FIELD_BYTES:
                            raise ApiError(413, "Form field %r is too large." % name)
                del buf[:cut]
                if i >= 0:
                    break
                if not fill():
                    raise ApiError(400, "Malformed multipart body: it ends inside a part.")
        finally:
            if out:
                out.close()
        if is_file:
            result.file_path = temp_path
            result.file_name = filename
            result.file_size = size
            result.file_sha256 = digest.hexdigest()
        else:
            try:
                result.fields[name] = value.decode("utf-8")
            except UnicodeDecodeError:
                raise ApiError(400, "Form field %r is not UTF-8." % name)
    # Whatever follows the closing delimiter (the epilogue) is left unread;
    # the server discards the rest of a body after answering.
    return result


def _disposition(header_text):
    name = filename = None
    for line in header_text.split("\r\n"):
        key, _, val = line.partition(":")
        if key.strip().lower() != "content-disposition":
            continue
        m = re.search(r'(?:^|;)\s*name="((?:[^"\\]|\\.)*)"', val) or re.search(r'(?:^|;)\s*name=([^;\s]+)', val)
        if m:
            name = m.group(1)
        m = re.search(r'filename="((?:[^"\\]|\\.)*)"', val)
        if m:
            filename = m.group(1)
    return name, filename


def safe_unlink(path):
    if path:
        try:
            os.unlink(path)
        except OSError:
            pass
