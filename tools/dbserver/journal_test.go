package main

import (
	"bytes"
	"errors"
	"io"
	"os"
	"path/filepath"
	"runtime/debug"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"testing"
	"time"
)

// openStore loads dir as the server does at start, and waits for the snapshot a start may write
// beside the serving.
func openStore(t testing.TB, dir string) (*store, error) {
	t.Helper()
	st := newStore()
	err := st.openData(dir, false)
	if err == nil {
		waitCompaction(st)
	}
	return st, err
}

// stopStore ends a store: clean writes the mark of a clean stop, otherwise the file is just
// closed, as after kill -9.
func stopStore(st *store, clean bool) {
	st.mu.Lock()
	defer st.mu.Unlock()
	if st.j == nil || st.j.f == nil {
		return
	}
	if clean {
		st.j.close()
	} else {
		st.j.syncMu.Lock()
		st.j.f.Close()
		st.j.f = nil
		st.j.syncMu.Unlock()
	}
}

// insertEach inserts documents _id from..to-1, one command (and one sync) each.
func insertEach(t testing.TB, st *store, from, to int) {
	t.Helper()
	srv := newServer(st)
	for i := from; i < to; i++ {
		r, e := srv.cmdInsert(nil, "test", NewBuilder().Str("insert", "c").
			DocsArr("documents", []Doc{NewBuilder().Int32("_id", int32(i)).Str("name", "member").Doc()}).Doc())
		if e != nil || r.Get("n").Int() != 1 {
			t.Fatalf("insert %d: %v %v", i, e, vDoc(r))
		}
	}
}

func ids(st *store) map[int64]bool {
	out := map[int64]bool{}
	st.mu.RLock()
	defer st.mu.RUnlock()
	if c := st.coll("test", "c"); c != nil {
		c.each(func(r *record) bool {
			out[r.doc.Get("_id").Int()] = true
			return true
		})
	}
	return out
}

func newDataDir(t testing.TB, n int, clean bool) string {
	t.Helper()
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	insertEach(t, st, 0, n)
	stopStore(st, clean)
	return dir
}

func copyDir(t testing.TB, from string) string {
	t.Helper()
	to := t.TempDir()
	ents, _ := os.ReadDir(from)
	for _, e := range ents {
		if e.IsDir() || e.Name() == "LOCK" {
			continue
		}
		b, err := os.ReadFile(filepath.Join(from, e.Name()))
		if err != nil {
			t.Fatal(err)
		}
		if err := os.WriteFile(filepath.Join(to, e.Name()), b, 0o600); err != nil {
			t.Fatal(err)
		}
	}
	return to
}

// recordStarts lists the offsets of the records of a journal of this format.
func recordStarts(t testing.TB, data []byte) []int {
	var out []int
	p := len(journalMagic)
	for p < len(data) && !allZero(data[p:]) {
		_, _, n, ok := recordAt(data, p, true)
		if !ok {
			t.Fatalf("bad record at %d", p)
		}
		out = append(out, p)
		p += n
	}
	return out
}

