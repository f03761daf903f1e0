package main

// The differential check: seeded random cases (documents of every shape, filters, sorts,
// projections, distinct, pipelines, updates, findAndModify, unique indexes) sent to this server and
// to other servers of the wire protocol, every disagreement written to a report grouped by kind.
// scripts/check-compat.sh starts the servers and runs it; by itself it does nothing:
//
//	go test -run '^TestCompat$' -count=1 . -args -compat.servers ours=URI,other=URI \
//	    -compat.seed 26 -compat.cases 3000 -compat.out /tmp/compat-report.txt
//
// The first server named is this one. Each case runs in a collection of its own in the database
// kivora_compat, which is dropped when the case is done.

import (
	"bufio"
	"flag"
	"fmt"
	"net"
	"net/url"
	"os"
	"os/exec"
	"sort"
	"strings"
	"syscall"
	"testing"
	"time"
)

var (
	compatServers = flag.String("compat.servers", "", "NAME=URI,... of the servers to compare, this one first (empty: skip)")
	compatSeed    = flag.Int64("compat.seed", 26, "seed of the random cases")
	compatCases   = flag.Int("compat.cases", 3000, "number of random cases")
	compatOut     = flag.String("compat.out", "compat-report.txt", "file the report is written to")
	compatPlain   = flag.String("compat.plain", "", "comma-separated names of servers that are sent no Decimal128 or NaN")
	compatRestart = flag.String("compat.restart", "", "NAME=COMMAND: a shell command that starts that server anew when it has "+
		"stopped answering, printing its connection string first on stdout")
)

const compatDB = "kivora_compat"

// compatCase is one request with the documents and index it starts from, all in shell notation.
type compatCase struct {
	n          int
	family     string
	coll       string
	index      string // the definition of one index for createIndexes, or ""
	indexAfter bool   // the index is created after the documents are inserted
	oneByOne   bool   // the documents are inserted one insert at a time, each result reported
	docs       []string
	op         string // the command
	ordered    bool   // whether the order of the answer's documents matters
}

func (c *compatCase) text() string {
	var b strings.Builder
	fmt.Fprintf(&b, "  case %d (%s)\n", c.n, c.family)
	if c.index != "" {
		when := "before the documents"
		if c.indexAfter {
			when = "after the documents"
		}
		fmt.Fprintf(&b, "    index (%s): %s\n", when, c.index)
	}
	how := "one insert"
	if c.oneByOne {
		how = "one insert each"
	}
	fmt.Fprintf(&b, "    documents (%s): [%s]\n", how, strings.Join(c.docs, ", "))
	fmt.Fprintf(&b, "    command: %s\n", c.op)
	return b.String()
}

// compatAnswer is what one server answered: an error code (0 for success, codeDropped when the
// connection failed, codeNotSent when the case was not sent) and the normalised result.
type compatAnswer struct {
	code  int
	msg   string
	text  string
	setup bool // the documents or the index could not be set up, so the request was not sent
}

const (
	codeDropped = -1
	codeNotSent = -2
)

func (a compatAnswer) String() string {
	switch a.code {
	case 0:
		return a.text
	case codeDropped:
		return "connection failed: " + a.msg
	case codeNotSent:
		return "not sent: " + a.msg
	}
	s := fmt.Sprintf("error %d: %s", a.code, a.msg)
	if a.text != "" {
		s += "; " + a.text
	}
	return s
}

// Kinds of disagreement between this server (ours) and another, in the report's order.
const (
	kindDiffers       = "differing answers (ours succeeded, the other answered otherwise)"
	kindStateDiffers  = "both refused, but the documents left differ"
	kindOursRefuses   = "refused by ours, answered by the other"
	kindOtherRefuses  = "refused by the other, answered by ours"
	kindCodesDiffer   = "both refused, with different codes"
	kindNotCompared   = "not compared (the other dropped the connection or was not sent the case)"
	kindAgree         = "agree"
	writeStatePrefix  = "documents: "
	compatSetFieldTag = "set_"
)

