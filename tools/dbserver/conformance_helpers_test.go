package main

// Helpers for the conformance tables: documents written in the mongo shell's notation, and
// commands run in-process through the command layer.
//
// Notation: {a: 1} (1 is an int32; 1.0, 1e3 and -0.0 are doubles), NumberLong(5) or NumberLong("5"),
// NumberDecimal("10.5"), NumberInt(5), Date(1000) (milliseconds), "text" or 'text', true, false, null,
// undefined, MinKey, MaxKey, /re/flags, [1, 2], NaN, Infinity, -Infinity.

import (
	"encoding/binary"
	"fmt"
	"math"
	"math/big"
	"strconv"
	"strings"
	"testing"
)

type jsParser struct {
	s   string
	pos int
}

func (p *jsParser) fail(msg string) {
	panic(fmt.Sprintf("%s at %d in %q", msg, p.pos, p.s))
}

func (p *jsParser) skip() {
	for p.pos < len(p.s) && strings.ContainsRune(" \t\n\r", rune(p.s[p.pos])) {
		p.pos++
	}
}

func (p *jsParser) peek() byte {
	p.skip()
	if p.pos >= len(p.s) {
		return 0
	}
	return p.s[p.pos]
}

func (p *jsParser) expect(c byte) {
	if p.peek() != c {
		p.fail("expected " + string(c))
	}
	p.pos++
}

func (p *jsParser) str() string {
	q := p.s[p.pos]
	p.pos++
	var b strings.Builder
	for p.s[p.pos] != q {
		if p.s[p.pos] == '\\' {
			p.pos++
			switch p.s[p.pos] {
			case 'n':
				b.WriteByte('\n')
			case 't':
				b.WriteByte('\t')
			default:
				b.WriteByte(p.s[p.pos])
			}
		} else {
			b.WriteByte(p.s[p.pos])
		}
		p.pos++
	}
	p.pos++
	return b.String()
}

func (p *jsParser) ident() string {
	p.skip()
	start := p.pos
	for p.pos < len(p.s) {
		c := p.s[p.pos]
		if c == '_' || c == '$' || c == '.' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') {
			p.pos++
			continue
		}
		break
	}
	if start == p.pos {
		p.fail("expected a name")
	}
	return p.s[start:p.pos]
}

func (p *jsParser) doc() Doc {
	p.expect('{')
	bd := NewBuilder()
	for p.peek() != '}' {
		var name string
		if c := p.peek(); c == '"' || c == '\'' {
			name = p.str()
		} else {
			name = p.ident()
		}
		p.expect(':')
		bd.Value(name, p.value())
		if p.peek() == ',' {
			p.pos++
		}
	}
	p.pos++
	return bd.Doc()
}

func (p *jsParser) args() string {
	p.expect('(')
	start := p.pos
	for p.s[p.pos] != ')' {
		p.pos++
	}
	p.pos++
	return strings.Trim(strings.TrimSpace(p.s[start:p.pos-1]), `"'`)
}

