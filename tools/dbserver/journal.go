package main

// Durability. The data folder holds
//
//	kivora.snapshot      the whole state at one moment, as journal records
//	journal-<gen>.log    every change since that snapshot, appended as it happens
//	LOCK                 held while a server uses the folder
//
// A record is [length uint32][CRC-32C uint32][BSON document]. Every write command appends its
// records and syncs the file (File.Sync) before it is answered; concurrent writers share a sync.
// On start the snapshot and then the journal are replayed; a torn or corrupt record ends the
// replay (it can only be the last one, from a crash during its write). When the journal has grown
// large a new snapshot is written to a temporary file, synced, renamed over the old one (and the
// folder synced), and a new journal started; the snapshot names its journal's generation, so a
// crash at any point leaves one consistent pair.

import (
	"bufio"
	"encoding/binary"
	"errors"
	"fmt"
	"hash/crc32"
	"io"
	"log"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"sync"
	"sync/atomic"
)

const (
	jPut     = "put"
	jDel     = "del"
	jCreate  = "create"
	jDrop    = "drop"
	jDropDB  = "dropdb"
	jIndex   = "index"
	jDropIdx = "dropindex"
	jRename  = "rename"
	jSnap    = "snapshot"

	snapshotName = "kivora.snapshot"
)

var castagnoli = crc32.MakeTable(crc32.Castagnoli)

type journal struct {
	dir     string
	gen     int64
	f       *os.File
	pending []byte       // records of the write command being applied
	written atomic.Int64 // bytes handed to the file
	size    int64

	syncMu sync.Mutex
	synced int64 // bytes known to be on disk

	snapshotSize int64
}

func journalName(gen int64) string { return "journal-" + strconv.FormatInt(gen, 10) + ".log" }

func appendRecord(dst []byte, d Doc) []byte {
	dst = binary.LittleEndian.AppendUint32(dst, uint32(len(d)))
	dst = binary.LittleEndian.AppendUint32(dst, crc32.Checksum(d, castagnoli))
	return append(dst, d...)
}

// add queues a record of the current write command (under the store's write lock).
func (j *journal) add(d Doc) {
	j.pending = appendRecord(j.pending, d)
}

// flush writes the queued records (under the store's write lock) and returns the offset a
// sync must reach for them to be durable.
func (j *journal) flush() int64 {
	if len(j.pending) == 0 {
		return 0
	}
	if _, err := j.f.Write(j.pending); err != nil {
		// Memory is now ahead of the disk; answering would promise what is not kept.
		log.Fatalf("kivora-dbserver: cannot write the journal: %v", err)
	}
	w := j.written.Add(int64(len(j.pending)))
	j.size += int64(len(j.pending))
	if cap(j.pending) > 1<<20 {
		j.pending = nil
	} else {
		j.pending = j.pending[:0]
	}
	return w
}

// syncTo returns once everything up to `offset` of journal file f is on disk. Writers that arrive
// while a sync runs are covered by the next one, which syncs all of them at once. When f is no
// longer the journal, a compaction has put its records into a synced snapshot.
func (j *journal) syncTo(f *os.File, offset int64) {
	j.syncMu.Lock()
	defer j.syncMu.Unlock()
	if j.f != f || j.synced >= offset {
		return
	}
	target := j.written.Load()
	if err := f.Sync(); err != nil {
		log.Fatalf("kivora-dbserver: cannot sync the journal: %v", err)
	}
	j.synced = target
}

// readRecords calls f for each intact record of the file; it stops at the first bad one.
func readRecords(data []byte, f func(d Doc) error) (int, error) {
	p := 0
	for p+8 <= len(data) {
		n := int(binary.LittleEndian.Uint32(data[p:]))
		sum := binary.LittleEndian.Uint32(data[p+4:])
		if n < 5 || p+8+n > len(data) {
			break
		}
		d := Doc(data[p+8 : p+8+n])
		// The checksum stands for the record's integrity: its documents were checked when they arrived.
		if crc32.Checksum(d, castagnoli) != sum || int(binary.LittleEndian.Uint32(d)) != n || d[n-1] != 0 {
			break
		}
		if err := f(d); err != nil {
			return p, err
		}
		p += 8 + n
	}
	return p, nil
}

