"""The deployment guide, followed: every shell block of docs/deployment.md
marked <!-- guide-test --> runs, in order, as root, as the guide writes it,
with its paths moved under a temporary root. Apache httpd runs on a copy of
Debian's own configuration (/etc/apache2, copied into that root) that
listens on two free loopback ports, one plain and one with a certificate
made for the test; the system's configuration, ports and folders are never
touched. "systemctl restart apache2" restarts that copy, and HOST is the
copy's HTTPS address."""
import os
import re
import shutil
import socket
import subprocess
import sys
import ssl
import tempfile
import threading
import time
import unittest
import urllib.request

TOP = os.environ.get("FENNOR_TOP") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE = os.path.join(TOP, "docs", "deployment.md")
SITE = os.path.join(TOP, "site", "english")
NEEDED = ("apache2ctl", "a2enmod", "a2enconf", "a2ensite", "runuser", "openssl", "curl", "cmake", "ninja")
WRONG_CLIENT = b"+err\nWrong client -- please do not try to hack the cgi, it is only a game, :)\n"


def guide_blocks():
    """The marked shell blocks of the guide, in order."""
    with open(GUIDE, encoding="utf-8") as f:
        return re.findall(r"^<!-- guide-test -->\n```sh\n(.*?)^```$", f.read(), re.M | re.S)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rewrite(path, *pairs):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    for old, new in pairs:
        text = text.replace(old, new)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


SHIM = """#!/bin/sh
# "systemctl restart apache2" for the copy of the configuration in
# APACHE_CONFDIR: stops that server, waits for its end, starts it again.
[ "$*" = "restart apache2" ] || { echo "systemctl $*: not in the guide" >&2; exit 1; }
if [ -f '%(pid)s' ]; then
    apache2ctl stop
    while [ -f '%(pid)s' ]; do sleep 0.1; done
fi
APACHE_STARTED_BY_SYSTEMD=1 exec apache2ctl start
"""


class LoopingClient:
    """A game client that registers one game after another over HTTPS while
    the guide changes the token, with the token it is given; it keeps every
    answer. Each request is bounded by a timeout."""

    def __init__(self, url, cafile, body):
        self.url, self.body, self.answers = url, body, []
        self.context = ssl.create_default_context(cafile=cafile)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            body = self.body
            try:
                with urllib.request.urlopen(urllib.request.Request(self.url, data=body), context=self.context,
                                            timeout=30) as reply:
                    self.answers.append((body, reply.status, reply.read()))
            except OSError as error:
                self.answers.append((body, 0, str(error).encode()))
            time.sleep(0.02)

    def stop(self):
        self.stopping.set()
        self.thread.join(60)