var compatKindOrder = []string{kindDiffers, kindStateDiffers, kindOursRefuses, kindOtherRefuses, kindCodesDiffer, kindNotCompared}

// compareAnswers classifies another server's answer against ours.
func compareAnswers(ours, other compatAnswer) string {
	switch {
	case other.code == codeDropped || other.code == codeNotSent || ours.code == codeDropped:
		return kindNotCompared
	case other.setup && !ours.setup:
		return kindOtherRefuses
	case ours.setup && !other.setup:
		return kindOursRefuses
	case ours.code == 0 && other.code == 0:
		if ours.text == other.text {
			return kindAgree
		}
		return kindDiffers
	case ours.code == 0:
		return kindOtherRefuses
	case other.code == 0:
		return kindOursRefuses
	case ours.text != other.text:
		return kindStateDiffers
	case ours.code != other.code:
		return kindCodesDiffer
	}
	return kindAgree
}

// normalize gives a value in a form two servers' answers can be compared in: generated ObjectIds
// are one value, and the arrays of fields named set_... (an $addToSet, whose order MongoDB leaves
// open) are sorted.
func normalize(v Value) Value {
	switch v.T {
	case tObjectID:
		return Value{tObjectID, make([]byte, 12)}
	case tDocument:
		bd := NewBuilder()
		Doc(v.B).each(func(n []byte, e Value) bool {
			e = normalize(e)
			if e.T == tArray && strings.HasPrefix(string(n), compatSetFieldTag) {
				e = sortedArray(e)
			}
			bd.Value(string(n), e)
			return true
		})
		return vDoc(bd.Doc())
	case tArray:
		vs := v.Array()
		for i := range vs {
			vs[i] = normalize(vs[i])
		}
		return vArray(vs)
	}
	return v
}

// sortedArray orders an array's elements by their text (types visible), which is a total order.
func sortedArray(v Value) Value {
	vs := v.Array()
	sort.SliceStable(vs, func(i, j int) bool { return show(vs[i]) < show(vs[j]) })
	return vArray(vs)
}

// docsText is the normalised text of a list of documents; unordered lists are sorted first.
func docsText(docs []Doc, ordered bool) string {
	parts := make([]string, 0, len(docs))
	for _, d := range docs {
		parts = append(parts, show(normalize(vDoc(d))))
	}
	if !ordered {
		sort.Strings(parts)
	}
	return "[" + strings.Join(parts, ", ") + "]"
}

// --- running a case on one server ---

type compatServer struct {
	name, uri string
	plain     bool // sent no case with Decimal128 or NaN
	cl        *client
	restart   string    // shell command that starts the server anew, or ""
	proc      *exec.Cmd // the server started by restart, stopped at the end
	restarts  int
}

// startAgain runs the restart command once the server has stopped answering (it crashed).
func (s *compatServer) startAgain() error {
	if s.restart == "" || s.restarts >= 50 {
		return fmt.Errorf("%s stopped answering", s.name)
	}
	s.restarts++
	s.stop()
	cmd := exec.Command("sh", "-c", "exec "+s.restart)
	out, err := cmd.StdoutPipe()
	if err != nil {
		return err
	}
	cmd.Stderr = nil
	if err := cmd.Start(); err != nil {
		return err
	}
	s.proc = cmd
	line, err := bufio.NewReader(out).ReadString('\n')
	if err != nil {
		return fmt.Errorf("restarting %s: %v", s.name, err)
	}
	s.uri = strings.TrimSpace(line)
	return nil
}

func (s *compatServer) stop() {
	if s.proc != nil {
		_ = s.proc.Process.Signal(syscall.SIGTERM)
		_ = s.proc.Wait()
		s.proc = nil
	}
}

