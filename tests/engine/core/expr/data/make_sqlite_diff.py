#!/usr/bin/env python3
"""Writes sqlite_diff.txt: expressions over one row with the value SQLite gives them.

Run by hand when the list changes; the test only reads the table. Each case is
(engine expression, SQLite expression, kind): kind B = a truth value (SQLite 0/1/NULL),
N = a number, T = a text, W = only the WHERE outcome (row kept or not).
"""
import sqlite3
import os

ROW = dict(ID=1, Qty=3, Qn=None, Price=2.5, Pn=None, Name='abc', Nn=None, Dte='2024-02-29')

cases = []

def add(ours, theirs=None, kind='B'):
    cases.append((ours, theirs if theirs is not None else ours, kind))

# arithmetic on reals and precedence
for e in ['Price + 1.5', 'Price - 4', 'Price * 2', 'Price / 2', 'Price / 0.5', '1 + 2 * 3', '(1 + 2) * 3',
          '10 - 4 - 3', 'Price * Price - Price', '2 * Price + Qty', 'Qty * 2.5', 'Price / 4 * 2',
          '0.5 + 0.25', 'Qty - Price', '100 / 8', 'Qty + Price * 2 - 1']:
    theirs = e.replace('100 / 8', '100.0 / 8')
    add(e, theirs, 'N')
# comparisons of numbers
for op in ['=', '<>', '<', '<=', '>', '>=']:
    for c in ['2', '3', '4', '2.5', '3.0']:
        add('Qty %s %s' % (op, c))
    add('Price %s 2.5' % op)
    add('Price %s Qty' % op)
# comparisons of ASCII texts
for op in ['=', '<>', '<', '<=', '>', '>=']:
    for c in ["'abc'", "'abd'", "'ab'", "'ABC'", "'b'"]:
        add('Name %s %s' % (op, c))
# NULL tests
for f in ['Qn', 'Pn', 'Nn', 'Qty', 'Name']:
    add('%s IS NULL' % f)
    add('%s IS NOT NULL' % f)
for op in ['=', '<>', '<', '>']:
    add('Qn %s 3' % op)
    add('Pn %s 1.5' % op)
    add('Qty %s NULL' % op)
# IN and BETWEEN
for e in ['Qty IN (1, 2, 3)', 'Qty IN (4, 5)', 'Qty NOT IN (4, 5)', 'Qty NOT IN (3)', "Name IN ('x', 'abc')",
          "Name IN ('ABC')", 'Qty IN (1, NULL, 3)', 'Price IN (2.5)',
          'Qty BETWEEN 1 AND 3', 'Qty BETWEEN 4 AND 9', 'Price BETWEEN 2 AND 3', 'Qty NOT BETWEEN 1 AND 2',
          'Qn BETWEEN 1 AND 5', "Name BETWEEN 'a' AND 'b'", "Name NOT BETWEEN 'a' AND 'b'"]:
    add(e)
# three-valued logic
for e in ['Qty = 3 AND Qn = 1', 'Qty = 3 OR Qn = 1', 'NOT (Qn = 1)', 'Qty = 3 AND Price = 2.5',
          'Qty = 4 OR Price = 2.5', 'NOT (Qty = 3)', 'NOT (Qty = 3 AND Name = \'abc\')',
          '(Qty = 3 OR Qty = 4) AND Name = \'abc\'', 'Qty = 3 AND NOT (Name = \'x\')']:
    add(e)
for e in ['Qty = 4 AND Qn = 1', 'Qn = 1 AND Qty = 4', 'Qty = 4 OR Qn = 1', 'Qn = 1 OR Qty = 4']:
    add(e, kind='W')
# LIKE with % and _
for p in ['a%', '%c', '%b%', 'a_c', '_bc', 'abc', 'ab', 'A%', '%', '___', '____', 'x%', 'a%c', '%a%b%c%']:
    add("Name LIKE '%s'" % p)
    add("Name NOT LIKE '%s'" % p)
