package main

// The commands this server answers, with MongoDB's reply shapes.

import (
	"crypto/rand"
	"encoding/binary"
	"fmt"
	"log"
	"os"
	"runtime/debug"
	"strings"
	"sync"
	"sync/atomic"
	"time"
)

const (
	defaultBatch = 101
	// A reply batch stays under the document size limit, with room for the envelope.
	maxBatchBytes = maxDocSize - 64*1024
	wireVersion   = 13 // MongoDB 5.0
)

type cmdError struct {
	code  int
	name  string
	msg   string
	extra func(b *Builder)
}

func (e *cmdError) Error() string { return e.msg }

var codeNames = map[int]string{
	2: "BadValue", 9: "FailedToParse", 14: "TypeMismatch", 20: "IllegalOperation", 26: "NamespaceNotFound",
	27: "IndexNotFound", 28: "PathNotViable", 43: "CursorNotFound", 48: "NamespaceExists", 59: "CommandNotFound",
	52: "DollarPrefixedFieldName", 53: "InvalidIdField", 54: "NotSingleValueField", 56: "EmptyFieldName",
	66: "ImmutableField", 72: "InvalidOptions", 73: "InvalidNamespace", 85: "IndexOptionsConflict",
	86: "IndexKeySpecsConflict", 1: "InternalError", 15: "Overflow", 22: "InvalidBSON", 50: "MaxTimeMSExpired",
	292: "QueryExceededMemoryLimitNoDiskUseAllowed", 15956: "Location15956", 15972: "Location15972", 10334: "BSONObjectTooLarge", 11000: "DuplicateKey", 40324: "Location40324",
	40: "ConflictingUpdateOperators", 67: "CannotCreateIndex", 15975: "Location15975", 40323: "Location40323", 15959: "Location15959", 15973: "Location15973",
	15976: "Location15976", 15947: "Location15947", 51075: "Location51075", 51272: "Location51272", 168: "InvalidPipelineOperator", 171: "CannotIndexParallelArrays",
	238: "NotImplemented", 17276: "Location17276", 31249: "Location31249", 31254: "Location31254",
	51091: "Location51091", 51108: "Location51108", 15952: "Location15952", 40234: "Location40234",
	15958: "Location15958", 16410: "Location16410", 28818: "Location28818", 28811: "Location28811",
	40156: "Location40156", 40157: "Location40157", 40158: "Location40158", 40160: "Location40160",
	17000: "Location17000", 16020: "Location16020",
}

func newErr(code int, msg string) *cmdError {
	return &cmdError{code: code, name: codeNames[code], msg: msg}
}

// asCmdError turns a query error into a command error.
func asCmdError(err error) *cmdError {
	if err == nil {
		return nil
	}
	if ce, ok := err.(*cmdError); ok {
		return ce
	}
	if qe, ok := err.(*queryError); ok {
		return newErr(qe.code, qe.msg)
	}
	return newErr(2, err.Error())
}

func errorDoc(e *cmdError) Doc {
	b := NewBuilder().Double("ok", 0).Str("errmsg", e.msg).Int32("code", int32(e.code))
	if e.name != "" {
		b.Str("codeName", e.name)
	}
	if e.extra != nil {
		e.extra(b)
	}
	return b.Doc()
}

type cursor struct {
	ns       string
	docs     []Doc
	pr       *projection // applied as each batch is taken
	lastUsed time.Time
}

const (
	// cursorTimeout is how long a cursor may sit unused before it is dropped, as MongoDB's
	// cursorTimeoutMillis; maxCursors bounds the open ones (the least recently used goes first).
	cursorTimeout = 10 * time.Minute
	maxCursors    = 10000
	// maxCursorDocs bounds the documents all open cursors hold together (each costs a slice
	// header; the documents themselves are shared with the store): about 100 MB.
	maxCursorDocs = 4 << 20
)

type server struct {
	st      *store
	started time.Time
	nextID  int32

	connMu  sync.Mutex
	conns   map[*conn]struct{}
	connSeq int32

	maxConns int

	curMu         sync.Mutex
	cursors       map[int64]*cursor
	cursorTimeout time.Duration
	lastReap      time.Time
	cursorDocs    int // documents held by the open cursors
}

// dropCursor forgets a cursor; called with curMu held.
func (s *server) dropCursor(id int64) *cursor {
	cur := s.cursors[id]
	if cur != nil {
		delete(s.cursors, id)
		s.cursorDocs -= len(cur.docs)
	}
	return cur
}

func newServer(st *store) *server {
	return &server{st: st, started: time.Now(), conns: map[*conn]struct{}{}, cursors: map[int64]*cursor{},
		maxConns: maxConnections, cursorTimeout: cursorTimeout}
}

// reapCursors drops cursors idle for longer than the timeout; called with curMu held.
func (s *server) reapCursors(now time.Time) {
	if now.Sub(s.lastReap) < s.cursorTimeout/20 {
		return
	}
	s.lastReap = now
	for id, cur := range s.cursors {
		if now.Sub(cur.lastUsed) > s.cursorTimeout {
			s.dropCursor(id)
		}
	}
}

// addCursor registers a cursor, dropping the least recently used one when too many are open.
func (s *server) addCursor(id int64, cur *cursor) {
	s.curMu.Lock()
	defer s.curMu.Unlock()
	now := time.Now()
	cur.lastUsed = now
	s.reapCursors(now)
	for len(s.cursors) > 0 && (len(s.cursors) >= maxCursors || s.cursorDocs+len(cur.docs) > maxCursorDocs) {
		var oldest int64
		var at time.Time
		for cid, c := range s.cursors {
			if oldest == 0 || c.lastUsed.Before(at) {
				oldest, at = cid, c.lastUsed
			}
		}
		s.dropCursor(oldest)
	}
	s.cursors[id] = cur
	s.cursorDocs += len(cur.docs)
}

func (s *server) connDone(c *conn) {
	s.connMu.Lock()
	delete(s.conns, c)
	s.connMu.Unlock()
}

func atomicAddOid() uint32 { return atomic.AddUint32(&oidCounter, 1) }

func init() {
	_, _ = rand.Read(oidProcess[:])
	var b [4]byte
	_, _ = rand.Read(b[:])
	oidCounter = binary.LittleEndian.Uint32(b[:])
}

type handler func(s *server, c *conn, db string, cmd Doc) (Doc, *cmdError)

var handlers map[string]handler

