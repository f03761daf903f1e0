package main

import (
	"bufio"
	"fmt"
	"math/rand"
	"os"
	"os/exec"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"
)

// The test binary is also the server: a test starts it again with KIVORA_DBSERVER_CHILD set, so
// that it can be killed like the real one.
func TestMain(m *testing.M) {
	if os.Getenv("KIVORA_DBSERVER_CHILD") == "1" {
		if n, err := strconv.ParseInt(os.Getenv("KIVORA_TEST_COMPACT_SIZE"), 10, 64); err == nil {
			compactSize, startCompactSize, compactRetry = n, n, 0
		}
		os.Args = append([]string{"kivora-dbserver"}, strings.Fields(os.Getenv("KIVORA_DBSERVER_ARGS"))...)
		os.Exit(run())
	}
	os.Exit(m.Run())
}

type child struct {
	cmd *exec.Cmd
	uri string
}

// startChild runs the server on dir at a free loopback port.
func startChild(t testing.TB, dir string, compact int64, extra ...string) (*child, error) {
	t.Helper()
	cmd := exec.Command(os.Args[0], "-test.run=^$")
	cmd.Env = append(os.Environ(), "KIVORA_DBSERVER_CHILD=1",
		"KIVORA_DBSERVER_ARGS="+strings.Join(append([]string{"-listen", "127.0.0.1:0", "-data", dir}, extra...), " "),
		"KIVORA_TEST_COMPACT_SIZE="+strconv.FormatInt(compact, 10))
	out, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	var stderr strings.Builder
	cmd.Stderr = &stderr
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	line, err := bufio.NewReader(out).ReadString('\n')
	if err != nil {
		_ = cmd.Wait()
		return nil, fmt.Errorf("server did not start (%v): %s", cmd.ProcessState, stderr.String())
	}
	c := &child{cmd: cmd, uri: strings.TrimSpace(line)}
	t.Cleanup(c.kill)
	return c, nil
}

func (c *child) kill() {
	if c.cmd.ProcessState == nil {
		_ = c.cmd.Process.Signal(syscall.SIGKILL)
		_ = c.cmd.Wait()
	}
}

// Kill -9 at random moments while writers insert and $inc: every acknowledged write is there
// after the restart, and no $inc counts twice. Small snapshot thresholds make kills land while
// snapshots are written too.
func TestKillUnderConcurrentWrites(t *testing.T) {
	if testing.Short() {
		t.Skip("kills a server process")
	}
	dir := t.TempDir()
	const writers = 4
	rounds := 10
	rng := rand.New(rand.NewSource(time.Now().UnixNano()))
	acked := map[int64]bool{}        // inserted _ids acknowledged
	incAcked := make([]int, writers) // acknowledged $inc per writer's counter
	incSent := make([]int, writers)  // sent, acknowledged or not
	next := int64(1000)
	for round := 0; round < rounds; round++ {
		compact := int64(20000)
		if round%2 == 1 {
			compact = 1 << 30
		}
		c, err := startChild(t, dir, compact)
		if err != nil {
			t.Fatal(err)
		}
		// What the previous rounds acknowledged is all there.
		check, err := dial(c.uri)
		if err != nil {
			t.Fatal(err)
		}
		have := map[int64]bool{}
		err = check.each("test", NewBuilder().Str("find", "c").Int32("batchSize", 5000).Doc(), func(d Doc) error {
			have[d.Get("_id").Int()] = true
			return nil
		})
		if err != nil {
			t.Fatal(err)
		}
		for id := range acked {
			if !have[id] {
				t.Fatalf("round %d: acknowledged insert %d is missing", round, id)
			}
		}
		for w := 0; w < writers; w++ {
			r, err := check.cmd("test", NewBuilder().Str("find", "counters").Sub("filter", NewBuilder().Int32("_id", int32(w)).Doc()).Doc())
			if err != nil {
				t.Fatal(err)
			}
			n := 0
			if b := r.Get("cursor").Doc().Get("firstBatch").Array(); len(b) == 1 {
				n = int(b[0].Doc().Get("n").Int())
			}
			if n < incAcked[w] || n > incSent[w] {
				t.Fatalf("round %d: counter %d is %d; %d acknowledged, %d sent", round, w, n, incAcked[w], incSent[w])
			}
			incAcked[w], incSent[w] = n, n
		}
		check.c.Close()

		var mu sync.Mutex
		var wg sync.WaitGroup
		stop := make(chan struct{})
		var conns []*client // closed after the kill, should the system not reset them (Wine)
		for w := 0; w < writers; w++ {
			wg.Add(1)
			go func(w int) {
				defer wg.Done()
				cl, err := dial(c.uri)
				if err != nil {
					return
				}
				defer cl.c.Close()
				mu.Lock()
				conns = append(conns, cl)
				mu.Unlock()
				for i := 0; ; i++ {
					select {
					case <-stop:
						return
					default:
					}
					if i%3 == 2 {
						mu.Lock()
						incSent[w]++
						mu.Unlock()
						upd := NewBuilder().Sub("q", NewBuilder().Int32("_id", int32(w)).Doc()).
							Sub("u", NewBuilder().Sub("$inc", NewBuilder().Int32("n", 1).Doc()).Doc()).Bool("upsert", true).Doc()
						r, err := cl.cmd("test", NewBuilder().Str("update", "counters").DocsArr("updates", []Doc{upd}).Doc())
						if err != nil || r.Get("writeErrors").T != 0 {
							return
						}
						mu.Lock()
						incAcked[w]++
						mu.Unlock()
						continue
					}
					mu.Lock()
					id := next
					next++
					pad := rng.Intn(200)
					mu.Unlock()
					doc := NewBuilder().Int64("_id", id).Str("name", strings.Repeat("n", pad)).Doc()
					r, err := cl.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{doc}).Doc())
					if err != nil || r.Get("n").Int() != 1 {
						return
					}
					mu.Lock()
					acked[id] = true
					mu.Unlock()
				}
			}(w)
		}
		mu.Lock()
		wait := time.Duration(50+rng.Intn(400)) * time.Millisecond
		mu.Unlock()
		time.Sleep(wait)
		c.kill()
		close(stop)
		mu.Lock()
		for _, cl := range conns {
			cl.c.Close()
		}
		mu.Unlock()
		wg.Wait()
	}
	if _, err := os.Stat(dir + "/" + snapshotName); err != nil {
		t.Fatal("no snapshot was written in any round")
	}
	if len(acked) < 50 {
		t.Fatalf("only %d acknowledged inserts over %d rounds", len(acked), rounds)
	}
	t.Logf("%d rounds, %d acknowledged inserts", rounds, len(acked))
}

