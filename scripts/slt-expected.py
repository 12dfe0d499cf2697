#!/usr/bin/python3
"""Fill or check the expected rows of SQL logic test files with SQLite.

Usage: slt-expected.py [--check] FILE|DIR...   (a DIR stands for its *.test files)

Each record of a .test file runs on a fresh in-memory SQLite database (one per
file). Records marked `onlyif <other>` or `skipif sqlite` are left as they are.
Without --check the expected rows of every shared query are rewritten in place;
with --check nothing is written and every mismatch is printed as file:line,
the exit status being 1 when any was found.

Record forms:
  statement ok | statement error [text]
  query <I|R|T...> [nosort|rowsort|valuesort] [kept]
    (kept: the engine's runner keeps the statement open and refreshes it at the next kept
    record of the same text; SQLite runs it afresh)
  <sql lines>
  ----
  <one value per line>
Values: NULL, (empty) for an empty string, R as %.3f, I as an integer.
"""
import glob
import os
import sqlite3
import sys

SELF = "sqlite"


class Record:
    def __init__(self, line):
        self.line = line          # 1-based line of the record's header
        self.conds = []           # (skipif|onlyif, name)
        self.header = ""
        self.sql = []
        self.expected = []
        self.has_sep = False
        self.start = 0            # index of the first line of the record (conditions included)
        self.end = 0              # index one past the record's last line


def parse(lines):
    records = []
    i = 0
    n = len(lines)
    while i < n:
        text = lines[i].rstrip("\n")
        if not text.strip() or text.lstrip().startswith("#"):
            i += 1
            continue
        rec = Record(i + 1)
        rec.start = i
        while i < n and lines[i].split()[:1] and lines[i].split()[0] in ("skipif", "onlyif"):
            w = lines[i].split()
            rec.conds.append((w[0], w[1] if len(w) > 1 else ""))
            i += 1
        if i >= n:
            raise SystemExit("%d: condition without a record" % (rec.line))
        rec.line = i + 1
        rec.header = lines[i].strip()
        i += 1
        while i < n and lines[i].strip() and lines[i].strip() != "----":
            rec.sql.append(lines[i].rstrip("\n"))
            i += 1
        if i < n and lines[i].strip() == "----":
            rec.has_sep = True
            i += 1
            while i < n and lines[i].strip():
                rec.expected.append(lines[i].rstrip("\n"))
                i += 1
        rec.end = i
        records.append(rec)
    return records


def runs_here(rec):
    for kind, name in rec.conds:
        if kind == "onlyif" and name != SELF:
            return False
        if kind == "skipif" and name == SELF:
            return False
    return True


def to_int(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return int(v)
    try:
        return int(float(v))
    except (TypeError, ValueError):
        return 0


def to_float(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return 0.0


def fmt(v, t):
    if v is None:
        return "NULL"
    if t == "I":
        return str(to_int(v))
    if t == "R":
        return "%.3f" % to_float(v)
    if isinstance(v, bytes):
        v = v.decode("utf-8", "replace")
    s = str(v)
    return s if s != "" else "(empty)"


def run_query(con, rec):
    words = rec.header.split()
    types = words[1] if len(words) > 1 else ""
    mode = words[2] if len(words) > 2 else "nosort"
    cur = con.execute("\n".join(rec.sql))
    rows = cur.fetchall()
    ncols = len(cur.description or [])
    if ncols != len(types):
        return None, "%d columns, type string %r" % (ncols, types)
    out = [[fmt(v, types[c]) for c, v in enumerate(r)] for r in rows]
    if mode == "rowsort":
        out.sort()
    flat = [v for r in out for v in r]
    if mode == "valuesort":
        flat.sort()
    elif mode not in ("nosort", "rowsort"):
        return None, "unknown sort mode %r" % mode
    return flat, None


def process(path, check):
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    records = parse(lines)
    con = sqlite3.connect(":memory:", isolation_level=None)
    failures = 0
    replace = {}  # record start -> (end, new lines)
    for rec in records:
        if not runs_here(rec):
            continue
        kind = rec.header.split()[0] if rec.header else ""
        sql = "\n".join(rec.sql)
        where = "%s:%d" % (path, rec.line)
        if kind == "statement":
            want_error = rec.header.split()[1:2] == ["error"]
            try:
                con.execute(sql)
                ok = True
                msg = ""
            except sqlite3.Error as e:
                ok = False
                msg = str(e)
            if want_error and ok:
                print("%s: statement succeeded, error expected\n  %s" % (where, sql))
                failures += 1
            elif not want_error and not ok:
                print("%s: statement failed: %s\n  %s" % (where, msg, sql))
                failures += 1
        elif kind == "query":
            try:
                got, err = run_query(con, rec)
            except sqlite3.Error as e:
                got, err = None, "error: %s" % e
            if err:
                print("%s: %s\n  %s" % (where, err, sql))
                failures += 1
                continue
            if check:
                if not rec.has_sep or got != rec.expected:
                    print("%s: mismatch\n  %s\n  expected: %s\n  sqlite:   %s"
                          % (where, sql, rec.expected, got))
                    failures += 1
            else:
                body = lines[rec.line - 1:rec.line + len(rec.sql)]
                conds = lines[rec.start:rec.line - 1]
                new = conds + body + ["----\n"] + [v + "\n" for v in got]
                replace[rec.start] = (rec.end, new)
        else:
            print("%s: unknown record %r" % (where, rec.header))
            failures += 1
    con.close()
    if not check and replace:
        out = []
        i = 0
        while i < len(lines):
            if i in replace:
                end, new = replace[i]
                out.extend(new)
                i = end
            else:
                out.append(lines[i])
                i += 1
        if out != lines:
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(out)
    return failures


def main(argv):
    check = False
    files = []
    for a in argv:
        if a == "--check":
            check = True
        elif os.path.isdir(a):
            files.extend(sorted(glob.glob(os.path.join(a, "*.test"))))
        else:
            files.append(a)
    if not files:
        print(__doc__)
        return 2
    failures = 0
    for p in files:
        failures += process(p, check)
    if failures:
        print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
