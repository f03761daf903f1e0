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
	"math/rand"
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
	index      string // a createIndexes index spec, or ""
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

// --- the cases ---

type compatGen struct {
	rng    *rand.Rand
	exotic bool // whether the case being made may hold Decimal128 and NaN values
}

func newCompatGen(seed int64) *compatGen { return &compatGen{rng: rand.New(rand.NewSource(seed))} }

func (g *compatGen) pick(xs ...string) string { return xs[g.rng.Intn(len(xs))] }

func (g *compatGen) chance(p float64) bool { return g.rng.Float64() < p }

var compatNumbers = []string{`0`, `1`, `-1`, `5`, `2147483647`, `-2147483648`,
	`NumberLong(1)`, `NumberLong(5)`, `NumberLong("9223372036854775807")`, `NumberLong("-9223372036854775808")`,
	`NumberLong("9007199254740993")`, `NumberLong("9223372036854775806")`,
	`1.0`, `0.5`, `5.0`, `-0.0`, `0.0`, `1e300`, `-1e300`, `1e-300`, `9007199254740992.0`, `9223372036854775808.0`,
	`-9223372036854775808.0`}

var compatOthers = []string{`"a"`, `"b"`, `"abc"`, `""`, `"B"`, `Date(0)`, `Date(1000)`, `Date(-5)`, `null`, `true`, `false`}

// compatExotic are the values some servers cannot take at all (FerretDB drops the connection).
var compatExotic = []string{`NumberDecimal("10.5")`, `NumberDecimal("1")`, `NumberDecimal("0.1")`, `NumberDecimal("-0")`,
	`NumberDecimal("5.0")`, `NaN`}

func (g *compatGen) scalar() string {
	switch {
	case g.exotic && g.chance(0.15):
		return g.pick(compatExotic...)
	case g.chance(0.55):
		return g.pick(compatNumbers...)
	}
	return g.pick(compatOthers...)
}

// value is a scalar, an array or a document, nested at most depth levels.
func (g *compatGen) value(depth int) string {
	r := g.rng.Float64()
	switch {
	case depth > 0 && r < 0.2:
		n := g.rng.Intn(4)
		var es []string
		for i := 0; i < n; i++ {
			es = append(es, g.value(depth-1))
		}
		return "[" + strings.Join(es, ", ") + "]"
	case depth > 0 && r < 0.35:
		return g.subdoc(depth - 1)
	}
	return g.scalar()
}

func (g *compatGen) subdoc(depth int) string {
	var fs []string
	for _, f := range []string{"b", "c"} {
		if g.chance(0.6) {
			fs = append(fs, f+": "+g.value(depth))
		}
	}
	return "{" + strings.Join(fs, ", ") + "}"
}

func (g *compatGen) docs(min int) []string {
	n := min + g.rng.Intn(5)
	var ds []string
	for i := 1; i <= n; i++ {
		fs := []string{fmt.Sprintf("_id: %d", i)}
		for _, f := range []string{"a", "b", "c"} {
			if g.chance(0.75) {
				fs = append(fs, f+": "+g.value(2))
			}
		}
		ds = append(ds, "{"+strings.Join(fs, ", ")+"}")
	}
	return ds
}

func (g *compatGen) path() string {
	return g.pick("a", "a", "b", "b", "c", "a.b", "a.b", "a.0", "a.1", "a.b.c", "a.0.b", "c.b", "_id")
}

