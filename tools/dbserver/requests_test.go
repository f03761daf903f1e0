package main

import (
	"encoding/binary"
	"runtime"
	"strings"
	"testing"
	"time"
)

func nested(depth int) Doc {
	d := NewBuilder().Int32("x", 1).Doc()
	for i := 1; i < depth; i++ {
		d = NewBuilder().Sub("a", d).Doc()
	}
	return d
}

// Requests that once stopped the server or dropped the connection without an answer. Each is sent
// as raw bytes; afterwards the server must still answer everybody.
func TestBadRequestsAreAnswered(t *testing.T) {
	_, addr := startServer(t, newStore())
	cl := dialT(t, addr)
	cl.run(t, "test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int32("_id", 1).Doc()}).Doc())

	legacyHead := func(total int) []byte {
		b := make([]byte, 16)
		binary.LittleEndian.PutUint32(b[0:], uint32(total))
		binary.LittleEndian.PutUint32(b[12:], opQuery)
		return b
	}
	truncatedQuery := append(legacyHead(16+4+11+8), 0, 0, 0, 0)
	truncatedQuery = append(append(truncatedQuery, "admin.$cmd\x00"...), 0, 0, 0, 0, 1, 0, 0, 0)
	short := make([]byte, 16)
	binary.LittleEndian.PutUint32(short[0:], 16)
	binary.LittleEndian.PutUint32(short[12:], opMsg)
	checksumOnly := make([]byte, 16+6)
	binary.LittleEndian.PutUint32(checksumOnly[0:], 22)
	binary.LittleEndian.PutUint32(checksumOnly[12:], opMsg)
	checksumOnly[16] = flagChecksum

	str := func(k, v string) func(b *Builder) { return func(b *Builder) { b.Str(k, v) } }
	cases := []struct {
		name string
		data []byte
		code int64 // 0: the connection is closed
	}{
		{"aggregate $skip -1", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("aggregate", "c").Arr("pipeline", []Value{vDoc(NewBuilder().Int32("$skip", -1).Doc())}).Sub("cursor", NewBuilder().Doc())
		})), 15956},
		{"aggregate $skip string", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("aggregate", "c").Arr("pipeline", []Value{vDoc(NewBuilder().Str("$skip", "x").Doc())}).Sub("cursor", NewBuilder().Doc())
		})), 15972},
		{"OP_MSG of 16 bytes", short, 0},
		{"a field name running into the document's end", func() []byte {
			m := frameMsg(1, Doc{8, 0, 0, 0, tInt32, 'a', 'b', 0})
			return m
		}(), 0},
		{"OP_MSG with a checksum and nothing else", checksumOnly, 0},
		{"truncated OP_QUERY", truncatedQuery, 0},
		{"update with updates a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("update", "c"); str("updates", "x")(b) })), 14},
		{"update with a string statement", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("update", "c").Arr("updates", []Value{vString("x")})
		})), 14},
		{"update with q a string", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("update", "c").Arr("updates", []Value{vDoc(NewBuilder().Str("q", "x").Sub("u", NewBuilder().Doc()).Doc())})
		})), 14},
		{"insert with documents a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("insert", "c"); str("documents", "x")(b) })), 14},
		{"insert without documents", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("insert", "c") })), 40414},
		{"delete with deletes a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("delete", "c"); str("deletes", "x")(b) })), 14},
		{"delete with a number statement", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("delete", "c").Arr("deletes", []Value{vInt32(3)})
		})), 14},
		{"delete with limit 5", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("delete", "c").Arr("deletes", []Value{vDoc(NewBuilder().Sub("q", NewBuilder().Doc()).Int32("limit", 5).Doc())})
		})), 9},
		{"createIndexes with indexes a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("createIndexes", "c"); str("indexes", "x")(b) })), 14},
		{"killCursors with cursors a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("killCursors", "c"); str("cursors", "x")(b) })), 14},
		{"killCursors with a string cursor", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("killCursors", "c").Arr("cursors", []Value{vString("x")})
		})), 14},
		{"find with skip -1", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("find", "c").Int32("skip", -1) })), 51024},
		{"find with filter a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("find", "c").Str("filter", "x") })), 14},
		{"find with batchSize 1.5", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("find", "c").Double("batchSize", 1.5) })), 2},
		{"aggregate with pipeline a string", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("aggregate", "c").Str("pipeline", "x") })), 14},
		{"aggregate with cursor.batchSize -1", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("aggregate", "c").Arr("pipeline", nil).Sub("cursor", NewBuilder().Int32("batchSize", -1).Doc())
		})), 51024},
		{"aggregate on a document", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Sub("aggregate", NewBuilder().Doc()).Arr("pipeline", nil).Sub("cursor", NewBuilder().Doc())
		})), 73},
		{"createIndexes with a number for a name", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("createIndexes", "c").DocsArr("indexes", []Doc{NewBuilder().Sub("key", NewBuilder().Int32("a", 1).Doc()).Int32("name", 5).Doc()})
		})), 14},
		{"getMore with collection a number", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Int64("getMore", 5).Int32("collection", 1) })), 14},
		{"findAndModify with update a string", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("findAndModify", "c").Sub("query", NewBuilder().Doc()).Str("update", "x")
		})), 9},
		{"count with query a number", frameMsg(1, cmdDoc("test", func(b *Builder) { b.Str("count", "c").Int32("query", 1) })), 14},
		{"insert nested 150 levels", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("insert", "c").DocsArr("documents", []Doc{nested(150)})
		})), 15},
		{"update setting a value nested 150 levels", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("update", "c").DocsArr("updates", []Doc{NewBuilder().Sub("q", NewBuilder().Int32("_id", 1).Doc()).
				Sub("u", NewBuilder().Sub("$set", NewBuilder().Sub("deep", nested(150)).Doc()).Doc()).Doc()})
		})), 15},
		{"a command nested 300 levels", frameMsg(1, cmdDoc("test", func(b *Builder) {
			b.Str("find", "c").Sub("filter", nested(300))
		})), 22},
		{"OP_QUERY nested 300 levels", func() []byte {
			q := NewBuilder().Int32("hello", 1).Sub("x", nested(300)).Doc()
			b := legacyHead(16 + 4 + 11 + 8 + len(q))
			b = append(append(append(b, 0, 0, 0, 0), "admin.$cmd\x00"...), 0, 0, 0, 0, 1, 0, 0, 0)
			return append(b, q...)
		}(), 22},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			reply := rawExchange(t, addr, tc.data)
			if tc.code == 0 {
				if reply != nil {
					t.Fatalf("answered %v, want the connection closed", vDoc(reply))
				}
			} else {
				if reply == nil {
					t.Fatalf("connection closed, want error %d", tc.code)
				}
				code := reply.Get("code").Int()
				if we := reply.Get("writeErrors"); we.T == tArray && code == 0 {
					code = we.Array()[0].Doc().Get("code").Int()
				}
				if code != tc.code || (reply.Get("writeErrors").T == 0 && reply.Get("codeName").Str() == "") {
					t.Fatalf("reply %v, want code %d", vDoc(reply), tc.code)
				}
			}
			// Everybody else is still served.
			r := cl.run(t, "test", NewBuilder().Str("count", "c").Doc())
			if r.Get("n").Int() != 1 {
				t.Fatalf("after the request: %v", vDoc(r))
			}
		})
	}
}

