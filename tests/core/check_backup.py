#!/usr/bin/env python3
"""Checks a Kivora Finance backup against a database and a working folder without any of the
program's own code: Python's tarfile and gzip read the archive, the `bson` package of pymongo
decodes the documents, and pymongo reads the server.

    check_backup.py BACKUP.tar.gz MONGODB_URI DATABASE WORKING_FOLDER

Every collection of DATABASE (but those a restore uses for itself) must hold exactly the documents
of its .bson file in _id order, byte for byte, with the same index names and keys; every picture
and the sequence file must match the files in WORKING_FOLDER; the manifest's counts and SHA-256
sums must be those of the files. Prints what differs and exits 1, or exits 0.
"""

import hashlib
import json
import os
import sys
import tarfile

import bson
import bson.json_util
import bson.raw_bson
import pymongo


def main():
    path, uri, database, working = sys.argv[1:5]
    problems = []
    with tarfile.open(path, "r:gz") as archive:
        members = {m.name: m for m in archive.getmembers()}
        manifest = json.load(archive.extractfile("manifest.json"))
        dumped = manifest["database"]
        client = pymongo.MongoClient(uri, document_class=bson.raw_bson.RawBSONDocument)
        db = client[database]
        names = sorted(n for n in db.list_collection_names()
                       if not n.startswith("restore_tmp_") and n != "restore_journal" and not n.startswith("system."))
        listed = sorted(c["name"] for c in manifest["collections"])
        if names != listed:
            problems.append(f"collections differ: server {names}, manifest {listed}")
        for entry in manifest["collections"]:
            name = entry["name"]
            raw = archive.extractfile(f"{dumped}/{name}.bson").read()
            if hashlib.sha256(raw).hexdigest() != entry["sha256"]:
                problems.append(f"{name}: manifest hash differs from the .bson file")
            documents = bson.decode_all(raw)
            if len(documents) != entry["count"]:
                problems.append(f"{name}: {len(documents)} documents in the file, manifest says {entry['count']}")
            stored = [d.raw for d in db[name].find({}, sort=[("_id", 1)])]
            if name == "logs":
                # The restore adds its own entry (and keeps later ones) after those of the backup.
                stored_ids = {bson.decode(d)["_id"] for d in stored}
                missing = [d["_id"] for d in documents if d["_id"] not in stored_ids]
                if missing:
                    problems.append(f"logs: {len(missing)} entries of the backup are missing")
                by_id = {bson.decode(d)["_id"]: d for d in stored}
                for d, r in zip(documents, split(raw)):
                    if d["_id"] in by_id and by_id[d["_id"]] != r:
                        problems.append(f"logs: entry {d['_id']} differs")
            elif stored != list(split(raw)):
                problems.append(f"{name}: the documents on the server differ from the backup")
            meta = bson.json_util.loads(archive.extractfile(f"{dumped}/{name}.metadata.json").read())
            want = sorted((i["name"], list(i["key"].items()), bool(i.get("unique"))) for i in meta["indexes"])
            have = sorted((i["name"], items(i["key"]), bool(i.get("unique"))) for i in db[name].list_indexes())
            if want != have:
                problems.append(f"{name}: indexes differ: backup {want}, server {have}")
        for picture in manifest["pictures"]:
            data = archive.extractfile(picture["path"]).read()
            if hashlib.sha256(data).hexdigest() != picture["sha256"]:
                problems.append(f"{picture['path']}: hash differs from the manifest")
            local = os.path.join(working, picture["path"])
            if not os.path.exists(local) or open(local, "rb").read() != data:
                problems.append(f"{picture['path']}: the working folder's copy differs")
        if manifest.get("accountSequence"):
            data = archive.extractfile("account_seq.json").read()
            local = os.path.join(working, "account_seq.json")
            if not os.path.exists(local) or open(local, "rb").read() != data:
                problems.append("account_seq.json differs")
        del members
    for p in problems:
        print(p)
    return 1 if problems else 0


def split(raw):
    """The raw documents of a .bson file, one after another."""
    at = 0
    while at < len(raw):
        length = int.from_bytes(raw[at:at + 4], "little")
        yield raw[at:at + length]
        at += length


def items(document):
    return list(bson.decode(document.raw).items()) if hasattr(document, "raw") else list(document.items())


if __name__ == "__main__":
    sys.exit(main())
