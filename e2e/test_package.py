"""The Debian package, from the tree to a live site and away again, as root,
following the package block of docs/deployment.md line by line (its
/srv/fennor under a temporary folder): dpkg-buildpackage builds it from a
copy of the tree, lintian finds no error and no warning that is not
overridden with its reason, "apt-get install ../fennor_VERSION_amd64.deb"
installs it (making no data directory and enabling nothing but the
responder's socket), systemd-analyze verifies the responder's units as
installed, "fennor-tool new-site" lays out a data directory and doctor is
silent on it, a2enmod and a2enconf enable the program in /etc/apache2, and
the end-to-end checks run
behind the system's Apache httpd: a copy of /etc/apache2 as a2enconf left
it, listening on a free loopback port (so that a system server on port 80,
running or not, is never touched). Then the package is installed over
itself (the registration, the settings and the enabled configuration
stay), removed (data and settings stay) and purged (no file of the package
is left, against its own file list, and the data directory stays and is
named). /etc/apache2 is left as it was found: the modules the test enabled
are disabled again, and the whole folder is compared with a copy taken
first (and put back from it should anything differ)."""
import filecmp
import glob
import os
import re
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from messages import MESSAGES  # noqa: E402

TOP = os.environ.get("FENNOR_TOP") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NEEDED = ("dpkg-buildpackage", "lintian", "apt-get", "dpkg", "git", "apache2ctl", "a2enmod", "a2enconf",
          "a2dismod", "curl")
WRONG_CLIENT = b"+err\n" + MESSAGES["WRONG_CLIENT"] + b"\n"
URL = "/fennor/cgi-bin/fennor"
GUIDE = os.path.join(TOP, "docs", "deployment.md")
PACKAGES = ("fennor", "fennor-fcgi")
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def guide_lines():
    """The lines of the guide's package block, which the test runs."""
    with open(GUIDE, encoding="utf-8") as f:
        blocks = re.findall(r"^<!-- package-test -->\n```sh\n(.*?)^```$", f.read(), re.M | re.S)
    assert len(blocks) == 1, "the guide's package block is missing"
    return [line for line in blocks[0].splitlines() if line.strip()]


def run(args, **kwargs):
    """Runs args to their end (bounded), its output and error together."""
    kwargs.setdefault("timeout", 900)
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


