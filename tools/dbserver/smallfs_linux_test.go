package main

import (
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"testing"
	"time"
)

// A real full disk: a 4 MB tmpfs filled by writers. No acknowledged write is lost; the server
// keeps answering, refusing writes with OutOfDiskSpace and serving reads; no snapshot's temporary
// file is left taking the space; once space is freed a restart has every acknowledged write, and
// writes are accepted again. Needs root (to mount the tmpfs); skipped otherwise.
func TestFullSmallFileSystem(t *testing.T) {
	if testing.Short() {
		t.Skip("fills a file system")
	}
	if os.Geteuid() != 0 {
		t.Skip("needs root to mount a small tmpfs")
	}
	mnt := t.TempDir()
	if out, err := exec.Command("mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mnt).CombinedOutput(); err != nil {
		t.Skipf("cannot mount a small tmpfs here: %v %s", err, strings.TrimSpace(string(out)))
	}
	t.Cleanup(func() {
		if out, err := exec.Command("umount", mnt).CombinedOutput(); err != nil {
			t.Errorf("umount %s: %v %s", mnt, err, out)
		}
	})
	// Ballast, removed later to free space.
	ballast := filepath.Join(mnt, "ballast")
	if err := os.WriteFile(ballast, make([]byte, 1<<20), 0o600); err != nil {
		t.Fatal(err)
	}
	dir := filepath.Join(mnt, "data")
	const compact = 256 << 10 // snapshots are tried while the disk fills
	c, err := startChild(t, dir, compact)
	if err != nil {
		t.Fatal(err)
	}

	var mu sync.Mutex
	acked := map[int64]bool{}
	refused := 0
	next := int64(0)
	var wg sync.WaitGroup
	pad := strings.Repeat("p", 2000)
	deadline := time.Now().Add(60 * time.Second)
	for w := 0; w < 4; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			cl, err := dial(c.uri)
			if err != nil {
				t.Error(err)
				return
			}
			defer cl.c.Close()
			for time.Now().Before(deadline) {
				mu.Lock()
				if refused >= 40 {
					mu.Unlock()
					return
				}
				id := next
				next++
				mu.Unlock()
				doc := NewBuilder().Int64("_id", id).Str("pad", pad).Doc()
				r, err := cl.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{doc}).Doc())
				mu.Lock()
				switch {
				case err == nil && r.Get("n").Int() == 1:
					acked[id] = true
				case r != nil && r.Get("code").Int() == 14031:
					refused++
				default:
					mu.Unlock()
					t.Errorf("insert %d: neither made nor refused for want of space: %v", id, err)
					return
				}
				mu.Unlock()
			}
		}()
	}
	wg.Wait()
	if t.Failed() {
		return
	}
	if refused < 40 || len(acked) < 100 {
		t.Fatalf("%d writes refused, %d acknowledged: the disk did not fill", refused, len(acked))
	}

	// Still answering: reads have every acknowledged write; a write is refused, not dropped.
	cl, err := dial(c.uri)
	if err != nil {
		t.Fatal(err)
	}
	defer cl.c.Close()
	have := func(cl *client) map[int64]bool {
		got := map[int64]bool{}
		err := cl.each("test", NewBuilder().Str("find", "c").Sub("projection", NewBuilder().Int32("_id", 1).Doc()).Doc(), func(d Doc) error {
			got[d.Get("_id").Int()] = true
			return nil
		})
		if err != nil {
			t.Fatalf("read on a full disk: %v", err)
		}
		return got
	}
	got := have(cl)
	for id := range acked {
		if !got[id] {
			t.Fatalf("acknowledged insert %d is missing on the full disk", id)
		}
	}
	if r, err := cl.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int64("_id", -1).Str("pad", pad).Doc()}).Doc()); err == nil || r.Get("code").Int() != 14031 {
		t.Fatalf("a write on the full disk: %v", err)
	}
	// No snapshot left half written (one still being tried is given a moment to give up).
	for i := 0; ; i++ {
		if _, err := os.Stat(filepath.Join(dir, snapshotName+".tmp")); os.IsNotExist(err) {
			break
		}
		if i == 100 {
			t.Fatalf("%s.tmp is left taking the space", snapshotName)
		}
		time.Sleep(50 * time.Millisecond)
	}

	// Space freed: a restart replays everything, and writes go on.
	c.kill()
	if err := os.Remove(ballast); err != nil {
		t.Fatal(err)
	}
	c2, err := startChild(t, dir, compact)
	if err != nil {
		t.Fatalf("restart after space was freed: %v", err)
	}
	cl2, err := dial(c2.uri)
	if err != nil {
		t.Fatal(err)
	}
	defer cl2.c.Close()
	got = have(cl2)
	for id := range acked {
		if !got[id] {
			t.Fatalf("acknowledged insert %d is missing after the restart", id)
		}
	}
	if got[-1] {
		t.Fatal("the refused write was made")
	}
	if _, err := cl2.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int64("_id", -2).Doc()}).Doc()); err != nil {
		t.Fatalf("a write after space was freed: %v", err)
	}
	t.Logf("%d writes acknowledged, %d refused on the full disk", len(acked), refused)
}
