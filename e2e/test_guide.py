"""The deployment guide, followed: every shell block of docs/deployment.md
marked <!-- guide-test --> runs, in order, as root, as the guide writes it,
with its paths moved under a temporary root. Apache httpd runs on a copy of
Debian's own configuration (/etc/apache2, copied into that root) that
listens on two free loopback ports, one plain and one for HTTPS; the
system's configuration, ports and folders are never touched. No
certificate is prepared: the guide's HTTPS block makes the snakeoil pair
(under the root, as /etc/ssl is moved there too) as on a machine that has
none. nginx runs on a copy of Debian's nginx configuration, on a third
port. "systemctl" is a stand-in that restarts those copies and starts the
responder as the guide's unit file says; the guide's curl lines reach the
copies on their ports."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOP = os.environ.get("FENNOR_TOP") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE = os.path.join(TOP, "docs", "deployment.md")
SITE = os.path.join(TOP, "site", "english")
NEEDED = ("apache2ctl", "a2enmod", "a2enconf", "a2ensite", "runuser", "setpriv", "openssl", "hostname", "curl", "cmake",
          "ninja", "nginx")
WRONG_CLIENT = b"+err\nWrong client -- please do not try to hack the cgi, it is only a game, :)\n"


def guide_blocks(mark="guide-test"):
    """The shell blocks of the guide marked <!-- mark -->, in order."""
    with open(GUIDE, encoding="utf-8") as f:
        return re.findall(r"^<!-- %s -->\n```sh\n(.*?)^```$" % re.escape(mark), f.read(), re.M | re.S)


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


SYSTEMCTL = r"""#!/usr/bin/env python3
# systemctl for the copies under the test's root, the verbs the guide uses:
# apache2 is the copy in APACHE_CONFDIR, nginx the copy the nginx stand-in
# runs, and fennor-fcgi the unit file the guide writes, started as systemd
# starts a simple service (as the unit's user, in its working directory,
# with its runtime directory made first). Anything else fails.
import os, subprocess, sys, time
ROOT = %(root)r


def wait(ready, what, seconds=20):
    deadline = time.time() + seconds
    while not ready():
        if time.time() > deadline:
            sys.exit("systemctl: %%s, still after %%d s" %% (what, seconds))
        time.sleep(0.1)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def stop_responder(pidfile):
    if os.path.exists(pidfile):
        with open(pidfile) as f:
            pid = int(f.read())
        if alive(pid):
            os.kill(pid, 15)
            wait(lambda: not alive(pid), "fennor-fcgi running")
        os.remove(pidfile)


