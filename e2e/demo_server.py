"""A demo installation behind a web server on a free loopback port, laid out
and started by tools/demo.sh in a temporary folder, for the end-to-end and
browser tests."""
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
    """The demo behind one web server: "apache", "lighttpd", "nginx" (with
    fcgiwrap), "busybox", or fennor-fcgi behind "nginx-fcgi" or
    "apache-fcgi". Without share, tools/demo.sh lays out a new
    installation in a temporary folder; with share, another DemoServer, the
    server serves that one's installation and data on a port of its own."""

    def __init__(self, server="apache", seed=False, share=None):
        self.server = server
        self.owner = share is None
        self.dir = tempfile.mkdtemp(prefix="fennor-e2e-") if self.owner else share.dir
        if self.owner:
            os.chmod(self.dir, 0o755)
        self.port = free_port()
        args = [os.path.join(TOP, "tools", "demo.sh"), "--server", server, "--dir", self.dir,
                "--port", str(self.port), "--no-build"]
        if seed:
            args.append("--seed")
        if not self.owner:
            args.append("--reuse")
        self.chinese = False
        # The script lays out the folder, starts the server and stops it on TERM.
        self.errors = tempfile.TemporaryFile()
        self.demo = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.errors, start_new_session=True)
        deadline = time.time() + 120
        while True:
            try:
                if self.curl(self.url("../data/+function_isbest+x+x+x"))[2] == b"999\n":
                    break
            except subprocess.CalledProcessError:
                pass
            if time.time() > deadline or self.demo.poll() is not None:
                self.stop()
                self.errors.seek(0)
                raise RuntimeError("the %s demo did not start: %s" % (server, self.errors.read().decode(errors="replace")))
            time.sleep(0.2)
        self.chinese = os.path.exists(os.path.join(self.dir, "cgi-bin", "fennor-zh"))

    def stop(self):
        if self.demo.poll() is None:
            self.demo.send_signal(signal.SIGTERM)
            try:
                self.demo.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.demo.pid, signal.SIGKILL)
                self.demo.wait()
        if self.owner:
            shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, query, program="fennor"):
        return "http://127.0.0.1:%d/cgi-bin/%s?%s" % (self.port, program, query)

    def curl(self, url, data=None):
        """Returns (status, content type, body) of one request."""
        args = ["curl", "-s", "-g", "--max-time", "120", "-o", "-", "-w", "\n%{http_code} %{content_type}", url]
        if data is not None:
            args[1:1] = ["--data-binary", "@-", "-H", "Content-Type: application/octet-stream"]
        out = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout
        body, _, tail = out.rpartition(b"\n")
        status, _, ctype = tail.decode().partition(" ")
        return int(status), ctype, body

    def refusals(self):
        """The refusals' lines in the log that takes the program's standard
        error, with what the server puts before and after each; None when
        this server keeps it nowhere the test can read. Apache writes the CGI
        program's into its error log, the FastCGI responder its own to its
        standard error, which is the demo script's."""
        if self.server == "apache":
            path = os.path.join(self.dir, "logs", "apache-error.log")
            with open(path, "rb") as f:
                text = f.read()
        elif self.server in ("nginx-fcgi", "apache-fcgi"):
            self.errors.seek(0)
            text = self.errors.read()
        else:
            return None
        return [line for line in text.split(b"\n") if b"fennor: refused " in line]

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
