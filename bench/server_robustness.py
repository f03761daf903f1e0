"""How long the bundled server holds back a writer: behind a long scan, and while it writes a snapshot.

    python bench/server_robustness.py --uri mongodb://127.0.0.1:47017/ --database kivora-bench-10000 \
        --data /tmp/kivora-server-bench/new-10000 [--snapshot]

Prints one JSON object:

* "scan": for the members and the shares, the time of a case-insensitive regex count alone (the
  registers' search: an $or of one regular expression per searched field, with option i, that matches
  nothing, so every document is looked at), then five times the same count again with an insert sent
  while it runs (a third of the way through, at most 0.3 s after it started) on another connection:
  how long that insert waited (median and longest), against 20 inserts on an idle server.
* "snapshot" (with --snapshot): the journal is grown past the size that makes the server write a new
  snapshot, by replacing one large document in a collection of its own, and the last 3 MB by replacing
  a 32 KB one, while a writer on another connection inserts a small document every 5 ms. Given: the
  longest, the 99th percentile and the median insert while the snapshot was begun and written (from the
  write that started it until kivora.snapshot.tmp is gone again), the same before it, and how long the
  snapshot took.
"""
import argparse
import glob
import json
import os
import statistics
import threading
import time

import pymongo

SEARCH = {
    "members": ("personal.fullname", "personal.id-number"),
    "shares": ("member", "id-number", "account-number"),
}


def search_filter(fields, text):
    return {"$or": [{f: {"$regex": text, "$options": "i"}} for f in fields]}


def insert_delay(coll):
    start = time.perf_counter()
    coll.insert_one({"probe": True, "at": time.time()})
    return time.perf_counter() - start


def scan_while_writing(uri, database, trials=5):
    client = pymongo.MongoClient(uri)
    db = client[database]
    probe = pymongo.MongoClient(uri)[database]["bench_probe"]
    probe.drop()
    idle = [insert_delay(probe) for _ in range(20)]
    out = {"idle_insert_ms": {"median": round(statistics.median(idle) * 1000, 1), "longest": round(max(idle) * 1000, 1)}}
    for name, fields in SEARCH.items():
        flt = search_filter(fields, "zq~no such name")
        start = time.perf_counter()
        n = db[name].count_documents(flt)
        alone = time.perf_counter() - start
        delays, scans = [], []
        for _ in range(trials):
            done = {}

            def scan():
                t0 = time.perf_counter()
                db[name].count_documents(flt)
                done["scan"] = time.perf_counter() - t0

            t = threading.Thread(target=scan)
            t.start()
            time.sleep(min(0.3, alone / 3))
            delays.append(insert_delay(probe))
            t.join()
            scans.append(done["scan"])
        out[name] = {"documents": db[name].estimated_document_count(), "matched": n,
                     "scan_alone_s": round(alone, 3), "scan_with_insert_s": round(statistics.median(scans), 3),
                     "insert_during_scan_ms": {"median": round(statistics.median(delays) * 1000, 1),
                                               "longest": round(max(delays) * 1000, 1), "trials": trials}}
    probe.drop()
    return out


def p99(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(len(xs) * 0.99))]


def journal_bytes(data):
    return sum(os.path.getsize(p) for p in glob.glob(os.path.join(data, "journal-*.log")))


def snapshot_pause(uri, database, data):
    db = pymongo.MongoClient(uri)[database]
    pump = db["bench_pump"]
    pump.drop()
    blob = "x" * (2 << 20)
    snapshot = os.path.join(data, "kivora.snapshot")
    tmp = snapshot + ".tmp"
    before = os.stat(snapshot).st_mtime_ns if os.path.exists(snapshot) else 0
    # The server starts a snapshot once its journal passes 64 MB and the snapshot's size.
    threshold = max(64 << 20, os.path.getsize(snapshot) if os.path.exists(snapshot) else 0)
    n = 0
    while journal_bytes(data) < threshold - (3 << 20):
        pump.replace_one({"_id": 1}, {"_id": 1, "n": n, "blob": blob}, upsert=True)
        n += 1
    # The last steps are small writes, so that the write which starts the snapshot is an ordinary one.
    blob = "x" * (32 << 10)

    probe = pymongo.MongoClient(uri)[database]["bench_probe"]
    probe.drop()
    samples = []  # (start, seconds)
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            t0 = time.perf_counter()
            probe.insert_one({"probe": True})
            samples.append((t0, time.perf_counter() - t0))
            time.sleep(0.005)

    w = threading.Thread(target=writer)
    w.start()
    time.sleep(1.0)
    trigger = time.perf_counter()
    began = ended = None
    while ended is None and time.perf_counter() - trigger < 600:
        if began is None:
            sent = time.perf_counter()
            pump.replace_one({"_id": 1}, {"_id": 1, "n": n, "blob": blob}, upsert=True)
            n += 1
            if os.path.exists(tmp) or (os.path.exists(snapshot) and os.stat(snapshot).st_mtime_ns != before):
                began = sent  # this write started the snapshot
        elif not os.path.exists(tmp):
            ended = time.perf_counter()
        else:
            time.sleep(0.002)
    time.sleep(0.5)
    stop.set()
    w.join()
    pump.drop()
    probe.drop()
    if began is None or ended is None:
        return {"error": "no snapshot was seen within 600 s", "pump_writes": n}
    during = [s for t0, s in samples if began <= t0 + s and t0 <= ended]
    before_ = [s for t0, s in samples if t0 + s < began]
    return {
        "pump_writes": n,
        "snapshot_s": round(ended - began, 3),
        "snapshot_bytes": os.path.getsize(snapshot),
        "inserts_during": len(during),
        "longest_insert_during_ms": round(max(during) * 1000, 1) if during else None,
        "p99_insert_during_ms": round(p99(during) * 1000, 1) if during else None,
        "median_insert_during_ms": round(statistics.median(during) * 1000, 1) if during else None,
        "longest_insert_before_ms": round(max(before_) * 1000, 1) if before_ else None,
        "p99_insert_before_ms": round(p99(before_) * 1000, 1) if before_ else None,
        "median_insert_before_ms": round(statistics.median(before_) * 1000, 1) if before_ else None,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--uri", required=True)
    ap.add_argument("--database", required=True)
    ap.add_argument("--data", required=True, help="the server's data folder (to see the snapshot being written)")
    ap.add_argument("--snapshot", action="store_true", help="also measure the writers' pause during a snapshot")
    args = ap.parse_args()
    out = {"scan": scan_while_writing(args.uri, args.database)}
    if args.snapshot:
        out["snapshot"] = snapshot_pause(args.uri, args.database, args.data)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