// A message header may claim up to 48 MB; the buffer grows with what really arrives.
func TestMessageBufferGrowsWithTheBytes(t *testing.T) {
	h := make([]byte, 16+100)
	binary.LittleEndian.PutUint32(h[0:], maxMessageSize)
	binary.LittleEndian.PutUint32(h[12:], opMsg)
	var before, after runtime.MemStats
	runtime.ReadMemStats(&before)
	for i := 0; i < 20; i++ {
		if _, _, err := readMessage(strings.NewReader(string(h))); err == nil {
			t.Fatal("a short message was read whole")
		}
	}
	runtime.ReadMemStats(&after)
	if grew := after.TotalAlloc - before.TotalAlloc; grew > 8<<20 {
		t.Fatalf("20 cut-off messages allocated %d bytes", grew)
	}
}

func TestFaultInACommandIsAnsweredAndReleasesTheLock(t *testing.T) {
	handlers["kivoraFault"] = func(s *server, c *conn, db string, cmd Doc) (Doc, *cmdError) {
		s.write(func() {
			cl := s.st.collForWrite(db, "c")
			d, _ := withID(NewBuilder().Int32("_id", 7).Doc())
			cl.insert(d)
			s.st.log(jPut, db, "c", func(b *Builder) { b.Sub("doc", d) })
			var m map[string]int
			m["boom"] = 1
		})
		return ok(NewBuilder()), nil
	}
	defer delete(handlers, "kivoraFault")
	_, addr := startServer(t, newStore())
	cl := dialT(t, addr)
	r := cl.run(t, "test", NewBuilder().Int32("kivoraFault", 1).Doc())
	if r.Get("code").Int() != 1 || r.Get("codeName").Str() != "InternalError" || !strings.Contains(r.Get("errmsg").Str(), "kivoraFault") {
		t.Fatalf("reply %v", vDoc(r))
	}
	done := make(chan Doc, 1)
	go func() {
		r, _ := cl.cmd("test", NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int32("_id", 8).Doc()}).Doc())
		done <- r
	}()
	select {
	case r := <-done:
		if r.Get("n").Int() != 1 {
			t.Fatalf("insert after the fault: %v", vDoc(r))
		}
	case <-time.After(5 * time.Second):
		t.Fatal("the write lock stayed held after the fault")
	}
	if n := cl.run(t, "test", NewBuilder().Str("count", "c").Doc()).Get("n").Int(); n != 2 {
		t.Fatalf("count %d, want 2", n)
	}
}

