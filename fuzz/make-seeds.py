#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Run from anywhere; the seeds are small files kept in the repository. The
template seeds include the English sample site's templates.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, '..', 'site', 'english')
TOKEN = b'FuzzClientToken!'  # the token whose digest the fuzz settings hold


def write(target, name, data):
    directory = os.path.join(HERE, 'corpus', target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), 'wb') as f:
        f.write(data)


def config(templates=(b'fuzz.html', b'score.html'), count=None, empty=b'<p class="empty">No games yet.</p>',
           newline=b'\n', location=b'/cgi-bin/fennor?/srv/fennor/data/'):
    lines = [location, b'Easy', b'Medium', b'Hard', b'Expert', b'Standard', b'Starred',
             b'/fennor/images/tag0.svg', b'/fennor/images/tag1.svg',
             b'Sunday', b'Monday', b'Tuesday', b'Wednesday', b'Thursday', b'Friday', b'Saturday',
             str(len(templates)).encode() if count is None else count]
    lines += list(templates)
    if empty is not None:
        lines.append(empty)
    return b''.join(line + newline for line in lines)


def record(level_tag=0, score=300, name=b'Ann', message=b'hello', date=(125, 2, 7, 5, 9, 5)):
    year, month, day, week_day, hour, minute = date
    form = struct.pack('<BHHBBBBB', level_tag, score, year, month, day, week_day, hour, minute)
    return form + name[:200].ljust(200, b'\0') + message[:500].ljust(500, b'\0')


def templates():
    with open(os.path.join(SITE, 'eFennor.ini'), 'rb') as f:
        site_config = f.read()
    for page in ('score.html', 'today.html'):
        with open(os.path.join(SITE, page), 'rb') as f:
            text = f.read()
        write('template', 'site-' + page, config() + b'\0' + text)
    # The site's own configuration names score.html, which is not there.
    write('template', 'site-config', site_config + b'\0' + b'<p>%Replace%A</p>\n')

    best = b''.join(b'<td>%%Replace%%B%d%d%s</td>' % (kind, slot, field)
                    for kind in (1, 2) for slot in range(1, 9) for field in (bytes([c]) for c in b'012345678'))
    write('template', 'best-fields', config() + b'\0' + b'<tr>' + best + b'</tr>\n')
    write('template', 'best-names', config() + b'\0' +
          b''.join(b'%%Replace%%B1%d9|%%Replace%%B2%d9\n' % (slot, slot) for slot in range(1, 9)))
    write('template', 'weekdays', config() + b'\0' +
          b'%Replace%B11a %Replace%B12a %Replace%B14a %Replace%B18a %Replace%B21a %Replace%B25a\n'
          b'%Replace%B15a after the bad weekday\n')
    write('template', 'counter', config() + b'\0' +
          b''.join(b'<b>%%Replace%%C%d</b>\n' % code for code in range(1, 9)) + b'%Replace%C9\n')
    write('template', 'lists', config() + b'\0' +
          b'<div>%Replace%B33</div>\n<div>%Replace%B31</div>\n%Replace%B34\n')
    write('template', 'list-short', config() + b'\0' + b'%Replace%B32\n')
    write('template', 'list-corrupt', config() + b'\0' + b'%Replace%B34x')
    write('template', 'location', config(location=b'100% /cgi-bin/fennor?%Replace%C1') + b'\0' +
          b'x%Replace%Ay\n<a href="%Replace%A+1">%replace%A</a>\n%Replace%B0xy%Replace%B4xy|\n')
    write('template', 'consumed', config() + b'\0' +
          b'%Replace%B31%Replace%C1\n%Replace%B11\n%Replace%B3\n%Replace%C')
    write('template', 'bad-letter', config() + b'\0' + b'text before %Replace%Z and after\n')
    write('template', 'marker-at-end', config() + b'\0' + b'line\n%Replace%\nnext\n')
    write('template', 'long-line', config() + b'\0' +
          b'a' * 4086 + b'%Replace%A' + b'b' * 900 + b'%Replace%C1\n')
    write('template', 'no-alias', config() + b'\0' + b'<html>\r\n<body>plain\r\n\0binary\xff\n</body>')
    write('template', 'no-templates', config(templates=()) + b'\0' + b'%Replace%A\n')
    write('template', 'missing-template', config(templates=(b'missing.html', b'fuzz.html')) + b'\0' + b'x\n')
    write('template', 'crlf-config', config(newline=b'\r\n') + b'\0' + b'%Replace%A\n')
    write('template', 'short-config', config(empty=None) + b'\0' + b'%Replace%A\n')
    write('template', 'table-as-template', config(templates=(b'theBest.ini',)) + b'\0')
    # Larger than the 65536-byte blocks in which pages read their template,
    # with aliases and long lines around the block ends.
    with open(os.path.join(SITE, 'score.html'), 'rb') as f:
        page = f.read()
    write('template', 'site-score-x7', config() + b'\0' + page * 7)
    edges = b'x' * 61440 + b'%Replace%C1\n'
    edges += b''.join(b'%4d %%Replace%%A %%Replace%%B1%d3\n' % (i, 1 + i % 8) for i in range(150))
    edges += b'y' * 4090 + b'%Replace%C7' + b'z' * 5000 + b'%Replace%B33\n' + b'%Replace%C3\n' * 200
    write('template', 'block-edges', config() + b'\0' + edges)


