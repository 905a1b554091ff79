"""The fixed texts of the responses, read from the one list the C++ tests and
the fuzz models use (tests/oracle/messages.h), as bytes in their LF form."""
import ast
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "oracle", "messages.h")
_LINE = re.compile(r'^inline constexpr char (\w+)\[\] = ("(?:[^"\\]|\\.)*");$', re.M)


def _read():
    with open(_HEADER, encoding="ascii") as f:
        text = f.read()
    # The texts are ASCII with C escapes that Python's string literals share.
    return {name: ast.literal_eval(literal).encode("ascii") for name, literal in _LINE.findall(text)}


MESSAGES = _read()


def text_error(name):
    """The error lines of a function request with the message of this name."""
    return b"+err\n" + MESSAGES[name] + b"\n"