func init() {
	handlers = map[string]handler{
		"hello": (*server).cmdHello, "isMaster": (*server).cmdHello, "ismaster": (*server).cmdHello,
		"ping": cmdOK, "endSessions": cmdOK, "logout": cmdOK, "refreshSessions": cmdOK,
		"buildInfo": cmdBuildInfo, "buildinfo": cmdBuildInfo,
		"getParameter": (*server).cmdGetParameter, "getCmdLineOpts": cmdGetCmdLineOpts,
		"whatsmyuri": (*server).cmdWhatsMyURI, "connectionStatus": cmdConnectionStatus,
		"serverStatus": (*server).cmdServerStatus, "hostInfo": cmdHostInfo, "getLastError": cmdGetLastError,
		"find": (*server).cmdFind, "getMore": (*server).cmdGetMore, "killCursors": (*server).cmdKillCursors,
		"count": (*server).cmdCount, "distinct": (*server).cmdDistinct, "aggregate": (*server).cmdAggregate,
		"insert": (*server).cmdInsert, "update": (*server).cmdUpdate, "delete": (*server).cmdDelete,
		"findAndModify": (*server).cmdFindAndModify, "findandmodify": (*server).cmdFindAndModify,
		"createIndexes": (*server).cmdCreateIndexes, "listIndexes": (*server).cmdListIndexes,
		"dropIndexes": (*server).cmdDropIndexes, "deleteIndexes": (*server).cmdDropIndexes,
		"listCollections": (*server).cmdListCollections, "create": (*server).cmdCreate,
		"drop": (*server).cmdDrop, "dropDatabase": (*server).cmdDropDatabase,
		"listDatabases": (*server).cmdListDatabases, "renameCollection": (*server).cmdRenameCollection,
		"collStats": (*server).cmdCollStats, "dbStats": (*server).cmdDBStats,
	}
}

func (s *server) run(c *conn, cmd Doc) Doc {
	name := cmd.FirstKey()
	db := cmd.Get("$db").Str()
	if db == "" {
		db = "admin"
	}
	h := handlers[name]
	if h == nil {
		warnf("unknown command %q", name)
		return errorDoc(newErr(59, "no such command: '"+name+"'"))
	}
	if e := checkArgs(name, cmd); e != nil {
		return errorDoc(e)
	}
	if e := checkOptions(name, cmd); e != nil {
		return errorDoc(e)
	}
	debugf("command %s on %s", name, db)
	reply, err := s.call(h, c, name, db, cmd)
	if err != nil {
		return errorDoc(err)
	}
	return reply
}

// call runs one command; a fault in it answers InternalError to this client only. Every lock a
// command takes is released by a deferred unlock, so nothing stays held.
func (s *server) call(h handler, c *conn, name, db string, cmd Doc) (reply Doc, err *cmdError) {
	defer func() {
		if p := recover(); p == errNoRoom {
			reply, err = nil, errNoRoom
		} else if p != nil {
			reply, err = nil, internalError(name, p)
		}
	}()
	return h(s, c, db, cmd)
}

// internalError logs a recovered fault of command `name` and describes it to the client.
func internalError(name string, p interface{}) *cmdError {
	log.Printf("kivora-dbserver: internal error in command %s: %v\n%s", name, p, debug.Stack())
	return &cmdError{code: 1, name: "InternalError", msg: fmt.Sprintf("internal error in command %s: %v", name, p)}
}

// guard runs one statement of a write command (under the write lock); a fault in it becomes that
// statement's write error, and the statements before it stay applied.
func guard(name string, f func() *cmdError) (err *cmdError) {
	defer func() {
		if p := recover(); p != nil {
			err = internalError(name, p)
		}
	}()
	return f()
}

func ok(b *Builder) Doc { return b.Double("ok", 1).Doc() }

func cmdOK(*server, *conn, string, Doc) (Doc, *cmdError) { return ok(NewBuilder()), nil }

func (s *server) hello(c *conn, cmd Doc) Doc {
	b := NewBuilder()
	if cmd.FirstKey() == "hello" {
		b.Bool("helloOk", true)
	}
	b.Bool("isWritablePrimary", true).Bool("ismaster", true).
		Int32("maxBsonObjectSize", maxDocSize).Int32("maxMessageSizeBytes", maxMessageSize).
		Int32("maxWriteBatchSize", 100000).Time("localTime", time.Now()).
		Int32("connectionId", c.id).Int32("minWireVersion", 0).Int32("maxWireVersion", wireVersion).
		Bool("readOnly", false)
	return ok(b)
}

func (s *server) cmdHello(c *conn, db string, cmd Doc) (Doc, *cmdError) { return s.hello(c, cmd), nil }

func cmdBuildInfo(*server, *conn, string, Doc) (Doc, *cmdError) {
	return ok(NewBuilder().Str("version", "5.0.0").Str("gitVersion", "kivora-dbserver").
		Arr("versionArray", []Value{vInt32(5), vInt32(0), vInt32(0), vInt32(0)}).
		Arr("modules", nil).Str("sysInfo", "deprecated").Int32("bits", 64).Bool("debug", false).
		Int32("maxBsonObjectSize", maxDocSize).Arr("storageEngines", []Value{vString("kivora")})), nil
}

func (s *server) cmdGetParameter(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	b := NewBuilder()
	all := cmd.Get("getParameter").T == tString && cmd.Get("getParameter").Str() == "*"
	if all || cmd.Get("featureCompatibilityVersion").T != 0 {
		b.Sub("featureCompatibilityVersion", NewBuilder().Str("version", "5.0").Doc())
	}
	return ok(b), nil
}

func cmdGetCmdLineOpts(*server, *conn, string, Doc) (Doc, *cmdError) {
	var args []Value
	for _, a := range os.Args {
		args = append(args, vString(a))
	}
	return ok(NewBuilder().Arr("argv", args).Sub("parsed", NewBuilder().Doc())), nil
}

func (s *server) cmdWhatsMyURI(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	return ok(NewBuilder().Str("you", c.c.RemoteAddr().String())), nil
}

func cmdConnectionStatus(*server, *conn, string, Doc) (Doc, *cmdError) {
	info := NewBuilder().Arr("authenticatedUsers", nil).Arr("authenticatedUserRoles", nil).Doc()
	return ok(NewBuilder().Sub("authInfo", info)), nil
}

