"""Browser: headless Chromium loads the demo pages from Apache httpd."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_server import TOP, DemoServer  # noqa: E402

SCREENSHOT = os.path.join(TOP, "build", "screenshot.png")
SCREENSHOT_CHINESE = os.path.join(TOP, "build", "screenshot-chinese.png")


def chromium():
    path = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        raise unittest.SkipTest("chromium is not installed")
    return path


def browse(url, *extra):
    """Runs headless Chromium on url with extra flags; returns stdout."""
    profile = tempfile.mkdtemp(prefix="fennor-chromium-")
    try:
        args = [chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--virtual-time-budget=3000"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        out = subprocess.run(args + list(extra) + [url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=120, check=True).stdout
        return out.decode("utf-8")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium()
        cls.server = DemoServer(seed=True)
        # Player texts that would run script if they reached the page as markup.
        for name in ("<script>document.title='XSS'</script>", "<img src=x onerror=\"document.title='XSS'\">"):
            body = cls.server.body(0, 0, 1, name, "<svg onload=\"document.title='XSS'\">")
            status, _, answer = cls.server.curl(cls.server.url("../data/+function_register+x"), body)
            assert answer == b"ok\n", answer

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_player_texts_are_text(self):
        dom = browse(self.server.url("../data/"), "--dump-dom")
        self.assertIn("<title>Best times</title>", dom)
        self.assertNotIn("XSS</title>", dom)
        self.assertIn("&lt;script&gt;document.title='XSS'&lt;/script&gt;", dom)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", dom)
        self.assertNotIn("<script", dom)
        self.assertNotIn("onerror", dom.replace("onerror=\"document.title='XSS'\"&gt;", ""))

    def test_chinese_labels_decode_from_gb2312(self):
        if not self.server.chinese:
            self.skipTest("the Windows build or wine is missing")
        dom = browse(self.server.url("../data-zh/", "fennor-zh"), "--dump-dom")
        for text in ("级别：", "标记：", "成绩：", "秒", "姓名：", "时间：", "留言：", "年", "月", "日，"):
            self.assertIn(text, dom)

    def screenshot(self, url, path):
        if os.path.exists(path):
            os.remove(path)
        browse(url, "--screenshot=" + path, "--window-size=1280,1800", "--hide-scrollbars")
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_screenshot(self):
        self.screenshot(self.server.url("../data/"), SCREENSHOT)

    def test_screenshot_chinese(self):
        if not self.server.chinese:
            self.skipTest("the Windows build or wine is missing")
        # The labels need a CJK font, which the test command installs.
        fonts = subprocess.run(["fc-list", ":lang=zh"], stdout=subprocess.PIPE, check=True).stdout
        self.assertTrue(fonts.strip(), "no font with Chinese glyphs")
        self.screenshot(self.server.url("../data-zh/", "fennor-zh"), SCREENSHOT_CHINESE)

if __name__ == "__main__":
    unittest.main(verbosity=2)