// call runs one command; a nil reply means the connection failed, and the next call reconnects.
func (s *compatServer) call(cmd Doc) (Doc, error) {
	if s.cl == nil {
		u, err := url.Parse(s.uri)
		if err != nil {
			return nil, err
		}
		nc, err := net.DialTimeout("tcp", u.Host, 10*time.Second)
		if err != nil {
			if rerr := s.startAgain(); rerr != nil {
				return nil, err
			}
			if u, err = url.Parse(s.uri); err != nil {
				return nil, err
			}
			if nc, err = net.DialTimeout("tcp", u.Host, 10*time.Second); err != nil {
				return nil, err
			}
		}
		// No handshake: not every server knows hello, and none needs one.
		s.cl = &client{c: nc, r: bufio.NewReaderSize(nc, 1<<20)}
	}
	r, err := s.cl.cmd(compatDB, cmd)
	if r == nil {
		s.cl.c.Close()
		s.cl = nil
		if err == nil {
			err = fmt.Errorf("no reply")
		}
		return nil, err
	}
	return r, nil
}

func replyCode(r Doc) (int, string) {
	if r.Get("ok").Float() != 1 {
		code := int(r.Get("code").Int())
		if code == 0 {
			code = -3 // refused without a code
		}
		return code, r.Get("errmsg").Str()
	}
	if we := r.Get("writeErrors"); we.T == tArray {
		for _, e := range we.Array() {
			return int(Doc(e.B).Get("code").Int()), Doc(e.B).Get("errmsg").Str()
		}
	}
	return 0, ""
}

// cursorDocs follows a cursor reply to its end.
func (s *compatServer) cursorDocs(r Doc) ([]Doc, compatAnswer, bool) {
	cur := r.Get("cursor").Doc()
	var out []Doc
	for _, v := range cur.Get("firstBatch").Array() {
		out = append(out, Doc(v.B))
	}
	for id := cur.Get("id"); id.Int() != 0; {
		ns := cur.Get("ns").Str()
		m, err := s.call(NewBuilder().Value("getMore", id).Str("collection", ns[strings.IndexByte(ns, '.')+1:]).Doc())
		if m == nil {
			return nil, compatAnswer{code: codeDropped, msg: err.Error()}, false
		}
		if code, msg := replyCode(m); code != 0 {
			return nil, compatAnswer{code: code, msg: "getMore: " + msg}, false
		}
		cur = m.Get("cursor").Doc()
		for _, v := range cur.Get("nextBatch").Array() {
			out = append(out, Doc(v.B))
		}
		id = cur.Get("id")
	}
	return out, compatAnswer{}, true
}

// state is the text of every document of the case's collection in stored order.
func (s *compatServer) state(c *compatCase) (string, compatAnswer, bool) {
	r, err := s.call(NewBuilder().Str("find", c.coll).Doc())
	if r == nil {
		return "", compatAnswer{code: codeDropped, msg: err.Error()}, false
	}
	if code, msg := replyCode(r); code != 0 {
		return "", compatAnswer{code: code, msg: "find: " + msg}, false
	}
	docs, a, ok := s.cursorDocs(r)
	if !ok {
		return "", a, false
	}
	return writeStatePrefix + docsText(docs, true), compatAnswer{}, true
}