func (g *compatGen) filter(depth int) string {
	p := g.path()
	switch g.rng.Intn(16) {
	case 0, 1:
		return fmt.Sprintf("{%q: %s}", p, g.value(1))
	case 2, 3:
		return fmt.Sprintf("{%q: {%s: %s}}", p, g.pick("$eq", "$ne", "$gt", "$gte", "$lt", "$lte"), g.value(1))
	case 4:
		return fmt.Sprintf("{%q: {%s: [%s, %s]}}", p, g.pick("$in", "$nin"), g.value(1), g.pick(g.scalar(), "/^a/", "null", "[]"))
	case 5:
		return fmt.Sprintf("{%q: {$exists: %s}}", p, g.pick("true", "false"))
	case 6:
		return fmt.Sprintf("{%q: {$type: %s}}", p, g.pick(`"number"`, `"string"`, `"array"`, `"null"`, `"double"`, `"int"`,
			`"long"`, `"decimal"`, `"object"`, `"date"`, `"bool"`, `1`, `16`, `18`, `["int", "string"]`, `"integer"`))
	case 7:
		return fmt.Sprintf("{%q: {$size: %s}}", p, g.pick("0", "1", "2", "2.0", "NumberLong(1)", "2.5", "-1"))
	case 8:
		return fmt.Sprintf("{%q: {$all: [%s, %s]}}", p, g.scalar(), g.scalar())
	case 9:
		switch g.rng.Intn(3) {
		case 0:
			return fmt.Sprintf("{%q: {$elemMatch: {%s: %s}}}", p, g.pick("$gt", "$gte", "$lt", "$lte", "$ne", "$eq"), g.scalar())
		case 1:
			return fmt.Sprintf("{%q: {$elemMatch: {b: %s}}}", p, g.value(1))
		}
		return fmt.Sprintf("{%q: {$elemMatch: {$gte: %s, $lt: %s}}}", p, g.scalar(), g.scalar())
	case 10:
		return fmt.Sprintf("{%q: {$not: {%s: %s}}}", p, g.pick("$gt", "$eq", "$lt", "$in"), g.scalar())
	case 11:
		return fmt.Sprintf("{%q: %s}", p, g.pick(`/^a/`, `/B/i`, `{$regex: "^a", $options: "i"}`, `{$regex: "b$"}`, `/a b/x`))
	case 12:
		return fmt.Sprintf("{%q: {$gt: %s, $lt: %s}}", p, g.scalar(), g.scalar())
	case 13:
		return fmt.Sprintf("{%q: %s}", p, g.pick("null", "{$ne: null}", "{$eq: null}", "[]", "{$gte: null}", "{$in: [null]}"))
	}
	if depth <= 0 {
		return fmt.Sprintf("{%q: %s}", p, g.scalar())
	}
	return fmt.Sprintf("{%s: [%s, %s]}", g.pick("$and", "$or", "$nor"), g.filter(depth-1), g.filter(depth-1))
}

func (g *compatGen) sortSpec() string {
	p := g.path()
	dir := g.pick("1", "-1")
	if p == "_id" {
		return fmt.Sprintf("{_id: %s}", dir)
	}
	if g.chance(0.3) {
		q := g.path()
		if q != p && q != "_id" && !strings.HasPrefix(q, p+".") && !strings.HasPrefix(p, q+".") {
			return fmt.Sprintf("{%q: %s, %q: %s, _id: 1}", p, dir, q, g.pick("1", "-1"))
		}
	}
	return fmt.Sprintf("{%q: %s, _id: 1}", p, dir)
}

func (g *compatGen) projection() string {
	switch g.rng.Intn(5) {
	case 0:
		return fmt.Sprintf("{%q: 1}", g.path())
	case 1:
		return fmt.Sprintf("{%q: 0}", g.path())
	case 2:
		return fmt.Sprintf("{_id: 0, %q: 1}", g.path())
	case 3:
		return fmt.Sprintf("{%q: 1, %q: 1}", g.path(), g.path())
	}
	return fmt.Sprintf("{%q: 0, %q: 0}", g.path(), g.path())
}

func (g *compatGen) fieldRef() string {
	return `"$` + g.pick("a", "b", "c", "a.b", "a.b.c", "c.b") + `"`
}

