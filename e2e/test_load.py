"""End-to-end load: 64 clients at once through nginx and fennor-fcgi (four
workers), each registering games and counting plays on one keep-alive
connection. None is lost: every answer is "ok", each level's ring holds every
game of the level newest first and its position byte moved by their number,
each best slot holds the lowest score of its level and tag, the counter grew
by the number of counts, and the tool's check finds nothing."""
import http.client
import os
import random
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_server import TOOL, DemoServer  # noqa: E402

SERVER = os.environ.get("FENNOR_SERVER", "nginx-fcgi")
CLIENTS = 64
GAMES = 4  # per client, one of each level
COUNTS = 16  # per client


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer(SERVER)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def path(self, query):
        return "/cgi-bin/fennor?" + query

    def test_64_clients_at_once_lose_nothing(self):
        # One game of each level first, so that every ring exists and has
        # an oldest game the load must leave in place.
        for level in range(4):
            status, _, body = self.server.curl(self.server.url("../data/+function_register+x"),
                                               self.server.body(level, 0, 9000 + level, "warm-%d" % level))
            self.assertEqual((status, body), (200, b"ok\n"))
        before = self.server.dump()

        scores = random.Random(12).sample(range(100, 9000), CLIENTS * GAMES)
        games = {}  # name: (level, tag, score)
        bodies = []
        for client in range(CLIENTS):
            mine = []
            for game in range(GAMES):
                name = "c%d-g%d" % (client, game)
                games[name] = (game, client % 2, scores[client * GAMES + game])
                mine.append(self.server.body(game, client % 2, games[name][2], name, "from <%d> & %d" % (client, game)))
            bodies.append(mine)

        start = threading.Barrier(CLIENTS)
        answers = [[] for _ in range(CLIENTS)]

        def client(number):
            connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=120)
            start.wait()
            try:
                # The counts spread among the registrations.
                steps = ["count"] * COUNTS + ["register"] * GAMES
                random.Random(number).shuffle(steps)
                registrations = iter(bodies[number])
                for step in steps:
                    if step == "count":
                        connection.request("GET", self.path("../data/+function_count+x"))
                    else:
                        connection.request("POST", self.path("../data/+function_register+x"), next(registrations),
                                           {"Content-Type": "application/octet-stream"})
                    response = connection.getresponse()
                    answers[number].append((response.status, response.read()))
            except Exception as error:  # reported as a wrong answer below
                answers[number].append(("failed", repr(error)))
            finally:
                connection.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(300)
        took = time.monotonic() - started
        self.assertFalse(any(thread.is_alive() for thread in threads))
        for number in range(CLIENTS):
            self.assertEqual(answers[number], [(200, b"ok\n")] * (COUNTS + GAMES), "client %d" % number)
        print("[ figures  ] %d clients, %d requests through %s: %.2f s" %
              (CLIENTS, CLIENTS * (COUNTS + GAMES), SERVER, took), file=sys.stderr)

        after = self.server.dump()
        # The rings: every game of the level, the warm-up game oldest, each
        # record whole (its score and message those of its name).
        for level in range(4):
            ring = after["lastWinner"]["levels"][level]["records"]
            expected = {name for name, game in games.items() if game[0] == level}
            self.assertEqual(len(ring), len(expected) + 1, "level %d" % level)
            self.assertEqual({r["name"] for r in ring[:-1]}, expected, "level %d" % level)
            self.assertEqual(ring[-1]["name"], "warm-%d" % level)
            for record in ring[:-1]:
                game = games[record["name"]]
                self.assertEqual((record["level"], record["tag"], record["score"]), game, record["name"])
                client, number = record["name"][1:].split("-g")
                self.assertEqual(record["message"], "from <%s> & %s" % (client, number))
            grown = (after["lastWinner"]["positions"][level] - before["lastWinner"]["positions"][level]) % 100
            self.assertEqual(grown, len(expected), "level %d" % level)
        # The best tables: the lowest score of each level and tag.
        days = {(r["year"], r["month"], r["day"]) for level in after["lastWinner"]["levels"] for r in level["records"]}
        tables = ["theBest"] + (["bestToday"] if len(days) == 1 else [])
        for table in tables:
            for slot in after[table]["slots"]:
                if slot["empty"]:
                    continue
                mine = [(game[2], name) for name, game in games.items() if game[:2] == (slot["level"], slot["tag"])]
                self.assertEqual((slot["score"], slot["name"]), min(mine), "%s slot %d" % (table, slot["slot"]))
            filled = {(s["level"], s["tag"]) for s in after[table]["slots"] if not s["empty"]}
            self.assertEqual(filled, {(level, tag) for level in range(4) for tag in range(2)}, table)
        # The counter: exactly one more for every count.
        self.assertEqual(after["counter"]["total"] - before["counter"].get("total", 0), CLIENTS * COUNTS)
        if len(days) == 1:
            self.assertEqual(after["counter"]["today"] - before["counter"].get("today", 0), CLIENTS * COUNTS)
        check = subprocess.run([TOOL, "check", os.path.join(self.server.dir, "data/")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual((check.returncode, check.stdout), (0, b"ok\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