func (p *jsParser) value() Value {
	switch c := p.peek(); {
	case c == '{':
		return vDoc(p.doc())
	case c == '[':
		p.pos++
		var vs []Value
		for p.peek() != ']' {
			vs = append(vs, p.value())
			if p.peek() == ',' {
				p.pos++
			}
		}
		p.pos++
		return vArray(vs)
	case c == '"' || c == '\'':
		return vString(p.str())
	case c == '/':
		p.pos++
		start := p.pos
		for p.s[p.pos] != '/' {
			if p.s[p.pos] == '\\' {
				p.pos++
			}
			p.pos++
		}
		pat := p.s[start:p.pos]
		p.pos++
		fstart := p.pos
		for p.pos < len(p.s) && p.s[p.pos] >= 'a' && p.s[p.pos] <= 'z' {
			p.pos++
		}
		b := append([]byte(pat), 0)
		b = append(b, p.s[fstart:p.pos]...)
		return Value{tRegex, append(b, 0)}
	case c == '-' || c == '.' || (c >= '0' && c <= '9'):
		start := p.pos
		p.pos++
		for p.pos < len(p.s) && strings.ContainsRune("0123456789.eE+-", rune(p.s[p.pos])) {
			p.pos++
		}
		t := p.s[start:p.pos]
		if t == "-" {
			p.ident()
			return vDouble(math.Inf(-1))
		}
		if strings.ContainsAny(t, ".eE") {
			f, err := strconv.ParseFloat(t, 64)
			if err != nil {
				p.fail(err.Error())
			}
			return vDouble(f)
		}
		i, err := strconv.ParseInt(t, 10, 64)
		if err != nil {
			p.fail(err.Error())
		}
		if i >= math.MinInt32 && i <= math.MaxInt32 {
			return vInt32(int32(i))
		}
		return vInt64(i)
	}
	word := p.ident()
	switch word {
	case "true":
		return vBool(true)
	case "false":
		return vBool(false)
	case "null":
		return vNull
	case "undefined":
		return Value{tUndefined, nil}
	case "MinKey":
		return Value{tMinKey, nil}
	case "MaxKey":
		return Value{tMaxKey, nil}
	case "NaN":
		return vDouble(math.NaN())
	case "Infinity":
		return vDouble(math.Inf(1))
	case "NumberLong":
		i, err := strconv.ParseInt(p.args(), 10, 64)
		if err != nil {
			p.fail(err.Error())
		}
		return vInt64(i)
	case "NumberInt":
		i, err := strconv.ParseInt(p.args(), 10, 32)
		if err != nil {
			p.fail(err.Error())
		}
		return vInt32(int32(i))
	case "NumberDecimal":
		return decimalValue(p.args())
	case "Date":
		i, err := strconv.ParseInt(p.args(), 10, 64)
		if err != nil {
			p.fail(err.Error())
		}
		return Value{tDateTime, binary.LittleEndian.AppendUint64(nil, uint64(i))}
	}
	p.fail("unknown word " + word)
	return Value{}
}

// decimalValue encodes a decimal string as a Decimal128.
func decimalValue(s string) Value {
	neg := strings.HasPrefix(s, "-")
	s = strings.TrimPrefix(s, "-")
	var hi, lo uint64
	switch s {
	case "NaN":
		hi = 0x7c00000000000000
	case "Infinity":
		hi = 0x7800000000000000
	default:
		exp := 0
		if i := strings.IndexAny(s, "eE"); i >= 0 {
			e, err := strconv.Atoi(strings.TrimPrefix(s[i+1:], "+"))
			if err != nil {
				panic(err)
			}
			exp, s = e, s[:i]
		}
		if i := strings.IndexByte(s, '.'); i >= 0 {
			exp -= len(s) - i - 1
			s = s[:i] + s[i+1:]
		}
		coef, ok := new(big.Int).SetString(s, 10)
		if !ok {
			panic("bad decimal " + s)
		}
		mask := new(big.Int).SetUint64(math.MaxUint64)
		lo = new(big.Int).And(coef, mask).Uint64()
		hi = new(big.Int).Rsh(coef, 64).Uint64() | uint64(exp+6176)<<49
	}
	if neg {
		hi |= 1 << 63
	}
	b := binary.LittleEndian.AppendUint64(nil, lo)
	return Value{tDecimal, binary.LittleEndian.AppendUint64(b, hi)}
}

// js parses a value in shell notation.
func js(s string) Value {
	p := &jsParser{s: s}
	v := p.value()
	if p.peek() != 0 {
		p.fail("trailing text")
	}
	return v
}

func jsDoc(s string) Doc { return Doc(js(s).B) }