class Guide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fennor-guide-")
        os.chmod(cls.root, 0o755)
        cls.conf = os.path.join(cls.root, "etc", "apache2")
        cls.http, cls.https = free_port(), free_port()
        cls.outputs = []
        cls.rotation = None
        try:
            cls.copy_apache()
            cls.follow_guide()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.root, *parts)

    @classmethod
    def copy_apache(cls):
        """Debian's configuration, moved onto the temporary root and two
        loopback ports, its runtime files kept there too."""
        shutil.copytree("/etc/apache2", cls.conf, symlinks=True)
        for name in ("run", "lock", "log", "var/www/html", "var/backups", "etc/cron.d", "shim"):
            os.makedirs(cls.path(name), exist_ok=True)
        for folder, _, files in os.walk(cls.conf):
            for name in files:
                file = os.path.join(folder, name)
                if os.path.islink(file):
                    target = os.readlink(file)
                    if target.startswith("/etc/apache2/"):
                        os.remove(file)
                        os.symlink(cls.conf + target[len("/etc/apache2"):], file)
                    continue
                if name == "envvars":
                    continue
                rewrite(file, ("/var/www", cls.path("var/www")),
                        ("/etc/ssl/certs/ssl-cert-snakeoil.pem", cls.path("cert.pem")),
                        ("/etc/ssl/private/ssl-cert-snakeoil.key", cls.path("key.pem")),
                        ("*:80>", "*:%d>" % cls.http), ("*:443>", "*:%d>" % cls.https))
        rewrite(os.path.join(cls.conf, "ports.conf"), ("Listen 80\n", "Listen 127.0.0.1:%d\n" % cls.http),
                ("Listen 443\n", "Listen 127.0.0.1:%d\n" % cls.https))
        with open(os.path.join(cls.conf, "envvars"), "a") as f:
            f.write("export APACHE_PID_FILE=%s\n" % cls.path("run", "apache2.pid"))
            f.write("export APACHE_RUN_DIR=%s\nexport APACHE_LOCK_DIR=%s\nexport APACHE_LOG_DIR=%s\n"
                    % (cls.path("run"), cls.path("lock"), cls.path("log")))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", cls.path("key.pem"), "-out", cls.path("cert.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shim = cls.path("shim", "systemctl")
        with open(shim, "w") as f:
            f.write(SHIM % {"pid": cls.path("run", "apache2.pid")})
        os.chmod(shim, 0o755)
        cls.env = dict(os.environ, APACHE_CONFDIR=cls.conf, CURL_CA_BUNDLE=cls.path("cert.pem"),
                       PATH=cls.path("shim") + ":" + cls.path("usr/local/bin") + ":" + os.environ["PATH"])

    @classmethod
    def follow_guide(cls):
        """Runs each marked block with the guide's paths under the root."""
        moves = {
            "/srv/fennor": cls.path("srv/fennor"),
            "/var/www/html": cls.path("var/www/html"),
            "/etc/apache2": cls.conf,
            "/etc/cron.d": cls.path("etc/cron.d"),
            "/var/backups": cls.path("var/backups"),
            "/usr/local": cls.path("usr/local"),
            "build/release": cls.path("build"),
            "https://HOST": "https://127.0.0.1:%d" % cls.https,
        }
        pattern = re.compile("|".join(re.escape(key) for key in moves))
        blocks = guide_blocks()
        assert len(blocks) >= 6, "the guide's marked blocks are missing"
        for block in blocks:
            command = pattern.sub(lambda m: moves[m.group(0)], block)
            # While the token changes, a client registers without a pause:
            # with the old token while the new digest is added, with the new
            # one (the client shipped) while the old digest is removed.
            if "fennor-tool token add" in block:
                cls.rotation = LoopingClient(cls.url_of("+function_register+x"), cls.path("cert.pem"),
                                             cls.game_body("srv/fennor/client-token"))
                cls.wait_for_answers(3)
            if "fennor-tool token remove" in block:
                cls.rotation.body = cls.game_body("srv/fennor/client-token.new")
                cls.wait_for_answers(len(cls.rotation.answers) + 3)
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=TOP, env=cls.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
            if done.returncode != 0:
                raise AssertionError("guide block failed (%d):\n%s\n--- output:\n%s"
                                     % (done.returncode, command, done.stdout.decode(errors="replace")))
            cls.outputs.append((block, done.stdout))
            if "fennor-tool token" in block:
                cls.wait_for_answers(len(cls.rotation.answers) + 3)
            if "fennor-tool token remove" in block:
                cls.rotation.stop()

    @classmethod
    def url_of(cls, query):
        return "https://127.0.0.1:%d/fennor/cgi-bin/fennor?%s%s" % (cls.https, cls.path("srv/fennor/data/"), query)

    @classmethod
    def game_body(cls, token):
        """A registration body of the token file token: a slow game of level
        3, which leaves the guide's own games on the pages."""
        return subprocess.run(["fennor-tool", "body", "--token-file", cls.path(token), "--level", "3", "--tag", "1",
                               "--score", "65535", "--name", "Rotation"], stdout=subprocess.PIPE, env=cls.env,
                              check=True).stdout

    @classmethod
    def wait_for_answers(cls, count):
        """Waits (at most 60 s) until the looping client has count answers."""
        deadline = time.time() + 60
        while len(cls.rotation.answers) < count and time.time() < deadline:
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        if cls.rotation is not None:
            cls.rotation.stop()
        pid = cls.path("run", "apache2.pid")
        if os.path.exists(pid):
            subprocess.run(["apache2ctl", "stop"], env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 20
            while os.path.exists(pid) and time.time() < deadline:
                time.sleep(0.1)
        shutil.rmtree(cls.root, ignore_errors=True)

    def output(self, word):
        """The output of the one block that holds word."""
        found = [out for block, out in self.outputs if word in block]
        self.assertEqual(len(found), 1, word)
        return found[0]

    def url(self, query):
        return "https://127.0.0.1:%d/fennor/cgi-bin/fennor?%s%s" % (self.https, self.path("srv/fennor/data/"), query)

    def curl(self, url, data=None, scheme_port=None):
        args = ["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", url]
        if data is not None:
            args[1:1] = ["--data-binary", "@-"]
        out = subprocess.run(args, input=data, stdout=subprocess.PIPE, env=self.env, check=True, timeout=60).stdout
        body, _, status = out.rpartition(b"\n")
        return int(status), body

    def test_apache_takes_the_block_without_a_clash(self):
        out = self.output("apache2ctl configtest")
        self.assertIn(b"Syntax OK", out)
        self.assertNotIn(b"AH00671", out)
        # Debian's own /cgi-bin/ stays Debian's.
        status, _ = self.curl("https://127.0.0.1:%d/cgi-bin/fennor" % self.https)
        self.assertEqual(status, 404)

    def test_doctor_finds_nothing_and_the_program_answers(self):
        self.assertEqual(self.output("fennor-tool doctor --token-file"), b"999\n")
        self.assertTrue(self.output("fennor-tool check").startswith(b"ok\n"))

    def test_a_game_client_counts_and_registers(self):
        self.assertEqual(self.output("function_register"), b"ok\nok\n")
        for index in ("", "+1"):
            status, page = self.curl(self.url(index))
            self.assertEqual(status, 200)
            self.assertIn(b"Ada", page)
            self.assertNotIn(b"Error!", page)
            self.assertNotIn(b"%Replace%", page)
        # Another token is refused: the client must carry the installation's.
        bad = self.path("bad-token")
        with open(bad, "w") as f:
            f.write("NotTheGuideToken")
        body = subprocess.run(["fennor-tool", "body", "--token-file", bad, "--level", "0", "--tag", "0",
                               "--score", "1", "--name", "Eve"], stdout=subprocess.PIPE, env=self.env,
                              check=True).stdout
        self.assertEqual(self.curl(self.url("+function_register+x"), body), (200, WRONG_CLIENT))

    def test_images_are_served_and_nothing_else_of_the_site(self):
        for name in ("tag0.svg", "tag1.svg"):
            status, image = self.curl("https://127.0.0.1:%d/fennor/images/%s" % (self.https, name))
            self.assertEqual(status, 200, name)
            with open(os.path.join(SITE, "images", name), "rb") as f:
                self.assertEqual(image, f.read(), name)
        for path in ("/fennor/cgi-bin/fennor.conf", "/fennor/score.html", "/fennor/eFennor.ini",
                     "/fennor/images/../score.html"):
            status, body = self.curl("https://127.0.0.1:%d%s" % (self.https, path))
            self.assertNotEqual(status, 200, path)
            self.assertNotIn(b"client_token_sha256", body, path)
            self.assertNotIn(b"%Replace%", body, path)

    def test_owners_and_modes_follow_the_rule(self):
        www = int(subprocess.run(["id", "-u", "www-data"], stdout=subprocess.PIPE, check=True).stdout)
        expected = {
            "srv/fennor/cgi-bin": (0, 0o755),
            "srv/fennor/cgi-bin/fennor": (0, 0o755),
            "srv/fennor/cgi-bin/fennor.conf": (0, 0o440),
            "srv/fennor/client-token": (0, 0o600),
            "srv/fennor/data": (www, 0o700),
            "srv/fennor/data/eFennor.ini": (www, 0o600),
            "srv/fennor/data/Fennor.lockfile": (www, 0o400),
            "usr/local/bin/fennor-tool": (0, 0o755),
            "var/www/html/fennor/images/tag0.svg": (0, 0o644),
        }
        for name, (owner, mode) in expected.items():
            status = os.stat(self.path(name))
            self.assertEqual((status.st_uid, status.st_mode & 0o7777), (owner, mode), name)
        with open(self.path("srv/fennor/client-token"), "rb") as f:
            token = f.read()
        self.assertEqual(len(token.rstrip(b"\n")), 16)
        self.assertTrue(all(0x21 <= c < 0x7f for c in token.rstrip(b"\n")))

    def test_the_nightly_backup_is_taken_pruned_and_restores(self):
        www = int(subprocess.run(["id", "-u", "www-data"], stdout=subprocess.PIPE, check=True).stdout)
        folder = self.path("var/backups/fennor")
        status = os.stat(folder)
        self.assertEqual((status.st_uid, status.st_mode & 0o7777), (www, 0o700))
        named = re.compile(r"fennor-\d{4}-\d\d-\d\d\.backup$")
        taken = os.listdir(folder)
        self.assertEqual(len(taken), 1, taken)
        self.assertRegex(taken[0], named)

        # The command of the cron line, as cron runs it: as the user it
        # names, with /bin/sh and cron's PATH, each "\%" a "%" (a bare "%"
        # would end the command).
        with open(self.path("etc/cron.d/fennor")) as f:
            entries = [line for line in f.read().splitlines() if line.strip() and not line.startswith("#")]
        self.assertEqual(len(entries), 1, entries)
        fields = entries[0].split(None, 6)
        self.assertEqual(fields[5], "www-data")
        command = fields[6]
        self.assertNotRegex(command, r"(?<!\\)%")
        command = command.replace("\\%", "%")

        # 31 backups of days gone by: the line keeps the newest 29 of them
        # and the one it takes.
        with open(os.path.join(folder, taken[0]), "rb") as f:
            old_bytes = f.read()
        os.remove(os.path.join(folder, taken[0]))
        old = ["fennor-2020-01-%02d.backup" % day for day in range(1, 32)]
        for name in old:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(old_bytes)
            os.chown(os.path.join(folder, name), www, www)
        done = subprocess.run([shutil.which("runuser"), "-u", "www-data", "--", "/bin/sh", "-c", command], cwd="/",
                              env={"PATH": "/usr/bin:/bin"}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""), command)
        left = sorted(os.listdir(folder))
        self.assertEqual(left[:-1], old[-29:])
        self.assertRegex(left[-1], named)
        self.assertNotIn(left[-1], old)

        # The new backup restores into an empty directory: the same files.
        data, restored = self.path("srv/fennor/data"), self.path("srv/fennor/restored")
        subprocess.run(["install", "-d", "-o", "www-data", "-g", "www-data", "-m", "0700", restored], check=True)
        done = subprocess.run(["runuser", "-u", "www-data", "--", "fennor-tool", "restore",
                               os.path.join(folder, left[-1]), restored + "/"], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout)
        names = set(os.listdir(restored)) - {"Fennor.lockfile"}
        self.assertLessEqual({"theBest.ini", "bestToday.ini", "lastWinner.ini", "counter.ini", "eFennor.ini"}, names)
        for name in names:
            with open(os.path.join(data, name), "rb") as a, open(os.path.join(restored, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_the_token_changes_with_no_client_refused(self):
        self.assertIsNotNone(self.rotation, "the guide has no token change")
        answers = self.rotation.answers
        bodies = [body for body, _, _ in answers]
        old, new = bodies[0], bodies[-1]
        self.assertNotEqual(old, new)
        # Both tokens were sent, each while the settings file was rewritten.
        self.assertGreaterEqual(bodies.count(old), 6)
        self.assertGreaterEqual(bodies.count(new), 6)
        self.assertEqual([(status, reply) for _, status, reply in answers if (status, reply) != (200, b"ok\n")], [])
        # The list showed both digests; now only the new token is taken.
        listed = self.output("fennor-tool token list").split()
        self.assertEqual(len(listed), 2, listed)
        self.assertEqual(self.curl(self.url("+function_register+x"), old), (200, WRONG_CLIENT))
        self.assertEqual(self.curl(self.url("+function_register+x"), new), (200, b"ok\n"))
        with open(self.path("srv/fennor/cgi-bin/fennor.conf")) as f:
            self.assertEqual(len([line for line in f if line.startswith("client_token_sha256=")]), 1)
        self.assertFalse(os.path.exists(self.path("srv/fennor/client-token.new")))

    def test_the_plain_port_answers_too(self):
        status, answer = self.curl("http://127.0.0.1:%d/fennor/cgi-bin/fennor?%s+function_isbest+x+x+x"
                                   % (self.http, self.path("srv/fennor/data/")))
        self.assertEqual((status, answer), (200, b"999\n"))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the guide is followed as root")
        sys.exit(77)
    missing = [tool for tool in NEEDED if shutil.which(tool) is None] + \
        ([] if os.path.isdir("/etc/apache2") else ["/etc/apache2"])
    if missing:
        print("skipped: missing " + " ".join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)
