"""What the package's command-line tools (python3 -m engine_render.dataset, .midi, .preview)
share with engine-render itself: every failure is one line on standard error and status 1."""

import argparse
import sys


class CommandParser(argparse.ArgumentParser):
    """An argument parser whose bad command line is one line and status 1, not argparse's
    usage and status 2."""

    def error(self, message):
        self.exit(1, "%s\n" % message)


def fail(error):
    """Prints the first line of `error` (or its type, for an empty message) on standard error;
    returns the exit status 1."""
    text = str(error)
    print(text.splitlines()[0] if text else type(error).__name__, file=sys.stderr)
    return 1