func (s *server) cmdServerStatus(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	host, _ := os.Hostname()
	s.connMu.Lock()
	n := len(s.conns)
	s.connMu.Unlock()
	return ok(NewBuilder().Str("host", host).Str("version", "5.0.0").Str("process", "kivora-dbserver").
		Int64("pid", int64(os.Getpid())).Int64("uptime", int64(time.Since(s.started).Seconds())).
		Time("localTime", time.Now()).Sub("connections", NewBuilder().Int32("current", int32(n)).Doc())), nil
}

func cmdHostInfo(*server, *conn, string, Doc) (Doc, *cmdError) {
	host, _ := os.Hostname()
	return ok(NewBuilder().Sub("system", NewBuilder().Str("hostname", host).Doc())), nil
}

func cmdGetLastError(*server, *conn, string, Doc) (Doc, *cmdError) {
	return ok(NewBuilder().Null("err").Int32("n", 0)), nil
}

// --- cursors ---

func docOrEmpty(v Value) Doc {
	if v.T == tDocument {
		return Doc(v.B)
	}
	return NewBuilder().Doc()
}

// batch takes up to n documents (0: as many as fit) from docs.
func batch(docs []Doc, n int) ([]Doc, []Doc) {
	size := 0
	i := 0
	for i < len(docs) && (n <= 0 || i < n) {
		size += len(docs[i]) + 16
		if size > maxBatchBytes && i > 0 {
			break
		}
		i++
	}
	return docs[:i], docs[i:]
}

// projectBatch applies a projection to the documents of one batch only.
func projectBatch(docs []Doc, pr *projection) []Doc {
	if pr == nil {
		return docs
	}
	out := make([]Doc, len(docs))
	for i, d := range docs {
		out[i] = pr.apply(d)
	}
	return out
}

func (s *server) cursorReply(ns string, docs []Doc, batchSize int, single bool, first bool) Doc {
	return s.cursorReplyProjected(ns, docs, nil, batchSize, single)
}

func (s *server) cursorReplyProjected(ns string, docs []Doc, pr *projection, batchSize int, single bool) Doc {
	first := true
	n := batchSize
	if first && n <= 0 {
		n = defaultBatch
	}
	out, rest := batch(docs, n)
	out = projectBatch(out, pr)
	var id int64
	if len(rest) > 0 && !single {
		var b [8]byte
		_, _ = rand.Read(b[:])
		id = int64(binary.LittleEndian.Uint64(b[:]) >> 2)
		if id == 0 {
			id = 1
		}
		s.addCursor(id, &cursor{ns: ns, docs: rest, pr: pr})
	}
	name := "firstBatch"
	if !first {
		name = "nextBatch"
	}
	cur := NewBuilder().DocsArr(name, out).Int64("id", id).Str("ns", ns).Doc()
	return ok(NewBuilder().Sub("cursor", cur))
}

func (s *server) cmdGetMore(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	id := cmd.Get("getMore").Int()
	s.curMu.Lock()
	s.reapCursors(time.Now())
	cur := s.dropCursor(id)
	s.curMu.Unlock()
	if cur == nil {
		return nil, newErr(43, "cursor id "+Value{tInt64, binary.LittleEndian.AppendUint64(nil, uint64(id))}.String()+" not found")
	}
	n := clampInt(cmd.Get("batchSize").Int())
	out, rest := batch(cur.docs, n)
	out = projectBatch(out, cur.pr)
	var nid int64
	if len(rest) > 0 {
		nid = id
		cur.docs = rest
		s.addCursor(id, cur)
	}
	c2 := NewBuilder().DocsArr("nextBatch", out).Int64("id", nid).Str("ns", cur.ns).Doc()
	return ok(NewBuilder().Sub("cursor", c2)), nil
}

func (s *server) cmdKillCursors(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	var killed, missing []Value
	for i, v := range cmd.Get("cursors").Array() {
		if v.T != tInt64 && v.T != tInt32 {
			return nil, wrongType("killCursors", "cursors."+itoa(i), v, "long")
		}
		id := v.Int()
		s.curMu.Lock()
		found := s.dropCursor(id) != nil
		s.curMu.Unlock()
		if found {
			killed = append(killed, vInt64(id))
		} else {
			missing = append(missing, vInt64(id))
		}
	}
	return ok(NewBuilder().Arr("cursorsKilled", killed).Arr("cursorsNotFound", missing).
		Arr("cursorsAlive", nil).Arr("cursorsUnknown", nil)), nil
}

// --- reads ---

// selectDocs runs a filter, sort, skip and limit over one collection. The documents are taken
// under the read lock (their pointers only: a stored document is never changed in place, only
// replaced) and filtered and sorted outside it, so a long scan does not hold back writers.
func (s *server) selectDocs(db, coll string, filter Doc, sortSpec Doc, skip, limit int) ([]Doc, *cmdError) {
	return s.selectDocsUntil(db, coll, filter, sortSpec, skip, limit, time.Time{})
}

// scanCheck is how many documents a scan looks at between checks of its time limit.
const scanCheck = 1024

func (s *server) selectDocsUntil(db, coll string, filter Doc, sortSpec Doc, skip, limit int, until time.Time) ([]Doc, *cmdError) {
	m, err := compileFilter(filter)
	if err != nil {
		return nil, asCmdError(err)
	}
	keys, err := parseSort(sortSpec)
	if err != nil {
		return nil, asCmdError(err)
	}
	stop := 0
	if len(keys) == 0 && limit > 0 {
		stop = skip + limit
	}
	var all []Doc
	var byID Doc
	func() {
		s.st.mu.RLock()
		defer s.st.mu.RUnlock()
		c := s.st.coll(db, coll)
		if c == nil {
			return
		}
		if id, ok := idEquality(filter); ok {
			if r := c.byID[keyOf(id)]; r != nil {
				byID = r.doc
			}
			return
		}
		all = make([]Doc, 0, c.count())
		for _, r := range c.docs {
			if r != nil {
				all = append(all, r.doc)
			}
		}
	}()
	var docs []Doc
	if byID != nil {
		docs = []Doc{byID}
	} else {
		for i, d := range all {
			if i%scanCheck == scanCheck-1 && !until.IsZero() && time.Now().After(until) {
				return nil, errTimeLimit()
			}
			if m(d) {
				docs = append(docs, d)
				if stop > 0 && len(docs) >= stop {
					break
				}
			}
		}
	}
	if len(keys) > 0 {
		top := 0
		if limit > 0 {
			top = skip + limit
		}
		if top == 0 || top > len(docs) {
			if e := checkSortMemory(docs); e != nil {
				return nil, e
			}
		}
		if err := sortable(docs, keys); err != nil {
			return nil, asCmdError(err)
		}
		docs = sortDocs(docs, keys, top)
	}
	if skip > 0 {
		if skip >= len(docs) {
			docs = nil
		} else {
			docs = docs[skip:]
		}
	}
	if limit > 0 && limit < len(docs) {
		docs = docs[:limit]
	}
	if !until.IsZero() && time.Now().After(until) {
		return nil, errTimeLimit()
	}
	return docs, nil
}