def registrations():
    for level_tag in range(8):
        write('register', 'level-tag-%d' % level_tag,
              TOKEN + record(level_tag, 100 + 37 * level_tag, b'Player %d' % level_tag, b'game\t%d' % level_tag))
    write('register', 'level-tag-5-better', TOKEN + record(5, 1, b'Fast', b'quick'))
    write('register', 'level-tag-8', TOKEN + record(8))
    write('register', 'level-tag-255', TOKEN + record(255))
    write('register', 'full-fields', TOKEN + record(2, 26, b'N' * 200, b'M' * 499 + b'\r') + b'\r\n')
    write('register', 'html-texts', TOKEN + record(3, 0x1a, b'<b>x</b> & "y"', b'line\r\nbreak  two'))
    write('register', 'extra-bytes', TOKEN + record(1, 900) + b'extra bytes that are never read')
    write('register', 'empty', b'')
    write('register', 'token-short', TOKEN[:15])
    write('register', 'token-only', TOKEN)
    write('register', 'record-short', TOKEN + record(0)[:709])
    write('register', 'wrong-token', b'FuzzClientToken?' + record(0))
    write('register', 'zero-in-token', b'FuzzClient\0oken!' + record(0))


def configurations():
    with open(os.path.join(SITE, 'eFennor.ini'), 'rb') as f:
        write('config', 'site', f.read())
    write('config', 'no-templates', config(templates=()))
    write('config', 'hundred', config(templates=[b'page%d.html' % i for i in range(100)]))
    write('config', 'hundred-one', config(templates=[b'page%d.html' % i for i in range(101)]))
    write('config', 'negative', config(count=b'-1'))
    write('config', 'count-text', config(templates=[b'a'] * 7, count=b' +7 templates'))
    write('config', 'count-no-digits', config(templates=(), count=b'none'))
    write('config', 'count-huge', config(count=b'4294967298'))
    write('config', 'crlf', config(newline=b'\r\n'))
    write('config', 'no-empty-text', config(empty=None))
    write('config', 'last-line-open', config()[:-1])
    write('config', 'long-line', config(location=b'L' * 5000))
    write('config', 'line-4095', config(location=b'L' * 4095))
    write('config', 'zero-byte', config(location=b'before\0after'))
    write('config', 'short', b'/cgi-bin/fennor\nEasy\n')
    write('config', 'empty', b'')


