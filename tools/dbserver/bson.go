package main

// A small BSON reader and writer. Documents stay raw bytes; only the fields a filter, a sort or an
// update needs are looked at.

import (
	"bytes"
	"encoding/binary"
	"errors"
	"fmt"
	"math"
	"math/big"
	"strconv"
	"strings"
	"time"
)

// BSON element types.
const (
	tDouble    byte = 0x01
	tString    byte = 0x02
	tDocument  byte = 0x03
	tArray     byte = 0x04
	tBinary    byte = 0x05
	tUndefined byte = 0x06
	tObjectID  byte = 0x07
	tBool      byte = 0x08
	tDateTime  byte = 0x09
	tNull      byte = 0x0A
	tRegex     byte = 0x0B
	tDBPointer byte = 0x0C
	tJSCode    byte = 0x0D
	tSymbol    byte = 0x0E
	tCodeScope byte = 0x0F
	tInt32     byte = 0x10
	tTimestamp byte = 0x11
	tInt64     byte = 0x12
	tDecimal   byte = 0x13
	tMinKey    byte = 0xFF
	tMaxKey    byte = 0x7F
)

var errBadBSON = errors.New("malformed BSON")

// Value is one BSON value: its type and its raw bytes (without the type byte and the name).
// A zero Value (T == 0) stands for a missing field.
type Value struct {
	T byte
	B []byte
}

func (v Value) Missing() bool { return v.T == 0 }

// Elem is a named element of a document.
type Elem struct {
	Name string
	V    Value
}

// valueSize returns the length of the value of type t at the start of b.
func valueSize(t byte, b []byte) (int, error) {
	need := func(n int) (int, error) {
		if n < 0 || n > len(b) {
			return 0, errBadBSON
		}
		return n, nil
	}
	switch t {
	case tDouble, tDateTime, tTimestamp, tInt64:
		return need(8)
	case tInt32:
		return need(4)
	case tDecimal:
		return need(16)
	case tObjectID:
		return need(12)
	case tBool:
		return need(1)
	case tNull, tUndefined, tMinKey, tMaxKey:
		return 0, nil
	case tString, tJSCode, tSymbol:
		if len(b) < 4 {
			return 0, errBadBSON
		}
		n := int(int32(binary.LittleEndian.Uint32(b)))
		if n < 1 {
			return 0, errBadBSON
		}
		return need(4 + n)
	case tDocument, tArray, tCodeScope:
		if len(b) < 4 {
			return 0, errBadBSON
		}
		n := int(int32(binary.LittleEndian.Uint32(b)))
		if n < 5 {
			return 0, errBadBSON
		}
		return need(n)
	case tBinary:
		if len(b) < 5 {
			return 0, errBadBSON
		}
		n := int(int32(binary.LittleEndian.Uint32(b)))
		if n < 0 {
			return 0, errBadBSON
		}
		return need(5 + n)
	case tRegex:
		i := bytes.IndexByte(b, 0)
		if i < 0 {
			return 0, errBadBSON
		}
		j := bytes.IndexByte(b[i+1:], 0)
		if j < 0 {
			return 0, errBadBSON
		}
		return i + j + 2, nil
	case tDBPointer:
		if len(b) < 4 {
			return 0, errBadBSON
		}
		n := int(int32(binary.LittleEndian.Uint32(b)))
		if n < 1 {
			return 0, errBadBSON
		}
		return need(4 + n + 12)
	}
	return 0, fmt.Errorf("unknown BSON type 0x%02x", t)
}

// Doc is a raw BSON document.
type Doc []byte

// maxMessageDepth is how deep documents may nest in a message (MongoDB's limit for what it
// accepts on the wire); maxStoredDepth is how deep a stored document may nest.
const (
	maxMessageDepth = 200
	maxStoredDepth  = 100
)

// errTooDeep is a well-formed message whose documents nest beyond maxMessageDepth: it is answered
// with an error rather than by closing the connection.
var errTooDeep = errors.New("BSONObj exceeds maximum nested object depth")