// stageMemoryLimit is what one sort or $group may hold, as MongoDB's 100 MB.
const stageMemoryLimit = 100 << 20

func checkSortMemory(docs []Doc) *cmdError {
	n := 0
	for _, d := range docs {
		n += len(d) + 64
		if n > stageMemoryLimit {
			return newErr(292, "Sort exceeded memory limit of 104857600 bytes, but did not opt in to external sorting.")
		}
	}
	return nil
}

func collName(cmd Doc, key string) (string, *cmdError) {
	v := cmd.Get(key)
	if v.T != tString || v.Str() == "" {
		return "", newErr(73, "collection name has invalid type "+typeAlias(v.T))
	}
	return v.Str(), nil
}

func (s *server) cmdFind(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "find")
	if e != nil {
		return nil, e
	}
	limit := clampInt(cmd.Get("limit").Int())
	single := cmd.Get("singleBatch").Bool()
	if limit < 0 {
		limit, single = -limit, true
	}
	var pr *projection
	if p := cmd.Get("projection"); p.T == tDocument {
		var err error
		if pr, err = parseProjection(p.Doc()); err != nil {
			return nil, asCmdError(err)
		}
	}
	docs, e := s.selectDocsUntil(db, coll, docOrEmpty(cmd.Get("filter")), docOrEmpty(cmd.Get("sort")),
		clampInt(cmd.Get("skip").Int()), limit, deadline(cmd))
	if e != nil {
		return nil, e
	}
	return s.cursorReplyProjected(db+"."+coll, docs, pr, clampInt(cmd.Get("batchSize").Int()), single), nil
}

func (s *server) cmdCount(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "count")
	if e != nil {
		return nil, e
	}
	q := docOrEmpty(cmd.Get("query"))
	skip, limit := clampInt(cmd.Get("skip").Int()), clampInt(cmd.Get("limit").Int())
	if limit < 0 {
		limit = -limit
	}
	var n int
	if len(q) == 5 {
		s.st.mu.RLock()
		if cl := s.st.coll(db, coll); cl != nil {
			n = cl.count()
		}
		s.st.mu.RUnlock()
		n -= skip
		if n < 0 {
			n = 0
		}
		if limit > 0 && n > limit {
			n = limit
		}
	} else {
		docs, e := s.selectDocsUntil(db, coll, q, nil, skip, limit, deadline(cmd))
		if e != nil {
			return nil, e
		}
		n = len(docs)
	}
	return ok(NewBuilder().Int32("n", int32(n))), nil
}

func (s *server) cmdDistinct(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "distinct")
	if e != nil {
		return nil, e
	}
	docs, e := s.selectDocsUntil(db, coll, docOrEmpty(cmd.Get("query")), nil, 0, 0, deadline(cmd))
	if e != nil {
		return nil, e
	}
	path := strings.Split(cmd.Get("key").Str(), ".")
	seen := map[string]bool{}
	var vals []Value
	add := func(v Value) {
		if k := keyOf(v); v.T != 0 && !seen[k] {
			seen[k] = true
			vals = append(vals, v)
		}
	}
	for _, d := range docs {
		// An array gives its elements (one level: an array inside it is a value of its own).
		for _, v := range lookup(d, path, nil) {
			if v.T == tArray {
				for _, e := range v.Array() {
					add(e)
				}
			} else {
				add(v)
			}
		}
	}
	return ok(NewBuilder().Arr("values", vals)), nil
}

func (s *server) cmdAggregate(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	av := cmd.Get("aggregate")
	if av.T != tString && !(av.IsNumber() && av.Float() == 1) {
		return nil, newErr(73, "Invalid {aggregate: "+av.String()+"} command: the collection name must be a string, or 1 for the database")
	}
	coll := av.Str()
	pv := cmd.Get("pipeline")
	if pv.T != tArray {
		return nil, newErr(14, "'pipeline' option must be specified as an array")
	}
	var stages []Doc
	for _, st := range pv.Array() {
		if st.T != tDocument {
			return nil, newErr(14, "Each element of the 'pipeline' array must be an object")
		}
		stages = append(stages, st.Doc())
	}
	bs, e := cursorBatchSize("aggregate", cmd)
	if e != nil {
		return nil, e
	}
	for _, st := range stages {
		if e := checkStageShape(st); e != nil {
			return nil, e
		}
		if e := checkStage(st); e != nil {
			return nil, e
		}
	}
	until := deadline(cmd)
	var docs []Doc
	if len(stages) > 0 && stages[0].FirstKey() == "$match" {
		docs, e = s.selectDocsUntil(db, coll, docOrEmpty(stages[0].Get("$match")), nil, 0, 0, until)
		stages = stages[1:]
	} else {
		docs, e = s.selectDocsUntil(db, coll, NewBuilder().Doc(), nil, 0, 0, until)
	}
	if e != nil {
		return nil, e
	}
	for _, st := range stages {
		if st.FirstKey() == "$sort" {
			if e := checkSortMemory(docs); e != nil {
				return nil, e
			}
		}
		docs, e = runStage(st, docs)
		if e != nil {
			return nil, e
		}
		if !until.IsZero() && time.Now().After(until) {
			return nil, errTimeLimit()
		}
	}
	return s.cursorReply(db+"."+coll, docs, bs, false, true), nil
}

// --- writes ---

// errNoRoom refuses a write command when the disk has no room for its journal records; write
// raises it before anything changes, and call answers it.
var errNoRoom = &cmdError{code: 14031, name: "OutOfDiskSpace",
	msg: "the disk of the data folder is full: this write was not made; reads go on, and writes are accepted again once there is room"}

// roomWait bounds how long a write short of room waits for a snapshot being written.
const roomWait = 30 * time.Second