func (g *compatGen) group() string {
	id := g.pick(g.fieldRef(), g.fieldRef(), "null", "{k: "+g.fieldRef()+"}", "1")
	accs := []string{"_id: " + id}
	n := 1 + g.rng.Intn(3)
	for i := 0; i < n; i++ {
		f := g.fieldRef()
		switch g.rng.Intn(10) {
		case 0:
			accs = append(accs, fmt.Sprintf("n%d: {$sum: 1}", i))
		case 1:
			accs = append(accs, fmt.Sprintf("s%d: {$sum: %s}", i, f))
		case 2:
			accs = append(accs, fmt.Sprintf("avg%d: {$avg: %s}", i, f))
		case 3:
			accs = append(accs, fmt.Sprintf("min%d: {$min: %s}", i, f))
		case 4:
			accs = append(accs, fmt.Sprintf("max%d: {$max: %s}", i, f))
		case 5:
			accs = append(accs, fmt.Sprintf("first%d: {$first: %s}", i, f))
		case 6:
			accs = append(accs, fmt.Sprintf("last%d: {$last: %s}", i, f))
		case 7:
			accs = append(accs, fmt.Sprintf("push%d: {$push: %s}", i, f))
		case 8:
			accs = append(accs, fmt.Sprintf("%s%d: {$addToSet: %s}", compatSetFieldTag, i, f))
		default:
			accs = append(accs, fmt.Sprintf("cnt%d: {$count: {}}", i))
		}
	}
	return "{$group: {" + strings.Join(accs, ", ") + "}}"
}

// pipeline gives the stages and whether the order of the result is determined by them (a $group
// leaves it open until a $sort by its _id; an $unwind makes _id ties).
func (g *compatGen) pipeline() ([]string, bool) {
	var st []string
	ordered, grouped, unwound := true, false, false
	n := 1 + g.rng.Intn(3)
	for i := 0; i < n; i++ {
		switch g.rng.Intn(9) {
		case 0:
			st = append(st, "{$match: "+g.filter(1)+"}")
		case 1:
			st = append(st, g.group())
			grouped, ordered = true, false
		case 2:
			if grouped {
				st = append(st, "{$sort: {_id: "+g.pick("1", "-1")+"}}")
				ordered = true
			} else {
				st = append(st, "{$sort: "+g.sortSpec()+"}")
				ordered = !unwound
			}
		case 3:
			if grouped {
				st = append(st, "{$project: {_id: 1}}")
			} else {
				st = append(st, "{$project: "+g.pick(fmt.Sprintf("{%q: 1}", g.path()), fmt.Sprintf("{%q: 0}", g.path()),
					"{x: "+g.fieldRef()+"}", fmt.Sprintf("{_id: 0, %q: 1}", g.path()))+"}")
			}
		case 4:
			if grouped {
				continue
			}
			p := g.pick("a", "a", "b", "c", "a.b")
			st = append(st, g.pick(`{$unwind: "$`+p+`"}`,
				`{$unwind: {path: "$`+p+`", preserveNullAndEmptyArrays: true}}`,
				`{$unwind: {path: "$`+p+`", includeArrayIndex: "i"}}`,
				`{$unwind: {path: "$`+p+`", includeArrayIndex: "i", preserveNullAndEmptyArrays: true}}`))
			unwound = true
		case 5:
			st = append(st, `{$count: "n"}`)
			ordered = true
		case 6, 7:
			if !ordered {
				continue
			}
			st = append(st, fmt.Sprintf("{%s: %d}", g.pick("$skip", "$limit"), g.rng.Intn(4)+g.pick1()))
		default:
			st = append(st, "{$match: "+g.filter(0)+"}")
		}
	}
	if len(st) == 0 {
		st = append(st, "{$match: {}}")
	}
	return st, ordered
}

// pick1 is 1 or, rarely, 0 (a $limit of 0 is refused).
func (g *compatGen) pick1() int {
	if g.chance(0.1) {
		return 0
	}
	return 1
}

