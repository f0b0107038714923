"""Cloud path rules shared by every endpoint that takes a rel_path.

A cloud path is UTF-8, starts with "/", uses "/" between components and is at
most 767 bytes long.  Paths are compared ignoring ASCII case, the same way the
hub compares them.
"""

MAX_PATH_BYTES = 767


class PathError(ValueError):
    pass


def normalise(path, *, allow_root=True):
    """Return the canonical form of a cloud path or raise PathError.

    Repeated slashes collapse and a trailing slash is dropped, but "." and
    ".." components are refused rather than resolved: a client that sends
    them is confused about where the file lives, and guessing could write
    over an unrelated file.
    """
    if not isinstance(path, str):
        raise PathError("The path must be a text.")
    if not path.startswith("/"):
        raise PathError("The path must start with \"/\".")
    for ch in path:
        code = ord(ch)
        if code < 0x20 or code == 0x7F:
            raise PathError("The path contains a control character.")
        if 0xD800 <= code <= 0xDFFF:
            raise PathError("The path is not valid UTF-8.")
    if "\\" in path:
        raise PathError("The path must use \"/\" between folders, not \"\\\".")
    parts = [p for p in path.split("/") if p != ""]
    for p in parts:
        if p in (".", ".."):
            raise PathError("The path must not contain \".\" or \"..\" components.")
    result = "/" + "/".join(parts)
    if len(result.encode("utf-8")) > MAX_PATH_BYTES:
        raise PathError("The path is longer than 767 bytes.")
    if result == "/" and not allow_root:
        raise PathError("The path must name a file, not the root folder.")
    return result


def join(parent, rel):
    """Join an upload's parent_path and rel_path into one cloud path.

    The hub sends the folder and a path relative to it ("Photos/2024/a.jpg");
    a rel_path with a leading slash is taken as relative all the same.
    """
    parent = normalise(parent if parent not in (None, "") else "/")
    if not isinstance(rel, str) or rel.strip("/") == "":
        raise PathError("rel_path must name a file.")
    return normalise(parent.rstrip("/") + "/" + rel.lstrip("/"), allow_root=False)


def parent_of(path):
    head = path.rsplit("/", 1)[0]
    return head or "/"


def name_of(path):
    return path.rsplit("/", 1)[-1]


def ancestors(path):
    """Folders above a path, outermost first: "/a/b/c" -> ["/a", "/a/b"]."""
    parts = path.strip("/").split("/")[:-1]
    out = []
    for i in range(1, len(parts) + 1):
        out.append("/" + "/".join(parts[:i]))
    return out


def fold(path):
    """ASCII-only case folding, matching how the hub and SQLite NOCASE compare."""
    return path.translate(_ASCII_LOWER)


_ASCII_LOWER = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}
