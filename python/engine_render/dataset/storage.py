"""Where a data set's files live: a directory every worker sees.

A plain path is a local or shared file system (NFS, Lustre, a mounted bucket); files are
written to a temporary name, synced and renamed, so a file under its final name is always
complete. An address with a scheme ("s3://...", "gs://...", "memory://...") goes through
fsspec, when that is installed, with the same temporary-name discipline as far as the
store allows (an object store's rename is a copy, still made only after the write ends).
"""

import contextlib
import fnmatch
import hashlib
import os
import socket

_CHUNK = 1 << 20
TEMP_MARK = ".part-"


def temp_name(name):
    """A temporary name beside `name`, private to this host and process."""
    head, tail = os.path.split(name)
    return os.path.join(head, ".%s%s%s-%d" % (tail, TEMP_MARK, socket.gethostname(), os.getpid()))


def is_temp(name):
    tail = os.path.basename(name)
    return tail.startswith(".") and TEMP_MARK in tail


class _Hashing:
    """A file wrapper that keeps the SHA-256 and length of what is written through it."""

    def __init__(self, handle):
        self.handle = handle
        self.sha = hashlib.sha256()
        self.length = 0

    def write(self, data):
        self.sha.update(data)
        self.length += len(data)
        return self.handle.write(data)

    def record(self):
        """{"sha256", "bytes"} of everything written."""
        return {"sha256": self.sha.hexdigest(), "bytes": self.length}


class LocalStore:
    def __init__(self, root):
        self.root = os.path.abspath(root)

    def describe(self):
        return self.root

    def path(self, name):
        return os.path.join(self.root, name)

    def makedirs(self, name=""):
        os.makedirs(self.path(name), exist_ok=True)

    def exists(self, name):
        return os.path.isfile(self.path(name))

    def size(self, name):
        try:
            return os.path.getsize(self.path(name))
        except OSError:
            return None

    def read_bytes(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()

    def sha256(self, name):
        sha = hashlib.sha256()
        try:
            with open(self.path(name), "rb") as handle:
                for block in iter(lambda: handle.read(_CHUNK), b""):
                    sha.update(block)
        except OSError:
            return None
        return sha.hexdigest()

    @contextlib.contextmanager
    def writer(self, name):
        """Yields a writer (with `.sha`) on a temporary file renamed to `name` when the
        block ends without an exception; the temporary file never outlives a failure."""
        final = self.path(name)
        temp = self.path(temp_name(name))
        os.makedirs(os.path.dirname(final), exist_ok=True)
        try:
            with open(temp, "wb") as handle:
                hashing = _Hashing(handle)
                yield hashing
                handle.flush()
                os.fsync(handle.fileno())
            os.replace(temp, final)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temp)
            raise
        _sync_directory(os.path.dirname(final))

    def remove(self, name):
        with contextlib.suppress(OSError):
            os.unlink(self.path(name))

    def names(self, pattern):
        """Names (relative to the root) matching a shell pattern, one directory deep."""
        found = []
        for top, dirs, files in os.walk(self.root):
            rel = os.path.relpath(top, self.root)
            if rel != "." and os.sep in rel:
                dirs[:] = []
                continue
            for file in files:
                name = file if rel == "." else os.path.join(rel, file)
                if fnmatch.fnmatch(name, pattern):
                    found.append(name)
        return sorted(found)


def _sync_directory(path):
    # The rename itself is durable only once its directory is; file systems that cannot
    # sync a directory (some network ones) are left to their own guarantees.
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


class FsspecStore:
    def __init__(self, url):
        try:
            import fsspec
        except ImportError as error:
            raise ValueError("cannot open %s: fsspec is not installed" % url) from error
        self.url = url.rstrip("/")
        self.fs, self.root = fsspec.core.url_to_fs(self.url)

    def describe(self):
        return self.url

    def path(self, name):
        return self.root + "/" + name if name else self.root

    def makedirs(self, name=""):
        self.fs.makedirs(self.path(name), exist_ok=True)

    def exists(self, name):
        return self.fs.isfile(self.path(name))

    def size(self, name):
        try:
            return self.fs.size(self.path(name))
        except (OSError, FileNotFoundError):
            return None

    def read_bytes(self, name):
        return self.fs.cat_file(self.path(name))

    def sha256(self, name):
        sha = hashlib.sha256()
        try:
            with self.fs.open(self.path(name), "rb") as handle:
                for block in iter(lambda: handle.read(_CHUNK), b""):
                    sha.update(block)
        except (OSError, FileNotFoundError):
            return None
        return sha.hexdigest()

    @contextlib.contextmanager
    def writer(self, name):
        temp = self.path(temp_name(name))
        try:
            with self.fs.open(temp, "wb") as handle:
                hashing = _Hashing(handle)
                yield hashing
            self.fs.mv(temp, self.path(name))
        except BaseException:
            with contextlib.suppress(Exception):
                self.fs.rm(temp)
            raise

    def remove(self, name):
        with contextlib.suppress(Exception):
            self.fs.rm(self.path(name))

    def names(self, pattern):
        found = []
        for full in self.fs.find(self.root, maxdepth=2):
            name = full[len(self.root.rstrip("/")) + 1:] if full.startswith(self.root.rstrip("/")) else full
            if fnmatch.fnmatch(name, pattern):
                found.append(name)
        return sorted(found)


def open_store(out_dir):
    """The store of OUT_DIR: fsspec for an address with a scheme, else the file system."""
    text = os.fspath(out_dir)
    if "://" in text and not text.startswith("file://"):
        return FsspecStore(text)
    if text.startswith("file://"):
        text = text[len("file://"):]
    return LocalStore(text)