// write runs f under the write lock as one command and waits until its journal records are on disk.
// Whatever f applied before a fault is committed too, so memory and journal agree; the fault is
// then passed on to be answered as InternalError.
func (s *server) write(f func()) {
	wait := func() {}
	func() {
		s.st.mu.Lock()
		defer s.st.mu.Unlock()
		if s.st.j != nil {
			if err := s.st.j.ensureRoom(); err != nil {
				// A snapshot being written holds space it gives back when it is in place or has
				// failed: the write waits for it once before being refused.
				if done := s.st.j.compactDone; s.st.j.compacting && done != nil {
					s.st.mu.Unlock()
					select {
					case <-done:
					case <-time.After(roomWait):
					}
					s.st.mu.Lock()
					err = s.st.j.ensureRoom()
				}
				if err != nil {
					log.Printf("kivora-dbserver: refusing a write: no room for the journal: %v", err)
					panic(errNoRoom)
				}
			}
		}
		defer func() { wait = s.st.commit() }()
		f()
	}()
	wait()
}

type writeResult struct {
	errs []Doc
}

func (w *writeResult) add(i int, e *cmdError) {
	b := NewBuilder().Int32("index", int32(i)).Int32("code", int32(e.code))
	if e.extra != nil {
		e.extra(b)
	}
	b.Str("errmsg", e.msg)
	w.errs = append(w.errs, b.Doc())
}

func (w *writeResult) finish(b *Builder) Doc {
	if len(w.errs) > 0 {
		b.DocsArr("writeErrors", w.errs)
	}
	return ok(b)
}

func (s *server) cmdInsert(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "insert")
	if e != nil {
		return nil, e
	}
	ordered := cmd.Get("ordered").T == 0 || cmd.Get("ordered").Bool()
	docs := cmd.Get("documents").Array()
	var res writeResult
	n := 0
	s.write(func() {
		cl := s.st.collForWrite(db, coll)
		for i, v := range docs {
			e := guard("insert", func() *cmdError {
				if v.T != tDocument {
					return newErr(2, "document to insert is not an object")
				}
				if len(v.B) > maxDocSize {
					return newErr(10334, "document is larger than the maximum size")
				}
				if e := checkStoredDepth(Doc(v.B)); e != nil {
					return e
				}
				d, id := withID(Doc(append([]byte(nil), v.B...)))
				if e := checkInsertID(id); e != nil {
					return e
				}
				if de := cl.checkUnique(db, d, nil); de != nil {
					return de
				}
				cl.insert(d)
				s.st.log(jPut, db, coll, func(b *Builder) { b.Sub("doc", d) })
				n++
				return nil
			})
			if e == nil {
				continue
			}
			res.add(i, e)
			if ordered {
				break
			}
		}
	})
	return res.finish(NewBuilder().Int32("n", int32(n))), nil
}

// updateDoc applies one update statement; returns matched, modified and the upserted id.
func (s *server) updateStatement(db, coll string, q, u Doc, multi, upsert bool, sortSpec Doc) (int, int, Value, Doc, Doc, *cmdError) {
	m, err := compileFilter(q)
	if err != nil {
		return 0, 0, Value{}, nil, nil, asCmdError(err)
	}
	if isOperatorUpdate(u) {
		var bad string
		u.each(func(n []byte, _ Value) bool {
			if len(n) == 0 || n[0] != '$' {
				bad = string(n)
				return false
			}
			return true
		})
		if bad != "" {
			return 0, 0, Value{}, nil, nil, newErr(9, "Unknown modifier: "+bad)
		}
	} else if multi {
		return 0, 0, Value{}, nil, nil, newErr(9, "multi update is not supported for replacement-style update")
	}
	cl := s.st.coll(db, coll)
	var recs []*record
	if cl != nil {
		limit := 1
		if multi || len(sortSpec) > 5 {
			limit = 0
		}
		recs = cl.matching(q, m, limit)
		if len(sortSpec) > 5 && len(recs) > 1 {
			keys, err := parseSort(sortSpec)
			if err != nil {
				return 0, 0, Value{}, nil, nil, asCmdError(err)
			}
			docs := make([]Doc, len(recs))
			byDoc := map[*byte]*record{}
			for i, r := range recs {
				docs[i] = r.doc
				byDoc[&r.doc[0]] = r
			}
			if err := sortable(docs, keys); err != nil {
				return 0, 0, Value{}, nil, nil, asCmdError(err)
			}
			docs = sortDocs(docs, keys, 1)
			recs = []*record{byDoc[&docs[0][0]]}
		}
	}
	if len(recs) == 0 {
		if !upsert {
			return 0, 0, Value{}, nil, nil, nil
		}
		base, err := upsertBase(q)
		if err != nil {
			return 0, 0, Value{}, nil, nil, asCmdError(err)
		}
		if !isOperatorUpdate(u) {
			if id := base.Get("_id"); id.T != 0 {
				base = NewBuilder().Value("_id", id).Doc()
			} else {
				base = NewBuilder().Doc()
			}
		}
		nd, err := guardedUpdate(base, u, true)
		if err != nil {
			return 0, 0, Value{}, nil, nil, asCmdError(err)
		}
		nd, id := withID(nd)
		cl = s.st.collForWrite(db, coll)
		if de := cl.checkUnique(db, nd, nil); de != nil {
			return 0, 0, Value{}, nil, nil, de
		}
		cl.insert(nd)
		s.st.log(jPut, db, coll, func(b *Builder) { b.Sub("doc", nd) })
		return 0, 0, id, nil, nd, nil
	}
	modified := 0
	var before, after Doc
	for _, r := range recs {
		nd, err := guardedUpdate(r.doc, u, false)
		if err != nil {
			return len(recs), modified, Value{}, nil, nil, asCmdError(err)
		}
		if len(nd) > maxDocSize {
			return len(recs), modified, Value{}, nil, nil, newErr(10334, "the updated document is larger than the maximum size")
		}
		before, after = r.doc, nd
		if string(nd) == string(r.doc) {
			continue
		}
		if de := cl.checkUnique(db, nd, r); de != nil {
			return len(recs), modified, Value{}, nil, nil, de
		}
		cl.replace(r, nd)
		s.st.log(jPut, db, coll, func(b *Builder) { b.Sub("doc", nd) })
		modified++
	}
	return len(recs), modified, Value{}, before, after, nil
}