func (g *compatGen) updateArg(op string) string {
	p := g.path()
	if g.chance(0.3) {
		p = g.pick("a.5", "d", "a.b.c", "c.0.b", "a.2", "b.b")
	}
	switch op {
	case "$unset":
		return fmt.Sprintf("{%q: \"\"}", p)
	case "$inc", "$mul":
		n := g.pick("1", "NumberLong(1)", "1.5", "-1", "2", `NumberLong("9223372036854775807")`, "2147483647", "0", "-0.0")
		if g.exotic && g.chance(0.1) {
			n = g.pick(compatExotic...)
		}
		return fmt.Sprintf("{%q: %s}", p, n)
	case "$rename":
		return fmt.Sprintf("{%q: %q}", p, g.pick("z", "a.z", "b", "c.d", "a.0", "y.1"))
	case "$push":
		if g.chance(0.5) {
			return fmt.Sprintf("{%q: %s}", p, g.value(1))
		}
		var mods []string
		var es []string
		for i := g.rng.Intn(4); i > 0; i-- {
			es = append(es, g.pick(g.scalar(), "{b: "+g.scalar()+"}"))
		}
		mods = append(mods, "$each: ["+strings.Join(es, ", ")+"]")
		if g.chance(0.5) {
			mods = append(mods, "$sort: "+g.pick("1", "-1", "{b: 1}", "{b: -1}"))
		}
		if g.chance(0.5) {
			mods = append(mods, "$slice: "+g.pick("0", "1", "2", "-1", "-2", "5"))
		}
		if g.chance(0.4) {
			mods = append(mods, "$position: "+g.pick("0", "1", "-1", "5"))
		}
		return fmt.Sprintf("{%q: {%s}}", p, strings.Join(mods, ", "))
	case "$addToSet":
		if g.chance(0.5) {
			return fmt.Sprintf("{%q: %s}", p, g.value(1))
		}
		return fmt.Sprintf("{%q: {$each: [%s, %s]}}", p, g.scalar(), g.scalar())
	case "$pull":
		return fmt.Sprintf("{%q: %s}", p, g.pick(g.scalar(), "{$gte: "+g.scalar()+"}", "{b: "+g.scalar()+"}", "{$in: ["+g.scalar()+", "+g.scalar()+"]}"))
	case "$pullAll":
		return fmt.Sprintf("{%q: [%s, %s]}", p, g.scalar(), g.scalar())
	case "$pop":
		return fmt.Sprintf("{%q: %s}", p, g.pick("1", "-1"))
	}
	return fmt.Sprintf("{%q: %s}", p, g.value(1)) // $set, $min, $max, $setOnInsert
}

func (g *compatGen) update() string {
	if g.chance(0.08) {
		return fmt.Sprintf("{a: %s, b: %s}", g.value(1), g.value(1))
	}
	ops := []string{"$set", "$set", "$unset", "$inc", "$mul", "$min", "$max", "$rename", "$push", "$push", "$addToSet",
		"$pull", "$pullAll", "$pop", "$setOnInsert"}
	var parts []string
	used := map[string]bool{}
	for n := 1 + g.rng.Intn(2); n > 0; n-- {
		op := g.pick(ops...)
		if used[op] {
			continue
		}
		used[op] = true
		parts = append(parts, op+": "+g.updateArg(op))
	}
	return "{" + strings.Join(parts, ", ") + "}"
}

func (g *compatGen) query() string {
	if g.chance(0.5) {
		return fmt.Sprintf("{_id: %d}", 1+g.rng.Intn(4))
	}
	return g.filter(1)
}