// validate checks the whole structure once, so later walks may trust the lengths.
func validateDoc(b []byte, depth int) error {
	if len(b) < 5 || int(binary.LittleEndian.Uint32(b)) != len(b) || b[len(b)-1] != 0 {
		return errBadBSON
	}
	if depth > maxMessageDepth {
		return errTooDeep
	}
	p := 4
	for p < len(b)-1 {
		t := b[p]
		p++
		// The name ends before the document's own last byte.
		i := bytes.IndexByte(b[p:len(b)-1], 0)
		if i < 0 {
			return errBadBSON
		}
		p += i + 1
		n, err := valueSize(t, b[p:len(b)-1])
		if err != nil {
			return err
		}
		if t == tDocument || t == tArray {
			if err := validateDoc(b[p:p+n], depth+1); err != nil {
				return err
			}
		}
		if t == tString || t == tSymbol || t == tJSCode {
			if b[p+n-1] != 0 {
				return errBadBSON
			}
		}
		p += n
	}
	if p != len(b)-1 {
		return errBadBSON
	}
	return nil
}

// each calls f for every element until it returns false. The document must be valid.
func (d Doc) each(f func(name []byte, v Value) bool) {
	if len(d) < 5 {
		return
	}
	p := 4
	end := len(d) - 1
	for p < end {
		t := d[p]
		p++
		i := bytes.IndexByte(d[p:end], 0)
		if i < 0 {
			return
		}
		name := d[p : p+i]
		p += i + 1
		n, err := valueSize(t, d[p:end])
		if err != nil {
			return
		}
		if !f(name, Value{t, d[p : p+n]}) {
			return
		}
		p += n
	}
}

// Elems decodes the top level of a document.
func (d Doc) Elems() []Elem {
	var out []Elem
	d.each(func(name []byte, v Value) bool {
		out = append(out, Elem{string(name), v})
		return true
	})
	return out
}

func (d Doc) FirstKey() string {
	var k string
	d.each(func(n []byte, v Value) bool { k = string(n); return false })
	return k
}

// --- value accessors ---

func (v Value) Doc() Doc {
	if v.T == tDocument || v.T == tArray {
		return Doc(v.B)
	}
	return nil
}

func (v Value) Str() string {
	if v.T == tString || v.T == tSymbol || v.T == tJSCode {
		return string(v.B[4 : len(v.B)-1])
	}
	return ""
}

func (v Value) IsNumber() bool {
	return v.T == tDouble || v.T == tInt32 || v.T == tInt64 || v.T == tDecimal
}

func (v Value) Float() float64 {
	switch v.T {
	case tDouble:
		return math.Float64frombits(binary.LittleEndian.Uint64(v.B))
	case tInt32:
		return float64(int32(binary.LittleEndian.Uint32(v.B)))
	case tInt64, tDateTime:
		return float64(int64(binary.LittleEndian.Uint64(v.B)))
	case tDecimal:
		x := decimalExact(v.B)
		switch {
		case x.nan:
			return math.NaN()
		case x.inf != 0:
			return math.Inf(x.inf)
		}
		f, _ := x.r.Float64()
		return f
	case tBool:
		if v.B[0] != 0 {
			return 1
		}
	}
	return 0
}

func (v Value) Int() int64 {
	switch v.T {
	case tInt32:
		return int64(int32(binary.LittleEndian.Uint32(v.B)))
	case tInt64, tDateTime:
		return int64(binary.LittleEndian.Uint64(v.B))
	case tDouble:
		f := v.Float()
		if f > math.MaxInt64 || f < math.MinInt64 || f != f {
			return 0
		}
		return int64(f)
	case tBool:
		if v.B[0] != 0 {
			return 1
		}
	}
	return 0
}

func (v Value) Bool() bool {
	switch v.T {
	case tBool:
		return v.B[0] != 0
	case tNull, tUndefined, 0:
		return false
	case tDouble, tInt32, tInt64:
		return v.Float() != 0
	case tDecimal:
		x := decimalExact(v.B)
		return x.nan || x.inf != 0 || x.r.Sign() != 0
	}
	return true
}

// Array returns the values of an array (or document) in order.
func (v Value) Array() []Value {
	if v.T != tArray && v.T != tDocument {
		return nil
	}
	var out []Value
	Doc(v.B).each(func(_ []byte, e Value) bool {
		out = append(out, e)
		return true
	})
	return out
}

// --- writer ---

// Builder appends elements to a document under construction.
type Builder struct {
	b     []byte
	start []int
}

func NewBuilder() *Builder {
	bd := &Builder{b: make([]byte, 0, 256)}
	bd.begin()
	return bd
}

