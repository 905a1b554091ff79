"""End-to-end: the demo installation behind a web server, over HTTP. The
server is FENNOR_SERVER: apache (the default), lighttpd, nginx (with fcgiwrap)
or busybox, or the FastCGI responder behind nginx-fcgi or apache-fcgi (Apache
httpd's mod_proxy_fcgi); Apache passes the query words as arguments to the
CGI program, the others only the query in QUERY_STRING."""
import os
import socket
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_server import DemoServer  # noqa: E402
from messages import MESSAGES, text_error  # noqa: E402

SERVER = os.environ.get("FENNOR_SERVER", "apache")


def error_page(name):
    """The page's own error page with the message of this name."""
    return b"<html><head><title>\nError!\n</title></head><body>\n" + MESSAGES[name] + b"\n</body></html>\n"


def add_setting(path, line):
    """Adds line to the settings file at path the way the guide rewrites it:
    a new file with the old one's owner and mode, renamed over it."""
    status = os.stat(path)
    with open(path, "rb") as f:
        text = f.read()
    with open(path + ".new", "wb") as f:
        f.write(text + line)
    os.chown(path + ".new", status.st_uid, status.st_gid)
    os.chmod(path + ".new", status.st_mode & 0o7777)
    os.replace(path + ".new", path)


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer(SERVER)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def register(self, *args, program="fennor", data="../data/", **kwargs):
        return self.server.curl(self.server.url(data + "+function_register+x", program),
                                self.server.body(*args, **kwargs))

    def test_1_best_time_query(self):
        status, ctype, body = self.server.curl(self.server.url("../data/+function_isbest+x+x+x"))
        self.assertEqual((status, ctype), (200, "text/plain"))
        self.assertEqual(body, b"999\n")

    def test_2_registrations_and_counts_show_on_the_page(self):
        for _ in range(3):
            self.assertEqual(self.server.curl(self.server.url("../data/+function_count+x"))[2], b"ok\n")
        status, _, body = self.register(2, 1, 77, "Zoe <b>&", "Hello\nthere")
        self.assertEqual((status, body), (200, b"ok\n"))

        status, ctype, page = self.server.curl(self.server.url("../data/"))
        self.assertEqual((status, ctype), (200, "text/html"))
        self.assertNotIn(b"Error!", page)
        self.assertIn(b"Zoe &lt;b&gt;&amp;", page)
        self.assertIn(b"Hello<br>there", page)
        dump = self.server.dump()
        self.assertGreaterEqual(dump["counter"]["total"], 3)
        # Template 1 and the links between the pages.
        status, _, today = self.server.curl(self.server.url("../data/+1"))
        self.assertEqual(status, 200)
        self.assertIn(b"Zoe &lt;b&gt;&amp;", today)
        self.assertIn(b'href="/cgi-bin/fennor?../data/', page)

    def test_3_parallel_registrations_all_land(self):
        before = self.server.dump()
        bodies = [self.server.body(i % 4, 0, 500 + i, "par%d" % i) for i in range(50)]
        url = self.server.url("../data/+function_register+x")
        with ThreadPoolExecutor(max_workers=50) as pool:
            answers = list(pool.map(lambda b: self.server.curl(url, b), bodies))
        self.assertEqual([a[2] for a in answers], [b"ok\n"] * 50)
        after = self.server.dump()
        names = set()
        for level in range(4):
            names.update(r["name"] for r in after["lastWinner"]["levels"][level]["records"])
        self.assertTrue({"par%d" % i for i in range(50)} <= names)
        for level in range(4):
            grown = (after["lastWinner"]["positions"][level] - before["lastWinner"]["positions"][level]) % 100
            self.assertEqual(grown, len([i for i in range(50) if i % 4 == level]))

    def test_4_wrong_token_changes_nothing(self):
        self.register(0, 0, 100, "before")
        before = self.server.dump()
        bad = os.path.join(self.server.dir, "bad-token")
        with open(bad, "wb") as f:
            f.write(b"NotTheDemoToken!")
        status, _, body = self.register(0, 0, 1, "intruder", token=bad)
        self.assertEqual((status, body), (200, text_error("WRONG_CLIENT")))
        self.assertEqual(self.server.dump(), before)

    def test_5_settings_are_not_served(self):
        status, _, body = self.server.curl("http://127.0.0.1:%d/cgi-bin/fennor.conf" % self.server.port)
        self.assertNotEqual(status, 200)
        self.assertNotIn(b"client_token_sha256", body)
        status, _, body = self.server.curl(self.server.url("/etc/+function_count+x"))
        self.assertEqual(body, text_error("DIR_NOT_PERMITTED"))

    def test_6_chinese_edition_under_wine(self):
        if not self.server.chinese:
            self.skipTest("the Windows build or wine is missing")
        status, _, body = self.register(1, 0, 88, "Li", "ni hao", program="fennor-zh", data="../data-zh/")
        self.assertEqual((status, body), (200, b"ok\r\n"))
        status, ctype, page = self.server.curl(self.server.url("../data-zh/", "fennor-zh"))
        self.assertEqual((status, ctype), (200, "text/html"))
        self.assertNotIn(b"Error!", page)
        text = page.decode("gb2312")
        for label in ("级别：", "成绩：88秒", "姓名：Li", "留言："):
            self.assertIn(label, text)

    def new_refusal(self, before, request):
        """Runs request, then waits (at most 10 s) for the one refusal's line
        it leaves in the server's log; returns its answer and the line, the
        server's own words around it taken off."""
        answer = request()
        deadline = time.monotonic() + 10
        while len(self.server.refusals()) == before and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        lines = self.server.refusals()[before:]
        self.assertEqual(len(lines), 1, lines)
        return answer, lines[0][lines[0].index(b"fennor: refused "):]

    def test_8_each_refusal_leaves_one_line_in_the_log(self):
        if self.server.refusals() is None:
            self.skipTest("the refusals' log of %s is not read here" % SERVER)
        seen = len(self.server.refusals())

        # A forged registration: the answer as ever, the line with the client.
        bad = os.path.join(self.server.dir, "bad-token")
        with open(bad, "wb") as f:
            f.write(b"NotTheDemoToken!")
        (status, _, body), line = self.new_refusal(seen, lambda: self.register(0, 0, 1, "intruder", token=bad))
        self.assertEqual((status, body), (200, text_error("WRONG_CLIENT")))
        self.assertEqual(line, b'fennor: refused registration for "../data/": ' + MESSAGES["WRONG_CLIENT"] +
                         b" (client 127.0.0.1)")
        seen += 1

        # A template gone missing.
        data = os.path.join(self.server.dir, "data")
        with open(os.path.join(data, "eFennor.ini")) as f:
            names = f.read().split("\n")
        template = os.path.join(data, names[17 + 1])
        os.rename(template, template + ".gone")
        try:
            (status, ctype, body), line = self.new_refusal(seen, lambda: self.server.curl(self.server.url("../data/+1")))
        finally:
            os.rename(template + ".gone", template)
        self.assertEqual((status, ctype), (200, "text/html"))
        self.assertEqual(body, error_page("CANNOT_OPEN_INDEX"))
        self.assertEqual(line, b'fennor: refused page for "../data/": ' + MESSAGES["CANNOT_OPEN_INDEX"])
        seen += 1

        # A full disk: a data directory on a file system of 16 KiB, too
        # small for the tables of a first registration.
        if os.geteuid() != 0:
            self.skipTest("a full disk is made as root")
        full = os.path.join(self.server.dir, "full")
        os.mkdir(full)
        owner = os.stat(data)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0700,uid=%d,gid=%d"
                                  % (owner.st_uid, owner.st_gid), "fennor-e2e-full", full],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            self.skipTest("no small file system for a full disk: " + mounted.stdout.decode(errors="replace"))
        try:
            for folder in ("cgi-bin", "fcgi"):
                settings = os.path.join(self.server.dir, folder, "fennor.conf")
                if os.path.exists(settings):
                    add_setting(settings, b"data_dir=../full/\n")
            (status, _, body), line = self.new_refusal(
                seen, lambda: self.register(0, 0, 1, "no room", data="../full/"))
        finally:
            subprocess.run(["umount", full], check=True)
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"+err\nI/O error in regist function:"), body)
        self.assertEqual(line, b'fennor: refused registration for "../full/": ' + body[len(b"+err\n"):-1])

    def test_7_browsers_that_read_nothing_hold_up_no_registration_or_count(self):
        # A template of 4 MB, far more than the kernel's buffers between the
        # page process and a browser hold, named last in the configuration.
        data = os.path.join(self.server.dir, "data")
        with open(os.path.join(data, "big.html"), "w") as f:
            f.write("<p>counted %Replace%C1 times</p>\n")
            line = "<p>a line of a large page that browsers ask for and then never read</p>\n"
            f.write(line * (4000000 // len(line)))
        config = os.path.join(data, "eFennor.ini")
        with open(config) as f:
            lines = f.read().split("\n")
        count = int(lines[16])
        lines.insert(17 + count, "big.html")
        lines[16] = str(count + 1)
        with open(config, "w") as f:
            f.write("\n".join(lines))
        request = ("GET /cgi-bin/fennor?../data/+%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % count).encode()
        readers = []
        try:
            for _ in range(3):
                reader = socket.socket()
                reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                reader.connect(("127.0.0.1", self.server.port))
                reader.sendall(request)
                readers.append(reader)
            # The page processes run and fill their pipes.
            time.sleep(2)
            started = time.monotonic()
            limit = ["--max-time", "20"]
            answers = [subprocess.run(["curl", "-s"] + limit + [self.server.url("../data/+function_count+x")],
                                      stdout=subprocess.PIPE).stdout for _ in range(5)]
            body = self.server.body(3, 1, 123, "while they wait")
            answers.append(subprocess.run(["curl", "-s"] + limit + ["--data-binary", "@-", "-H",
                                           "Content-Type: application/octet-stream",
                                           self.server.url("../data/+function_register+x")],
                                          input=body, stdout=subprocess.PIPE).stdout)
            took = time.monotonic() - started
            self.assertEqual(answers, [b"ok\n"] * 6)
            print("[ figures  ] 5 counts and a registration beside 3 browsers that read nothing of a 4 MB page: "
                  "%.2f s" % took, file=sys.stderr)
            # The page itself is whole for a browser that reads it.
            status, _, page = self.server.curl(self.server.url("../data/+%d" % count))
            self.assertEqual(status, 200)
            self.assertNotIn(b"Error!", page)
            self.assertEqual(page.count(b"never read"), 4000000 // len(line))
        finally:
            for reader in readers:
                reader.close()
            lines[16] = str(count)
            del lines[17 + count]
            with open(config, "w") as f:
                f.write("\n".join(lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
