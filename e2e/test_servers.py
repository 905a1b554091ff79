"""End-to-end: one demo installation served at once by Apache httpd (which
passes the query words as arguments) and by lighttpd, nginx with fcgiwrap and
busybox httpd (which pass only QUERY_STRING), and by the FastCGI responder
behind nginx and behind Apache's mod_proxy_fcgi. Every request kind and the
percent escapes give the same status, content type and body bytes through
each of them, except where lighttpd refuses a request itself."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_server import DemoServer  # noqa: E402

OTHERS = ("lighttpd", "nginx", "busybox", "nginx-fcgi", "apache-fcgi")

# lighttpd answers 400 itself, by its default server.http-parseopts, to a URL
# with an escaped control byte or an escaped 0xFF; the program does not run.
LIGHTTPD_REFUSES = re.compile("%(?:[01][0-9A-Fa-f]|7[Ff]|[Ff][Ff])")

# Queries that change nothing: pages, the best-time query, every error the
# dispatcher and the settings give, and the escapes, good and bad.
READING = [
    "",
    "../data/",
    "../data/+0",
    "../data/+1",
    "../data/+7",
    "../data/+1+x",
    "../data/+function_isbest+x+x+x",
    "../data/+function_isbest+x",
    "../data/+function_what+x",
    "../data/+function_count",
    "../data/+function_register",
    "/etc/+function_count+x",
    "/etc/",
    "a=b",
    "../data/+function_count+x=1",
    # Escapes that decode to the words above.
    "..%2Fdata%2F",
    "%2E%2E/d%61ta/+%31",
    "../data/+function_%69sbest+x+x+x",
    "../data/+function_isbest+%41+%42+%43",
    "..%2fdata%2f+function_isbest+x+x+x",
    # An escaped "+" or "=" stays in its word.
    "../data/%2B1",
    "../data/+function_isbest%2Bx+x+x",
    "../data/%3D",
    "../data/+%3D",
    # Bad escapes stay as they stand; a zero byte ends its word.
    "%",
    "%4",
    "%zz",
    "../data/%",
    "../data/+1%",
    "../data/+function_isbest+x+x+%",
    "../data/+function_isbest+x+x+%4",
    "../data/+function_isbest+%zz+%g0+%%",
    "../data/+function_count%4",
    "%00",
    "../data/%00junk",
    "../data/%00junk+1",
    "../data/+1%00junk",
    "../data/+function_isbest+%00+%00+%00",
    # Empty words, non-ASCII bytes, shell characters, many words.
    "../data/+function_isbest++x+",
    "+../data/",
    "../data/+",
    "caf%C3%A9/+1",
    "../data/+%FF",
    "../data/+%e9",
    "../data/+1%0A",
    "../data/+%7F",
    "../data/+1%26%3B%28",
    "../data/" + "+x" * 2000,
]

# Queries that change the data; compared by their answers only, which do not
# depend on what the servers before them changed.
WRITING = [
    "../data/+function_count+x",
    "..%2Fdata%2F+function_count+%00",
]


class Servers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.apache = DemoServer("apache", seed=True)
        cls.others = []
        try:
            for server in OTHERS:
                cls.others.append(DemoServer(server, share=cls.apache))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.others:
            server.stop()
        cls.apache.stop()

    @staticmethod
    def for_data(query, data):
        """The query with the English data directory replaced by data."""
        return query.replace("../data/", data).replace("..%2Fdata%2F", data.replace("/", "%2F"))

    def programs(self):
        yield "fennor", "../data/"
        if self.apache.chinese:
            yield "fennor-zh", "../data-zh/"

    def same_everywhere(self, query, program, data=None):
        expected = self.apache.curl(self.apache.url(query, program), data)
        self.assertEqual(expected[0], 200, query)
        for server in self.others:
            answer = server.curl(server.url(query, program), data)
            label = "%s through %s: %r" % (program, server.server, query[:60])
            if server.server == "lighttpd" and LIGHTTPD_REFUSES.search(query):
                self.assertEqual(answer[0], 400, label)
            else:
                self.assertEqual(answer, expected, label)
        return expected

    def test_1_reading_requests(self):
        for program, data in self.programs():
            for query in READING:
                self.same_everywhere(self.for_data(query, data), program)
        # The pages hold the seeded games, escaped.
        status, ctype, page = self.same_everywhere("../data/", "fennor")
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", page)

    def test_2_writing_requests(self):
        for program, data in self.programs():
            for query in WRITING:
                answer = self.same_everywhere(self.for_data(query, data), program)
                self.assertIn(answer[2], (b"ok\n", b"ok\r\n"))
            body = self.apache.body(3, 1, 42, "Same & everywhere", "<b>")
            answer = self.same_everywhere(data + "+function_register+x", program, body)
            self.assertIn(answer[2], (b"ok\n", b"ok\r\n"))
        # Each server's registration landed.
        dump = self.apache.dump()
        names = [r["name"] for r in dump["lastWinner"]["levels"][3]["records"]]
        self.assertEqual(names.count("Same & everywhere"), 1 + len(OTHERS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
