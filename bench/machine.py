"""What the benchmarks print of the machine they ran on, which is shared with other builds:
its processor, the cores this process may use and the load average."""
import os


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def load_average():
    """The load averages over 1, 5 and 15 minutes, as one line."""
    try:
        return " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


def usable_cores():
    """The cores this process may run on (see taskset)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def counts_up_to(cores):
    """1, 2, 4, ... below `cores`, then `cores`: the thread or worker counts of a scaling row."""
    counts = []
    n = 1
    while n < cores:
        counts.append(n)
        n *= 2
    return counts + [cores]
