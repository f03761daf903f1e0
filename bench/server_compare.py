"""Times the screens' exact database commands against one server, as the application sends them.

    python bench/server_compare.py --uri mongodb://127.0.0.1:47017/ --database kivora-bench-1000 [--repeat 5]

Prints one JSON object: the median wall time in seconds of each screen's commands (over --repeat
runs, after one warm-up), and the 8-client concurrency check (each client lowers one document's
balance 50 times with $inc; lost = changes that did not land). Needs pymongo (PyPI).
"""
import argparse
import json
import statistics
import threading
import time

import pymongo
from bson import ObjectId


def members_page(db, page=1, limit=100):
    # store::TryReadPage<Member> + store::TryCount<Member> + TotalsByMembers for shares and savings.
    docs = list(db.members.find({}, sort=[("created_at", -1)], skip=(page - 1) * limit, limit=limit))
    db.members.count_documents({})
    ids = [d["_id"] for d in docs]
    for coll in ("shares", "savings"):
        list(db[coll].aggregate([{"$match": {"member_id": {"$in": ids}}},
                                 {"$group": {"_id": "$member_id", "total": {"$sum": "$amount"}}}]))


def shares_page(db, page=1, limit=100):
    list(db.shares.find({}, sort=[("created_at", -1)], skip=(page - 1) * limit, limit=limit))
    db.shares.count_documents({})


def dashboard(db):
    db.members.count_documents({})
    db.loan_applications.count_documents({})
    db.business.count_documents({})
    list(db.loan_applications.aggregate([{"$group": {"_id": "$status", "count": {"$sum": 1}}}], maxTimeMS=60000))
    list(db.members.aggregate([{"$group": {"_id": "$account.account-type", "count": {"$sum": 1}}}], maxTimeMS=60000))


def statement(db, member_id):
    list(db.shares.find({"member_id": member_id}, sort=[("created_at", -1)]))


def timed(fn, repeat, warmup):
    if warmup:
        fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def concurrency(uri, database, clients=8, changes=50):
    coll = pymongo.MongoClient(uri)[database]["bench_concurrency"]
    coll.drop()
    coll.insert_one({"_id": 1, "balance": 100000.0})

    def desk():
        c = pymongo.MongoClient(uri)[database]["bench_concurrency"]
        for _ in range(changes):
            c.update_one({"_id": 1}, {"$inc": {"balance": -1.0}})

    threads = [threading.Thread(target=desk) for _ in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    balance = coll.find_one({"_id": 1})["balance"]
    coll.drop()
    return {"clients": clients, "changes": clients * changes, "lost": int(round(balance - (100000.0 - clients * changes))),
            "seconds": round(elapsed, 3)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--uri", required=True)
    ap.add_argument("--database", required=True)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1, help="1: one untimed run before the timed ones")
    args = ap.parse_args()
    client = pymongo.MongoClient(args.uri, serverSelectionTimeoutMS=10000, socketTimeoutMS=600000)
    db = client[args.database]
    start = time.perf_counter()
    members_page(db)
    first = time.perf_counter() - start
    member = db.members.find_one({}, sort=[("created_at", -1)])["_id"]
    out = {
        "first_members_page": round(first, 3),
        "members_page": round(timed(lambda: members_page(db), args.repeat, args.warmup), 4),
        "shares_page": round(timed(lambda: shares_page(db), args.repeat, args.warmup), 4),
        "dashboard": round(timed(lambda: dashboard(db), args.repeat, args.warmup), 4),
        "statement": round(timed(lambda: statement(db, member), args.repeat, args.warmup), 4),
        "counts": {c: db[c].count_documents({}) for c in ("members", "shares", "savings", "salary", "business")},
        "concurrency": concurrency(args.uri, args.database),
    }
    print(json.dumps(out))


if __name__ == "__main__":
    main()