// guardedUpdate computes one document's new version; a fault in it leaves that document as it
// was and is reported as InternalError, with the documents changed before it counted.
func guardedUpdate(d, u Doc, insert bool) (nd Doc, err error) {
	defer func() {
		if p := recover(); p != nil {
			nd, err = nil, internalError("update", p)
		}
	}()
	if testUpdateFault != nil {
		testUpdateFault()
	}
	nd, err = applyUpdate(d, u, insert)
	if err == nil {
		if e := checkStoredDepth(nd); e != nil {
			return nil, e
		}
	}
	return nd, err
}

// testUpdateFault lets a test act out a fault in an update's computation.
var testUpdateFault func()

func (s *server) cmdUpdate(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "update")
	if e != nil {
		return nil, e
	}
	ordered := cmd.Get("ordered").T == 0 || cmd.Get("ordered").Bool()
	stmts, e := statements("update", "updates", cmd.Get("updates").Array())
	if e != nil {
		return nil, e
	}
	for _, sd := range stmts {
		if e := checkArgs("update.updates", sd); e != nil {
			return nil, e
		}
	}
	var res writeResult
	matched, modified := 0, 0
	var upserted []Doc
	s.write(func() {
		for i, sd := range stmts {
			u := sd.Get("u")
			if u.T == tArray {
				res.add(i, newErr(238, "pipeline-style updates are not supported by this server"))
				if ordered {
					break
				}
				continue
			}
			if u.T != tDocument {
				res.add(i, newErr(14, "BSON field 'update.updates.u' is the wrong type '"+typeAlias(u.T)+"', expected type 'object'"))
				if ordered {
					break
				}
				continue
			}
			var n, nm int
			var id Value
			err := guard("update", func() *cmdError {
				var err *cmdError
				n, nm, id, _, _, err = s.updateStatement(db, coll, docOrEmpty(sd.Get("q")), u.Doc(),
					sd.Get("multi").Bool(), sd.Get("upsert").Bool(), docOrEmpty(sd.Get("sort")))
				return err
			})
			if err != nil {
				// The failed statement counts only the documents it changed before failing.
				n = nm
			}
			matched += n
			modified += nm
			if id.T != 0 {
				matched++
				upserted = append(upserted, NewBuilder().Int32("index", int32(i)).Value("_id", id).Doc())
			}
			if err != nil {
				res.add(i, err)
				if ordered {
					break
				}
			}
		}
	})
	b := NewBuilder().Int32("n", int32(matched)).Int32("nModified", int32(modified))
	if len(upserted) > 0 {
		b.DocsArr("upserted", upserted)
	}
	return res.finish(b), nil
}

func (s *server) cmdDelete(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "delete")
	if e != nil {
		return nil, e
	}
	ordered := cmd.Get("ordered").T == 0 || cmd.Get("ordered").Bool()
	stmts, e := statements("delete", "deletes", cmd.Get("deletes").Array())
	if e != nil {
		return nil, e
	}
	for _, sd := range stmts {
		if e := checkArgs("delete.deletes", sd); e != nil {
			return nil, e
		}
		if l := sd.Get("limit").Int(); l != 0 && l != 1 {
			return nil, newErr(9, "The limit field in delete objects must be 0 or 1. Got "+sd.Get("limit").String())
		}
	}
	var res writeResult
	n := 0
	s.write(func() {
		for i, sd := range stmts {
			err := guard("delete", func() *cmdError {
				q := docOrEmpty(sd.Get("q"))
				m, err := compileFilter(q)
				if err != nil {
					return asCmdError(err)
				}
				cl := s.st.coll(db, coll)
				if cl == nil {
					return nil
				}
				limit := int(sd.Get("limit").Int())
				for _, r := range cl.matching(q, m, limit) {
					id := r.doc.Get("_id")
					cl.remove(r)
					s.st.log(jDel, db, coll, func(b *Builder) { b.Value("id", id) })
					n++
				}
				return nil
			})
			if err != nil {
				res.add(i, err)
				if ordered {
					break
				}
			}
		}
	})
	return res.finish(NewBuilder().Int32("n", int32(n))), nil
}

func (s *server) cmdFindAndModify(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, cmd.FirstKey())
	if e != nil {
		return nil, e
	}
	q := docOrEmpty(cmd.Get("query"))
	sortSpec := docOrEmpty(cmd.Get("sort"))
	if _, err := parseSort(sortSpec); err != nil {
		return nil, asCmdError(err)
	}
	if e := checkFindAndModifyForm(cmd); e != nil {
		return nil, e
	}
	var pr *projection
	if f := cmd.Get("fields"); f.T == tDocument {
		var err error
		if pr, err = parseProjection(f.Doc()); err != nil {
			return nil, asCmdError(err)
		}
	}
	var reply Doc
	var ce *cmdError
	s.write(func() {
		last := NewBuilder()
		var value Doc
		if cmd.Get("remove").Bool() {
			m, err := compileFilter(q)
			if err != nil {
				ce = asCmdError(err)
				return
			}
			cl := s.st.coll(db, coll)
			n := 0
			if cl != nil {
				recs := cl.matching(q, m, 0)
				if len(recs) > 0 {
					docs := make([]Doc, len(recs))
					idx := map[*byte]*record{}
					for i, r := range recs {
						docs[i] = r.doc
						idx[&r.doc[0]] = r
					}
					if err := sortable(docs, mustSort(sortSpec)); err != nil {
						ce = asCmdError(err)
						return
					}
					docs = sortDocs(docs, mustSort(sortSpec), 1)
					r := idx[&docs[0][0]]
					value = r.doc
					id := r.doc.Get("_id")
					cl.remove(r)
					s.st.log(jDel, db, coll, func(b *Builder) { b.Value("id", id) })
					n = 1
				}
			}
			last.Int32("n", int32(n))
		} else {
			u := cmd.Get("update")
			if u.T == tArray {
				ce = newErr(238, "pipeline-style updates are not supported by this server")
				return
			}
			if u.T != tDocument {
				ce = newErr(9, "Either an update or remove=true must be specified")
				return
			}
			n, _, id, before, after, err := s.updateStatement(db, coll, q, u.Doc(), false, cmd.Get("upsert").Bool(), sortSpec)
			if err != nil {
				ce = err
				return
			}
			if id.T != 0 {
				last.Int32("n", 1).Bool("updatedExisting", false).Value("upserted", id)
				if cmd.Get("new").Bool() {
					value = after
				}
			} else {
				last.Int32("n", int32(n)).Bool("updatedExisting", n > 0)
				if cmd.Get("new").Bool() {
					value = after
				} else {
					value = before
				}
			}
		}
		b := NewBuilder().Sub("lastErrorObject", last.Doc())
		if value != nil {
			b.Sub("value", pr.apply(value))
		} else {
			b.Null("value")
		}
		reply = ok(b)
	})
	if ce != nil {
		return nil, ce
	}
	return reply, nil
}