# string functions on ASCII
for e, t in [("UPPER(Name)", None), ("LOWER('AbC')", None), ("UPPER('x1y')", None),
             ("SUBSTRING(Name FROM 1 FOR 2)", "substr(Name, 1, 2)"),
             ("SUBSTRING(Name FROM 2)", "substr(Name, 2)"),
             ("SUBSTRING('abcdef' FROM 3 FOR 10)", "substr('abcdef', 3, 10)"),
             ("SUBSTRING('abcdef', 4, 2)", "substr('abcdef', 4, 2)"),
             ("SUBSTRING(Name FROM 9)", "substr(Name, 9)"),
             ("TRIM('  ab  ')", "trim('  ab  ')"),
             ("TRIM(LEADING 'x' FROM 'xxaxx')", "ltrim('xxaxx', 'x')"),
             ("TRIM(TRAILING 'x' FROM 'xxaxx')", "rtrim('xxaxx', 'x')"),
             ("TRIM(BOTH 'x' FROM 'xxaxx')", "trim('xxaxx', 'x')"),
             ("Name || 'def'", None), ("'a' || 'b' || Name", None)]:
    add(e, t, 'T')
add("UPPER(Name) = 'ABC'")
add("SUBSTRING(Name FROM 2 FOR 1) = 'b'", "substr(Name, 2, 1) = 'b'")
# CAST
for e, t in [('CAST(Price AS INTEGER)', None), ('CAST(Qty AS FLOAT)', 'CAST(Qty AS REAL)'),
             ("CAST('42' AS INTEGER)", None), ("CAST('2.75' AS FLOAT)", "CAST('2.75' AS REAL)"),
             ('CAST(7.9 AS INTEGER)', None)]:
    add(e, t, 'N')
# EXTRACT of ISO dates
for part, fmt in [('YEAR', '%Y'), ('MONTH', '%m'), ('DAY', '%d')]:
    add('EXTRACT(%s FROM Dte)' % part, "CAST(strftime('%s', Dte) AS INTEGER)" % fmt, 'N')
add("EXTRACT(MONTH FROM Dte) + 1", "CAST(strftime('%m', Dte) AS INTEGER) + 1", 'N')
add("Dte = '2024-02-29'")
add("Dte > '2024-01-31'")
add("Dte < '2024-01-31'")

HEADER = """# Expressions over one row, with the values SQLite 3 gives them (null flag on).
# Row: ID=1 Qty=3 Qn=NULL (Integer), Price=2.5 Pn=NULL (Float), Name='abc' Nn=NULL (String),
#      Dte=2024-02-29 (Date). Written by make_sqlite_diff.py; the test only reads this file.
# Format: engine expression <TAB> kind <TAB> expected; kinds B truth value, N number, T text,
# W kept by WHERE or not; NULL matches the engine's Null and unknown (Empty).
# Left out where the dialects differ: unknown AND False (unknown here, False in SQLite),
# NOT IN with a Null value, Null text compared as '', || on numbers (addition here),
# SUBSTRING from 0, several trim characters, LIKE case (SQLite folds ASCII case).
"""

def main():
    db = sqlite3.connect(':memory:')
    db.execute('PRAGMA case_sensitive_like = ON')
    db.execute('CREATE TABLE t (ID INTEGER, Qty INTEGER, Qn INTEGER, Price REAL, Pn REAL, '
               'Name TEXT, Nn TEXT, Dte TEXT)')
    db.execute('INSERT INTO t VALUES (:ID, :Qty, :Qn, :Price, :Pn, :Name, :Nn, :Dte)', ROW)
    out = [HEADER.rstrip('\n')]
    for ours, theirs, kind in cases:
        if kind == 'W':
            v = db.execute('SELECT count(*) FROM t WHERE %s' % theirs).fetchone()[0]
            exp = str(v)
        else:
            v = db.execute('SELECT %s FROM t' % theirs).fetchone()[0]
            if v is None:
                exp = 'NULL'
            elif kind == 'T':
                exp = "'" + v + "'"
            else:
                exp = repr(v) if isinstance(v, float) else str(v)
        out.append('%s\t%s\t%s' % (ours, kind, exp))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sqlite_diff.txt')
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')
    print('%d cases' % len(cases))

if __name__ == '__main__':
    main()