func TestConnectionCap(t *testing.T) {
	srv, addr := startServer(t, newStore())
	srv.connMu.Lock()
	srv.maxConns = 2
	srv.connMu.Unlock()
	a := dialT(t, addr)
	dialT(t, addr)
	if _, err := dial("mongodb://" + addr + "/"); err == nil {
		t.Fatal("a third connection was served")
	}
	a.c.Close()
	deadline := time.Now().Add(5 * time.Second)
	for {
		cl, err := dial("mongodb://" + addr + "/")
		if err == nil {
			cl.c.Close()
			break
		}
		if time.Now().After(deadline) {
			t.Fatal("no connection after one was closed")
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func insertN(t testing.TB, cl *client, coll string, n int, f func(i int, b *Builder)) {
	t.Helper()
	for i := 0; i < n; {
		var docs []Doc
		for ; i < n && len(docs) < 1000; i++ {
			b := NewBuilder().Int32("_id", int32(i))
			if f != nil {
				f(i, b)
			}
			docs = append(docs, b.Doc())
		}
		r := cl.run(t, "test", NewBuilder().Str("insert", coll).DocsArr("documents", docs).Doc())
		if int(r.Get("n").Int()) != len(docs) {
			t.Fatalf("insert: %v", vDoc(r))
		}
	}
}

func TestCursorsExpireAndOutliveTheirConnection(t *testing.T) {
	srv, addr := startServer(t, newStore())
	srv.curMu.Lock()
	srv.cursorTimeout = time.Second
	srv.curMu.Unlock()
	a, b := dialT(t, addr), dialT(t, addr)
	insertN(t, a, "c", 5, nil)
	find := NewBuilder().Str("find", "c").Int32("batchSize", 1).Doc()
	id := a.run(t, "test", find).Get("cursor").Doc().Get("id")
	a.c.Close()
	r := b.run(t, "test", NewBuilder().Value("getMore", id).Str("collection", "c").Int32("batchSize", 1).Doc())
	if len(r.Get("cursor").Doc().Get("nextBatch").Array()) != 1 {
		t.Fatalf("getMore on another connection: %v", vDoc(r))
	}
	time.Sleep(1300 * time.Millisecond)
	r = b.run(t, "test", NewBuilder().Value("getMore", id).Str("collection", "c").Doc())
	if r.Get("code").Int() != 43 {
		t.Fatalf("getMore after the timeout: %v", vDoc(r))
	}
	id = b.run(t, "test", find).Get("cursor").Doc().Get("id")
	r = b.run(t, "test", NewBuilder().Str("killCursors", "c").Arr("cursors", []Value{id}).Doc())
	if len(r.Get("cursorsKilled").Array()) != 1 {
		t.Fatalf("killCursors: %v", vDoc(r))
	}
	srv.curMu.Lock()
	n, held := len(srv.cursors), srv.cursorDocs
	srv.curMu.Unlock()
	if n != 0 || held != 0 {
		t.Fatalf("%d cursors left open holding %d documents", n, held)
	}
}

// Abandoned cursors hold a bounded number of documents together: the least recently used go.
func TestCursorsHoldBoundedDocuments(t *testing.T) {
	srv, addr := startServer(t, newStore())
	cl := dialT(t, addr)
	insertN(t, cl, "c", 3000, nil)
	limit := maxCursorDocs / 2000 // cursors of 2,899 documents each
	for i := 0; i < limit+5; i++ {
		r := cl.run(t, "test", NewBuilder().Str("find", "c").Int32("batchSize", 101).Doc())
		if r.Get("cursor").Doc().Get("id").Int() == 0 {
			t.Fatal("no cursor")
		}
	}
	srv.curMu.Lock()
	held := srv.cursorDocs
	srv.curMu.Unlock()
	if held > maxCursorDocs {
		t.Fatalf("open cursors hold %d documents", held)
	}
}

func TestMaxTimeMS(t *testing.T) {
	_, addr := startServer(t, newStore())
	cl := dialT(t, addr)
	insertN(t, cl, "c", 20000, func(i int, b *Builder) { b.Str("name", strings.Repeat("member ", 20)) })
	q := NewBuilder().Sub("name", NewBuilder().Str("$regex", "(x|y)*z$").Str("$options", "i").Doc()).Doc()
	r := cl.run(t, "test", NewBuilder().Str("count", "c").Sub("query", q).Int32("maxTimeMS", 1).Doc())
	if r.Get("code").Int() != 50 || r.Get("codeName").Str() != "MaxTimeMSExpired" {
		t.Fatalf("count with maxTimeMS 1: %v", vDoc(r))
	}
	r = cl.run(t, "test", NewBuilder().Str("count", "c").Sub("query", q).Int32("maxTimeMS", 60000).Doc())
	if r.Get("ok").Float() != 1 {
		t.Fatalf("count with maxTimeMS 60000: %v", vDoc(r))
	}
}

// $push and $addToSet grow their arrays in place: 20,000 values in one group take moments.
func TestGroupPushIsLinear(t *testing.T) {
	var docs []Doc
	for i := 0; i < 20000; i++ {
		docs = append(docs, NewBuilder().Int32("_id", int32(i)).Int32("v", int32(i)).Doc())
	}
	groupArg := NewBuilder().Null("_id").Sub("all", NewBuilder().Str("$push", "$v").Doc()).
		Sub("set", NewBuilder().Str("$addToSet", "$v").Doc()).Doc()
	start := time.Now()
	out, e := group(groupArg, docs)
	if e != nil {
		t.Fatal(e)
	}
	if el := time.Since(start); el > 3*time.Second {
		t.Fatalf("$group of 20,000 values took %v", el)
	}
	if n := len(out[0].Get("all").Array()); n != 20000 {
		t.Fatalf("$push gave %d values", n)
	}
	if n := len(out[0].Get("set").Array()); n != 20000 {
		t.Fatalf("$addToSet gave %d values", n)
	}
}

func TestStageMemoryLimit(t *testing.T) {
	big := strings.Repeat("x", 1<<20)
	var docs []Doc
	for i := 0; i < 110; i++ {
		docs = append(docs, NewBuilder().Int32("_id", int32(i)).Str("s", big).Doc())
	}
	groupArg := NewBuilder().Null("_id").Sub("all", NewBuilder().Str("$push", "$s").Doc()).Doc()
	if _, e := group(groupArg, docs); e == nil || e.code != 292 {
		t.Fatalf("$group over 110 MB: %v", e)
	}
	if e := checkSortMemory(docs); e == nil || e.code != 292 {
		t.Fatalf("sort over 110 MB: %v", e)
	}
}

// A long scan does not hold back writes: the documents are taken under the read lock and
// filtered outside it.
func TestScanDoesNotHoldBackWrites(t *testing.T) {
	_, addr := startServer(t, newStore())
	reader, writer := dialT(t, addr), dialT(t, addr)
	insertN(t, writer, "c", 30000, func(i int, b *Builder) { b.Str("name", strings.Repeat("Wanjiru Kamau ", 30)) })
	q := NewBuilder().Sub("name", NewBuilder().Str("$regex", "(a|b|c)*q(x|y)*z").Str("$options", "i").Doc()).Doc()
	var scan time.Duration
	for round := 0; round < 3; round++ {
		done := make(chan time.Duration, 1)
		go func() {
			start := time.Now()
			_, _ = reader.cmd("test", NewBuilder().Str("count", "c").Sub("query", q).Doc())
			done <- time.Since(start)
		}()
		time.Sleep(20 * time.Millisecond)
		start := time.Now()
		r := writer.run(t, "test", NewBuilder().Str("insert", "w").DocsArr("documents", []Doc{NewBuilder().Int32("_id", int32(round)).Doc()}).Doc())
		wrote := time.Since(start)
		scan = <-done
		if r.Get("n").Int() != 1 {
			t.Fatalf("insert: %v", vDoc(r))
		}
		if scan < 200*time.Millisecond {
			t.Skipf("the scan took only %v: too fast to tell", scan)
		}
		if wrote < scan/3 {
			t.Logf("the insert took %v beside a scan of %v", wrote, scan)
			return
		}
		t.Logf("round %d: the insert took %v beside a scan of %v", round, wrote, scan)
	}
	t.Fatalf("an insert waited for a scan of %v", scan)
}

// A fault while one document of a multi-document update is computed leaves that document as it
// was; the documents changed before it are reported and kept.
func TestFaultInAMultiUpdateReportsWhatWasApplied(t *testing.T) {
	st := newStore()
	srv := newServer(st)
	c := &conn{srv: srv, id: 1}
	var docs []Doc
	for i := 0; i < 5; i++ {
		docs = append(docs, NewBuilder().Int32("_id", int32(i)).Int32("n", 0).Doc())
	}
	srv.run(c, NewBuilder().Str("insert", "c").DocsArr("documents", docs).Str("$db", "t").Doc())
	// The third document's update faults: a nil map write inside the computation.
	calls := 0
	old := testUpdateFault
	testUpdateFault = func() {
		calls++
		if calls == 3 {
			var m map[int]int
			m[0] = 1
		}
	}
	defer func() { testUpdateFault = old }()
	upd := NewBuilder().Sub("q", NewBuilder().Doc()).Sub("u", NewBuilder().Sub("$inc", NewBuilder().Int32("n", 1).Doc()).Doc()).
		Bool("multi", true).Doc()
	r := srv.run(c, NewBuilder().Str("update", "c").DocsArr("updates", []Doc{upd}).Str("$db", "t").Doc())
	we := r.Get("writeErrors").Array()
	if r.Get("ok").Float() != 1 || len(we) != 1 || we[0].Doc().Get("code").Int() != 1 || r.Get("nModified").Int() != 2 {
		t.Fatalf("reply %v", vDoc(r))
	}
	changed := 0
	st.coll("t", "c").each(func(rec *record) bool {
		changed += int(rec.doc.Get("n").Int())
		return true
	})
	if changed != 2 {
		t.Fatalf("%d documents changed, want 2", changed)
	}
}
