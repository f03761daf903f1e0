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
	"strings"
	"sync"
	"sync/atomic"
	"time"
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
	jSynced  = "synced" // written at a clean stop: everything before it is on disk

	snapshotName = "kivora.snapshot"
	damagedName  = "DAMAGED.txt"
)

// journalMagic starts every journal file written by this version. Its records are
// [length uint32][CRC-32C uint32][synced uint64][BSON document], the checksum covering `synced`
// and the document; `synced` is how much of the file was known to be on disk when the record was
// written. Journals without it (the first format) hold [length][CRC-32C][document] records.
const journalMagic = "KVJRNL2\n"

var castagnoli = crc32.MakeTable(crc32.Castagnoli)

// writeHook, when set, takes the place of the journal's and the snapshots' writes: tests act out a
// full disk with it.
type writeFunc func(f *os.File, b []byte) (int, error)

var writeHook atomic.Value // holds a writeFunc

func setWriteHook(h writeFunc) { writeHook.Store(h) }

func fileWrite(f *os.File, b []byte) (int, error) {
	if h, _ := writeHook.Load().(writeFunc); h != nil {
		return h(f, b)
	}
	return f.Write(b)
}

// syncHook, when set, runs before each sync of a journal or snapshot: tests hold a sync back with it.
var syncHook atomic.Value // holds a func(*os.File)

func fileSync(f *os.File) error {
	if h, _ := syncHook.Load().(func(*os.File)); h != nil {
		h(f)
	}
	return f.Sync()
}

// fatalf stops the server when the journal cannot be kept; tests replace it.
var fatalf = log.Fatalf

type journal struct {
	dir     string
	gen     int64
	f       *os.File
	pending []byte       // records of the write command being applied
	written atomic.Int64 // bytes handed to the file
	room    int64        // the file's length: records, then zeros kept ahead of them (see ensureRoom)
	size    int64        // bytes of every journal since the snapshot
	v1      bool         // f is a journal of the first format (no synced offsets)

	syncMu sync.Mutex
	synced int64        // bytes known to be on disk
	onDisk atomic.Int64 // the same, read without syncMu by new records

	storeMu *sync.RWMutex // the store's lock, which orders every write to f

	snapshotSize int64
	compacting   bool      // a snapshot is being written (under the store's write lock)
	failedAt     time.Time // the last snapshot that could not be written
	compactDone  chan struct{}
}

func journalName(gen int64) string { return "journal-" + strconv.FormatInt(gen, 10) + ".log" }

func appendRecord(dst []byte, d Doc) []byte {
	dst = binary.LittleEndian.AppendUint32(dst, uint32(len(d)))
	dst = binary.LittleEndian.AppendUint32(dst, crc32.Checksum(d, castagnoli))
	return append(dst, d...)
}

func appendRecord2(dst []byte, synced int64, d Doc) []byte {
	var s [8]byte
	binary.LittleEndian.PutUint64(s[:], uint64(synced))
	sum := crc32.Update(crc32.Checksum(s[:], castagnoli), castagnoli, d)
	dst = binary.LittleEndian.AppendUint32(dst, uint32(len(d)))
	dst = binary.LittleEndian.AppendUint32(dst, sum)
	dst = append(dst, s[:]...)
	return append(dst, d...)
}

// add queues a record of the current write command (under the store's write lock).
func (j *journal) add(d Doc) {
	if j.v1 {
		j.pending = appendRecord(j.pending, d)
		return
	}
	j.pending = appendRecord2(j.pending, j.onDisk.Load(), d)
}