def apt(*args, cwd=None):
    """apt-get, waiting up to five minutes for the package system's lock."""
    return run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", *args], env=APT_ENV, cwd=cwd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def snapshot(top):
    """Every entry under top: a link's target, a file's bytes, a folder."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = ("dir",)
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", f.read())
    return found


def rewrite(path, *pairs):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    for old, new in pairs:
        text = text.replace(old, new)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fennor-package-")
        os.chmod(cls.root, 0o755)
        cls.installed = False
        cls.lines_run = set()
        # The guide's answers for apt-get: yes, after waiting for the lock.
        apt_config = os.path.join(cls.root, "apt.conf")
        with open(apt_config, "w") as f:
            f.write('APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "300";\n')
        cls.guide_env = dict(APT_ENV, APT_CONFIG=apt_config)
        cls.source = os.path.join(cls.root, "fennor")
        cls.apache_conf = None
        cls.apache_backup = os.path.join(cls.root, "apache2.orig")
        shutil.copytree("/etc/apache2", cls.apache_backup, symlinks=True)
        cls.apache_before = snapshot("/etc/apache2")
        try:
            cls.build()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def guide(cls, word):
        """Runs the one line of the guide's package block that holds word, in
        the copy of the tree, its /srv/fennor under the temporary root; the
        output."""
        found = [line for line in guide_lines() if word in line]
        assert len(found) == 1, (word, found)
        # The copy of /etc/apache2 is started in place of the system's server.
        command = found[0].replace("/srv/fennor", os.path.join(cls.root, "srv", "fennor")) \
            .replace("systemctl restart apache2", "true")
        done = run(["bash", "-euo", "pipefail", "-c", command], cwd=cls.source, env=cls.guide_env)
        if done.returncode != 0:
            raise AssertionError("the guide's line failed (%d): %s\n%s"
                                 % (done.returncode, command, done.stdout.decode(errors="replace")[-4000:]))
        cls.lines_run.add(found[0])
        return done.stdout.decode(errors="replace")

    @classmethod
    def build(cls):
        """The package, built by the guide's one command from a copy of the
        tree's files (dpkg-buildpackage writes beside the tree)."""
        source = cls.source
        files = run(["git", "ls-files", "-co", "--exclude-standard"], cwd=TOP, check=True).stdout.decode().split("\n")
        for name in files:
            if name and not name.startswith("build/") and os.path.isfile(os.path.join(TOP, name)):
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                shutil.copy2(os.path.join(TOP, name), os.path.join(source, name))
        cls.guide("dpkg-buildpackage")
        # The program's package and the responder's, their debug symbols
        # left aside.
        cls.debs = sorted(glob.glob(os.path.join(cls.root, "fennor_*.deb")) +
                          glob.glob(os.path.join(cls.root, "fennor-fcgi_*.deb")))
        assert len(cls.debs) == 2, cls.debs
        cls.version = os.path.basename(cls.debs[0]).split("_")[1]
        with open(os.path.join(source, "CMakeLists.txt")) as f:
            cls.project = f.read()
        cls.contents = []
        for deb in cls.debs:
            listing = run(["dpkg-deb", "--fsys-tarfile", deb], check=True).stdout
            paths = run(["tar", "-tf", "-"], input=listing, check=True).stdout.decode().splitlines()
            cls.contents += [path[1:].rstrip("/") for path in paths if path[1:].rstrip("/")]

    @classmethod
    def tearDownClass(cls):
        cls.stop_apache()
        if cls.installed:
            apt("purge", *PACKAGES)
        # What the test enabled goes; anything else that differs from the
        # copy taken first is put back from it.
        if os.path.isdir(cls.apache_backup) and snapshot("/etc/apache2") != cls.apache_before:
            shutil.rmtree("/etc/apache2")
            shutil.copytree(cls.apache_backup, "/etc/apache2", symlinks=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def start_apache(cls):
        """The system's configuration as it stands now, copied and moved onto
        a free loopback port, its runtime files under the temporary root."""
        conf = cls.apache_conf = os.path.join(cls.root, "apache2")
        shutil.copytree("/etc/apache2", conf, symlinks=True)
        for name in ("run", "lock", "log"):
            os.makedirs(os.path.join(cls.root, name), exist_ok=True)
        for folder, _, files in os.walk(conf):
            for name in files:
                file = os.path.join(folder, name)
                if os.path.islink(file):
                    target = os.readlink(file)
                    if target.startswith("/etc/apache2/"):
                        os.remove(file)
                        os.symlink(conf + target[len("/etc/apache2"):], file)
        cls.port = free_port()
        with open(os.path.join(conf, "ports.conf"), "w") as f:
            f.write("Listen 127.0.0.1:%d\n" % cls.port)
        for site in glob.glob(os.path.join(conf, "sites-available", "*.conf")):
            rewrite(site, ("*:80>", "*:%d>" % cls.port))
        with open(os.path.join(conf, "envvars"), "a") as f:
            f.write("export APACHE_PID_FILE=%s/run/apache2.pid\n" % cls.root)
            f.write("export APACHE_RUN_DIR={0}/run\nexport APACHE_LOCK_DIR={0}/lock\nexport APACHE_LOG_DIR={0}/log\n"
                    .format(cls.root))
        cls.apache_env = dict(os.environ, APACHE_CONFDIR=conf)
        done = run(["apache2ctl", "configtest"], env=cls.apache_env)
        assert done.returncode == 0, done.stdout.decode(errors="replace")
        done = run(["apache2ctl", "start"], env=cls.apache_env)
        assert done.returncode == 0, done.stdout.decode(errors="replace")
        deadline = time.time() + 30
        while time.time() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", cls.port)) == 0:
                    return
            time.sleep(0.1)
        raise AssertionError("the Apache httpd copy does not listen")

    @classmethod
    def stop_apache(cls):
        pid = os.path.join(cls.root, "run", "apache2.pid")
        if cls.apache_conf and os.path.exists(pid):
            run(["apache2ctl", "stop"], env=cls.apache_env)
            deadline = time.time() + 20
            while os.path.exists(pid) and time.time() < deadline:
                time.sleep(0.1)

    def curl(self, path, data=None):
        args = ["curl", "-sS", "--max-time", "60", "-o", "-", "-w", "\n%{http_code}",
                "http://127.0.0.1:%d%s" % (self.port, path)]
        if data is not None:
            args[1:1] = ["--data-binary", "@-"]
        out = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True, timeout=90).stdout
        body, _, status = out.rpartition(b"\n")
        return int(status), body

    def request(self, words, data=None):
        return self.curl(URL + "?" + "+".join(words), data)

    def body(self, token_file, name):
        return subprocess.run(["fennor-tool", "body", "--token-file", token_file, "--level", "1", "--tag", "0",
                               "--score", "42", "--name", name], stdout=subprocess.PIPE, check=True,
                              timeout=60).stdout

    def check_done(self, done, what):
        self.assertEqual(done.returncode, 0, "%s:\n%s" % (what, done.stdout.decode(errors="replace")))
        return done.stdout.decode(errors="replace")

    def ask_responder(self, words):
        """The responder's answer to a GET of these words, the
        responder started as fennor-fcgi.service describes it."""
        unit = {}
        for line in read("/lib/systemd/system/fennor-fcgi.service").decode().splitlines():
            key, _, value = line.partition("=")
            unit.setdefault(key, value)
        path = os.path.join(self.root, "fennor.sock")
        listener = socket.socket(socket.AF_UNIX)
        try:
            listener.bind(path)
            listener.listen(16)
            os.chown(path, pwd.getpwnam(unit["User"]).pw_uid, -1)
            responder = subprocess.Popen(unit["ExecStart"].split(), stdin=listener.fileno(), cwd=unit["WorkingDirectory"],
                                         user=unit["User"], group=unit["Group"], stderr=subprocess.PIPE)
        finally:
            listener.close()
        try:
            env = dict(os.environ, REQUEST_METHOD="GET", QUERY_STRING="+".join(words))
            out = subprocess.run(["cgi-fcgi", "-bind", "-connect", path], env=env, stdout=subprocess.PIPE,
                                 check=True, timeout=60).stdout
        finally:
            responder.terminate()
            _, err = responder.communicate(timeout=30)
            os.remove(path)
        self.assertEqual(responder.returncode, 0, err)
        return out

    def test_the_version_is_the_project_s(self):
        self.assertIn("project(fennor VERSION %s " % self.version, self.project)

    def test_lintian_finds_no_error_and_no_warning_left(self):
        done = run(["lintian", "--fail-on", "error,warning", "-I", *self.debs])
        found = [line for line in done.stdout.decode(errors="replace").splitlines()
                 if line[:2] in ("E:", "W:")]
        self.assertEqual(found, [])
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    def test_install_serve_upgrade_remove_purge(self):
        there_before = {path for path in self.contents if os.path.lexists(path)}
        data = os.path.join(self.root, "srv", "fennor", "data")
        token = data + "-client-token"
        mods_before = set(os.listdir("/etc/apache2/mods-enabled"))
        srv_before = sorted(os.listdir("/srv")) if os.path.isdir("/srv") else None

        # Installed: the files are there, nothing is made or enabled but
        # the responder's socket.
        type(self).installed = True
        out = self.guide("apt-get install ../fennor_")
        self.assertFalse(os.path.exists("/usr/lib/fennor/fcgi"))
        out += self.guide("apt-get install ../fennor-fcgi_")
        for path in ("/usr/lib/fennor/cgi-bin/fennor", "/usr/bin/fennor-tool", "/usr/lib/fennor/fcgi/fennor-fcgi",
                     "/lib/systemd/system/fennor-fcgi.service", "/lib/systemd/system/fennor-fcgi.socket",
                     "/usr/lib/tmpfiles.d/fennor-fcgi.conf", "/etc/apache2/conf-available/fennor.conf", "/usr/share/fennor/site/english/eFennor.ini",
                     "/usr/share/fennor/site/chinese/Fennor.ini", "/usr/share/fennor/images/tag0.svg",
                     "/usr/share/man/man1/fennor-tool.1.gz", "/usr/share/man/man8/fennor.8.gz",
                     "/usr/share/man/man8/fennor-fcgi.8.gz"):
            self.assertTrue(os.path.exists(path), path + "\n" + out)
        self.assertEqual(os.path.realpath("/usr/lib/fennor/cgi-bin/fennor.conf"), "/etc/fennor/fennor.conf")
        self.assertFalse(os.path.lexists("/etc/apache2/conf-enabled/fennor.conf"))
        self.assertEqual(snapshot("/etc/apache2"), dict(self.apache_before, **{
            "conf-available/fennor.conf": snapshot("/etc/apache2")["conf-available/fennor.conf"]}))
        self.assertFalse(os.path.lexists("/var/lib/fennor"))
        self.assertEqual(srv_before, sorted(os.listdir("/srv")) if os.path.isdir("/srv") else None)
        self.assertTrue(os.path.lexists("/etc/systemd/system/sockets.target.wants/fennor-fcgi.socket"))
        self.assertFalse(os.path.lexists("/etc/systemd/system/multi-user.target.wants/fennor-fcgi.service"))
        packaged_settings = read("/etc/fennor/fennor.conf")

        if shutil.which("systemd-analyze"):
            self.check_done(run(["systemd-analyze", "verify", "/lib/systemd/system/fennor-fcgi.socket",
                                 "/lib/systemd/system/fennor-fcgi.service"]), "systemd-analyze verify")

        # A new site, and a silent doctor on it.
        self.assertIn(token, self.guide("fennor-tool new-site"))
        self.assertEqual(self.guide("fennor-tool doctor"), "")
        self.assertEqual(run(["fennor-tool", "doctor"]).stdout, b"")
        settings = read("/etc/fennor/fennor.conf")
        self.assertTrue(settings.startswith(packaged_settings), settings)
        self.assertIn(b"\ndata_dir=" + data.encode() + b"/\n", settings)

        # Enabled as the operator enables it, and served.
        self.guide("a2enmod")
        self.guide("a2enconf")
        self.assertIn("Syntax OK", self.guide("apache2ctl configtest"))
        self.start_apache()
        self.assertEqual(set(guide_lines()), self.lines_run)
        dir_word = data + "/"
        self.assertEqual(self.request([dir_word, "function_count", "x"]), (200, b"ok\n"))
        self.assertEqual(self.request([dir_word, "function_register", "x"], self.body(token, "Ada")), (200, b"ok\n"))
        for index in ([], ["1"]):
            status, page = self.request([dir_word] + index)
            self.assertEqual(status, 200, index)
            self.assertIn(b"Ada", page)
            self.assertNotIn(b"%Replace%", page)
            self.assertNotIn(b"Error!", page)
        bad = os.path.join(self.root, "bad-token")
        with open(bad, "w") as f:
            f.write("NotThisSiteToken")
        self.assertEqual(self.request([dir_word, "function_register", "x"], self.body(bad, "Eve")),
                         (200, WRONG_CLIENT))
        status, image = self.curl("/fennor/images/tag0.svg")
        self.assertEqual(status, 200)
        self.assertEqual(image, read("/usr/share/fennor/images/tag0.svg"))
        status, text = self.curl("/fennor/cgi-bin/fennor.conf")
        self.assertNotEqual(status, 200)
        self.assertNotIn(b"client_token_sha256", text)

        # The responder as its units start it: the service's command line,
        # user and folder, with a listening socket on standard input as the
        # socket unit hands it over; it reads the same settings.
        if shutil.which("cgi-fcgi"):
            self.assertEqual(self.ask_responder([dir_word, "function_count", "x"]), MESSAGES["TEXT_HEADER"] + b"ok\n")
            page = self.ask_responder([dir_word])
            self.assertTrue(page.startswith(MESSAGES["HTML_HEADER"]), page[:200])
            self.assertIn(b"Ada", page)

        # Installed over itself: the games, the settings and the enabled
        # configuration stay, and the site still serves.
        self.check_done(apt("install", "--reinstall", *["./" + os.path.basename(deb) for deb in self.debs],
                            cwd=self.root), "apt-get install --reinstall")
        self.assertEqual(read("/etc/fennor/fennor.conf"), settings)
        self.assertTrue(os.path.islink("/etc/apache2/conf-enabled/fennor.conf"))
        status, page = self.request([dir_word])
        self.assertEqual(status, 200)
        self.assertIn(b"Ada", page)
        self.assertEqual(self.request([dir_word, "function_count", "x"]), (200, b"ok\n"))
        self.stop_apache()

        # Removed: data and settings stay.
        self.check_done(apt("remove", *PACKAGES), "apt-get remove")
        self.assertFalse(os.path.exists("/usr/lib/fennor/cgi-bin/fennor"))
        self.assertFalse(os.path.exists("/usr/bin/fennor-tool"))
        self.assertEqual(read("/etc/fennor/fennor.conf"), settings)
        self.assertTrue(os.path.exists(token))
        self.assertTrue(os.path.exists(os.path.join(data, "eFennor.ini")))
        self.assertTrue(os.path.exists(os.path.join(data, "lastWinner.ini")))
        self.assertTrue(os.path.islink("/etc/apache2/conf-enabled/fennor.conf"))

        # Purged: nothing of the package is left, and the data directory,
        # which stays, is named.
        out = self.check_done(apt("purge", *PACKAGES), "apt-get purge")
        type(self).installed = False
        self.assertIn(dir_word, out)
        left = [path for path in self.contents if path not in there_before and os.path.lexists(path)]
        self.assertEqual(left, [])
        for path in ("/etc/fennor", "/var/lib/fennor", "/etc/apache2/conf-enabled/fennor.conf",
                     "/etc/systemd/system/sockets.target.wants/fennor-fcgi.socket"):
            self.assertFalse(os.path.lexists(path), path)
        self.assertTrue(os.path.exists(os.path.join(data, "lastWinner.ini")))
        for package in PACKAGES:
            self.assertEqual(run(["dpkg-query", "-W", package]).returncode, 1, package)

        # /etc/apache2 as it was, once the modules the test enabled go.
        for name in set(os.listdir("/etc/apache2/mods-enabled")) - mods_before:
            if name.endswith(".load"):
                self.check_done(run(["a2dismod", "-q", "-f", name[:-len(".load")]]), "a2dismod")
        self.assertEqual(set(snapshot("/etc/apache2")) ^ set(self.apache_before), set())
        self.assertTrue(snapshot("/etc/apache2") == self.apache_before)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the package is installed and purged as root")
        sys.exit(77)
    missing = [tool for tool in NEEDED if shutil.which(tool) is None] + \
        ([] if os.path.isdir("/etc/apache2") else ["/etc/apache2"])
    if missing:
        print("skipped: missing " + " ".join(missing))
        sys.exit(77)
    for package in PACKAGES:
        if subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.startswith(b"install"):
            print("skipped: the package %s is installed on this machine; the test would replace and purge it"
                  % package)
            sys.exit(77)
    unittest.main(verbosity=2)
