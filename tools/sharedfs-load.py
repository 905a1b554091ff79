#!/usr/bin/env python3
"""Two web server nodes on one data directory: registrations, counts and
pages from both installations at once, then a check that nothing was lost.

    sharedfs-load.py --name NAME --tool FENNOR-TOOL --token-file FILE \\
        --node INSTALL DATADIR --node INSTALL DATADIR [--workers N] [--rounds N]

Each INSTALL is a folder holding the program "fennor" and its fennor.conf,
which permits DATADIR, the one data directory as that node reaches it (the
folder of a mount, ending in "/"). The program is run as a web server runs
a CGI program: the query words as arguments, the body on standard input.
Every run is bounded in time. Prints the requests per second across both
nodes; exits 0 when every answer was right and nothing was lost, 1 otherwise.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

TIMEOUT = 60  # seconds for one request or one tool run
OK = b"Content-Type: text/plain\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\nok\n"
PAGE_HEAD = b"Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n"

# Template 0 shows the counter and the newest winner of each level; template
# 1 to 4 the whole ring of level 0 to 3.
CONFIG = ("/cgi-bin/fennor\nEasy\nNormal\nHard\nExpert\nPlain\nStar\nplain.png\nstar.png\n"
          "Sun\nMon\nTue\nWed\nThu\nFri\nSat\n5\nt0.html\nt1.html\nt2.html\nt3.html\nt4.html\nNo games yet.\n")
TEMPLATES = {"t0.html": "<p>%Replace%C1 plays, %Replace%C2 today</p>\n<p>%Replace%B119 %Replace%B129</p>\n"}
for level in range(4):
    TEMPLATES["t%d.html" % (level + 1)] = "<div>%%Replace%%B3%d</div>\n" % (level + 1)


class Node:
    def __init__(self, install, data):
        self.exe = os.path.join(install, "fennor")
        self.data = data

    def run(self, words, body=b""):
        done = subprocess.run([self.exe, self.data] + words, input=body, capture_output=True,
                              timeout=TIMEOUT, cwd=os.path.dirname(self.exe))
        return done.stdout


def body(tool, token_file, level_tag, score, name):
    return subprocess.run([tool, "body", "--token-file", token_file, "--level", str(level_tag & 3),
                           "--tag", str(level_tag >> 2), "--score", str(score), "--name", name],
                          capture_output=True, check=True, timeout=TIMEOUT).stdout


def dump(tool, data):
    done = subprocess.run([tool, "dump", data, "--json"], capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("fennor-tool dump %s: %s" % (data, done.stderr.decode(errors="replace")))
    return json.loads(done.stdout.decode("latin-1"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--node", nargs=2, action="append", required=True, metavar=("INSTALL", "DATADIR"))
    parser.add_argument("--workers", type=int, default=4, help="processes at once on each node")
    parser.add_argument("--rounds", type=int, default=40, help="registrations and counts per worker")
    args = parser.parse_args()
    nodes = [Node(install, data) for install, data in args.node]
    if len(nodes) != 2:
        parser.error("two nodes")
    total_registrations = len(nodes) * args.workers * args.rounds
    # Each level's ring holds 100 records: every registration of the run
    # must still be in it.
    if total_registrations // 4 + 2 > 99:
        parser.error("too many registrations for the rings")

    with open(os.path.join(nodes[0].data, os.environ.get("FENNOR_CONFIG", "eFennor.ini")), "w") as f:
        f.write(CONFIG)
    for name, text in TEMPLATES.items():
        with open(os.path.join(nodes[0].data, name), "w") as f:
            f.write(text)

    # Every game is known before the start: level tags 0 to 7 in turn,
    # scores all different, so each best slot has one right holder.
    games = {}  # (node, worker) -> [(levelTag, score, name)]
    index = 0
    for n in range(len(nodes)):
        for w in range(args.workers):
            games[(n, w)] = []
            for r in range(args.rounds):
                games[(n, w)].append((index % 8, 1 + (index * 7919) % 60000, "n%dw%dr%d" % (n, w, r)))
                index += 1
    bodies = {g[2]: body(args.tool, args.token_file, *g) for gs in games.values() for g in gs}

    problems = []
    lock = threading.Lock()
    requests = [0]

    def worker(n, w):
        node = nodes[n]
        for r, (level_tag, score, name) in enumerate(games[(n, w)]):
            answers = [("register " + name, node.run(["function_register", "x"], bodies[name]), OK),
                       ("count", node.run(["function_count", "x"]), OK)]
            if r % 4 == 0:
                shown = (r // 4) % 5
                page = node.run([str(shown)] if shown else [])
                answers.append(("page", page, None))
            with lock:
                requests[0] += len(answers)
                for what, out, expected in answers:
                    if expected is not None and out != expected:
                        problems.append("node %d: %s answered %r" % (n, what, out[-200:]))
                    if expected is None and (not out.startswith(PAGE_HEAD) or b"Error" in out):
                        problems.append("node %d: page answered %r" % (n, out[-200:]))

    start_clock = time.localtime()
    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(n, w)) for n in range(len(nodes)) for w in range(args.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - started
    end_clock = time.localtime()
    same_day = start_clock[:3] == end_clock[:3]

    # Both nodes must see the same files, and those must hold every game.
    views = [dump(args.tool, node.data) for node in nodes]
    for v in views:
        v.pop("dataDir", None)
    if views[0] != views[1]:
        problems.append("the two nodes see different data files")
    view = views[0]
    counts = total_registrations
    counter = view["counter"]
    if counter.get("total") != counts:
        problems.append("counter total %s, %d counts sent" % (counter.get("total"), counts))
    if same_day and counter.get("today") != counts:
        problems.append("counter today %s, %d counts sent" % (counter.get("today"), counts))
    every = [g for gs in games.values() for g in gs]
    for level in range(4):
        sent = [g for g in every if g[0] & 3 == level]
        ring = view["lastWinner"]["levels"][level]
        names = [rec["name"] for rec in ring["records"] or []]
        if ring["position"] != len(sent) % 100:
            problems.append("level %d: position byte %s, %d registrations" % (level, ring["position"], len(sent)))
        if sorted(names) != sorted(g[2] for g in sent):
            problems.append("level %d: the ring holds %d of %d games" % (level, len(set(names) & {g[2] for g in sent}), len(sent)))
        # Each worker's games follow one another in the ring (newest first).
        for key, gs in games.items():
            mine = [nm for nm in names if nm.startswith("n%dw%dr" % key)]
            expected = [g[2] for g in reversed(gs) if g[0] & 3 == level]
            if mine != expected:
                problems.append("level %d: the games of node %d worker %d are out of order" % ((level,) + key))
    tables = [("theBest", True), ("bestToday", same_day)]
    for table, check in tables:
        if not check:
            continue
        for tag in range(8):
            sent = [g for g in every if g[0] == tag]
            holder = min(sent, key=lambda g: g[1])
            slot = view[table]["slots"][tag]
            if slot["name"] != holder[2] or slot["score"] != holder[1]:
                problems.append("%s slot %d holds %s %s, best was %s %s" % (table, tag, slot["name"], slot["score"], holder[2], holder[1]))
    checked = subprocess.run([args.tool, "check", nodes[1].data], capture_output=True, timeout=TIMEOUT)
    if checked.stdout != b"ok\n":
        problems.append("fennor-tool check: " + checked.stdout.decode(errors="replace"))

    # A game registered on one node is on the other node's next page.
    for n, other in ((0, 1), (1, 0)):
        name = "last-of-node-%d" % n
        out = nodes[n].run(["function_register", "x"], body(args.tool, args.token_file, 3, 65000, name))
        if out != OK:
            problems.append("node %d: register %s answered %r" % (n, name, out[-200:]))
        page = nodes[other].run(["4"])
        first = re.search(rb"n\dw\d+r\d+|last-of-node-\d", page)
        if first is None or first.group(0) != name.encode():
            problems.append("node %d's page does not show node %d's last game first" % (other, n))

    print("%s: %d requests from 2 nodes x %d processes in %.2f s: %.0f requests/s" %
          (args.name, requests[0], args.workers, seconds, requests[0] / seconds))
    for p in problems[:20]:
        print("  " + p)
    if problems:
        print("%s: %d problems" % (args.name, len(problems)))
        return 1
    print("%s: nothing lost (%d registrations, %d counts, %d rings, best tables, check ok)" %
          (args.name, total_registrations, counts, 4))
    return 0


if __name__ == "__main__":
    sys.exit(main())