// apply replays one record into the store.
func (s *store) apply(r Doc) error {
	var opV, dbV, cV, docV Value
	r.each(func(n []byte, v Value) bool {
		switch string(n) {
		case "op":
			opV = v
		case "db":
			dbV = v
		case "c":
			cV = v
		case "doc":
			docV = v
			return false
		}
		return true
	})
	if string(opV.B) == string(vString(jPut).B) {
		// The bulk of every replay: documents in runs of one collection.
		if s.lastDB != string(dbV.B) || s.lastColl != string(cV.B) || s.lastC == nil ||
			s.dbs[dbV.Str()] == nil || s.dbs[dbV.Str()].colls[cV.Str()] != s.lastC {
			s.lastC = s.collReplay(dbV.Str(), cV.Str())
			s.lastDB, s.lastColl = string(dbV.B), string(cV.B)
		}
		s.lastC.putReplay(docV.Doc())
		return nil
	}
	op := opV.Str()
	dbName, cName := dbV.Str(), cV.Str()
	switch op {
	case jSnap:
		return nil
	case jDel:
		if c := s.coll(dbName, cName); c != nil {
			if rec := c.byID[keyOf(r.Get("id"))]; rec != nil {
				c.remove(rec)
			}
		}
	case jCreate:
		c := s.collReplay(dbName, cName)
		if o := r.Get("options"); o.T == tDocument {
			c.options = o.Doc()
		}
	case jDrop:
		if d := s.dbs[dbName]; d != nil {
			delete(d.colls, cName)
		}
	case jDropDB:
		delete(s.dbs, dbName)
	case jIndex:
		c := s.collReplay(dbName, cName)
		def := r.Get("def").Doc()
		if i := c.findIndex(def.Get("name").Str()); i > 0 {
			c.indexes = append(c.indexes[:i], c.indexes[i+1:]...)
		}
		ix, err := c.buildIndex(dbName, def)
		if err != nil {
			return fmt.Errorf("index %s on %s.%s: %s", def.Get("name").Str(), dbName, cName, err.msg)
		}
		c.indexes = append(c.indexes, ix)
	case jDropIdx:
		if c := s.coll(dbName, cName); c != nil {
			if i := c.findIndex(r.Get("name").Str()); i > 0 {
				c.indexes = append(c.indexes[:i], c.indexes[i+1:]...)
			}
		}
	case jRename:
		if d := s.dbs[dbName]; d != nil {
			if c := d.colls[cName]; c != nil {
				to := r.Get("to").Str()
				delete(d.colls, cName)
				c.name = to
				d.colls[to] = c
			}
		}
	default:
		return fmt.Errorf("unknown journal record %q", op)
	}
	return nil
}

func (s *store) collReplay(db, name string) *collection {
	d := s.db(db, true)
	c := d.colls[name]
	if c == nil {
		c = newCollection(name, nil)
		d.colls[name] = c
	}
	return c
}

// openData loads the data folder into the store and opens the journal for appending.
func (s *store) openData(dir string) error {
	snapPath := filepath.Join(dir, snapshotName)
	var gen int64
	snap, err := os.ReadFile(snapPath)
	switch {
	case err == nil:
		first := true
		end, err := readRecords(snap, func(d Doc) error {
			if first {
				first = false
				if d.Get("op").Str() != jSnap {
					return errors.New("the snapshot has no header")
				}
				gen = d.Get("gen").Int()
				return nil
			}
			return s.apply(d)
		})
		if err != nil {
			return fmt.Errorf("%s: %v", snapPath, err)
		}
		if end != len(snap) {
			// A snapshot is complete before it is renamed into place; a damaged one is not ours to guess at.
			return fmt.Errorf("%s is damaged at byte %d of %d", snapPath, end, len(snap))
		}
	case errors.Is(err, os.ErrNotExist):
	default:
		return err
	}

	jPath := filepath.Join(dir, journalName(gen))
	data, err := os.ReadFile(jPath)
	if err != nil && !errors.Is(err, os.ErrNotExist) {
		return err
	}
	end, err := readRecords(data, s.apply)
	if err != nil {
		return fmt.Errorf("%s: %v", jPath, err)
	}
	if end != len(data) {
		log.Printf("kivora-dbserver: ignoring %d bytes of an unfinished record at the end of %s", len(data)-end, jPath)
	}
	// Journals of older generations are leftovers of a compaction that was cut short.
	if old, _ := filepath.Glob(filepath.Join(dir, "journal-*.log")); len(old) > 0 {
		for _, p := range old {
			if filepath.Base(p) != journalName(gen) {
				_ = os.Remove(p)
			}
		}
	}

	j := &journal{dir: dir, gen: gen, snapshotSize: int64(len(snap))}
	s.j = j
	if int64(end) > 16<<20 && int64(end) > j.snapshotSize/4 {
		return s.compact()
	}
	f, err := os.OpenFile(jPath, os.O_RDWR|os.O_CREATE, 0o600)
	if err != nil {
		return err
	}
	// Cut off a torn record so new ones follow the last good one.
	if err := f.Truncate(int64(end)); err != nil {
		f.Close()
		return err
	}
	if _, err := f.Seek(int64(end), io.SeekStart); err != nil {
		f.Close()
		return err
	}
	if err := f.Sync(); err != nil {
		f.Close()
		return err
	}
	j.f = f
	j.written.Store(int64(end))
	j.synced, j.size = int64(end), int64(end)
	return syncDir(dir)
}