func mustSort(d Doc) []sortKey {
	k, _ := parseSort(d)
	return k
}

// --- collections and indexes ---

func (s *server) cmdCreateIndexes(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "createIndexes")
	if e != nil {
		return nil, e
	}
	var defs []Doc
	for _, v := range cmd.Get("indexes").Array() {
		if v.T != tDocument {
			return nil, newErr(14, "index definition must be an object")
		}
		in := v.Doc()
		key := in.Get("key")
		if key.T != tDocument || len(key.B) <= 5 {
			return nil, newErr(9, "index key pattern must be a non-empty object")
		}
		if nv := in.Get("name"); nv.T != 0 && nv.T != tString {
			return nil, wrongType("createIndexes", "indexes.name", nv, "string")
		}
		name := in.Get("name").Str()
		if name == "" {
			var parts []string
			for _, el := range key.Doc().Elems() {
				parts = append(parts, el.Name+"_"+el.V.String())
			}
			name = strings.Join(parts, "_")
		}
		b := NewBuilder().Int32("v", 2).Value("key", key).Str("name", name)
		in.each(func(n []byte, x Value) bool {
			switch string(n) {
			case "v", "key", "name", "ns", "background":
			default:
				b.Value(string(n), x)
			}
			return true
		})
		def := b.Doc()
		if e := checkIndexDef(def); e != nil {
			return nil, e
		}
		defs = append(defs, def)
	}
	if len(defs) == 0 {
		return nil, newErr(2, "Must specify at least one index to create")
	}
	var reply Doc
	var ce *cmdError
	s.write(func() {
		created := s.st.coll(db, coll) == nil
		cl := s.st.collForWrite(db, coll)
		before := len(cl.indexes)
		var built []*index
		for _, def := range defs {
			name := def.Get("name").Str()
			key := def.Get("key")
			dup := false
			for _, ix := range cl.indexes {
				sameKey := string(ix.def.Get("key").B) == string(key.B)
				switch {
				case ix.name == name && sameKey:
					dup = true
				case ix.name == name:
					ce = newErr(86, "An existing index has the same name as the requested index. Requested index: "+
						vDoc(def).String()+", existing index: "+vDoc(ix.def).String())
				case sameKey && ix.unique == def.Get("unique").Bool():
					ce = newErr(85, "Index already exists with a different name: "+ix.name)
				}
				if ce != nil {
					return
				}
			}
			for _, ix := range built {
				if ix.name == name {
					dup = true
				}
			}
			if dup {
				continue
			}
			ix, err := cl.buildIndex(db, def)
			if err != nil {
				ce = err
				return
			}
			built = append(built, ix)
		}
		for _, ix := range built {
			cl.indexes = append(cl.indexes, ix)
			def := ix.def
			s.st.log(jIndex, db, coll, func(b *Builder) { b.Sub("def", def) })
		}
		b := NewBuilder().Int32("numIndexesBefore", int32(before)).Int32("numIndexesAfter", int32(len(cl.indexes))).
			Bool("createdCollectionAutomatically", created)
		if len(built) == 0 {
			b.Str("note", "all indexes already exist")
		}
		reply = ok(b)
	})
	if ce != nil {
		return nil, ce
	}
	return reply, nil
}

func (s *server) cmdListIndexes(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "listIndexes")
	if e != nil {
		return nil, e
	}
	s.st.mu.RLock()
	cl := s.st.coll(db, coll)
	var docs []Doc
	if cl != nil {
		for _, ix := range cl.indexes {
			docs = append(docs, ix.def)
		}
	}
	s.st.mu.RUnlock()
	if cl == nil {
		return nil, newErr(26, "ns does not exist: "+db+"."+coll)
	}
	bs, e := cursorBatchSize("listIndexes", cmd)
	if e != nil {
		return nil, e
	}
	return s.cursorReply(db+".$cmd.listIndexes."+coll, docs, bs, false, true), nil
}

func (s *server) cmdDropIndexes(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, cmd.FirstKey())
	if e != nil {
		return nil, e
	}
	which := cmd.Get("index")
	var reply Doc
	var ce *cmdError
	s.write(func() {
		cl := s.st.coll(db, coll)
		if cl == nil {
			ce = newErr(26, "ns not found "+db+"."+coll)
			return
		}
		before := len(cl.indexes)
		var names []string
		switch which.T {
		case tString:
			if which.Str() == "*" {
				for _, ix := range cl.indexes[1:] {
					names = append(names, ix.name)
				}
			} else {
				names = []string{which.Str()}
			}
		case tArray:
			for _, v := range which.Array() {
				names = append(names, v.Str())
			}
		case tDocument:
			for _, ix := range cl.indexes {
				if string(ix.def.Get("key").B) == string(which.B) {
					names = append(names, ix.name)
				}
			}
			if len(names) == 0 {
				ce = newErr(27, "can't find index with key: "+which.String())
				return
			}
		default:
			ce = newErr(14, "index must be a string, an array or a document")
			return
		}
		for _, name := range names {
			i := cl.findIndex(name)
			if i == 0 {
				ce = newErr(72, "cannot drop _id index")
				return
			}
			if i < 0 {
				ce = newErr(27, "index not found with name ["+name+"]")
				return
			}
		}
		for _, name := range names {
			i := cl.findIndex(name)
			cl.indexes = append(cl.indexes[:i], cl.indexes[i+1:]...)
			nm := name
			s.st.log(jDropIdx, db, coll, func(b *Builder) { b.Str("name", nm) })
		}
		reply = ok(NewBuilder().Int32("nIndexesWas", int32(before)))
	})
	if ce != nil {
		return nil, ce
	}
	return reply, nil
}

func (s *server) cmdListCollections(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	m, err := compileFilter(docOrEmpty(cmd.Get("filter")))
	if err != nil {
		return nil, asCmdError(err)
	}
	nameOnly := cmd.Get("nameOnly").Bool()
	var docs []Doc
	s.st.mu.RLock()
	defer s.st.mu.RUnlock()
	if d := s.st.dbs[db]; d != nil {
		for _, name := range sortedKeys(d.colls) {
			cl := d.colls[name]
			b := NewBuilder().Str("name", name).Str("type", "collection")
			if !nameOnly {
				b.Sub("options", cl.options).Sub("info", NewBuilder().Bool("readOnly", false).Doc()).
					Sub("idIndex", cl.indexes[0].def)
			}
			doc := b.Doc()
			if m(doc) {
				docs = append(docs, doc)
			}
		}
	}
	bs, e := cursorBatchSize("listCollections", cmd)
	if e != nil {
		return nil, e
	}
	return s.cursorReply(db+".$cmd.listCollections", docs, bs, false, true), nil
}