func (s *compatServer) run(c *compatCase) (a compatAnswer) {
	if s.plain {
		if t := c.text(); strings.Contains(t, "NumberDecimal") || strings.Contains(t, "NaN") {
			return compatAnswer{code: codeNotSent, msg: "Decimal128 or NaN"}
		}
	}
	defer func() {
		if p := recover(); p != nil {
			a = compatAnswer{code: codeDropped, msg: fmt.Sprint("unreadable reply: ", p)}
			if s.cl != nil {
				s.cl.c.Close()
				s.cl = nil
			}
		}
		if s.cl != nil {
			_, _ = s.call(NewBuilder().Str("drop", c.coll).Doc())
		}
	}()
	step := func(what string, cmd Doc) (Doc, *compatAnswer) {
		r, err := s.call(cmd)
		if r == nil {
			return nil, &compatAnswer{code: codeDropped, msg: what + ": " + err.Error()}
		}
		return r, nil
	}
	if _, fail := step("drop", NewBuilder().Str("drop", c.coll).Doc()); fail != nil {
		return *fail
	}
	createIndex := func() *compatAnswer {
		r, fail := step("createIndexes", NewBuilder().Str("createIndexes", c.coll).Arr("indexes", []Value{js(c.index)}).Doc())
		if fail != nil {
			return fail
		}
		if code, msg := replyCode(r); code != 0 {
			text, _, _ := s.state(c)
			return &compatAnswer{code: code, msg: "createIndexes: " + msg, text: text, setup: !c.indexAfter || code != 11000}
		}
		return nil
	}
	if c.index != "" && !c.indexAfter {
		if fail := createIndex(); fail != nil {
			return *fail
		}
	}
	var inserts []string
	refused, refusedMsg := 0, "" // an insert refused for another reason than a duplicate key
	if c.oneByOne {
		for _, d := range c.docs {
			r, fail := step("insert", NewBuilder().Str("insert", c.coll).Arr("documents", []Value{js(d)}).Doc())
			if fail != nil {
				return *fail
			}
			code, msg := replyCode(r)
			switch code { // compared by outcome; the codes are in the message
			case 0:
				inserts = append(inserts, "ok")
			case 11000:
				inserts = append(inserts, "duplicate")
			default:
				inserts = append(inserts, "refused")
			}
			if code != 0 && code != 11000 && refused == 0 {
				refused, refusedMsg = code, fmt.Sprintf("insert %d: %s", len(inserts), msg)
			}
		}
	} else if len(c.docs) > 0 {
		var vs []Value
		for _, d := range c.docs {
			vs = append(vs, js(d))
		}
		r, fail := step("insert", NewBuilder().Str("insert", c.coll).Arr("documents", vs).Doc())
		if fail != nil {
			return *fail
		}
		if code, msg := replyCode(r); code != 0 {
			return compatAnswer{code: code, msg: "insert: " + msg, setup: true}
		}
	}
	if c.index != "" && c.indexAfter {
		if fail := createIndex(); fail != nil {
			return *fail
		}
	}
	cmd := jsDoc(c.op)
	r, fail := step(cmd.FirstKey(), cmd)
	if fail != nil {
		return *fail
	}
	code, msg := replyCode(r)
	var text string
	switch cmd.FirstKey() {
	case "find", "aggregate":
		if code == 0 {
			docs, a, ok := s.cursorDocs(r)
			if !ok {
				return a
			}
			text = docsText(docs, c.ordered)
		}
	case "distinct":
		if code == 0 {
			text = show(sortedArray(normalize(r.Get("values"))))
		}
	default: // writes: the counts when they succeeded, and in any case the documents left
		state, a, ok := s.state(c)
		if !ok {
			return a
		}
		if code == 0 {
			switch cmd.FirstKey() {
			case "findAndModify":
				le := r.Get("lastErrorObject").Doc()
				text = fmt.Sprintf("value: %s, n: %d, updatedExisting: %v, ", show(normalize(r.Get("value"))),
					le.Get("n").Int(), le.Get("updatedExisting").Bool())
			case "update":
				text = fmt.Sprintf("n: %d, nModified: %d, upserted: %d, ", r.Get("n").Int(), r.Get("nModified").Int(),
					len(r.Get("upserted").Array()))
			default:
				text = fmt.Sprintf("n: %d, ", r.Get("n").Int())
			}
		}
		text += state
	}
	if inserts != nil {
		text = "inserts: " + strings.Join(inserts, " ") + "; " + text
		if code == 0 && refused != 0 {
			code, msg = refused, refusedMsg
		}
	}
	return compatAnswer{code: code, msg: msg, text: text}
}

// --- the test ---