// compact writes the whole state as a new snapshot and starts an empty journal. Called with the
// write lock held (or before serving).
func (s *store) compact() error {
	j := s.j
	gen := j.gen + 1
	tmp := filepath.Join(j.dir, snapshotName+".tmp")
	f, err := os.OpenFile(tmp, os.O_RDWR|os.O_CREATE|os.O_TRUNC, 0o600)
	if err != nil {
		return err
	}
	w := bufio.NewWriterSize(f, 1<<20)
	var rec []byte
	put := func(d Doc) {
		rec = appendRecord(rec[:0], d)
		_, _ = w.Write(rec)
	}
	put(NewBuilder().Str("op", jSnap).Int64("gen", gen).Doc())
	for _, dbName := range sortedKeys(s.dbs) {
		d := s.dbs[dbName]
		for _, cName := range sortedKeys(d.colls) {
			c := d.colls[cName]
			put(NewBuilder().Str("op", jCreate).Str("db", dbName).Str("c", cName).Sub("options", c.options).Doc())
			for _, ix := range c.indexes[1:] {
				put(NewBuilder().Str("op", jIndex).Str("db", dbName).Str("c", cName).Sub("def", ix.def).Doc())
			}
			c.each(func(r *record) bool {
				put(NewBuilder().Str("op", jPut).Str("db", dbName).Str("c", cName).Sub("doc", r.doc).Doc())
				return true
			})
		}
	}
	if err := w.Flush(); err != nil {
		f.Close()
		return err
	}
	size, _ := f.Seek(0, io.SeekCurrent)
	if err := f.Sync(); err != nil {
		f.Close()
		return err
	}
	if err := f.Close(); err != nil {
		return err
	}
	// The new journal exists (empty) before the snapshot that names it.
	nf, err := os.OpenFile(filepath.Join(j.dir, journalName(gen)), os.O_RDWR|os.O_CREATE|os.O_TRUNC, 0o600)
	if err != nil {
		return err
	}
	if err := nf.Sync(); err != nil {
		nf.Close()
		return err
	}
	if err := os.Rename(tmp, filepath.Join(j.dir, snapshotName)); err != nil {
		nf.Close()
		return err
	}
	if err := syncDir(j.dir); err != nil {
		nf.Close()
		return err
	}
	old := j.f
	oldGen := j.gen
	j.syncMu.Lock()
	j.f, j.gen, j.synced, j.size, j.snapshotSize = nf, gen, 0, 0, size
	j.written.Store(0)
	j.syncMu.Unlock()
	if old != nil {
		old.Close()
	}
	_ = os.Remove(filepath.Join(j.dir, journalName(oldGen)))
	return nil
}

func sortedKeys[V any](m map[string]V) []string {
	out := make([]string, 0, len(m))
	for k := range m {
		out = append(out, k)
	}
	sort.Strings(out)
	return out
}

// commit ends a write command: called with the write lock held, it hands the command's records to
// the file and returns a function to call after unlocking, which waits until they are on disk.
func (s *store) commit() func() {
	j := s.j
	if j == nil {
		return func() {}
	}
	offset := j.flush()
	if offset == 0 {
		return func() {}
	}
	if j.size > 64<<20 && j.size > j.snapshotSize {
		// Syncing the old journal is part of the compaction (the snapshot covers it).
		if err := s.compact(); err != nil {
			log.Fatalf("kivora-dbserver: cannot write a snapshot: %v", err)
		}
		return func() {}
	}
	f := j.f
	return func() { j.syncTo(f, offset) }
}
