#!/usr/bin/env python3
"""Makes a print-log database for the benchmarks: the shipped SQLite schema with N entries,
each with its details row, spread evenly over the days that end today (10,000 jobs a day by
default), a directory of U users and U computers (10,000 by default), each with a limited quota
of its own that no benchmark run can use up, 50 printers on 5 print servers, 90 % printed.

    bench/gen_printlog_db.py FOLDER [--entries 1000000] [--per-day 10000] [--users 10000]
    bench/gen_printlog_db.py --cached FOLDER [same options]

writes FOLDER/velmora4.s3db (replacing it). With --cached it does nothing when FOLDER already
holds a log made by this version of the generator with the same options (its stamp file says
so); otherwise it makes the log beside FOLDER and puts it in place whole, so a run that is
interrupted never leaves half a log to be taken for a whole one. Benchmarks that write copy the
log first. Job i has the GUID "{%08X-0000-4000-8000-000000000000}" % i; user i is "user%03d" % i,
computer i "PC-%03d" % i.
"""
import argparse
import datetime
import hashlib
import os
import random
import shutil
import sqlite3
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
schema = os.path.join(here, "..", "Tolvane", "schema", "SQLiteCreate.sql")

# Raised whenever the rows written change, so that cached logs are made again.
GENERATOR_VERSION = 4
STAMP = "generator.stamp"
# A balance no benchmark run can spend (job costs are a few hundred units).
QUOTA_ACCOUNT = 1000000000


def stamp_text(args):
    digest = hashlib.sha256()
    for path in (os.path.abspath(__file__), schema):
        with open(path, "rb") as f:
            digest.update(f.read())
    # The log ends on the day it was made: made again on a later day, so that "today" of the
    # dashboard and the spans counted back from it find their entries.
    return "version %d entries %d per-day %d users %d sources %s made %s\n" % (
        GENERATOR_VERSION, args.entries, args.per_day, args.users, digest.hexdigest()[:16],
        datetime.date.today().isoformat())


def entry_totals_statements():
    """The totals per day and their triggers as the server's schema upgrade makes them
    (Kestrum/DbEngine30/EntryTotals.cpp), filled from the entries."""
    def key(row, column, otherwise):
        return "coalesce(%s%s, %s)" % (row, column, otherwise)

    def value(row, column):
        return "coalesce(%s%s, 0)" % (row, column)

    def hour_of(row):
        dtime = row + "DTime"
        hour = "CAST(substr(%s, 12, 2) AS INTEGER)" % dtime
        return "(CASE WHEN length(%s) BETWEEN 19 AND 23 AND %s BETWEEN 0 AND 23 THEN %s ELSE -1 END)" % (
            dtime, hour, hour)

    tables = [("EntryHourTotals", "Hour", hour_of), ("EntryPrinterTotals", "PrinterID",
                                                       lambda row: key(row, "PrinterID", "0"))]

    def where(t, row):
        return " WHERE DateID = %s AND %s = %s AND Status = %s" % (
            key(row, "DateID", "0"), t[1], t[2](row), key(row, "Status", "-1"))

    def add_new(t):
        row = "NEW."
        return ("INSERT INTO %s (DateID, %s, Status, Jobs, TotalPages, Cost) VALUES (%s, %s, %s, 1, %s, %s) "
                "ON CONFLICT (DateID, %s, Status) DO UPDATE SET Jobs = Jobs + 1, TotalPages = TotalPages + "
                "excluded.TotalPages, Cost = Cost + excluded.Cost; " % (
                    t[0], t[1], key(row, "DateID", "0"), t[2](row), key(row, "Status", "-1"),
                    value(row, "TotalPages"), value(row, "Cost"), t[1]))

    def take_old(t):
        row = "OLD."
        return ("UPDATE %s SET Jobs = Jobs - 1, TotalPages = TotalPages - %s, Cost = Cost - %s%s; "
                "DELETE FROM %s%s AND Jobs <= 0; " % (t[0], value(row, "TotalPages"), value(row, "Cost"),
                                                      where(t, row), t[0], where(t, row)))

    out = []
    for t in tables:
        out.append("CREATE TABLE %s (DateID INTEGER NOT NULL, %s INTEGER NOT NULL, Status INTEGER NOT NULL, "
                   "Jobs INTEGER DEFAULT 0 NOT NULL, TotalPages INTEGER DEFAULT 0 NOT NULL, Cost INTEGER "
                   "DEFAULT 0 NOT NULL, PRIMARY KEY (DateID, %s, Status)) WITHOUT ROWID" % (t[0], t[1], t[1]))
        out.append("INSERT INTO %s (DateID, %s, Status, Jobs, TotalPages, Cost) SELECT %s, %s, %s, COUNT(*), "
                   "coalesce(SUM(TotalPages), 0), coalesce(SUM(Cost), 0) FROM Entries GROUP BY 1, 2, 3" % (
                       t[0], t[1], key("", "DateID", "0"), t[2](""), key("", "Status", "-1")))
    add = "".join(add_new(t) for t in tables)
    take = "".join(take_old(t) for t in tables)
    out.append("CREATE TRIGGER TR_Entries_Totals_Insert AFTER INSERT ON Entries BEGIN " + add + "END")
    out.append("CREATE TRIGGER TR_Entries_Totals_Delete AFTER DELETE ON Entries BEGIN " + take + "END")
    out.append("CREATE TRIGGER TR_Entries_Totals_Update AFTER UPDATE OF DateID, DTime, PrinterID, Status, "
               "TotalPages, Cost ON Entries BEGIN " + take + add + "END")
    return out