// show writes a value with its BSON types visible, for messages.
func show(v Value) string {
	switch v.T {
	case 0:
		return "<missing>"
	case tInt32:
		return strconv.FormatInt(v.Int(), 10)
	case tInt64:
		return "NumberLong(" + strconv.FormatInt(v.Int(), 10) + ")"
	case tDouble:
		f := v.Float()
		s := strconv.FormatFloat(f, 'g', -1, 64)
		if !strings.ContainsAny(s, ".eEIN") {
			s += ".0"
		}
		if f == 0 && math.Signbit(f) {
			s = "-0.0"
		}
		return s
	case tDocument, tArray:
		var parts []string
		Doc(v.B).each(func(n []byte, e Value) bool {
			if v.T == tDocument {
				parts = append(parts, string(n)+": "+show(e))
			} else {
				parts = append(parts, show(e))
			}
			return true
		})
		if v.T == tArray {
			return "[" + strings.Join(parts, ", ") + "]"
		}
		return "{" + strings.Join(parts, ", ") + "}"
	case tUndefined:
		return "undefined"
	}
	return v.String()
}

func showDocs(ds []Doc) string {
	var parts []string
	for _, d := range ds {
		parts = append(parts, show(vDoc(d)))
	}
	return "[" + strings.Join(parts, ", ") + "]"
}

// testDB is one in-memory server with a collection "c" in database "test".
type testDB struct {
	t *testing.T
	s *server
}

func newTestDB(t *testing.T, docs ...string) *testDB {
	db := &testDB{t: t, s: newServer(newStore())}
	if len(docs) > 0 {
		var vs []Value
		for _, d := range docs {
			vs = append(vs, js(d))
		}
		r := db.cmdDoc(NewBuilder().Str("insert", "c").Arr("documents", vs).Doc())
		if r.Get("ok").Float() != 1 || r.Get("writeErrors").T != 0 {
			t.Fatalf("setting up: %s", show(vDoc(r)))
		}
	}
	return db
}

// cmdDoc runs a command on database "test".
func (db *testDB) cmdDoc(cmd Doc) Doc {
	bd := NewBuilder()
	cmd.each(func(n []byte, v Value) bool {
		bd.Value(string(n), v)
		return true
	})
	return db.s.run(nil, bd.Str("$db", "test").Doc())
}

func (db *testDB) cmd(s string) Doc { return db.cmdDoc(jsDoc(s)) }

// replyDocs gives a cursor reply's documents, following getMore; nil with the error code otherwise.
func (db *testDB) replyDocs(r Doc) ([]Doc, int) {
	if r.Get("ok").Float() != 1 {
		return nil, int(r.Get("code").Int())
	}
	cur := r.Get("cursor").Doc()
	var out []Doc
	for _, v := range cur.Get("firstBatch").Array() {
		out = append(out, Doc(v.B))
	}
	for id := cur.Get("id").Int(); id != 0; {
		m := db.cmdDoc(NewBuilder().Int64("getMore", id).Str("collection", "c").Doc())
		c := m.Get("cursor").Doc()
		for _, v := range c.Get("nextBatch").Array() {
			out = append(out, Doc(v.B))
		}
		id = c.Get("id").Int()
	}
	return out, 0
}

// all is every document of "c" in stored order.
func (db *testDB) all() []Doc {
	docs, code := db.replyDocs(db.cmd(`{find: "c"}`))
	if code != 0 {
		db.t.Fatalf("find failed: %d", code)
	}
	return docs
}

// writeCode is the code of a write reply's first error (or of the command's error), 0 if none.
func writeCode(r Doc) int {
	if r.Get("ok").Float() != 1 {
		return int(r.Get("code").Int())
	}
	if we := r.Get("writeErrors"); we.T == tArray {
		for _, e := range we.Array() {
			return int(Doc(e.B).Get("code").Int())
		}
	}
	return 0
}

func sameDocs(got []Doc, want []string) bool {
	if len(got) != len(want) {
		return false
	}
	for i, w := range want {
		if string(got[i]) != string(jsDoc(w)) {
			return false
		}
	}
	return true
}

func wantList(want []string) string {
	var ds []Doc
	for _, w := range want {
		ds = append(ds, jsDoc(w))
	}
	return showDocs(ds)
}