func TestCompat(t *testing.T) {
	if *compatServers == "" {
		t.Skip("run by scripts/check-compat.sh (-compat.servers NAME=URI,...)")
	}
	plain := map[string]bool{}
	for _, n := range strings.Split(*compatPlain, ",") {
		plain[strings.TrimSpace(n)] = true
	}
	restart := map[string]string{}
	if i := strings.IndexByte(*compatRestart, '='); i > 0 {
		restart[(*compatRestart)[:i]] = (*compatRestart)[i+1:]
	}
	var servers []*compatServer
	for _, part := range strings.Split(*compatServers, ",") {
		i := strings.IndexByte(part, '=')
		if i < 0 {
			t.Fatalf("-compat.servers: %q is not NAME=URI", part)
		}
		servers = append(servers, &compatServer{name: part[:i], uri: part[i+1:], plain: plain[part[:i]], restart: restart[part[:i]]})
	}
	if len(servers) < 2 {
		t.Fatal("-compat.servers needs this server and at least one other")
	}
	for _, s := range servers {
		if _, err := s.call(NewBuilder().Int32("ping", 1).Doc()); err != nil {
			t.Fatalf("%s at %s: %v", s.name, s.uri, err)
		}
		_, _ = s.call(NewBuilder().Int32("dropDatabase", 1).Doc())
	}
	defer func() {
		for _, s := range servers {
			s.stop()
		}
	}()
	start := time.Now()
	gen := newCompatGen(*compatSeed)
	settled, err := loadSettled(compatSettledFile)
	if err != nil {
		t.Fatal(err)
	}
	rep := newCompatReport(servers, *compatSeed, settled)
	for i := 0; i < *compatCases; i++ {
		c := gen.next(i)
		answers := make([]compatAnswer, len(servers))
		for j, s := range servers {
			answers[j] = s.run(c)
		}
		if answers[0].code == codeDropped {
			// This server closed a connection or could not be reached: a fault of ours.
			t.Errorf("case %d: this server did not answer: %s\n%s", c.n, answers[0].msg, c.text())
		}
		rep.add(c, answers)
	}
	out := rep.text(*compatSeed, *compatCases, time.Since(start))
	if err := os.WriteFile(*compatOut, []byte(out), 0o644); err != nil {
		t.Fatal(err)
	}
	t.Logf("report in %s\n%s", *compatOut, rep.summary())
	if n := rep.aloneCount(); n > 0 {
		t.Errorf("%d cases where ours succeeded and at least two other servers agree with each other, not with ours "+
			"(see %s); settle each by MongoDB's manual", n, *compatOut)
	}
}

// --- the report ---

type compatEntry struct {
	c       *compatCase
	answers []compatAnswer
	alone   bool   // ours succeeded; at least two others did too, agreeing among themselves and not with ours
	settled string // why ours is right in such a case, from compatSettledFile
}

type compatReport struct {
	servers []*compatServer
	seed    int64
	settled map[string]string // "seed case" -> why ours is right
	// counts[family][server][kind]
	counts  map[string][]map[string]int
	entries map[string][]compatEntry // by kind, each entry once (under its first other server's kind)
	alone   int
}

func newCompatReport(servers []*compatServer, seed int64, settled map[string]string) *compatReport {
	return &compatReport{servers: servers, seed: seed, settled: settled, counts: map[string][]map[string]int{},
		entries: map[string][]compatEntry{}}
}

// compatSettledFile lists the cases of a seed in which the other servers agree against ours and
// MongoDB's manual or tests side with ours: "SEED CASE reason" a line, # for comments. A case's
// number holds only as long as the generator makes the same cases.
const compatSettledFile = "testdata/compat-settled.txt"

func loadSettled(path string) (map[string]string, error) {
	b, err := os.ReadFile(path)
	if os.IsNotExist(err) {
		return map[string]string{}, nil
	}
	if err != nil {
		return nil, err
	}
	out := map[string]string{}
	for _, line := range strings.Split(string(b), "\n") {
		f := strings.Fields(line)
		if len(f) < 3 || strings.HasPrefix(f[0], "#") {
			continue
		}
		out[f[0]+" "+f[1]] = strings.Join(f[2:], " ")
	}
	return out, nil
}