func (g *compatGen) next(n int) *compatCase {
	g.exotic = g.chance(0.25)
	c := &compatCase{n: n, coll: fmt.Sprintf("c%d", n), ordered: true}
	switch r := g.rng.Intn(100); {
	case r < 22:
		c.family = "filter"
		c.docs = g.docs(3)
		c.op = fmt.Sprintf(`{find: %q, filter: %s}`, c.coll, g.filter(2))
	case r < 32:
		c.family = "sort"
		c.docs = g.docs(3)
		c.op = fmt.Sprintf(`{find: %q, filter: {}, sort: %s}`, c.coll, g.sortSpec())
		if g.chance(0.3) {
			c.op = fmt.Sprintf(`{find: %q, filter: {}, sort: %s, skip: %d, limit: %d}`, c.coll, g.sortSpec(), g.rng.Intn(3), 1+g.rng.Intn(3))
		}
	case r < 40:
		c.family = "projection"
		c.docs = g.docs(2)
		c.op = fmt.Sprintf(`{find: %q, filter: {}, projection: %s}`, c.coll, g.projection())
	case r < 47:
		c.family = "distinct"
		c.docs = g.docs(3)
		c.op = fmt.Sprintf(`{distinct: %q, key: %q, query: %s}`, c.coll, g.path(), g.pick("{}", "{}", g.filter(1)))
	case r < 65:
		c.family = "aggregate"
		c.docs = g.docs(3)
		st, ordered := g.pipeline()
		c.ordered = ordered
		c.op = fmt.Sprintf(`{aggregate: %q, pipeline: [%s], cursor: {}}`, c.coll, strings.Join(st, ", "))
	case r < 85:
		c.family = "update"
		c.docs = g.docs(2)
		upsert := g.chance(0.2)
		q := g.query()
		if upsert && g.chance(0.5) {
			q = fmt.Sprintf("{_id: %d, a: %s}", 10+g.rng.Intn(3), g.scalar())
		}
		c.op = fmt.Sprintf(`{update: %q, updates: [{q: %s, u: %s, multi: %v, upsert: %v}]}`, c.coll, q, g.update(),
			g.chance(0.3), upsert)
	case r < 90:
		c.family = "findAndModify"
		c.docs = g.docs(2)
		if g.chance(0.2) {
			c.op = fmt.Sprintf(`{findAndModify: %q, query: %s, sort: {_id: 1}, remove: true}`, c.coll, g.query())
		} else {
			c.op = fmt.Sprintf(`{findAndModify: %q, query: %s, sort: {_id: 1}, update: %s, new: %v, upsert: %v}`, c.coll,
				g.query(), g.update(), g.chance(0.5), g.chance(0.2))
		}
	default:
		c.family = "unique"
		c.docs = g.docs(2)
		for i := range c.docs {
			if g.chance(0.2) {
				rest := "}"
				if k := strings.IndexByte(c.docs[i], ','); k >= 0 {
					rest = c.docs[i][k:]
				}
				c.docs[i] = "{_id: " + g.value(1) + rest
			}
		}
		key := fmt.Sprintf("{%q: %s}", g.pick("a", "b", "a.b", "a.0", "c.b"), g.pick("1", "-1"))
		if g.chance(0.25) {
			key = fmt.Sprintf("{%q: 1, %q: 1}", g.pick("a", "a.b"), g.pick("b", "c"))
		}
		c.index = fmt.Sprintf(`{key: %s, name: "u", unique: true%s}`, key, g.pick("", "", ", sparse: true"))
		c.indexAfter = g.chance(0.3)
		c.oneByOne = !c.indexAfter
		c.op = fmt.Sprintf(`{find: %q}`, c.coll)
	}
	return c
}

// --- the tester's own logic ---

func TestCompatClassifiesAnswers(t *testing.T) {
	ok := func(text string) compatAnswer { return compatAnswer{text: text} }
	refused := func(code int, text string) compatAnswer { return compatAnswer{code: code, text: text} }
	rows := []struct {
		ours, other compatAnswer
		want        string
	}{
		{ok("[{_id: 1}]"), ok("[{_id: 1}]"), kindAgree},
		{ok("[{_id: 1}]"), ok("[{_id: 1.0}]"), kindDiffers},
		{ok("[]"), refused(2, ""), kindOtherRefuses},
		{refused(238, ""), ok("[]"), kindOursRefuses},
		{refused(28, "documents: [{_id: 1}]"), refused(2, "documents: [{_id: 1}]"), kindCodesDiffer},
		{refused(28, "documents: [{_id: 1}]"), refused(28, "documents: [{_id: 1, a: 1}]"), kindStateDiffers},
		{refused(40, "documents: []"), refused(40, "documents: []"), kindAgree},
		{ok("[]"), compatAnswer{code: codeDropped}, kindNotCompared},
		{ok("[]"), compatAnswer{code: codeNotSent}, kindNotCompared},
		{refused(28, "documents: [{_id: 1}]"), compatAnswer{code: 2, setup: true}, kindOtherRefuses},
		{compatAnswer{code: 238, setup: true}, refused(28, "documents: []"), kindOursRefuses},
	}
	for i, r := range rows {
		if got := compareAnswers(r.ours, r.other); got != r.want {
			t.Errorf("row %d: %v against %v: %q, want %q", i, r.ours, r.other, got, r.want)
		}
	}
}