func (bd *Builder) begin() {
	bd.start = append(bd.start, len(bd.b))
	bd.b = append(bd.b, 0, 0, 0, 0)
}

func (bd *Builder) end() {
	s := bd.start[len(bd.start)-1]
	bd.start = bd.start[:len(bd.start)-1]
	bd.b = append(bd.b, 0)
	binary.LittleEndian.PutUint32(bd.b[s:], uint32(len(bd.b)-s))
}

func (bd *Builder) key(t byte, name string) {
	bd.b = append(bd.b, t)
	bd.b = append(bd.b, name...)
	bd.b = append(bd.b, 0)
}

// Doc finishes the document and returns it.
func (bd *Builder) Doc() Doc {
	bd.end()
	return Doc(bd.b)
}

func (bd *Builder) Value(name string, v Value) *Builder {
	bd.key(v.T, name)
	bd.b = append(bd.b, v.B...)
	return bd
}

func (bd *Builder) Str(name, s string) *Builder {
	bd.key(tString, name)
	bd.b = binary.LittleEndian.AppendUint32(bd.b, uint32(len(s)+1))
	bd.b = append(bd.b, s...)
	bd.b = append(bd.b, 0)
	return bd
}

func (bd *Builder) Int32(name string, i int32) *Builder {
	bd.key(tInt32, name)
	bd.b = binary.LittleEndian.AppendUint32(bd.b, uint32(i))
	return bd
}

func (bd *Builder) Int64(name string, i int64) *Builder {
	bd.key(tInt64, name)
	bd.b = binary.LittleEndian.AppendUint64(bd.b, uint64(i))
	return bd
}

func (bd *Builder) Double(name string, f float64) *Builder {
	bd.key(tDouble, name)
	bd.b = binary.LittleEndian.AppendUint64(bd.b, math.Float64bits(f))
	return bd
}

func (bd *Builder) Bool(name string, x bool) *Builder {
	bd.key(tBool, name)
	if x {
		bd.b = append(bd.b, 1)
	} else {
		bd.b = append(bd.b, 0)
	}
	return bd
}

func (bd *Builder) Null(name string) *Builder {
	bd.key(tNull, name)
	return bd
}

func (bd *Builder) Time(name string, t time.Time) *Builder {
	bd.key(tDateTime, name)
	bd.b = binary.LittleEndian.AppendUint64(bd.b, uint64(t.UnixMilli()))
	return bd
}

func (bd *Builder) Sub(name string, d Doc) *Builder {
	return bd.Value(name, Value{tDocument, d})
}

// Arr appends an array of values.
func (bd *Builder) Arr(name string, vs []Value) *Builder {
	bd.key(tArray, name)
	bd.begin()
	for i, v := range vs {
		bd.Value(strconv.Itoa(i), v)
	}
	bd.end()
	return bd
}

// DocsArr appends an array of documents.
func (bd *Builder) DocsArr(name string, ds []Doc) *Builder {
	bd.key(tArray, name)
	bd.begin()
	for i, d := range ds {
		bd.Value(strconv.Itoa(i), Value{tDocument, d})
	}
	bd.end()
	return bd
}

// --- constructors for single values ---

func vInt32(i int32) Value {
	return Value{tInt32, binary.LittleEndian.AppendUint32(nil, uint32(i))}
}

func vInt64(i int64) Value {
	return Value{tInt64, binary.LittleEndian.AppendUint64(nil, uint64(i))}
}

func vDouble(f float64) Value {
	return Value{tDouble, binary.LittleEndian.AppendUint64(nil, math.Float64bits(f))}
}

func vString(s string) Value {
	b := binary.LittleEndian.AppendUint32(nil, uint32(len(s)+1))
	b = append(b, s...)
	return Value{tString, append(b, 0)}
}

func vBool(x bool) Value {
	if x {
		return Value{tBool, []byte{1}}
	}
	return Value{tBool, []byte{0}}
}

var vNull = Value{tNull, nil}

func vDoc(d Doc) Value { return Value{tDocument, d} }

func vArray(vs []Value) Value {
	bd := NewBuilder()
	for i, v := range vs {
		bd.Value(strconv.Itoa(i), v)
	}
	return Value{tArray, bd.Doc()}
}

// numberValue gives the narrowest of int32/int64 that holds i.
func numberValue(i int64) Value {
	if i >= math.MinInt32 && i <= math.MaxInt32 {
		return vInt32(int32(i))
	}
	return vInt64(i)
}