// flush writes the queued records (under the store's write lock) and returns the offset a
// sync must reach for them to be durable.
func (j *journal) flush() int64 {
	if len(j.pending) == 0 {
		return 0
	}
	if _, err := fileWrite(j.f, j.pending); err != nil {
		// Memory is now ahead of the disk; answering would promise what is not kept.
		fatalf("kivora-dbserver: cannot write the journal: %v", err)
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

// ensureRoom (under the store's write lock, before a write command changes anything) keeps room
// on disk ahead of the journal's records: zeros are written past the last record, journalRoom at
// a time, and the records are written over them later, which takes no new space on a file system
// that overwrites in place. When the disk has no room for them, the command is refused before it
// changes anything (errNoRoom) and the server goes on serving; a write once there is room again is
// accepted. Replay takes zeros after the last record for this room, not for damage.
func (j *journal) ensureRoom() error {
	if j.f == nil {
		return nil
	}
	w := j.written.Load()
	if j.room-w >= journalRoomMin {
		return nil
	}
	from := j.room
	if from < w {
		from = w
	}
	_, err := j.f.Seek(from, io.SeekStart)
	if err == nil {
		_, err = fileWrite(j.f, make([]byte, w+journalRoom-from))
	}
	if err != nil {
		// Give back whatever of the zeros was written.
		_ = j.f.Truncate(from)
	}
	if _, serr := j.f.Seek(w, io.SeekStart); serr != nil {
		fatalf("kivora-dbserver: cannot write the journal: %v", serr)
	}
	if err != nil {
		j.room = from
		return err
	}
	j.room = w + journalRoom
	return nil
}

// syncTo returns once everything up to `offset` of journal file f is on disk. Writers that arrive
// while a sync runs are covered by the next one, which syncs all of them at once. When f is no
// longer the journal, it was synced whole when the next one was started.
func (j *journal) syncTo(f *os.File, offset int64) {
	j.syncMu.Lock()
	defer j.syncMu.Unlock()
	if j.f != f || j.synced >= offset {
		return
	}
	target := j.written.Load()
	if err := fileSync(f); err != nil {
		fatalf("kivora-dbserver: cannot sync the journal: %v", err)
	}
	j.synced = target
	j.onDisk.Store(target)
	j.markSynced(f, target)
}

// markSynced follows a sync that nothing else follows with a small record saying so: after a
// crash it tells damage in the synced bytes from an unfinished write. A writer holding the lock
// needs none: its records carry the synced offset themselves.
func (j *journal) markSynced(f *os.File, target int64) {
	if j.storeMu == nil || j.v1 || !j.storeMu.TryLock() {
		return
	}
	defer j.storeMu.Unlock()
	if j.f != f || j.written.Load() != target || len(j.pending) != 0 {
		return
	}
	rec := appendRecord2(nil, target, NewBuilder().Str("op", jSynced).Int64("at", target).Doc())
	if n, err := fileWrite(f, rec); err != nil || n != len(rec) {
		// Not written whole: take the bytes back, so that the next records follow the last whole one.
		if f.Truncate(target) != nil {
			fatalf("kivora-dbserver: cannot write the journal: %v", err)
		}
		if j.room > target {
			j.room = target // the room went with the bytes taken back
		}
		if _, serr := f.Seek(target, io.SeekStart); serr != nil {
			fatalf("kivora-dbserver: cannot write the journal: %v", serr)
		}
		return
	}
	j.written.Add(int64(len(rec)))
	j.size += int64(len(rec))
}

// close ends the journal at a clean stop (under the store's write lock): everything is synced and
// a last record says so, so that damage anywhere before it is told from an unfinished write.
func (j *journal) close() {
	j.syncMu.Lock()
	defer j.syncMu.Unlock()
	if j.f == nil {
		return
	}
	if err := j.f.Sync(); err == nil && !j.v1 {
		w := j.written.Load()
		j.onDisk.Store(w)
		j.add(NewBuilder().Str("op", jSynced).Int64("at", w).Doc())
		if _, err := fileWrite(j.f, j.pending); err == nil && j.f.Truncate(w+int64(len(j.pending))) == nil {
			_ = j.f.Sync()
		}
		j.pending = nil
	}
	_ = j.f.Close()
	j.f = nil
}

// recordAt reads the record at data[q:] if it is intact.
func recordAt(data []byte, q int, v2 bool) (d Doc, synced int64, size int, ok bool) {
	h := 8
	if v2 {
		h = 16
	}
	if q < 0 || q+h > len(data) {
		return nil, 0, 0, false
	}
	n := int(binary.LittleEndian.Uint32(data[q:]))
	if n < 5 || n > len(data)-q-h {
		return nil, 0, 0, false
	}
	d = Doc(data[q+h : q+h+n])
	if int(binary.LittleEndian.Uint32(d)) != n || d[n-1] != 0 {
		return nil, 0, 0, false
	}
	sum := binary.LittleEndian.Uint32(data[q+4:])
	if v2 {
		if crc32.Checksum(data[q+8:q+h+n], castagnoli) != sum {
			return nil, 0, 0, false
		}
		synced = int64(binary.LittleEndian.Uint64(data[q+8:]))
	} else if crc32.Checksum(d, castagnoli) != sum {
		return nil, 0, 0, false
	}
	return d, synced, h + n, true
}

// readRecords calls f for each intact record of a snapshot or a journal of the first format; it
// stops at the first bad one and returns its offset.
func readRecords(data []byte, f func(d Doc) error) (int, error) {
	p := 0
	for {
		d, _, n, ok := recordAt(data, p, false)
		if !ok {
			return p, nil
		}
		if err := f(d); err != nil {
			return p, err
		}
		p += n
	}
}

// damage describes what follows the first bad record of a file.
type damage struct {
	at          int   // offset of the first bad record
	intact      int   // intact records found after it
	intactBytes int   // their bytes
	proof       int64 // the largest synced offset they carry
	lost        []span
}

type span struct{ from, to int }

// scanRecords calls f for each intact record from p on. At the first bad record it looks for
// intact records further on (record boundaries re-found byte by byte) and describes them; with
// `all` it hands them to f as well, so that everything readable is kept.
func scanRecords(data []byte, p int, v2, all bool, f func(d Doc) error) (end int, dm *damage, err error) {
	for {
		d, _, n, ok := recordAt(data, p, v2)
		if !ok {
			break
		}
		if err := f(d); err != nil {
			return p, nil, err
		}
		p += n
	}
	end = p
	if p >= len(data) || (v2 && allZero(data[p:])) {
		return end, nil, nil
	}
	dm = &damage{at: p}
	badFrom := p
	q := p + 1
	for q < len(data) {
		d, synced, n, ok := recordAt(data, q, v2)
		if !ok || (all && validateDoc(d, 0) != nil) {
			q++
			continue
		}
		if badFrom >= 0 {
			dm.lost = append(dm.lost, span{badFrom, q})
			badFrom = -1
		}
		dm.intact++
		dm.intactBytes += n
		if synced > dm.proof {
			dm.proof = synced
		}
		if all {
			if err := f(d); err != nil {
				return end, dm, err
			}
		}
		q += n
		if _, _, _, next := recordAt(data, q, v2); !next && q < len(data) {
			badFrom = q
			q++
		}
	}
	if badFrom >= 0 && !(v2 && allZero(data[badFrom:])) {
		dm.lost = append(dm.lost, span{badFrom, len(data)})
	}
	return end, dm, nil
}

// allZero: the room kept ahead of a journal's records (see ensureRoom).
func allZero(b []byte) bool {
	for _, c := range b {
		if c != 0 {
			return false
		}
	}
	return true
}

// isDamage tells damage from a torn tail: the bad bytes are a write cut short by a crash unless an
// intact record after them was written when they were known to be on disk.
func (dm *damage) isDamage() bool { return dm != nil && dm.proof > int64(dm.at) }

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
	case jSnap, jSynced:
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

// Start-up and compaction thresholds; variables so that tests can lower them.
var (
	startCompactSize int64 = 16 << 20 // journals at start larger than this are folded into a snapshot
	compactSize      int64 = 64 << 20 // ... and while serving
	compactRetry           = time.Minute
	// journalRoom is how much room ensureRoom makes ahead of the journal's records at a time, once
	// less than journalRoomMin is left.
	journalRoom    int64 = 1 << 20
	journalRoomMin int64 = 256 << 10
	// snapshotSyncEvery is how much of a snapshot is written between two syncs.
	snapshotSyncEvery = 1 << 20
)

// errDamaged is a data folder that must not be served until it has been recovered.
type errDamaged struct{ msg string }

func (e *errDamaged) Error() string { return e.msg }

// openData loads the data folder into the store and opens the journal for appending. With
// recover, damaged files are read past their damage, set aside, and the folder rewritten.
func (s *store) openData(dir string, recover bool) error {
	// A snapshot cut short by a crash or a full disk: the previous one is still in place.
	_ = os.Remove(filepath.Join(dir, snapshotName+".tmp"))

	var report []string // what a recovery could not read
	var damagedFiles []string
	snapPath := filepath.Join(dir, snapshotName)
	var gen int64
	snap, err := os.ReadFile(snapPath)
	switch {
	case err == nil:
		first := true
		end, dm, err := scanRecords(snap, 0, false, recover, func(d Doc) error {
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
		if dm != nil {
			// A snapshot is complete before it is renamed into place: any bad byte is damage.
			if !recover {
				return s.refuse(dir, fmt.Sprintf("The snapshot %s is damaged at byte %d of %d; %d intact records (%d bytes) follow the damage.",
					snapPath, end, len(snap), dm.intact, dm.intactBytes))
			}
			damagedFiles = append(damagedFiles, snapshotName)
			report = append(report, lostReport(snapshotName, dm)...)
		}
	case errors.Is(err, os.ErrNotExist):
	default:
		return err
	}

	// The journals since the snapshot: its own generation and any that followed it (a snapshot
	// written while serving starts the next journal before it is in place).
	var size int64
	var last string
	var lastEnd int
	var lastV1 bool
	g := gen
	for ; ; g++ {
		jPath := filepath.Join(dir, journalName(g))
		data, err := os.ReadFile(jPath)
		if errors.Is(err, os.ErrNotExist) {
			if g == gen {
				// A new folder or a snapshot whose journal is still empty.
				last, lastEnd, lastV1 = jPath, -1, false
				g++
			}
			break
		}
		if err != nil {
			return err
		}
		v2 := len(data) >= len(journalMagic) && string(data[:len(journalMagic)]) == journalMagic
		p := 0
		if v2 {
			p = len(journalMagic)
		}
		end, dm, err := scanRecords(data, p, v2, recover, s.apply)
		if err != nil {
			return fmt.Errorf("%s: %v", jPath, err)
		}
		_, nextErr := os.Stat(filepath.Join(dir, journalName(g+1)))
		hasNext := nextErr == nil
		switch {
		case dm == nil:
		case recover:
			damagedFiles = append(damagedFiles, journalName(g))
			report = append(report, lostReport(journalName(g), dm)...)
		case hasNext && end < len(data):
			// A journal that was followed by another was synced whole before it: bad bytes in it
			// are damage whatever follows them.
			return s.refuse(dir, fmt.Sprintf("The journal %s is damaged at byte %d of %d, and the journal %s was started after it had been synced whole.",
				jPath, end, len(data), journalName(g+1)))
		case dm.isDamage():
			return s.refuse(dir, fmt.Sprintf("The journal %s is damaged at byte %d of %d: %d intact records (%d bytes) follow the damage, "+
				"and they were written when the journal was known to be on disk up to byte %d, so the damaged bytes held acknowledged changes.",
				jPath, end, len(data), dm.intact, dm.intactBytes, dm.proof))
		default:
			log.Printf("kivora-dbserver: ignoring %d bytes of an unfinished write at the end of %s", len(data)-end, jPath)
		}
		size += int64(end)
		last, lastEnd, lastV1 = jPath, end, !v2
		if !hasNext {
			g++
			break
		}
	}
	// Journals of older generations are leftovers of a compaction that was cut short: the snapshot holds them.
	if old, _ := filepath.Glob(filepath.Join(dir, "journal-*.log")); len(old) > 0 {
		for _, p := range old {
			var n int64
			if _, err := fmt.Sscanf(filepath.Base(p), "journal-%d.log", &n); err == nil && n < gen {
				_ = os.Remove(p)
			}
		}
	}

	j := &journal{dir: dir, gen: g - 1, snapshotSize: int64(len(snap)), size: size, storeMu: &s.mu}
	s.j = j
	if recover {
		return s.finishRecovery(dir, damagedFiles, report)
	}
	_ = os.Remove(filepath.Join(dir, damagedName))
	if err := s.continueJournal(last, lastEnd, lastV1); err != nil {
		return err
	}
	if size > startCompactSize && size > j.snapshotSize/4 {
		// Large journals are folded into a new snapshot beside the serving, as while serving: the
		// server is ready as soon as it has loaded. Short of space, the snapshot fails, its temporary
		// file is removed and the server goes on from its journals.
		j.compacting = true
		done := make(chan struct{})
		j.compactDone = done
		go s.startCompaction(done)
	}
	return nil
}

// continueJournal opens the last journal for appending after its last good record, or starts the
// next one.
func (s *store) continueJournal(last string, lastEnd int, lastV1 bool) error {
	j := s.j
	if lastEnd < 0 || lastV1 {
		// A journal of the first format is continued in a new one of this format.
		if lastV1 {
			if err := truncateSync(last, int64(lastEnd)); err != nil {
				return err
			}
			j.gen++
		}
		return s.startJournal(j.gen)
	}
	f, err := os.OpenFile(last, os.O_RDWR, 0o600)
	if err != nil {
		return err
	}
	// Cut off a torn record so new ones follow the last good one.
	if err := f.Truncate(int64(lastEnd)); err != nil {
		f.Close()
		return err
	}
	if _, err := f.Seek(int64(lastEnd), io.SeekStart); err != nil {
		f.Close()
		return err
	}
	if err := f.Sync(); err != nil {
		f.Close()
		return err
	}
	j.f = f
	j.room = int64(lastEnd)
	j.written.Store(int64(lastEnd))
	j.synced = int64(lastEnd)
	j.onDisk.Store(int64(lastEnd))
	return syncDir(j.dir)
}

func truncateSync(path string, size int64) error {
	f, err := os.OpenFile(path, os.O_RDWR, 0o600)
	if err != nil {
		return err
	}
	defer f.Close()
	if err := f.Truncate(size); err != nil {
		return err
	}
	return f.Sync()
}

// startJournal makes journal `gen`, empty but for its mark, and appends to it from now on.
func (s *store) startJournal(gen int64) error {
	j := s.j
	nf, err := os.OpenFile(filepath.Join(j.dir, journalName(gen)), os.O_RDWR|os.O_CREATE|os.O_TRUNC, 0o600)
	if err != nil {
		return err
	}
	if _, err := fileWrite(nf, []byte(journalMagic)); err != nil {
		nf.Close()
		return err
	}
	if err := nf.Sync(); err != nil {
		nf.Close()
		return err
	}
	if err := syncDir(j.dir); err != nil {
		nf.Close()
		return err
	}
	j.syncMu.Lock()
	j.f, j.gen, j.v1 = nf, gen, false
	j.room = int64(len(journalMagic))
	j.synced = int64(len(journalMagic))
	j.onDisk.Store(j.synced)
	j.written.Store(j.synced)
	j.syncMu.Unlock()
	return nil
}

// refuse writes why the folder cannot be served to DAMAGED.txt beside the data, for the program
// to show, and returns the same words as the start-up error.
func (s *store) refuse(dir, what string) error {
	msg := what + "\n\n" +
		"The server did not start and changed nothing in the folder. No snapshot is written until this is resolved.\n" +
		"To recover: stop every program using the folder, keep a copy of it, then run\n\n" +
		"    kivora-dbserver -data \"" + dir + "\" -recover\n\n" +
		"It keeps every record that can still be read, moves the damaged files into a damaged-<date> folder\n" +
		"inside the data folder (nothing is deleted), and reports what could not be read. Changes in the\n" +
		"unreadable bytes are lost: enter them again, or restore a backup instead.\n"
	_ = os.WriteFile(filepath.Join(dir, damagedName), []byte(time.Now().Format(time.RFC3339)+"\n"+msg), 0o600)
	return &errDamaged{msg}
}

func lostReport(file string, dm *damage) []string {
	var out []string
	for _, sp := range dm.lost {
		out = append(out, fmt.Sprintf("%s: bytes %d to %d (%d bytes) could not be read", file, sp.from, sp.to, sp.to-sp.from))
	}
	return out
}

// finishRecovery sets the damaged files aside and rewrites the folder from what was read.
func (s *store) finishRecovery(dir string, damaged []string, report []string) error {
	if len(damaged) == 0 {
		_ = os.Remove(filepath.Join(dir, damagedName))
		fmt.Println("kivora-dbserver: nothing is damaged in " + dir + "; nothing was changed")
		return nil
	}
	aside := filepath.Join(dir, "damaged-"+time.Now().Format("20060102-150405"))
	if err := os.MkdirAll(aside, 0o750); err != nil {
		return err
	}
	for _, name := range append(damaged, damagedName) {
		if err := copyFile(filepath.Join(dir, name), filepath.Join(aside, name)); err != nil && !errors.Is(err, os.ErrNotExist) {
			return fmt.Errorf("cannot set %s aside: %v", name, err)
		}
	}
	text := "Recovered " + dir + " on " + time.Now().Format(time.RFC3339) + ".\n" +
		"Everything that could be read was kept; the damaged files are in this folder, unchanged.\n" +
		"Lost (changes recorded in these bytes are missing from the data):\n  " + strings.Join(report, "\n  ") + "\n"
	if err := os.WriteFile(filepath.Join(aside, "report.txt"), []byte(text), 0o600); err != nil {
		return err
	}
	if err := syncDir(aside); err != nil {
		return err
	}
	if err := s.compactNow(); err != nil {
		return fmt.Errorf("cannot write the recovered data (the damaged files are in %s): %v", aside, err)
	}
	_ = os.Remove(filepath.Join(dir, damagedName))
	fmt.Print(text)
	fmt.Println("The damaged files are in " + aside)
	return nil
}

func copyFile(from, to string) error {
	in, err := os.Open(from)
	if err != nil {
		return err
	}
	defer in.Close()
	out, err := os.OpenFile(to, os.O_WRONLY|os.O_CREATE|os.O_EXCL, 0o600)
	if err != nil {
		return err
	}
	if _, err := io.Copy(out, in); err != nil {
		out.Close()
		return err
	}
	if err := out.Sync(); err != nil {
		out.Close()
		return err
	}
	return out.Close()
}

// snapColl is one collection as a snapshot writes it: taken under the lock, written outside it.
type snapColl struct {
	db, name string
	options  Doc
	defs     []Doc
	docs     []Doc
}

// beginCompaction (under the store's write lock) syncs the journal, starts the next one and takes
// the state as it is: the documents' pointers only, since a stored document is replaced, never
// changed in place. The snapshot is then written without the lock.
func (s *store) beginCompaction() ([]snapColl, int64, error) {
	j := s.j
	var colls []snapColl
	for _, dbName := range sortedKeys(s.dbs) {
		d := s.dbs[dbName]
		for _, cName := range sortedKeys(d.colls) {
			c := d.colls[cName]
			sc := snapColl{db: dbName, name: cName, options: c.options, docs: make([]Doc, 0, c.count())}
			for _, ix := range c.indexes[1:] {
				sc.defs = append(sc.defs, ix.def)
			}
			for _, r := range c.docs {
				if r != nil {
					sc.docs = append(sc.docs, r.doc)
				}
			}
			colls = append(colls, sc)
		}
	}
	if j.f != nil {
		// A journal that another follows ends with its last record.
		if err := j.f.Truncate(j.written.Load()); err != nil {
			return nil, 0, err
		}
		j.room = j.written.Load() // should the next journal not start, this one goes on without room
		if err := fileSync(j.f); err != nil {
			return nil, 0, err
		}
		j.syncMu.Lock()
		j.synced = j.written.Load()
		j.syncMu.Unlock()
	}
	old := j.f
	gen := j.gen + 1
	if err := s.startJournal(gen); err != nil {
		return nil, 0, err
	}
	if old != nil {
		old.Close()
	}
	j.size = 0
	return colls, gen, nil
}

// writeSnapshot writes the state taken by beginCompaction as the snapshot of generation gen and
// removes the journals it holds. On failure its temporary file is removed and the journals stay.
// With syncEvery > 0 the file is synced each time that many bytes were written (beside the serving).
func (j *journal) writeSnapshot(colls []snapColl, gen int64, syncEvery int) (err error) {
	tmp := filepath.Join(j.dir, snapshotName+".tmp")
	f, err := os.OpenFile(tmp, os.O_RDWR|os.O_CREATE|os.O_TRUNC, 0o600)
	if err != nil {
		return err
	}
	defer func() {
		if err != nil {
			f.Close()
			_ = os.Remove(tmp)
		}
	}()
	w := bufio.NewWriterSize(hookWriter{f}, 1<<20)
	var rec []byte
	var unsynced int
	put := func(d Doc) {
		rec = appendRecord(rec[:0], d)
		_, _ = w.Write(rec)
		// Synced as it goes: a sync of the journal (which writers wait for) then never queues
		// behind more than a few megabytes of the snapshot on their way to the disk.
		if unsynced += len(rec); syncEvery > 0 && unsynced >= syncEvery && err == nil {
			unsynced = 0
			if err = w.Flush(); err == nil {
				err = fileSync(f)
			}
		}
	}
	// One builder for every record: a snapshot of the whole state leaves no garbage per document
	// (a recovery writes one while the collector is off).
	bd := NewBuilder()
	build := func() *Builder {
		bd.b, bd.start = bd.b[:0], bd.start[:0]
		bd.begin()
		return bd
	}
	put(build().Str("op", jSnap).Int64("gen", gen).Doc())
	for _, c := range colls {
		put(build().Str("op", jCreate).Str("db", c.db).Str("c", c.name).Sub("options", c.options).Doc())
		for _, def := range c.defs {
			put(build().Str("op", jIndex).Str("db", c.db).Str("c", c.name).Sub("def", def).Doc())
		}
		for _, d := range c.docs {
			put(build().Str("op", jPut).Str("db", c.db).Str("c", c.name).Sub("doc", d).Doc())
		}
	}
	if err != nil {
		return err
	}
	if err = w.Flush(); err != nil {
		return err
	}
	size, _ := f.Seek(0, io.SeekCurrent)
	if err = fileSync(f); err != nil {
		return err
	}
	if err = f.Close(); err != nil {
		f = nil
		return err
	}
	if err = os.Rename(tmp, filepath.Join(j.dir, snapshotName)); err != nil {
		return err
	}
	if err = syncDir(j.dir); err != nil {
		return err
	}
	j.syncMu.Lock()
	j.snapshotSize = size
	j.syncMu.Unlock()
	for g := gen - 1; g >= 0; g-- {
		if os.Remove(filepath.Join(j.dir, journalName(g))) != nil && g < gen-8 {
			break
		}
	}
	return nil
}

type hookWriter struct{ f *os.File }

func (h hookWriter) Write(b []byte) (int, error) { return fileWrite(h.f, b) }

// compactNow writes a snapshot while nothing else runs (at the end of a recovery, or in a test).
func (s *store) compactNow() error {
	colls, gen, err := s.beginCompaction()
	if err != nil {
		return err
	}
	return s.j.writeSnapshot(colls, gen, 0) // nothing waits for a sync meanwhile: one at the end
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
// When the journals have grown large, the next journal is started and a snapshot written beside
// the serving, without the lock.
func (s *store) commit() func() {
	j := s.j
	if j == nil {
		return func() {}
	}
	offset := j.flush()
	if offset == 0 {
		return func() {}
	}
	j.syncMu.Lock()
	snapSize := j.snapshotSize
	j.syncMu.Unlock()
	f := j.f
	if j.size > compactSize && j.size > snapSize && !j.compacting && time.Since(j.failedAt) > compactRetry {
		// This command's records are synced as any others, outside the lock; only then is the
		// snapshot begun, so that the lock is held for taking the pointers and starting the next
		// journal, not for syncing megabytes of this one.
		j.compacting = true
		done := make(chan struct{})
		j.compactDone = done
		return func() {
			j.syncTo(f, offset)
			s.startCompaction(done)
		}
	}
	return func() { j.syncTo(f, offset) }
}

// startCompaction begins a snapshot under the lock and writes it beside the serving; done is
// closed when it is in place or has failed.
func (s *store) startCompaction(done chan struct{}) {
	j := s.j
	s.mu.Lock()
	colls, gen, err := s.beginCompaction()
	if err != nil {
		// The previous journal is still the journal (or a new, empty one is): keep serving.
		log.Printf("kivora-dbserver: cannot start a snapshot: %v", err)
		j.failedAt = time.Now()
		j.compacting = false
		s.mu.Unlock()
		close(done)
		return
	}
	s.mu.Unlock()
	go func() {
		defer close(done)
		err := j.writeSnapshot(colls, gen, snapshotSyncEvery)
		s.mu.Lock()
		j.compacting = false
		if err != nil {
			log.Printf("kivora-dbserver: cannot write a snapshot (serving on from the journals): %v", err)
			j.failedAt = time.Now()
		}
		s.mu.Unlock()
	}()
}