def counters():
    write('counter', 'zeros', b'0\n' * 8)
    write('counter', 'plays', b'1\n1\n125\n2\n7\n9\n5\n5\n')
    write('counter', 'stale-tail', b'998\n57\n125\n11\n31\n23\n59\n3\n')
    write('counter', 'short', b'5\n4\n3\n')
    write('counter', 'garbage', b'12abc\nxyz\n  -7\n+3\n\t9\n\n0x10\n1e5\nninth\n')
    write('counter', 'long-line', b'1' * 5000 + b'\n2\n3\n4\n5\n6\n7\n8\n')
    write('counter', 'largest', b'2147483647\n2147483647\n125\n0\n1\n0\n0\n4\n')
    write('counter', 'beyond', b'99999999999\n-99999999999\n125\n0\n1\n0\n0\n4\n')
    write('counter', 'negative', b'-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n')
    write('counter', 'crlf', b'10\r\n2\r\n125\r\n0\r\n1\r\n0\r\n0\r\n4\r\n')
    write('counter', 'zero-bytes', b'\0\n5\0\n\0\0\n1\n1\n1\n1\n1\n')
    write('counter', 'no-final-feed', b'1\n2\n3\n4\n5\n6\n7\n8')
    write('counter', 'missing', b'')


def escapes():
    write('escape', 'spaces', b'a  b   c    d')
    write('escape', 'entities', b'<b>&"\'</b>')
    write('escape', 'crlf', b'x\r\ny\n')
    write('escape', 'tab-space', b'\t \t  \t')
    write('escape', 'tabs-200', b'\t' * 200)
    write('escape', 'tabs-4096', b'\t' * 4096)
    write('escape', 'spaces-500', b' ' * 500)
    write('escape', 'quotes-1000', b'"' * 1000)
    write('escape', 'gb2312', b'\xb0\xa1\xc4\xe3\xba\xc3 \xff\x80')
    write('escape', 'zero-inside', b'before\0<after>')
    write('escape', 'empty', b'')


def fcgi_requests():
    """Runs of requests for fuzz-fcgi: each a query ("@" the data directory)
    and a line feed, then 'r' and a record, 'b', a two-byte length and a
    body, or 'n' for none; or a change, "!" and its letters and a line
    feed."""
    def query(text, kind=b'n'):
        return text + b'\n' + kind

    def body(data):
        return b'b' + struct.pack('<H', len(data)) + data

    register = b'@+function_register+x'
    write('fcgi', 'pages', query(b'@') + query(b'@+1') + query(b'@+0') + query(b'@+function_count+x') + query(b'@+1'))
    write('fcgi', 'register-then-pages', query(register, b'r' + record(1, 120, b'<b>Ann</b>', b'a & b')) +
          query(register, b'r' + record(5, 90, b'Bob', b'line\r\nbreak')) + query(b'@') + query(b'@+1'))
    # An error in the middle of a run: a missing template, a page of
    # another data directory, a registration, a page.
    write('fcgi', 'error-between', query(b'@+9') + query(b'/etc/') + query(register, b'r' + record(2, 300)) +
          query(b'@+0') + query(b'@+function_isbest+x+x+x'))
    write('fcgi', 'bad-queries', query(b'') + query(b'a=b') + query(b'@+%4+%00x') + query(b'%') +
          query(b'@+function_%69sbest+x+x+x') + query(b'@' + b'+x' * 2000) + query(b'@+function_what+x'))
    write('fcgi', 'bad-bodies', query(register, body(TOKEN + record(0)[:300])) +
          query(register, body(b'FuzzClientToken?' + record(0))) + query(register, body(b'')) +
          query(register, b'r' + record(255)) + query(b'@+function_count', body(b'ignored')))
    # Changes of the files the responder keeps what it read of, between
    # requests: "!" lines, no body byte.
    write('fcgi', 'config-changes', query(b'@+1') + b'!c1\n' + query(b'@+1') + b'!m2\n' + query(b'@') +
          b'!C3\n' + query(b'@+1') + b'!d\n' + query(b'@') + b'!c0\n' + query(b'@+1'))
    write('fcgi', 'settings-changes', query(register, b'r' + record(3, 200)) + b'!s1\n' +
          query(b'@+function_count+x') + b'!s2\n' + query(b'@+1') + b'!s0\n' + query(b'@'))


def main():
    shutil.rmtree(os.path.join(HERE, 'corpus'), ignore_errors=True)
    templates()
    registrations()
    configurations()
    counters()
    escapes()
    fcgi_requests()


if __name__ == '__main__':
    main()