def generate(folder, args):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "velmora4.s3db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path)
    with open(schema, encoding="ascii") as f:
        db.executescript(f.read())
    rng = random.Random(4711)
    users = args.users
    days = (args.entries + args.per_day - 1) // args.per_day
    first = datetime.date.today() - datetime.timedelta(days=days - 1)
    step = 86400 // args.per_day or 1

    def rows():
        for i in range(args.entries):
            day = first + datetime.timedelta(days=i // args.per_day)
            secs = (i % args.per_day) * step
            when = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(seconds=secs)
            user = rng.randint(1, users)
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
        # The directory the entries name: users and computers 1-U, each with a quota of its own
        # (quota rows 1-U for the users, U+1-2U for the computers), printers 1-50 on the print
        # servers (computers U+1 to U+5), so the lists show and search real names.
        db.executemany("INSERT INTO Quotas (ID,Account,AccountType) VALUES (?,?,1)",
                       [(q, QUOTA_ACCOUNT) for q in range(1, 2 * users + 1)])
        db.executemany("INSERT INTO Users (ID,Name,QuotaID) VALUES (?,?,?)",
                       [(i, "user%03d" % i, i) for i in range(1, users + 1)])
        db.executemany("INSERT INTO Computers (ID,Name,QuotaID) VALUES (?,?,?)",
                       [(i, "PC-%03d" % i, users + i) for i in range(1, users + 1)] +
                       [(users + s, "PS-%d" % s, 0) for s in range(1, 6)])
        db.executemany("INSERT INTO Printers (ID,ComputerID,Name) VALUES (?,?,?)",
                       [(p, users + 1 + (p - 1) % 5, "Printer %02d" % p) for p in range(1, 51)])
        db.executemany("INSERT INTO Entries (ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,"
                       "DTime,TotalPages,Copies,Color,Duplex,JobSize,Cost,Status,Reason) "
                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows())
        db.executemany("INSERT INTO EntriesExt (ID,Info,JobGUID) VALUES (?,?,?)", details())
        # The totals per day the server keeps, made after the bulk insert as an upgrade makes them.
        for statement in entry_totals_statements():
            db.execute(statement)
    db.execute("ANALYZE")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    print("%s: %d entries over %d days, %d users" % (path, args.entries, days, users))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--cached", action="store_true")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--per-day", type=int, default=10000)
    parser.add_argument("--users", type=int, default=10000)
    args = parser.parse_args()
    if not args.cached:
        generate(args.folder, args)
        return
    folder = os.path.abspath(args.folder)
    wanted = stamp_text(args)
    try:
        with open(os.path.join(folder, STAMP)) as f:
            if f.read() == wanted and os.path.exists(os.path.join(folder, "velmora4.s3db")):
                return
    except OSError:
        pass
    parent = os.path.dirname(folder)
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".printlog-", dir=parent)
    os.chmod(work, 0o755)
    try:
        generate(work, args)
        with open(os.path.join(work, STAMP), "w") as f:
            f.write(wanted)
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(work, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