def start_responder():
    unit = {}
    with open(ROOT + "/etc/systemd/system/fennor-fcgi.service") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                name, value = line.rstrip("\n").split("=", 1)
                unit[name] = value
    pidfile = ROOT + "/run/fennor-fcgi.pid"
    stop_responder(pidfile)
    folder = ROOT + "/run/" + unit["RuntimeDirectory"]
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["chown", unit["User"] + ":" + unit["Group"], folder], check=True)
    os.chmod(folder, int(unit["RuntimeDirectoryMode"], 8))
    command = unit["ExecStart"].split()
    with open(ROOT + "/log/fennor-fcgi.log", "ab") as log:
        started = subprocess.Popen(["setpriv", "--reuid=" + unit["User"], "--regid=" + unit["Group"],
                                    "--init-groups", "--"] + command, cwd=unit["WorkingDirectory"],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(pidfile, "w") as f:
        f.write(str(started.pid))
    socket = command[command.index("--listen") + 1]
    wait(lambda: os.path.exists(socket) or started.poll() is not None, "no socket " + socket)
    if started.poll() is not None:
        sys.exit("systemctl: fennor-fcgi ended at once, status %%d" %% started.returncode)


def restart(pidfile, stop, start):
    # "nginx -t" leaves an empty pid file behind: no server runs then.
    if os.path.exists(pidfile) and os.path.getsize(pidfile) == 0:
        os.remove(pidfile)
    if os.path.exists(pidfile):
        subprocess.run(stop, check=True)
        wait(lambda: not os.path.exists(pidfile), pidfile + " there")
    os.execvpe(start[0], start, dict(os.environ, APACHE_STARTED_BY_SYSTEMD="1"))


verb = sys.argv[1:]
if verb == ["restart", "apache2"]:
    restart(ROOT + "/run/apache2.pid", ["apache2ctl", "stop"], ["apache2ctl", "start"])
elif verb == ["restart", "nginx"]:
    restart(ROOT + "/run/nginx.pid", ["nginx", "-s", "quit"], ["nginx"])
elif verb == ["daemon-reload"]:
    pass
elif verb in (["enable", "--now", "fennor-fcgi"], ["restart", "fennor-fcgi"]):
    start_responder()
elif verb in (["stop", "fennor-fcgi"], ["disable", "--now", "fennor-fcgi"]):
    stop_responder(ROOT + "/run/fennor-fcgi.pid")
else:
    sys.exit("systemctl %%s: not in the guide" %% " ".join(verb))
"""

# nginx on the copy of its configuration, its early log there too.
NGINX = """#!/bin/sh
exec /usr/sbin/nginx -c '%(conf)s/nginx.conf' -e '%(log)s' "$@"
"""


class LoopingClient:
    """A game client that registers one game after another over HTTPS while
    the guide changes the token, with the token it is given; it keeps every
    answer. send(body) posts one registration, bounded by a timeout, and
    returns its status and answer."""

    def __init__(self, send, body):
        self.send, self.body, self.answers = send, body, []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            body = self.body
            try:
                status, reply = self.send(body)
            except (OSError, subprocess.SubprocessError) as error:
                status, reply = 0, str(error).encode()
            self.answers.append((body, status, reply))
            time.sleep(0.02)

    def stop(self):
        self.stopping.set()
        self.thread.join(60)


class Followed(unittest.TestCase):
    """The guide followed on the copies, for the tests of a class below."""
    # Whether the removal steps follow the guide's blocks.
    removal = False

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fennor-guide-")
        os.chmod(cls.root, 0o755)
        cls.conf = os.path.join(cls.root, "etc", "apache2")
        cls.http, cls.https, cls.nginx = free_port(), free_port(), free_port()
        cls.outputs = []
        cls.rotation = None
        try:
            cls.copy_apache()
            cls.copy_nginx()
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
        for name in ("run", "lock", "log", "var/www/html", "var/backups", "etc/cron.d", "shim", "etc/ssl/certs",
                     "etc/systemd/system"):
            os.makedirs(cls.path(name), exist_ok=True)
        # Debian's folder of private keys, empty.
        os.makedirs(cls.path("etc/ssl/private"), mode=0o710, exist_ok=True)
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
                rewrite(file, ("/var/www", cls.path("var/www")), ("/etc/ssl/", cls.path("etc/ssl/")),
                        ("*:80>", "*:%d>" % cls.http), ("*:443>", "*:%d>" % cls.https))
        rewrite(os.path.join(cls.conf, "ports.conf"), ("Listen 80\n", "Listen 127.0.0.1:%d\n" % cls.http),
                ("Listen 443\n", "Listen 127.0.0.1:%d\n" % cls.https))
        with open(os.path.join(cls.conf, "envvars"), "a") as f:
            f.write("export APACHE_PID_FILE=%s\n" % cls.path("run", "apache2.pid"))
            f.write("export APACHE_RUN_DIR=%s\nexport APACHE_LOCK_DIR=%s\nexport APACHE_LOG_DIR=%s\n"
                    % (cls.path("run"), cls.path("lock"), cls.path("log")))
        # The name the guide makes the snakeoil certificate for.
        cls.name = subprocess.run(["hostname", "-f"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        cls.https_base = "https://%s:%d" % (cls.name, cls.https)
        for name, text in (("systemctl", SYSTEMCTL % {"root": cls.root}),
                           ("nginx", NGINX % {"conf": cls.path("etc/nginx"), "log": cls.path("log", "nginx-error.log")})):
            with open(cls.path("shim", name), "w") as f:
                f.write(text)
            os.chmod(cls.path("shim", name), 0o755)
        cls.env = dict(os.environ, APACHE_CONFDIR=cls.conf,
                       CURL_CA_BUNDLE=cls.path("etc/ssl/certs/ssl-cert-snakeoil.pem"),
                       PATH=cls.path("shim") + ":" + cls.path("usr/local/bin") + ":" + os.environ["PATH"])

    @classmethod
    def copy_nginx(cls):
        """Debian's nginx configuration, moved onto the root and a loopback
        port, its pid file, logs and temporary folders there too."""
        conf = cls.path("etc/nginx")
        shutil.copytree("/etc/nginx", conf, symlinks=True)
        link = os.path.join(conf, "sites-enabled", "default")
        if os.path.islink(link):
            os.remove(link)
            os.symlink(os.path.join(conf, "sites-available", "default"), link)
        temp = cls.path("nginx-temp")
        os.makedirs(temp)
        rewrite(os.path.join(conf, "nginx.conf"), ("pid /run/nginx.pid;", "pid %s;" % cls.path("run", "nginx.pid")),
                ("/var/log/nginx/", cls.path("log", "nginx-")), ("include /etc/nginx/", "include %s/" % conf),
                ("http {\n", "http {\n" + "".join("\t%s_temp_path %s/%s;\n" % (kind, temp, kind)
                                                  for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))))
        rewrite(os.path.join(conf, "sites-available", "default"),
                ("listen 80 default_server;", "listen 127.0.0.1:%d default_server;" % cls.nginx),
                ("listen [::]:80 default_server;", ""), ("root /var/www/html;", "root %s;" % cls.path("var/www/html")))

    @classmethod
    def follow_guide(cls):
        """Runs each marked block with the guide's paths under the root."""
        moves = {
            "/srv/fennor": cls.path("srv/fennor"),
            "/var/www/html": cls.path("var/www/html"),
            "/etc/apache2": cls.conf,
            "/etc/nginx": cls.path("etc/nginx"),
            "/etc/systemd/system": cls.path("etc/systemd/system"),
            "/run/fennor": cls.path("run/fennor"),
            "/etc/cron.d": cls.path("etc/cron.d"),
            "/var/backups": cls.path("var/backups"),
            "/usr/local": cls.path("usr/local"),
            "/etc/ssl/": cls.path("etc/ssl/"),
            "build/release": cls.path("build"),
            ":443:127.0.0.1": ":%d:127.0.0.1" % cls.https,
            "https://$(hostname -f)/": "https://$(hostname -f):%d/" % cls.https,
            "https://$site/": "https://$site:%d/" % cls.https,
            "http://127.0.0.1/": "http://127.0.0.1:%d/" % cls.http,
        }
        pattern = re.compile("|".join(re.escape(key) for key in moves))
        blocks = guide_blocks()
        assert len(blocks) >= 6, "the guide's marked blocks are missing"
        if cls.removal:
            blocks += guide_blocks("guide-test removal")
            assert len(blocks) > len(guide_blocks()), "the guide's removal block is missing"
        for block in blocks:
            command = pattern.sub(lambda m: moves[m.group(0)], block)
            # While the token changes, a client registers without a pause:
            # with the old token while the new digest is added, with the new
            # one (the client shipped) while the old digest is removed.
            if "fennor-tool token add" in block:
                cls.rotation = LoopingClient(lambda body: cls.post(cls.url_of("+function_register+x"), body),
                                             cls.game_body("srv/fennor/client-token"))
                cls.wait_for_answers(3)
            if "fennor-tool token remove" in block:
                # A registration on its way still carries the old token:
                # three answers to the new one are waited for.
                cls.rotation.body = cls.game_body("srv/fennor/client-token.new")
                cls.wait_for_answers(3, cls.rotation.body)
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
        return "%s/fennor/cgi-bin/fennor?%s%s" % (cls.https_base, cls.path("srv/fennor/data/"), query)

    @classmethod
    def game_body(cls, token):
        """A registration body of the token file token: a slow game of level
        3, which leaves the guide's own games on the pages."""
        return subprocess.run(["fennor-tool", "body", "--token-file", cls.path(token), "--level", "3", "--tag", "1",
                               "--score", "65535", "--name", "Rotation"], stdout=subprocess.PIPE, env=cls.env,
                              check=True).stdout

    @classmethod
    def wait_for_answers(cls, count, body=None):
        """Waits (at most 60 s) until the looping client has count answers,
        or count answers to body when one is given."""
        deadline = time.time() + 60
        while time.time() < deadline:
            answers = cls.rotation.answers
            if (len(answers) if body is None else [sent for sent, _, _ in answers].count(body)) >= count:
                break
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        if cls.rotation is not None:
            cls.rotation.stop()
        for pid, stop in (("apache2.pid", ["apache2ctl", "stop"]), ("nginx.pid", ["nginx", "-s", "quit"]),
                          ("fennor-fcgi.pid", ["systemctl", "stop", "fennor-fcgi"])):
            pid = cls.path("run", pid)
            if os.path.exists(pid):
                subprocess.run(stop, env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.time() + 20
                while os.path.exists(pid) and time.time() < deadline:
                    time.sleep(0.1)
        shutil.rmtree(cls.root, ignore_errors=True)

    def output(self, word):
        """The output of the one block that holds word."""
        found = [out for block, out in self.outputs if word in block]
        self.assertEqual(len(found), 1, word)
        return found[0]

    def url(self, query, base=None):
        return "%s/fennor/cgi-bin/fennor?%s%s" % (base or self.https_base, self.path("srv/fennor/data/"), query)

    @classmethod
    def post(cls, url, data=None):
        """curl's status and body for url (data posted when given), the
        guide's host name resolved to the loopback address."""
        args = ["curl", "-sS", "--resolve", "%s:%d:127.0.0.1" % (cls.name, cls.https), "-o", "-",
                "-w", "\n%{http_code}", url]
        if data is not None:
            args[1:1] = ["--data-binary", "@-"]
        out = subprocess.run(args, input=data, stdout=subprocess.PIPE, env=cls.env, check=True, timeout=60).stdout
        body, _, status = out.rpartition(b"\n")
        return int(status), body

    def curl(self, url, data=None):
        return self.post(url, data)


class Guide(Followed):
    """What the guide's blocks set up."""

    def test_apache_takes_the_block_without_a_clash(self):
        out = self.output("a2enmod cgid")
        self.assertIn(b"Syntax OK", out)
        self.assertNotIn(b"AH00671", out)
        # Debian's own /cgi-bin/ stays Debian's.
        status, _ = self.curl(self.https_base + "/cgi-bin/fennor")
        self.assertEqual(status, 404)

    def test_doctor_finds_nothing_and_the_program_answers(self):
        self.assertEqual(self.output("fennor-tool doctor --token-file"), b"999\n")
        # The responder beside it, asked on a socket of its own, and both
        # again after the upgrade.
        self.assertEqual(self.output("install -d -m 0755 /srv/fennor/fcgi"), b"")
        upgraded = self.output("before-upgrade.backup")
        self.assertNotIn(b"; fix: ", upgraded)
        self.assertTrue(os.path.isfile(self.path("var/backups/fennor/before-upgrade.backup")))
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
            status, image = self.curl("%s/fennor/images/%s" % (self.https_base, name))
            self.assertEqual(status, 200, name)
            with open(os.path.join(SITE, "images", name), "rb") as f:
                self.assertEqual(image, f.read(), name)
        for path in ("/fennor/cgi-bin/fennor.conf", "/fennor/score.html", "/fennor/eFennor.ini",
                     "/fennor/images/../score.html"):
            status, body = self.curl(self.https_base + path)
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
            "srv/fennor/data/eFennor.ini": (www, 0o644),
            # What the program made, run by Apache, under Apache's umask.
            "srv/fennor/data/theBest.ini": (www, 0o644),
            "srv/fennor/data/counter.ini": (www, 0o644),
            "srv/fennor/data/Fennor.lockfile": (www, 0o400),
            "srv/fennor/data/Fennor.lockgate": (www, 0o400),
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
        # The upgrade's backup beside them is no nightly one.
        taken = [name for name in os.listdir(folder) if named.match(name)]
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
        left = sorted(name for name in os.listdir(folder) if name.startswith("fennor-"))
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
        names = set(os.listdir(restored)) - {"Fennor.lockfile", "Fennor.lockgate"}
        self.assertLessEqual({"theBest.ini", "bestToday.ini", "lastWinner.ini", "counter.ini", "eFennor.ini"}, names)
        for name in names:
            with open(os.path.join(data, name), "rb") as a, open(os.path.join(restored, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_nginx_with_the_responder_serves_the_same_url(self):
        self.assertIn(b"test is successful", self.output("include snippets/fennor.conf"))
        nginx = "http://127.0.0.1:%d" % self.nginx
        status, page = self.curl(self.url("", nginx))
        self.assertEqual(status, 200)
        self.assertIn(b"Ada", page)
        # The pages' links lead to pages through either front end.
        links = set(re.findall(rb'href="(/fennor/cgi-bin/fennor\?[^"]*)"', page))
        self.assertTrue(links, page)
        for link in links:
            for base in (nginx, self.https_base):
                status, linked = self.curl(base + link.decode())
                self.assertEqual(status, 200, base + link.decode())
                self.assertNotIn(b"Error!", linked)
        # The same page, byte for byte, from Apache's program and nginx's responder.
        self.assertEqual(self.curl(self.url("+1", nginx)), self.curl(self.url("+1")))
        self.assertEqual(self.curl(nginx + "/fennor/cgi-bin/fennor.conf")[0], 404)

    def test_the_https_block_made_the_snakeoil_pair(self):
        for name in ("etc/ssl/certs/ssl-cert-snakeoil.pem", "etc/ssl/private/ssl-cert-snakeoil.key"):
            self.assertTrue(os.path.isfile(self.path(name)), name)
        self.assertEqual(os.stat(self.path("etc/ssl/private/ssl-cert-snakeoil.key")).st_mode & 0o777, 0o600)
        self.assertIn(b"Syntax OK", self.output("a2ensite default-ssl"))
        # The guide's curl line got its answer, the certificate checked.
        self.assertEqual(self.output("function_isbest"), b"999\n")

    def test_the_plain_port_serves_pages_only(self):
        self.assertTrue(self.output("a2enconf fennor-https").endswith(b"403\n"))
        plain = "http://127.0.0.1:%d" % self.http
        for index in ("", "+1"):
            status, page = self.curl(self.url(index, plain))
            self.assertEqual(status, 200, index)
            self.assertIn(b"Ada", page)
        # Whatever else asks the program over plain HTTP is refused before
        # it runs, the names written with escapes too, and nothing counts.
        with open(self.path("srv/fennor/data/counter.ini"), "rb") as f:
            counted = f.read()
        body = subprocess.run(["fennor-tool", "body", "--token-file", self.path("srv/fennor/client-token"),
                               "--level", "1", "--tag", "0", "--score", "7", "--name", "Plain"],
                              stdout=subprocess.PIPE, env=self.env, check=True).stdout
        for query, data in (("+function_register+x", body), ("+function_count+x", None),
                            ("+function_isbest+x+x+x", None), ("+function%5Fcount+x", None),
                            ("+%66unction_register+x", body), ("+function_register%00+x", body)):
            status, _ = self.curl(self.url(query, plain), data)
            self.assertEqual(status, 403, query)
        with open(self.path("srv/fennor/data/counter.ini"), "rb") as f:
            self.assertEqual(f.read(), counted)
        # Over HTTPS the same registration works.
        self.assertEqual(self.curl(self.url("+function_register+x"), body), (200, b"ok\n"))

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


class Removal(Followed):
    """The guide followed again, then its removal steps."""
    removal = True

    def test_nothing_of_fennor_is_left_and_the_servers_still_serve(self):
        for name in ("srv/fennor/cgi-bin", "srv/fennor/fcgi", "srv/fennor/data", "srv/fennor/client-token",
                     "usr/local/bin/fennor-tool", "etc/cron.d/fennor", "var/www/html/fennor", "var/backups/fennor",
                     "etc/apache2/conf-available/fennor.conf", "etc/apache2/conf-available/fennor-https.conf",
                     "etc/apache2/conf-enabled/fennor.conf", "etc/apache2/conf-enabled/fennor-https.conf",
                     "etc/systemd/system/fennor-fcgi.service", "etc/nginx/snippets/fennor.conf",
                     "run/fennor/fennor.sock", "run/fennor-fcgi.pid"):
            self.assertFalse(os.path.lexists(self.path(name)), name)
        with open(self.path("etc/nginx/sites-available/default")) as f:
            self.assertNotIn("snippets/fennor.conf", f.read())
        nginx = "http://127.0.0.1:%d" % self.nginx
        for base in (self.https_base, "http://127.0.0.1:%d" % self.http, nginx):
            self.assertEqual(self.curl(self.url("", base))[0], 404, base)
        self.assertEqual(self.curl(self.https_base + "/")[0], 200)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the guide is followed as root")
        sys.exit(77)
    missing = [tool for tool in NEEDED if shutil.which(tool) is None] + \
        [folder for folder in ("/etc/apache2", "/etc/nginx") if not os.path.isdir(folder)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)
