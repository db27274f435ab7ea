"""The registry of the checks: each is a function registered with @check, which reads the
parsed image and returns the problems it found, each saying what was found; no problems means
the check passed."""

import pe_expected

CHECKS = {}
# The checks that compare the icon with the game file's picture, for a game that has one.
PICTURE_CHECKS = set()


def check(name, picture=False):
    def register(function):
        if name in CHECKS:
            raise SystemExit("two checks named " + name)
        CHECKS[name] = function
        if picture:
            PICTURE_CHECKS.add(name)
        return function
    return register


def applicable_checks():
    """The names of the checks that apply to the game now expected."""
    return [name for name in CHECKS if pe_expected.GAME.icon or name not in PICTURE_CHECKS]


def run(pe, names):
    """Runs the named checks; returns {name: problems}."""
    return {name: CHECKS[name](pe) for name in names}


def expect(problems, what, found, expected, form=""):
    """Adds 'what found, expected expected' when they differ; form formats numbers."""
    if found != expected:
        if form and isinstance(found, int) and isinstance(expected, int):
            problems.append(f"{what} {found:{form}}, expected {expected:{form}}")
        else:
            problems.append(f"{what} {found!r}, expected {expected!r}")
