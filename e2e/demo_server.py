"""A demo installation behind Apache httpd on a free loopback port, laid out
by tools/demo.sh in a temporary folder, for the end-to-end and browser
tests."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TOP = os.environ.get("FENNOR_TOP") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(TOP, "build", "posix", "tool", "fennor-tool")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DemoServer:
    def __init__(self, seed=False):
        self.dir = tempfile.mkdtemp(prefix="fennor-e2e-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        args = [os.path.join(TOP, "tools", "demo.sh"), "--dir", self.dir, "--port", str(self.port),
                "--no-start", "--no-build"]
        if seed:
            args.append("--seed")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        self.chinese = os.path.exists(os.path.join(self.dir, "cgi-bin", "fennor-zh"))
        self.apache = subprocess.Popen(["/usr/sbin/apache2", "-f", os.path.join(self.dir, "httpd.conf"),
                                        "-DFOREGROUND"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or self.apache.poll() is not None:
                    self.stop()
                    raise RuntimeError("Apache did not start; see " + os.path.join(self.dir, "logs"))
                time.sleep(0.1)

    def stop(self):
        if self.apache.poll() is None:
            self.apache.send_signal(signal.SIGTERM)
            try:
                self.apache.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.apache.kill()
                self.apache.wait()
        if self.chinese:
            # The wineserver of the demo's prefix outlives the requests.
            env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "wineprefix"))
            cmd = ["wineserver", "-k"]
            if os.geteuid() == 0:
                cmd = ["runuser", "-u", "www-data", "--", "env", "WINEPREFIX=" + env["WINEPREFIX"]] + cmd
            subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, query, program="fennor"):
        return "http://127.0.0.1:%d/cgi-bin/%s?%s" % (self.port, program, query)

    def curl(self, url, data=None):
        """Returns (status, content type, body) of one request."""
        args = ["curl", "-s", "-o", "-", "-w", "\n%{http_code} %{content_type}", url]
        if data is not None:
            args[1:1] = ["--data-binary", "@-", "-H", "Content-Type: application/octet-stream"]
        out = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout
        body, _, tail = out.rpartition(b"\n")
        status, _, ctype = tail.decode().partition(" ")
        return int(status), ctype, body

    def token(self):
        return os.path.join(self.dir, "demo-token")

    def body(self, level, tag, score, name, message="", token=None):
        return subprocess.run([TOOL, "body", "--token-file", token or self.token(), "--level", str(level),
                               "--tag", str(tag), "--score", str(score), "--name", name, "--message", message],
                              stdout=subprocess.PIPE, check=True).stdout

    def dump(self, data="data/"):
        """The data directory as the companion tool reads it (as root, or as
        the caller who owns it)."""
        out = subprocess.run([TOOL, "dump", os.path.join(self.dir, data), "--json"],
                             stdout=subprocess.PIPE, check=True).stdout
        return json.loads(out)