// --- comparison in MongoDB's order ---

// typeOrder is MongoDB's canonical order of types for comparisons and sorting.
func typeOrder(t byte) int {
	switch t {
	case tMinKey:
		return 1
	case 0, tNull, tUndefined:
		return 2
	case tDouble, tInt32, tInt64, tDecimal:
		return 3
	case tString, tSymbol:
		return 4
	case tDocument:
		return 5
	case tArray:
		return 6
	case tBinary:
		return 7
	case tObjectID:
		return 8
	case tBool:
		return 9
	case tDateTime:
		return 10
	case tTimestamp:
		return 11
	case tRegex:
		return 12
	case tMaxKey:
		return 14
	}
	return 13
}

// compareNumbers compares two numbers of any kind by value, exactly: an int64 against a double
// is not rounded through float64, and Decimal128 is compared as the decimal it is. NaN sorts before
// every other number and equals itself.
func compareNumbers(a, b Value) int {
	ai, bi := a.T == tInt32 || a.T == tInt64, b.T == tInt32 || b.T == tInt64
	switch {
	case ai && bi:
		return cmpInt(a.Int(), b.Int())
	case a.T == tDouble && b.T == tDouble:
		return cmpFloat(a.Float(), b.Float())
	case ai && b.T == tDouble:
		return cmpIntFloat(a.Int(), b.Float())
	case a.T == tDouble && bi:
		return -cmpIntFloat(b.Int(), a.Float())
	}
	return cmpExact(exactOf(a), exactOf(b))
}

func cmpInt(x, y int64) int {
	switch {
	case x < y:
		return -1
	case x > y:
		return 1
	}
	return 0
}

func cmpFloat(x, y float64) int {
	switch {
	case x < y:
		return -1
	case x > y:
		return 1
	case x == y:
		return 0
	}
	if x != x && y != y {
		return 0
	}
	if x != x {
		return -1
	}
	return 1
}

// cmpIntFloat compares an integer with a double exactly.
func cmpIntFloat(i int64, f float64) int {
	switch {
	case f != f:
		return 1
	case f >= 9223372036854775808.0:
		return -1
	case f < -9223372036854775808.0:
		return 1
	}
	t := int64(f) // exact: |f| < 2^63, truncated toward zero
	if c := cmpInt(i, t); c != 0 {
		return c
	}
	switch frac := f - float64(t); {
	case frac > 0:
		return -1
	case frac < 0:
		return 1
	}
	return 0
}

// exact is a number as an exact rational, or NaN, or an infinity.
type exact struct {
	nan bool
	inf int // -1, +1 or 0 (finite)
	r   *big.Rat
}

func exactOf(v Value) exact {
	switch v.T {
	case tInt32, tInt64:
		return exact{r: new(big.Rat).SetInt64(v.Int())}
	case tDouble:
		f := v.Float()
		switch {
		case f != f:
			return exact{nan: true}
		case math.IsInf(f, 1):
			return exact{inf: 1}
		case math.IsInf(f, -1):
			return exact{inf: -1}
		}
		return exact{r: new(big.Rat).SetFloat64(f)}
	case tDecimal:
		return decimalExact(v.B)
	}
	return exact{r: new(big.Rat)}
}

func cmpExact(x, y exact) int {
	switch {
	case x.nan && y.nan:
		return 0
	case x.nan:
		return -1
	case y.nan:
		return 1
	case x.inf != 0 || y.inf != 0:
		return cmpInt(int64(x.inf), int64(y.inf))
	}
	return x.r.Cmp(y.r)
}

// decimalParts decodes a Decimal128 (IEEE 754-2008, binary integer decimal encoding):
// kind 0 finite, 1 infinity, 2 NaN; the value is (-1)^neg * coef * 10^exp.
func decimalParts(b []byte) (kind int, neg bool, coef *big.Int, exp int) {
	lo := binary.LittleEndian.Uint64(b[0:8])
	hi := binary.LittleEndian.Uint64(b[8:16])
	neg = hi>>63 == 1
	coef = new(big.Int)
	if (hi>>61)&3 == 3 {
		if (hi>>59)&3 == 3 {
			if (hi>>58)&1 == 1 {
				return 2, neg, coef, 0
			}
			return 1, neg, coef, 0
		}
		// The coefficient would be at least 2^113, above the largest allowed (10^34 - 1): zero.
		exp = int((hi>>47)&0x3fff) - 6176
		return 0, neg, coef, exp
	}
	exp = int((hi>>49)&0x3fff) - 6176
	coef.SetUint64(hi & (1<<49 - 1))
	coef.Lsh(coef, 64)
	coef.Or(coef, new(big.Int).SetUint64(lo))
	if coef.Cmp(maxDecimalCoef) > 0 {
		coef.SetInt64(0)
	}
	return 0, neg, coef, exp
}

