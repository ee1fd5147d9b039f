#!/usr/bin/env python3
"""Makes a print-log database for bench/PrintLogBench: the shipped SQLite schema with N entries,
each with its details row, spread evenly over the days that end today (10,000 jobs a day by
default), 500 users and computers, 50 printers on 5 print servers (with their directory rows),
90 % printed.

    bench/gen_printlog_db.py FOLDER [--entries 1000000] [--per-day 10000]

writes FOLDER/velmora4.s3db (replacing it). Job i has the GUID "{%08X-0000-4000-8000-000000000000}" % i.
"""
import argparse
import datetime
import os
import random
import sqlite3

here = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--per-day", type=int, default=10000)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    path = os.path.join(args.folder, "velmora4.s3db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path)
    with open(os.path.join(here, "..", "Tolvane", "schema", "SQLiteCreate.sql"), encoding="ascii") as f:
        db.executescript(f.read())
    rng = random.Random(4711)
    days = (args.entries + args.per_day - 1) // args.per_day
    first = datetime.date.today() - datetime.timedelta(days=days - 1)
    step = 86400 // args.per_day or 1

    def rows():
        for i in range(args.entries):
            day = first + datetime.timedelta(days=i // args.per_day)
            secs = (i % args.per_day) * step
            when = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(seconds=secs)
            user = rng.randint(1, 500)
            pages = rng.randint(1, 30)
            yield (i + 1, day.year * 10000 + day.month * 100 + day.day, user, user, rng.randint(1, 50),
                   9, "Document %d.pdf" % i, "NT EMF 1.008", when.strftime("%Y-%m-%d %H:%M:%S"), pages, 1,
                   rng.randint(0, 1), rng.randint(0, 1), pages * 30000, pages * 50,
                   1 if rng.random() < 0.9 else 0, 0)

    def details():
        for i in range(args.entries):
            guid = "{%08X-0000-4000-8000-000000000000}" % i
            yield (i + 1, "<Info><JobGUID>%s</JobGUID><Images></Images></Info>" % guid, guid)

    db.execute("PRAGMA synchronous = OFF")
    with db:
        # The directory the entries name: users and computers 1-500, printers 1-50 on the print
        # servers (computers 501-505), so the lists show and search real names.
        db.executemany("INSERT INTO Users (ID,Name) VALUES (?,?)", [(i, "user%03d" % i) for i in range(1, 501)])
        db.executemany("INSERT INTO Computers (ID,Name) VALUES (?,?)",
                       [(i, "PC-%03d" % i) for i in range(1, 501)] + [(500 + s, "PS-%d" % s) for s in range(1, 6)])
        db.executemany("INSERT INTO Printers (ID,ComputerID,Name) VALUES (?,?,?)",
                       [(p, 501 + (p - 1) % 5, "Printer %02d" % p) for p in range(1, 51)])
        db.executemany("INSERT INTO Entries (ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,"
                       "DTime,TotalPages,Copies,Color,Duplex,JobSize,Cost,Status,Reason) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows())
        db.executemany("INSERT INTO EntriesExt (ID,Info,JobGUID) VALUES (?,?,?)", details())
    db.execute("ANALYZE")
    db.close()
    print("%s: %d entries over %d days" % (path, args.entries, days))


if __name__ == "__main__":
    main()