// A write cut short at any byte of the last records is an unfinished write: the server starts
// with every record before it, and goes on writing after it.
func TestTornTailAtEveryOffset(t *testing.T) {
	base := newDataDir(t, 12, false)
	jp := filepath.Join(base, journalName(0))
	data, err := os.ReadFile(jp)
	if err != nil {
		t.Fatal(err)
	}
	starts := recordStarts(t, data)
	// The zeros kept ahead of the records are left out: each cut below ends the file.
	last := starts[len(starts)-1]
	_, _, n, _ := recordAt(data, last, true)
	data = data[:last+n]
	puts := putStarts(t, data)
	from := puts[len(puts)-2]
	for cut := from; cut < len(data); cut++ {
		for _, garbage := range []bool{false, true} {
			dir := copyDir(t, base)
			torn := append([]byte(nil), data[:cut]...)
			if garbage {
				// The rest of the last write's bytes landed as zeros.
				torn = append(torn, make([]byte, len(data)-cut)...)
			}
			if err := os.WriteFile(filepath.Join(dir, journalName(0)), torn, 0o600); err != nil {
				t.Fatal(err)
			}
			st, err := openStore(t, dir)
			if err != nil {
				t.Fatalf("cut at %d (zeros %v): %v", cut, garbage, err)
			}
			// Records whose bytes are all there are kept: count their documents.
			want := 0
			for i, st := range starts {
				end := len(data)
				if i+1 < len(starts) {
					end = starts[i+1]
				}
				if end <= len(torn) && bytes.Equal(torn[:end], data[:end]) && isPut(data, st) {
					want++
				}
			}
			if got := len(ids(st)); got != want {
				t.Fatalf("cut at %d (zeros %v): %d documents, want %d (%d bytes, records at %v)", cut, garbage, got, want, len(data), starts)
			}
			if cut == from || cut == len(data)-1 {
				insertEach(t, st, 100, 101)
				stopStore(st, false)
				st2, err := openStore(t, dir)
				if err != nil || len(ids(st2)) != want+1 {
					t.Fatalf("after a write on the cut journal: %v, %d documents", err, len(ids(st2)))
				}
				stopStore(st2, true)
			} else {
				stopStore(st, true)
			}
		}
	}
}

func isPut(data []byte, at int) bool {
	d, _, _, ok := recordAt(data, at, true)
	return ok && d.Get("op").Str() == jPut
}

// putStarts lists the offsets of the records that store a document.
func putStarts(t testing.TB, data []byte) []int {
	var out []int
	for _, s := range recordStarts(t, data) {
		if isPut(data, s) {
			out = append(out, s)
		}
	}
	return out
}

func flip(t testing.TB, path string, at int, mask byte) []byte {
	t.Helper()
	data, err := os.ReadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	data[at] ^= mask
	if err := os.WriteFile(path, data, 0o600); err != nil {
		t.Fatal(err)
	}
	return data
}

// One damaged byte in the middle of the journal: the server refuses to start, says where and how
// to recover, changes nothing; -recover keeps everything readable and sets the damage aside.
func TestDamageInTheMiddleIsRefusedThenRecovered(t *testing.T) {
	for _, tc := range []struct {
		name string
		at   func(starts []int) int
		mask byte
		lost int
	}{
		{"a bit in a document", func(s []int) int { return s[10] + 30 }, 0x08, 1},
		{"a bit in a length", func(s []int) int { return s[10] + 2 }, 0x01, 1},
	} {
		t.Run(tc.name, func(t *testing.T) {
			startCompact := startCompactSize
			startCompactSize = 1 // a start that loads would write a snapshot at once
			defer func() { startCompactSize = startCompact }()
			dir := newDataDir(t, 300, false)
			jp := filepath.Join(dir, journalName(0))
			orig, _ := os.ReadFile(jp)
			at := tc.at(putStarts(t, orig))
			damaged := flip(t, jp, at, tc.mask)

			_, err := openStore(t, dir)
			var dm *errDamaged
			if !errors.As(err, &dm) {
				t.Fatalf("start on a damaged journal: %v", err)
			}
			for _, want := range []string{journalName(0), "damaged at byte", "-recover"} {
				if !strings.Contains(err.Error(), want) {
					t.Fatalf("the refusal does not say %q: %v", want, err)
				}
			}
			if b, err := os.ReadFile(filepath.Join(dir, damagedName)); err != nil || !strings.Contains(string(b), "-recover") {
				t.Fatalf("%s: %v %q", damagedName, err, b)
			}
			if now, _ := os.ReadFile(jp); !bytes.Equal(now, damaged) {
				t.Fatal("the damaged journal was changed")
			}
			if _, err := os.Stat(filepath.Join(dir, snapshotName)); err == nil {
				t.Fatal("a snapshot was written over damage")
			}

			st := newStore()
			if err := st.openData(dir, true); err != nil {
				t.Fatalf("recovery: %v", err)
			}
			if n := len(ids(st)); n != 300-tc.lost {
				t.Fatalf("recovered %d documents, want %d", n, 300-tc.lost)
			}
			stopStore(st, true)
			aside, _ := filepath.Glob(filepath.Join(dir, "damaged-*"))
			if len(aside) != 1 {
				t.Fatalf("damaged files set aside in %v", aside)
			}
			if b, _ := os.ReadFile(filepath.Join(aside[0], journalName(0))); !bytes.Equal(b, damaged) {
				t.Fatal("the damaged journal was not kept as it was")
			}
			if b, _ := os.ReadFile(filepath.Join(aside[0], "report.txt")); !strings.Contains(string(b), "could not be read") {
				t.Fatalf("report: %q", b)
			}
			st, err = openStore(t, dir)
			if err != nil || len(ids(st)) != 300-tc.lost {
				t.Fatalf("start after recovery: %v", err)
			}
			if _, err := os.Stat(filepath.Join(dir, damagedName)); err == nil {
				t.Fatalf("%s is still there after recovery", damagedName)
			}
			stopStore(st, true)
		})
	}
}