var maxDecimalCoef, _ = new(big.Int).SetString("9999999999999999999999999999999999", 10)

func decimalExact(b []byte) exact {
	kind, neg, coef, exp := decimalParts(b)
	switch kind {
	case 2:
		return exact{nan: true}
	case 1:
		if neg {
			return exact{inf: -1}
		}
		return exact{inf: 1}
	}
	r := new(big.Rat).SetInt(coef)
	if exp != 0 {
		p := new(big.Int).Exp(big.NewInt(10), big.NewInt(int64(absInt(exp))), nil)
		if exp > 0 {
			r.Mul(r, new(big.Rat).SetInt(p))
		} else {
			r.Quo(r, new(big.Rat).SetInt(p))
		}
	}
	if neg {
		r.Neg(r)
	}
	return exact{r: r}
}

func absInt(x int) int {
	if x < 0 {
		return -x
	}
	return x
}

// decimalString writes a Decimal128 the way MongoDB's shell shows it, e.g. 10.5, 1.0E+3, NaN.
func decimalString(b []byte) string {
	kind, neg, coef, exp := decimalParts(b)
	sign := ""
	if neg {
		sign = "-"
	}
	switch kind {
	case 2:
		return "NaN"
	case 1:
		return sign + "Infinity"
	}
	digits := coef.String()
	adjusted := exp + len(digits) - 1
	if exp <= 0 && adjusted >= -6 {
		if exp == 0 {
			return sign + digits
		}
		n := -exp
		if len(digits) <= n {
			return sign + "0." + strings.Repeat("0", n-len(digits)) + digits
		}
		return sign + digits[:len(digits)-n] + "." + digits[len(digits)-n:]
	}
	s := digits[:1]
	if len(digits) > 1 {
		s += "." + digits[1:]
	}
	e := "E+"
	if adjusted < 0 {
		e = "E"
	}
	return sign + s + e + strconv.Itoa(adjusted)
}

func compareValues(a, b Value) int {
	oa, ob := typeOrder(a.T), typeOrder(b.T)
	if oa != ob {
		if oa < ob {
			return -1
		}
		return 1
	}
	switch oa {
	case 2, 1, 14:
		return 0
	case 3:
		return compareNumbers(a, b)
	case 4:
		return bytes.Compare(a.B[4:len(a.B)-1], b.B[4:len(b.B)-1])
	case 5, 6:
		return compareDocs(Doc(a.B), Doc(b.B), oa == 5)
	case 9:
		return int(a.B[0]) - int(b.B[0])
	case 10:
		x, y := a.Int(), b.Int()
		switch {
		case x < y:
			return -1
		case x > y:
			return 1
		}
		return 0
	case 11:
		x, y := binary.LittleEndian.Uint64(a.B), binary.LittleEndian.Uint64(b.B)
		switch {
		case x < y:
			return -1
		case x > y:
			return 1
		}
		return 0
	case 7:
		if len(a.B) != len(b.B) {
			if len(a.B) < len(b.B) {
				return -1
			}
			return 1
		}
	}
	return bytes.Compare(a.B, b.B)
}

func compareDocs(a, b Doc, withNames bool) int {
	ea, eb := a.Elems(), b.Elems()
	for i := 0; i < len(ea) && i < len(eb); i++ {
		if c := typeOrder(ea[i].V.T) - typeOrder(eb[i].V.T); c != 0 {
			return c
		}
		if withNames {
			if c := bytes.Compare([]byte(ea[i].Name), []byte(eb[i].Name)); c != 0 {
				return c
			}
		}
		if c := compareValues(ea[i].V, eb[i].V); c != 0 {
			return c
		}
	}
	return len(ea) - len(eb)
}