// The process side of damage: refuse with a non-zero status, then -recover, then serve.
func TestDamagedFolderRefusedByTheProgram(t *testing.T) {
	dir := newDataDir(t, 40, false)
	jp := dir + "/" + journalName(0)
	data, _ := os.ReadFile(jp)
	flip(t, jp, putStarts(t, data)[5]+30, 0x04)
	if _, err := startChild(t, dir, 1<<30); err == nil || !strings.Contains(err.Error(), "-recover") {
		t.Fatalf("start on damage: %v", err)
	}
	cmd := exec.Command(os.Args[0], "-test.run=^$")
	cmd.Env = append(os.Environ(), "KIVORA_DBSERVER_CHILD=1", "KIVORA_DBSERVER_ARGS=-data "+dir+" -recover")
	out, err := cmd.CombinedOutput()
	if err != nil || !strings.Contains(string(out), "could not be read") {
		t.Fatalf("-recover: %v\n%s", err, out)
	}
	c, err := startChild(t, dir, 1<<30)
	if err != nil {
		t.Fatal(err)
	}
	cl, err := dial(c.uri)
	if err != nil {
		t.Fatal(err)
	}
	defer cl.c.Close()
	r, _ := cl.cmd("test", NewBuilder().Str("count", "c").Doc())
	if n := r.Get("n").Int(); n != 39 {
		t.Fatalf("%d documents after recovery, want 39", n)
	}
}

// A second server on a folder in use is refused before it serves; once the first has gone (killed,
// so without a clean stop), the folder can be served again, with everything the first acknowledged.
func TestSecondServerOnAFolderIsRefused(t *testing.T) {
	dir := t.TempDir()
	first, err := startChild(t, dir, 1<<30)
	if err != nil {
		t.Fatal(err)
	}
	cl, err := dial(first.uri)
	if err != nil {
		t.Fatal(err)
	}
	for i := 0; i < 20; i++ {
		doc := NewBuilder().Int32("_id", int32(i)).Str("name", "member").Doc()
		if r, err := cl.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{doc}).Doc()); err != nil || r.Get("n").Int() != 1 {
			t.Fatalf("insert %d: %v", i, err)
		}
	}
	cl.c.Close()
	if _, err := startChild(t, dir, 1<<30); err == nil || !strings.Contains(err.Error(), "in use by another kivora-dbserver") {
		t.Fatalf("a second server on the folder: %v", err)
	}
	first.kill()
	second, err := startChild(t, dir, 1<<30)
	if err != nil {
		t.Fatalf("after the first was killed: %v", err)
	}
	cl, err = dial(second.uri)
	if err != nil {
		t.Fatal(err)
	}
	defer cl.c.Close()
	r, _ := cl.cmd("test", NewBuilder().Str("count", "c").Doc())
	if n := r.Get("n").Int(); n != 20 {
		t.Fatalf("%d documents after the kill, want 20", n)
	}
}