func (s *server) cmdCreate(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "create")
	if e != nil {
		return nil, e
	}
	opts := NewBuilder()
	cmd.each(func(n []byte, v Value) bool {
		switch string(n) {
		case "create", "$db", "lsid", "$clusterTime", "writeConcern", "$readPreference", "comment", "apiVersion":
		default:
			opts.Value(string(n), v)
		}
		return true
	})
	var ce *cmdError
	s.write(func() {
		d := s.st.db(db, true)
		if d.colls[coll] != nil {
			ce = newErr(48, "Collection "+db+"."+coll+" already exists.")
			return
		}
		cl := newCollection(coll, opts.Doc())
		d.colls[coll] = cl
		s.st.log(jCreate, db, coll, func(b *Builder) { b.Sub("options", cl.options) })
	})
	if ce != nil {
		return nil, ce
	}
	return ok(NewBuilder()), nil
}

func (s *server) cmdDrop(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll, e := collName(cmd, "drop")
	if e != nil {
		return nil, e
	}
	n := 0
	s.write(func() {
		if d := s.st.dbs[db]; d != nil {
			if cl := d.colls[coll]; cl != nil {
				n = len(cl.indexes)
				delete(d.colls, coll)
				s.st.log(jDrop, db, coll, nil)
			}
		}
	})
	if n == 0 {
		// MongoDB 5.0, whose wire version this server announces, refuses a missing collection.
		return nil, newErr(26, "ns not found")
	}
	return ok(NewBuilder().Int32("nIndexesWas", int32(n)).Str("ns", db+"."+coll)), nil
}

func (s *server) cmdDropDatabase(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	s.write(func() {
		if s.st.dbs[db] != nil {
			delete(s.st.dbs, db)
			s.st.log(jDropDB, db, "", nil)
		}
	})
	return ok(NewBuilder().Str("dropped", db)), nil
}

func collSize(cl *collection) int64 {
	var n int64
	cl.each(func(r *record) bool {
		n += int64(len(r.doc))
		return true
	})
	return n
}

func (s *server) cmdListDatabases(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	m, err := compileFilter(docOrEmpty(cmd.Get("filter")))
	if err != nil {
		return nil, asCmdError(err)
	}
	nameOnly := cmd.Get("nameOnly").Bool()
	var docs []Doc
	var total int64
	s.st.mu.RLock()
	defer s.st.mu.RUnlock()
	for _, name := range s.st.listDBNames() {
		var size int64
		for _, cl := range s.st.dbs[name].colls {
			size += collSize(cl)
		}
		total += size
		b := NewBuilder().Str("name", name)
		if !nameOnly {
			b.Int64("sizeOnDisk", size).Bool("empty", size == 0)
		}
		if d := b.Doc(); m(d) {
			docs = append(docs, d)
		}
	}
	b := NewBuilder().DocsArr("databases", docs)
	if !nameOnly {
		b.Int64("totalSize", total)
	}
	return ok(b), nil
}

func (s *server) cmdRenameCollection(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	from, to := cmd.Get("renameCollection").Str(), cmd.Get("to").Str()
	fi, ti := strings.IndexByte(from, '.'), strings.IndexByte(to, '.')
	if fi <= 0 || ti <= 0 || fi == len(from)-1 || ti == len(to)-1 {
		return nil, newErr(73, "Invalid namespace specified")
	}
	fdb, fcoll, tdb, tcoll := from[:fi], from[fi+1:], to[:ti], to[ti+1:]
	if fdb != tdb {
		return nil, newErr(20, "this server renames collections within one database only")
	}
	dropTarget := cmd.Get("dropTarget").Bool()
	var ce *cmdError
	s.write(func() {
		d := s.st.dbs[fdb]
		if d == nil || d.colls[fcoll] == nil {
			ce = newErr(26, "Source collection "+from+" does not exist")
			return
		}
		if fcoll == tcoll {
			ce = newErr(20, "Can't rename a collection to itself")
			return
		}
		if d.colls[tcoll] != nil {
			if !dropTarget {
				ce = newErr(48, "target namespace exists")
				return
			}
			delete(d.colls, tcoll)
			s.st.log(jDrop, fdb, tcoll, nil)
		}
		cl := d.colls[fcoll]
		delete(d.colls, fcoll)
		cl.name = tcoll
		d.colls[tcoll] = cl
		s.st.log(jRename, fdb, fcoll, func(b *Builder) { b.Str("to", tcoll) })
	})
	if ce != nil {
		return nil, ce
	}
	return ok(NewBuilder()), nil
}

func (s *server) cmdCollStats(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	coll := cmd.Get("collStats").Str()
	s.st.mu.RLock()
	defer s.st.mu.RUnlock()
	cl := s.st.coll(db, coll)
	if cl == nil {
		return nil, newErr(26, "ns not found "+db+"."+coll)
	}
	size := collSize(cl)
	n := cl.count()
	avg := int64(0)
	if n > 0 {
		avg = size / int64(n)
	}
	return ok(NewBuilder().Str("ns", db+"."+coll).Int64("count", int64(n)).Int64("size", size).
		Int64("avgObjSize", avg).Int64("storageSize", size).Int32("nindexes", int32(len(cl.indexes))).
		Int64("totalIndexSize", 0)), nil
}

func (s *server) cmdDBStats(c *conn, db string, cmd Doc) (Doc, *cmdError) {
	s.st.mu.RLock()
	defer s.st.mu.RUnlock()
	var colls, objects, size, indexes int64
	if d := s.st.dbs[db]; d != nil {
		for _, cl := range d.colls {
			colls++
			objects += int64(cl.count())
			size += collSize(cl)
			indexes += int64(len(cl.indexes))
		}
	}
	return ok(NewBuilder().Str("db", db).Int64("collections", colls).Int64("objects", objects).
		Int64("dataSize", size).Int64("storageSize", size).Int64("indexes", indexes)), nil
}

var _ = log.Printf