// keyOf encodes a value so that values MongoDB considers equal give equal keys (1, 1.0 and
// NumberLong(1) are one key). Used by the hash indexes and $group.
func appendKey(dst []byte, v Value) []byte {
	switch v.T {
	case tDouble, tInt32, tInt64, tDecimal:
		return appendNumberKey(dst, v)
	case 0, tNull, tUndefined:
		return append(dst, 'z')
	case tSymbol:
		v.T = tString
	case tDocument, tArray:
		// Element by element, so that documents and arrays equal by value give one key.
		dst = append(dst, v.T)
		Doc(v.B).each(func(n []byte, e Value) bool {
			dst = append(dst, 'e')
			if v.T == tDocument {
				dst = append(dst, n...)
				dst = append(dst, 0)
			}
			dst = appendKey(dst, e)
			return true
		})
		return append(dst, 'x')
	}
	dst = append(dst, v.T)
	dst = binary.LittleEndian.AppendUint32(dst, uint32(len(v.B)))
	return append(dst, v.B...)
}

func keyOf(v Value) string { return string(appendKey(nil, v)) }

// appendNumberKey gives every number one key per value, whatever its type: a value a double holds
// exactly is keyed as that double; other integers as int64; other decimals as their exact fraction.
func appendNumberKey(dst []byte, v Value) []byte {
	asDouble := func(f float64) []byte {
		if f == 0 {
			f = 0 // -0 and 0 are one key
		}
		dst = append(dst, 'N')
		return binary.LittleEndian.AppendUint64(dst, math.Float64bits(f))
	}
	switch v.T {
	case tDouble:
		f := v.Float()
		if f != f {
			return append(dst, 'n')
		}
		return asDouble(f)
	case tInt32, tInt64:
		i := v.Int()
		if f := float64(i); f < 9223372036854775808.0 && int64(f) == i {
			return asDouble(f)
		}
		dst = append(dst, 'L')
		return binary.LittleEndian.AppendUint64(dst, uint64(i))
	}
	x := decimalExact(v.B)
	switch {
	case x.nan:
		return append(dst, 'n')
	case x.inf != 0:
		return asDouble(math.Inf(x.inf))
	}
	if f, ok := x.r.Float64(); ok {
		return asDouble(f)
	}
	if x.r.IsInt() && x.r.Num().IsInt64() {
		dst = append(dst, 'L')
		return binary.LittleEndian.AppendUint64(dst, uint64(x.r.Num().Int64()))
	}
	dst = append(dst, 'D')
	s := x.r.RatString()
	dst = binary.LittleEndian.AppendUint32(dst, uint32(len(s)))
	return append(dst, s...)
}

// --- ObjectId ---

var oidCounter uint32
var oidProcess [5]byte

func newObjectID() Value {
	var b [12]byte
	binary.BigEndian.PutUint32(b[0:], uint32(time.Now().Unix()))
	copy(b[4:9], oidProcess[:])
	c := atomicAddOid()
	b[9], b[10], b[11] = byte(c>>16), byte(c>>8), byte(c)
	return Value{tObjectID, b[:]}
}

// --- debugging text (error messages) ---

func (v Value) String() string {
	switch v.T {
	case 0:
		return "missing"
	case tString, tSymbol:
		return strconv.Quote(v.Str())
	case tInt32, tInt64:
		return strconv.FormatInt(v.Int(), 10)
	case tDouble:
		return strconv.FormatFloat(v.Float(), 'g', -1, 64)
	case tDecimal:
		return "NumberDecimal(\"" + decimalString(v.B) + "\")"
	case tObjectID:
		return fmt.Sprintf("ObjectId('%x')", v.B)
	case tBool:
		return strconv.FormatBool(v.Bool())
	case tNull:
		return "null"
	case tDateTime:
		return "new Date(" + strconv.FormatInt(v.Int(), 10) + ")"
	case tDocument, tArray:
		var buf bytes.Buffer
		open, close := "{ ", " }"
		if v.T == tArray {
			open, close = "[ ", " ]"
		}
		buf.WriteString(open)
		first := true
		Doc(v.B).each(func(n []byte, e Value) bool {
			if !first {
				buf.WriteString(", ")
			}
			first = false
			if v.T == tDocument {
				buf.Write(n)
				buf.WriteString(": ")
			}
			buf.WriteString(e.String())
			return true
		})
		buf.WriteString(close)
		return buf.String()
	}
	return fmt.Sprintf("<type 0x%02x>", v.T)
}
