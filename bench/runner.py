"""How the benchmarks run engine-render: each run in a child process, pinned to a core or
left on the cores the caller allowed, measured for wall time and peak memory."""
import hashlib
import os
import shutil
import subprocess
import sys
import time

def build_spawn(directory):
    """Compiles spawn.c into directory; None when no C compiler can."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.c")
    target = os.path.join(directory, "spawn")
    for compiler in ("cc", "gcc", "clang"):
        if shutil.which(compiler) and subprocess.run(
                [compiler, "-O2", "-o", target, source], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return target
    return None


class Runner:
    """Runs commands in a child process pinned to one core and measures each: wall time in
    seconds, peak resident memory in bytes (ru_maxrss) and exit status. Children start from
    the small spawn helper when it can be built, since a child forked from Python reports at
    least the Python pages it shared before exec; otherwise they are forked from here."""

    def __init__(self, core, directory):
        self.core = core
        self.spawn = build_spawn(directory)

    def run(self, argv, stderr_path=os.devnull):
        """Standard output is discarded, standard error goes to stderr_path."""
        if self.spawn:
            core = -1 if self.core is None else self.core
            result = subprocess.run([self.spawn, str(core), stderr_path] + argv,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True)
            fields = result.stdout.split()
            if result.returncode != 0 or len(fields) != 3:
                sys.exit(f"spawn failed: {result.stderr.strip()}")
            return float(fields[0]), int(fields[1]) * 1024, int(fields[2])
        return self.fork(argv, stderr_path)

    def fork(self, argv, stderr_path):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                if self.core is not None and hasattr(os, "sched_setaffinity"):
                    os.sched_setaffinity(0, {self.core})
                devnull = os.open(os.devnull, os.O_RDWR)
                os.dup2(devnull, 0)
                os.dup2(devnull, 1)
                os.dup2(os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        return elapsed, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)

    def memory_floor(self):
        """The peak memory that any child reports here: that of /bin/true."""
        true = "/bin/true" if os.path.exists("/bin/true") else "/usr/bin/true"
        return self.run([true])[1]

    def describe(self):
        how = "from a small C helper" if self.spawn else "forked from Python (no C compiler)"
        allowed = caller_cores()
        if self.core is not None:
            core = f"pinned to core {self.core}"
        elif allowed is not None:
            core = f"on the cores the caller allowed ({format_cores(allowed)})"
        else:
            core = "not pinned"
        return f"{core}, started {how}; /bin/true reads {self.memory_floor() / 1e6:.1f} MB"


def caller_cores():
    """The cores this process may use when the caller narrowed them (taskset), else None."""
    if not hasattr(os, "sched_getaffinity"):
        return None
    allowed = os.sched_getaffinity(0)
    return allowed if len(allowed) < (os.cpu_count() or len(allowed)) else None


def format_cores(cores):
    return ",".join(str(c) for c in sorted(cores))


def run_checked(runner, argv, log):
    elapsed, peak, code = runner.run(argv, log)
    if code != 0:
        with open(log, errors="replace") as f:
            message = f.read().strip()
        sys.exit(f"failed ({code}): {' '.join(argv)}" + (f": {message}" if message else ""))
    return elapsed, peak


def outputs_digest(directory):
    """A digest of the WAV files in `directory`, names and bytes, in name order: runs that
    wrote the same files give the same digest."""
    digest = hashlib.sha256()
    for name in sorted(os.listdir(directory)):
        if name.endswith(".wav"):
            with open(os.path.join(directory, name), "rb") as f:
                digest.update(name.encode() + f.read())
    return digest.hexdigest()