// After a clean stop every record was on disk: damage even in the last one is damage.
func TestDamageInTheLastRecordAfterACleanStop(t *testing.T) {
	dir := newDataDir(t, 5, true)
	jp := filepath.Join(dir, journalName(0))
	data, _ := os.ReadFile(jp)
	starts := putStarts(t, data)
	flip(t, jp, starts[len(starts)-1]+20, 0x10) // the last insert, before the clean-stop mark
	var dm *errDamaged
	if _, err := openStore(t, dir); !errors.As(err, &dm) {
		t.Fatalf("start: %v", err)
	}
}

// A journal of the first format is read as it always was (a bad record ends it) and continued in
// a journal of this format.
func TestFirstFormatJournalIsReadAndContinued(t *testing.T) {
	dir := t.TempDir()
	var data []byte
	data = appendRecord(data, NewBuilder().Str("op", jCreate).Str("db", "test").Str("c", "c").Sub("options", NewBuilder().Doc()).Doc())
	for i := 0; i < 5; i++ {
		data = appendRecord(data, NewBuilder().Str("op", jPut).Str("db", "test").Str("c", "c").
			Sub("doc", NewBuilder().Int32("_id", int32(i)).Doc()).Doc())
	}
	data = append(data, 1, 2, 3) // an unfinished record
	if err := os.WriteFile(filepath.Join(dir, journalName(0)), data, 0o600); err != nil {
		t.Fatal(err)
	}
	st, err := openStore(t, dir)
	if err != nil || len(ids(st)) != 5 {
		t.Fatalf("start: %v", err)
	}
	insertEach(t, st, 5, 8)
	stopStore(st, false)
	if b, _ := os.ReadFile(filepath.Join(dir, journalName(1))); !bytes.HasPrefix(b, []byte(journalMagic)) {
		t.Fatal("no journal of this format follows the first one")
	}
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != 8 {
		t.Fatalf("second start: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

func TestLeftoverSnapshotTempIsRemoved(t *testing.T) {
	dir := newDataDir(t, 3, true)
	tmp := filepath.Join(dir, snapshotName+".tmp")
	if err := os.WriteFile(tmp, make([]byte, 1000), 0o600); err != nil {
		t.Fatal(err)
	}
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	stopStore(st, true)
	if _, err := os.Stat(tmp); err == nil {
		t.Fatal("the leftover temporary snapshot is still there")
	}
}

func plainWrite(f *os.File, b []byte) (int, error) { return f.Write(b) }

// diskFull makes every write of a snapshot fail as on a full disk (journal writes too with all).
func diskFull(t testing.TB, all bool) {
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		if all || strings.HasSuffix(f.Name(), ".tmp") {
			return 0, syscall.ENOSPC
		}
		return f.Write(b)
	})
	t.Cleanup(func() { setWriteHook(plainWrite) })
}

// Short of space for a snapshot, the server still starts, from its journal.
func TestStartsWhenASnapshotCannotBeWritten(t *testing.T) {
	dir := newDataDir(t, 50, false)
	old := startCompactSize
	startCompactSize = 100
	defer func() { startCompactSize = old }()
	diskFull(t, false)
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatalf("start with a full disk: %v", err)
	}
	if len(ids(st)) != 50 {
		t.Fatal("documents missing")
	}
	if _, err := os.Stat(filepath.Join(dir, snapshotName+".tmp")); err == nil {
		t.Fatal("the failed snapshot's temporary file was left")
	}
	setWriteHook(plainWrite)
	insertEach(t, st, 50, 60)
	stopStore(st, true)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != 60 {
		t.Fatalf("restart: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

// A start that finds large journals is ready before they are folded into a new snapshot, which is
// written beside the serving.
func TestStartFoldsLargeJournalsBesideTheServing(t *testing.T) {
	dir := newDataDir(t, 50, false)
	old := startCompactSize
	startCompactSize = 100
	defer func() { startCompactSize = old }()
	release := make(chan struct{})
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		if strings.HasSuffix(f.Name(), ".tmp") {
			<-release
		}
		return f.Write(b)
	})
	defer setWriteHook(plainWrite)
	st := newStore()
	if err := st.openData(dir, false); err != nil { // returns while the snapshot is held back
		t.Fatal(err)
	}
	insertEach(t, st, 50, 60)
	close(release)
	waitCompaction(st)
	if _, err := os.Stat(filepath.Join(dir, snapshotName)); err != nil {
		t.Fatal("the journals were not folded into a snapshot")
	}
	if _, err := os.Stat(filepath.Join(dir, journalName(0))); err == nil {
		t.Fatal("the folded journal is still there")
	}
	stopStore(st, false)
	st, err := openStore(t, dir)
	if err != nil || len(ids(st)) != 60 {
		t.Fatalf("restart: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

// A snapshot that fails while serving removes its temporary file; writes go on and are kept.
func TestFailedCompactionKeepsServing(t *testing.T) {
	oldSize, oldRetry := compactSize, compactRetry
	compactSize, compactRetry = 2000, 0
	defer func() { compactSize, compactRetry = oldSize, oldRetry }()
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	diskFull(t, false)
	insertEach(t, st, 0, 200)
	waitCompaction(st)
	if _, err := os.Stat(filepath.Join(dir, snapshotName+".tmp")); err == nil {
		t.Fatal("the failed snapshot's temporary file was left")
	}
	setWriteHook(plainWrite)
	insertEach(t, st, 200, 250)
	waitCompaction(st)
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != 250 {
		t.Fatalf("restart: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

func waitCompaction(st *store) {
	for {
		st.mu.Lock()
		c, done := st.j.compacting, st.j.compactDone
		st.mu.Unlock()
		if !c {
			return
		}
		<-done
	}
}

// Writing a snapshot does not hold back writers: the snapshot is written outside the lock.
func TestSnapshotDoesNotStopWrites(t *testing.T) {
	oldSize := compactSize
	compactSize = 3000
	defer func() { compactSize = oldSize }()
	release := make(chan struct{})
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		if strings.HasSuffix(f.Name(), ".tmp") {
			<-release
		}
		return f.Write(b)
	})
	defer setWriteHook(plainWrite)
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	i := 0
	for ; ; i++ {
		insertEach(t, st, i, i+1)
		st.mu.Lock()
		c := st.j.compacting
		st.mu.Unlock()
		if c {
			break
		}
	}
	start := time.Now()
	insertEach(t, st, i+1, i+50) // while the snapshot is stuck writing
	if el := time.Since(start); el > 5*time.Second {
		t.Fatalf("writes waited %v for the snapshot", el)
	}
	close(release)
	waitCompaction(st)
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != i+50 {
		t.Fatalf("restart: %v, %d documents, want %d", err, len(ids(st)), i+50)
	}
	if _, err := os.Stat(filepath.Join(dir, snapshotName)); err != nil {
		t.Fatal("no snapshot was written")
	}
	stopStore(st, true)
}

// The command that starts a snapshot syncs its records outside the lock, as every command does,
// before the snapshot is begun: readers do not wait for that sync. The snapshot is synced as it is
// written, a few bytes at a time here.
func TestSnapshotBeginsAfterItsCommandSynced(t *testing.T) {
	oldSize, oldEvery := compactSize, snapshotSyncEvery
	compactSize, snapshotSyncEvery = 3000, 500
	defer func() { compactSize, snapshotSyncEvery = oldSize, oldEvery }()
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	held, release := make(chan struct{}), make(chan struct{})
	var once sync.Once
	var snapshotSyncs atomic.Int32
	syncHook.Store(func(f *os.File) {
		if strings.HasSuffix(f.Name(), ".tmp") {
			snapshotSyncs.Add(1)
			return
		}
		if !st.mu.TryRLock() {
			return // the lock is held: this is no command's own sync
		}
		starting := st.j.compacting && st.j.gen == 0
		st.mu.RUnlock()
		if starting {
			once.Do(func() {
				close(held)
				<-release
			})
		}
	})
	defer syncHook.Store(func(*os.File) {})
	inserted := make(chan struct{})
	go func() {
		defer close(inserted)
		insertEach(t, st, 0, 200)
	}()
	select {
	case <-held:
	case <-inserted:
		t.Fatal("no command synced its records between claiming a snapshot and beginning it")
	}
	srv := newServer(st)
	counted := make(chan Doc)
	go func() {
		counted <- srv.run(&conn{srv: srv, id: 2}, NewBuilder().Str("count", "c").Str("$db", "test").Doc())
	}()
	select {
	case r := <-counted:
		if r.Get("ok").Float() != 1 {
			t.Fatalf("count: %v", vDoc(r))
		}
	case <-time.After(5 * time.Second):
		close(release)
		t.Fatal("a read waited for the sync of the command that starts a snapshot")
	}
	close(release)
	<-inserted
	waitCompaction(st)
	if n := snapshotSyncs.Load(); n < 3 {
		t.Fatalf("the snapshot was synced %d times while written, want it synced every %d bytes", n, snapshotSyncEvery)
	}
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != 200 {
		t.Fatalf("restart: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

// A kill while a snapshot is being written: the journals still hold everything.
func TestSnapshotCutShort(t *testing.T) {
	oldSize := compactSize
	compactSize = 3000
	defer func() { compactSize = oldSize }()
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		if strings.HasSuffix(f.Name(), ".tmp") {
			_, _ = f.Write(b[:len(b)/2])
			f.Close() // the process dies here, and its files are closed
			select {}
		}
		return f.Write(b)
	})
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	insertEach(t, st, 0, 100)
	setWriteHook(plainWrite)
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != 100 {
		t.Fatalf("restart: %v, %d documents", err, len(ids(st)))
	}
	stopStore(st, true)
}

// With no room on the disk for the journal, a write command is refused before it changes anything
// (OutOfDiskSpace); reads go on, and once there is room writes are accepted again and kept.
func TestNoRoomRefusesWritesAndKeepsServing(t *testing.T) {
	oldRoom, oldMin := journalRoom, journalRoomMin
	journalRoom, journalRoomMin = 4096, 1024
	defer func() { journalRoom, journalRoomMin = oldRoom, oldMin }()
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	insertEach(t, st, 0, 40)
	srv := newServer(st)
	cmd := func(d *Builder) Doc { return srv.run(&conn{srv: srv, id: 1}, d.Str("$db", "test").Doc()) }
	// A full disk: writing over a file's bytes still works, growing a file does not.
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		at, err := f.Seek(0, io.SeekCurrent)
		if err != nil {
			return 0, err
		}
		if fi, err := f.Stat(); err != nil || at+int64(len(b)) > fi.Size() {
			return 0, syscall.ENOSPC
		}
		return f.Write(b)
	})
	defer setWriteHook(plainWrite)
	refused := 0
	for i := 40; i < 80; i++ {
		r := cmd(NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int32("_id", int32(i)).Str("name", "member").Doc()}))
		switch {
		case r.Get("ok").Float() == 1 && r.Get("n").Int() == 1 && r.Get("writeErrors").T == 0:
			if refused > 0 {
				t.Fatalf("insert %d made after a refusal on a full disk", i)
			}
		case r.Get("code").Int() == 14031 && r.Get("codeName").Str() == "OutOfDiskSpace":
			refused++
		default:
			t.Fatalf("insert %d on a full disk: %v", i, vDoc(r))
		}
	}
	if refused == 0 {
		t.Fatal("no write was refused on a full disk")
	}
	made := len(ids(st))
	r := cmd(NewBuilder().Str("count", "c"))
	if r.Get("ok").Float() != 1 || int(r.Get("n").Int()) != made {
		t.Fatalf("count on a full disk: %v", vDoc(r))
	}
	setWriteHook(plainWrite)
	insertEach(t, st, 100, 110)
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil || len(ids(st)) != made+10 {
		t.Fatalf("restart: %v, %d documents, want %d", err, len(ids(st)), made+10)
	}
	stopStore(st, true)
}

// A write whose records cannot be written (disk full) is never acknowledged: the server stops
// (here: the stop is caught), and the next start has every acknowledged write and drops the
// unfinished one.
func TestJournalWriteFailureIsNeverAcknowledged(t *testing.T) {
	dir := t.TempDir()
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	insertEach(t, st, 0, 10)
	type stopped struct{}
	oldFatal := fatalf
	fatalf = func(string, ...interface{}) { panic(stopped{}) }
	defer func() { fatalf = oldFatal }()
	setWriteHook(func(f *os.File, b []byte) (int, error) {
		n, _ := f.Write(b[:len(b)/2])
		return n, syscall.ENOSPC
	})
	defer setWriteHook(plainWrite)
	srv := newServer(st)
	reply := srv.run(&conn{srv: srv, id: 1}, NewBuilder().Str("insert", "c").
		DocsArr("documents", []Doc{NewBuilder().Int32("_id", 99).Doc()}).Str("$db", "test").Doc())
	if reply.Get("ok").Float() == 1 {
		t.Fatalf("a write that could not be journaled was acknowledged: %v", vDoc(reply))
	}
	setWriteHook(plainWrite)
	stopStore(st, false)
	st, err = openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	got := ids(st)
	if len(got) != 10 || got[99] {
		t.Fatalf("after the restart: %d documents (the unjournaled one: %v)", len(got), got[99])
	}
	stopStore(st, true)
}

// After kill -9 of a server that had synced its last writes, damage in them is still told from
// an unfinished write: a sync that nothing follows is marked in the journal.
func TestDamageInTheLastSyncedWriteAfterAKill(t *testing.T) {
	dir := newDataDir(t, 5, false)
	jp := filepath.Join(dir, journalName(0))
	data, _ := os.ReadFile(jp)
	starts := putStarts(t, data)
	flip(t, jp, starts[len(starts)-1]+20, 0x10)
	var dm *errDamaged
	if _, err := openStore(t, dir); !errors.As(err, &dm) {
		t.Fatalf("start: %v", err)
	}
}

// Damage in the snapshot is refused the same way, and -recover keeps what can be read.
func TestDamagedSnapshotIsRefusedThenRecovered(t *testing.T) {
	dir := newDataDir(t, 200, true)
	st, err := openStore(t, dir)
	if err != nil {
		t.Fatal(err)
	}
	if err := st.compactNow(); err != nil {
		t.Fatal(err)
	}
	stopStore(st, true)
	sp := filepath.Join(dir, snapshotName)
	data, _ := os.ReadFile(sp)
	flip(t, sp, len(data)/2, 0x20)
	var dm *errDamaged
	if _, err := openStore(t, dir); !errors.As(err, &dm) || !strings.Contains(err.Error(), snapshotName) {
		t.Fatalf("start on a damaged snapshot: %v", err)
	}
	st = newStore()
	if err := st.openData(dir, true); err != nil {
		t.Fatalf("recovery: %v", err)
	}
	if n := len(ids(st)); n != 199 {
		t.Fatalf("recovered %d documents, want 199", n)
	}
	stopStore(st, true)
	if st, err = openStore(t, dir); err != nil || len(ids(st)) != 199 {
		t.Fatalf("start after recovery: %v", err)
	}
	stopStore(st, true)
}

// The collector aims at twice the data folder, never under 256 MB.
func TestMemoryLimitIsTwiceTheDataFolder(t *testing.T) {
	for _, tc := range []struct {
		files map[string]int64
		want  int64
	}{
		{map[string]int64{}, 256 << 20},
		{map[string]int64{snapshotName: 10 << 20, "journal-3.log": 1 << 20}, 256 << 20},
		{map[string]int64{snapshotName: 300 << 20, "journal-3.log": 40 << 20, "journal-4.log": 60 << 20, "LOCK": 1 << 30}, 800 << 20},
	} {
		dir := t.TempDir()
		for name, size := range tc.files {
			if err := os.WriteFile(filepath.Join(dir, name), nil, 0o600); err != nil {
				t.Fatal(err)
			}
			if err := os.Truncate(filepath.Join(dir, name), size); err != nil {
				t.Fatal(err)
			}
		}
		if got := memoryLimit(dir); got != tc.want {
			t.Errorf("%v: limit %d, want %d", tc.files, got, tc.want)
		}
	}
}

// The aim follows the folder as the books grow, so a server started on an empty folder does not end
// up collecting without pause below what is live; it stops following once the folder is let go.
func TestMemoryLimitFollowsTheDataFolderAsItGrows(t *testing.T) {
	defer debug.SetMemoryLimit(debug.SetMemoryLimit(-1))
	dir := t.TempDir()
	journal := filepath.Join(dir, "journal-1.log")
	if err := os.WriteFile(journal, nil, 0o600); err != nil {
		t.Fatal(err)
	}
	waitFor := func(want int64) {
		t.Helper()
		for deadline := time.Now().Add(10 * time.Second); debug.SetMemoryLimit(-1) != want; {
			if time.Now().After(deadline) {
				t.Fatalf("the collector's aim is %d, want %d", debug.SetMemoryLimit(-1), want)
			}
			time.Sleep(5 * time.Millisecond)
		}
	}
	stop, stopped := make(chan struct{}), make(chan struct{})
	go func() {
		defer close(stopped)
		followMemoryLimit(dir, 10*time.Millisecond, stop)
	}()
	waitFor(256 << 20)
	if err := os.Truncate(journal, 300<<20); err != nil {
		t.Fatal(err)
	}
	waitFor(600 << 20)
	close(stop)
	<-stopped
	if err := os.Truncate(journal, 400<<20); err != nil {
		t.Fatal(err)
	}
	time.Sleep(100 * time.Millisecond)
	if got := debug.SetMemoryLimit(-1); got != 600<<20 {
		t.Fatalf("after stop the aim moved to %d", got)
	}
}