func (r *compatReport) add(c *compatCase, answers []compatAnswer) {
	fc := r.counts[c.family]
	if fc == nil {
		fc = make([]map[string]int, len(r.servers))
		for i := range fc {
			fc[i] = map[string]int{}
		}
		r.counts[c.family] = fc
	}
	kinds := map[string]bool{}
	var answered []string // the texts of the other servers that succeeded
	differs := 0
	for j := 1; j < len(r.servers); j++ {
		k := compareAnswers(answers[0], answers[j])
		fc[j][k]++
		if k != kindAgree {
			kinds[k] = true
		}
		if answers[j].code == 0 && answers[0].code == 0 {
			answered = append(answered, answers[j].text)
			if k == kindDiffers {
				differs++
			}
		}
	}
	alone := len(answered) >= 2 && differs == len(answered)
	for _, t := range answered {
		alone = alone && t == answered[0]
	}
	settled := ""
	if alone {
		settled = r.settled[fmt.Sprintf("%d %d", r.seed, c.n)]
	}
	// A case is listed under the most serious kind it shows.
	for _, k := range compatKindOrder {
		if kinds[k] {
			r.entries[k] = append(r.entries[k], compatEntry{c: c, answers: answers, alone: alone, settled: settled})
			break
		}
	}
	if alone && settled == "" {
		r.alone++
	}
}

func (r *compatReport) aloneCount() int { return r.alone }

func (r *compatReport) families() []string {
	var fs []string
	for f := range r.counts {
		fs = append(fs, f)
	}
	sort.Strings(fs)
	return fs
}

func (r *compatReport) summary() string {
	var b strings.Builder
	short := map[string]string{kindAgree: "agree", kindDiffers: "differ", kindStateDiffers: "state-differs",
		kindOursRefuses: "ours-refuses", kindOtherRefuses: "other-refuses", kindCodesDiffer: "codes-differ",
		kindNotCompared: "not-compared"}
	cols := append([]string{kindAgree}, compatKindOrder...)
	for j := 1; j < len(r.servers); j++ {
		fmt.Fprintf(&b, "ours against %s:\n  %-14s", r.servers[j].name, "family")
		for _, k := range cols {
			fmt.Fprintf(&b, " %14s", short[k])
		}
		b.WriteString("\n")
		totals := map[string]int{}
		for _, f := range r.families() {
			fmt.Fprintf(&b, "  %-14s", f)
			for _, k := range cols {
				fmt.Fprintf(&b, " %14d", r.counts[f][j][k])
				totals[k] += r.counts[f][j][k]
			}
			b.WriteString("\n")
		}
		fmt.Fprintf(&b, "  %-14s", "all")
		for _, k := range cols {
			fmt.Fprintf(&b, " %14d", totals[k])
		}
		b.WriteString("\n")
	}
	fmt.Fprintf(&b, "cases where ours succeeded and at least two other servers agree with each other, not with ours, "+
		"not settled in %s: %d\n", compatSettledFile, r.alone)
	return b.String()
}

func (r *compatReport) text(seed int64, cases int, took time.Duration) string {
	var b strings.Builder
	fmt.Fprintf(&b, "Differential check of kivora-dbserver, %s\nseed %d, %d cases, %s\nservers:",
		time.Now().UTC().Format("2006-01-02 15:04 MST"), seed, cases, took.Round(time.Second))
	for _, s := range r.servers {
		fmt.Fprintf(&b, " %s=%s", s.name, s.uri)
	}
	for _, s := range r.servers {
		if s.restarts > 0 {
			fmt.Fprintf(&b, "\n%s stopped answering and was started anew %d times", s.name, s.restarts)
		}
	}
	b.WriteString("\n\n")
	b.WriteString(r.summary())
	for _, k := range compatKindOrder {
		es := r.entries[k]
		fmt.Fprintf(&b, "\n=== %s: %d cases\n", k, len(es))
		sort.SliceStable(es, func(i, j int) bool { return es[i].c.family < es[j].c.family })
		family := ""
		for _, e := range es {
			if e.c.family != family {
				family = e.c.family
				fmt.Fprintf(&b, "\n--- %s\n", family)
			}
			b.WriteString(e.c.text())
			switch {
			case e.alone && e.settled != "":
				b.WriteString("    settled for ours: " + e.settled + "\n")
			case e.alone:
				b.WriteString("    ! the other servers agree with each other and not with ours (not settled yet)\n")
			}
			for j, s := range r.servers {
				fmt.Fprintf(&b, "    %s: %s\n", s.name, e.answers[j])
			}
		}
	}
	return b.String()
}