func TestCompatNormalizes(t *testing.T) {
	oid := func(b byte) Value { return Value{tObjectID, []byte{b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}} }
	a := vDoc(NewBuilder().Value("_id", oid(1)).Value("set_0", js(`[2, "x", 1.0, NumberLong(1)]`)).Value("push", js(`[2, 1]`)).Doc())
	b := vDoc(NewBuilder().Value("_id", oid(2)).Value("set_0", js(`[NumberLong(1), 1.0, "x", 2]`)).Value("push", js(`[2, 1]`)).Doc())
	if show(normalize(a)) != show(normalize(b)) {
		t.Errorf("generated ids and $addToSet order: %s against %s", show(normalize(a)), show(normalize(b)))
	}
	c := vDoc(NewBuilder().Value("_id", oid(2)).Value("set_0", js(`[1, 2]`)).Value("push", js(`[1, 2]`)).Doc())
	if show(normalize(a)) == show(normalize(c)) {
		t.Errorf("the order of a $push and the kinds of numbers must count: %s", show(normalize(c)))
	}
	docs := []Doc{jsDoc(`{_id: 2}`), jsDoc(`{_id: 1}`)}
	rev := []Doc{docs[1], docs[0]}
	if docsText(docs, false) != docsText(rev, false) || docsText(docs, true) == docsText(rev, true) {
		t.Errorf("order: unordered lists compare as sets, ordered ones in order")
	}
	if docsText([]Doc{jsDoc(`{a: -0.0}`)}, true) == docsText([]Doc{jsDoc(`{a: 0.0}`)}, true) {
		t.Errorf("-0.0 and 0.0 must be told apart")
	}
}

// Every generated case is well written, and the same seed gives the same cases.
func TestCompatCasesAreWellFormed(t *testing.T) {
	g1, g2 := newCompatGen(7), newCompatGen(7)
	families := map[string]int{}
	for i := 0; i < 3000; i++ {
		c := g1.next(i)
		if d := g2.next(i); d.text() != c.text() {
			t.Fatalf("case %d differs between two runs of one seed:\n%s%s", i, c.text(), d.text())
		}
		func() {
			defer func() {
				if p := recover(); p != nil {
					t.Fatalf("case %d does not parse: %v\n%s", i, p, c.text())
				}
			}()
			for _, d := range c.docs {
				jsDoc(d)
			}
			if c.index != "" {
				jsDoc(c.index)
			}
			jsDoc(c.op)
		}()
		families[c.family]++
	}
	for _, f := range []string{"filter", "sort", "projection", "distinct", "aggregate", "update", "findAndModify", "unique"} {
		if families[f] == 0 {
			t.Errorf("no %s case in 3000", f)
		}
	}
}

// A case counts against ours only when two other servers succeed, agree with each other and not
// with ours, and the case is not settled for ours.
func TestCompatCountsCasesAgainstOurs(t *testing.T) {
	servers := []*compatServer{{name: "ours"}, {name: "x"}, {name: "y"}}
	ok := func(text string) compatAnswer { return compatAnswer{text: text} }
	rows := []struct {
		answers []compatAnswer
		against bool
	}{
		{[]compatAnswer{ok("[1]"), ok("[2]"), ok("[2]")}, true},
		{[]compatAnswer{ok("[1]"), ok("[2]"), ok("[3]")}, false},
		{[]compatAnswer{ok("[1]"), ok("[2]"), {code: 2}}, false},
		{[]compatAnswer{ok("[1]"), ok("[1]"), ok("[2]")}, false},
		{[]compatAnswer{{code: 238}, ok("[2]"), ok("[2]")}, false},
	}
	for i, row := range rows {
		rep := newCompatReport(servers, 26, map[string]string{"26 7": "the manual says so"})
		rep.add(&compatCase{n: i, family: "filter"}, row.answers)
		if got := rep.aloneCount() == 1; got != row.against {
			t.Errorf("row %d: counted against ours %v, want %v", i, got, row.against)
		}
		rep.add(&compatCase{n: 7, family: "filter"}, rows[0].answers)
		if rep.aloneCount() > 1 {
			t.Errorf("row %d: a settled case was counted", i)
		}
	}
}
