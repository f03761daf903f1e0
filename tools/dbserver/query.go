package main

// Filters, sorts and projections with MongoDB's meaning for the operators this server knows.

import (
	"math"
	"regexp"
	"strconv"
	"strings"
)

// lookup collects the values at a dotted path, walking into arrays the way MongoDB does: a path
// through an array of documents reaches the field of every element (missing where an element lacks
// it), a numeric name indexes the array, and an array without documents gives nothing.
func lookup(d Doc, path []string, out []Value) []Value {
	return lookupVal(d.Get(path[0]), path[1:], out)
}

// lookupVal continues a path from v, the value reached before rest.
func lookupVal(v Value, rest []string, out []Value) []Value {
	if len(rest) == 0 {
		return append(out, v)
	}
	switch v.T {
	case tDocument:
		return lookupVal(Doc(v.B).Get(rest[0]), rest[1:], out)
	case tArray:
		if isArrayIndex(rest[0]) {
			idx, _ := strconv.Atoi(rest[0])
			found := false
			i := 0
			Doc(v.B).each(func(_ []byte, e Value) bool {
				if i == idx {
					found = true
					out = lookupVal(e, rest[1:], out)
					return false
				}
				i++
				return true
			})
			if found {
				return out
			}
		}
		// Only the documents in the array have the field: an array without any gives nothing
		// (not even missing), so {"a.b": null} does not match a: [1, 2].
		Doc(v.B).each(func(_ []byte, e Value) bool {
			if e.T == tDocument {
				out = lookupVal(Doc(e.B).Get(rest[0]), rest[1:], out)
			}
			return true
		})
		return out
	}
	return append(out, Value{})
}

// valuesAt gives the values at a path, each array also contributing its elements.
func valuesAt(d Doc, path []string) []Value {
	if len(path) == 1 && path[0] == elemField {
		return []Value{d.Get(elemField)}
	}
	vs := lookup(d, path, nil)
	n := len(vs)
	for i := 0; i < n; i++ {
		if vs[i].T == tArray {
			vs = append(vs, vs[i].Array()...)
		}
	}
	return vs
}

// elemField names the element an $elemMatch of operators is applied to: the operators see the
// element itself, an array element included, without looking into it.
const elemField = "$elem" // no filter can name it: a $-prefixed field name is refused

// getPath is the single value at a dotted path (no array expansion); missing when absent.
func getPath(d Doc, path string) Value {
	for {
		i := strings.IndexByte(path, '.')
		if i < 0 {
			return d.Get(path)
		}
		v := d.Get(path[:i])
		if v.T != tDocument && v.T != tArray {
			return Value{}
		}
		d, path = Doc(v.B), path[i+1:]
	}
}

// --- filters ---

type matcher func(d Doc) bool

type queryError struct {
	code int
	msg  string
}

func (e *queryError) Error() string { return e.msg }

func badValue(msg string) error { return &queryError{2, msg} }

func compileFilter(f Doc) (matcher, error) {
	var parts []matcher
	var err error
	f.each(func(name []byte, v Value) bool {
		var m matcher
		m, err = compileClause(string(name), v)
		if err != nil {
			return false
		}
		parts = append(parts, m)
		return true
	})
	if err != nil {
		return nil, err
	}
	switch len(parts) {
	case 0:
		return func(Doc) bool { return true }, nil
	case 1:
		return parts[0], nil
	}
	return func(d Doc) bool {
		for _, p := range parts {
			if !p(d) {
				return false
			}
		}
		return true
	}, nil
}

func compileList(op string, v Value) ([]matcher, error) {
	if v.T != tArray {
		return nil, badValue(op + " must be an array")
	}
	var ms []matcher
	for _, e := range v.Array() {
		if e.T != tDocument {
			return nil, badValue(op + " argument's entries must be objects")
		}
		m, err := compileFilter(Doc(e.B))
		if err != nil {
			return nil, err
		}
		ms = append(ms, m)
	}
	if len(ms) == 0 {
		return nil, badValue(op + " argument must be a non-empty array")
	}
	return ms, nil
}

func compileClause(name string, v Value) (matcher, error) {
	switch name {
	case "$and", "$or", "$nor":
		ms, err := compileList(name, v)
		if err != nil {
			return nil, err
		}
		switch name {
		case "$and":
			return func(d Doc) bool {
				for _, m := range ms {
					if !m(d) {
						return false
					}
				}
				return true
			}, nil
		case "$or":
			return func(d Doc) bool {
				for _, m := range ms {
					if m(d) {
						return true
					}
				}
				return false
			}, nil
		}
		return func(d Doc) bool {
			for _, m := range ms {
				if m(d) {
					return false
				}
			}
			return true
		}, nil
	case "$comment":
		return func(Doc) bool { return true }, nil
	}
	switch name {
	case "$where", "$expr", "$text", "$jsonSchema", "$sampleRate":
		return nil, &queryError{238, "the query operator " + name + " is not supported by this server"}
	}
	if strings.HasPrefix(name, "$") {
		return nil, badValue("unknown top level operator: " + name + ". If you have a field name that starts with a '$' symbol, consider using $getField or $setField.")
	}
	path := strings.Split(name, ".")
	if v.T == tDocument && strings.HasPrefix(Doc(v.B).FirstKey(), "$") {
		return compileOperators(path, Doc(v.B))
	}
	if v.T == tRegex {
		re, err := bsonRegex(v)
		if err != nil {
			return nil, err
		}
		return regexMatcher(path, re), nil
	}
	if v.T == tUndefined {
		return nil, badValue("cannot compare to undefined")
	}
	return eqMatcher(path, v), nil
}

func eqMatcher(path []string, want Value) matcher {
	if want.T == tNull {
		// null matches a missing field as well.
		return func(d Doc) bool {
			for _, v := range valuesAt(d, path) {
				if v.T == 0 || v.T == tNull || v.T == tUndefined {
					return true
				}
			}
			return false
		}
	}
	if len(path) == 1 && path[0] != elemField && want.T != tArray && want.T != tDocument {
		// The common case: one top-level field, a scalar.
		name := path[0]
		return func(d Doc) bool {
			v := d.Get(name)
			if v.T == tArray {
				for _, e := range v.Array() {
					if equalValues(e, want) {
						return true
					}
				}
				return false
			}
			return equalValues(v, want)
		}
	}
	return func(d Doc) bool {
		for _, v := range valuesAt(d, path) {
			if v.T != 0 && equalValues(v, want) {
				return true
			}
		}
		return false
	}
}

func equalValues(a, b Value) bool {
	if a.T == b.T && a.T != tDouble && a.T != tDecimal && a.T != tDocument && a.T != tArray {
		return string(a.B) == string(b.B)
	}
	if a.T == 0 || b.T == 0 {
		return false
	}
	return typeOrder(a.T) == typeOrder(b.T) && compareValues(a, b) == 0
}

func bsonRegex(v Value) (*regexp.Regexp, error) {
	i := strings.IndexByte(string(v.B), 0)
	pattern := string(v.B[:i])
	options := string(v.B[i+1 : len(v.B)-1])
	return compileRegex(pattern, options)
}

func compileRegex(pattern, options string) (*regexp.Regexp, error) {
	flags := ""
	for _, o := range options {
		switch o {
		case 'i', 'm', 's':
			if !strings.ContainsRune(flags, o) {
				flags += string(o)
			}
		case 'x':
			pattern = stripExtended(pattern)
		case 'u':
		default:
			return nil, &queryError{51108, "invalid flag in regex options: " + string(o)}
		}
	}
	if !strings.ContainsRune(flags, 'm') {
		pattern = pcreDollar(pattern)
	}
	if flags != "" {
		pattern = "(?" + flags + ")" + pattern
	}
	re, err := regexp.Compile(pattern)
	if err != nil {
		return nil, &queryError{51091, "Regular expression is invalid: " + err.Error()}
	}
	return re, nil
}

// rewritePattern copies a regular expression, handing each byte outside escapes and character
// classes to plain, which writes what stands for it and returns the index of the last byte it used.
// Escapes and classes (with a leading ^ or ] of their own) are copied as they are.
func rewritePattern(p string, plain func(b *strings.Builder, p string, i int) int) string {
	var b strings.Builder
	inClass := false
	for i := 0; i < len(p); i++ {
		c := p[i]
		switch {
		case c == '\\' && i+1 < len(p):
			b.WriteByte(c)
			b.WriteByte(p[i+1])
			i++
		case inClass:
			if c == ']' {
				inClass = false
			}
			b.WriteByte(c)
		case c == '[':
			inClass = true
			b.WriteByte(c)
			if i+1 < len(p) && p[i+1] == '^' {
				b.WriteByte('^')
				i++
			}
			if i+1 < len(p) && p[i+1] == ']' {
				b.WriteByte(']')
				i++
			}
		default:
			i = plain(&b, p, i)
		}
	}
	return b.String()
}

// pcreDollar gives $ (outside a character class) PCRE's meaning without the m option: the end of
// the text or just before a newline that ends it. Go's $ alone means only the end.
func pcreDollar(p string) string {
	if !strings.Contains(p, "$") {
		return p
	}
	return rewritePattern(p, func(b *strings.Builder, p string, i int) int {
		if p[i] == '$' {
			b.WriteString(`(?:\n?\z)`)
		} else {
			b.WriteByte(p[i])
		}
		return i
	})
}

// stripExtended rewrites a pattern written for the x option (as PCRE reads it): white space outside
// a character class is dropped unless escaped, and # starts a comment up to the end of the line.
func stripExtended(p string) string {
	return rewritePattern(p, func(b *strings.Builder, p string, i int) int {
		switch c := p[i]; {
		case c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v':
		case c == '#':
			for i < len(p) && p[i] != '\n' {
				i++
			}
		default:
			b.WriteByte(c)
		}
		return i
	})
}

func regexMatcher(path []string, re *regexp.Regexp) matcher {
	return func(d Doc) bool {
		for _, v := range valuesAt(d, path) {
			if (v.T == tString || v.T == tSymbol) && re.MatchString(v.Str()) {
				return true
			}
		}
		return false
	}
}

func anyValue(path []string, pred func(Value) bool) matcher {
	return func(d Doc) bool {
		for _, v := range valuesAt(d, path) {
			if pred(v) {
				return true
			}
		}
		return false
	}
}

func compileOperators(path []string, ops Doc) (matcher, error) {
	var parts []matcher
	var err error
	var regexOptions string
	hasRegex := false
	ops.each(func(n []byte, v Value) bool {
		switch string(n) {
		case "$options":
			regexOptions = v.Str()
		case "$regex":
			hasRegex = true
		}
		return true
	})
	if regexOptions != "" && !hasRegex {
		return nil, badValue("$options needs a $regex")
	}
	ops.each(func(n []byte, arg Value) bool {
		var m matcher
		m, err = compileOperator(path, string(n), arg, regexOptions)
		if err != nil {
			return false
		}
		if m != nil {
			parts = append(parts, m)
		}
		return true
	})
	if err != nil {
		return nil, err
	}
	return func(d Doc) bool {
		for _, p := range parts {
			if !p(d) {
				return false
			}
		}
		return true
	}, nil
}

// isNaN reports a double or Decimal128 NaN.
func isNaN(v Value) bool {
	switch v.T {
	case tDouble:
		return math.IsNaN(v.Float())
	case tDecimal:
		kind, _, _, _ := decimalParts(v.B)
		return kind == 2
	}
	return false
}

func compileOperator(path []string, op string, arg Value, regexOptions string) (matcher, error) {
	cmp := func(ok func(int) bool) matcher {
		// MinKey and MaxKey compare with values of every type; otherwise a comparison keeps to
		// values of the operand's type.
		anyType := arg.T == tMinKey || arg.T == tMaxKey
		return anyValue(path, func(v Value) bool {
			if v.T == 0 || (!anyType && typeOrder(v.T) != typeOrder(arg.T)) {
				return false
			}
			if isNaN(v) || isNaN(arg) {
				// NaN is neither below nor above anything: only $gte and $lte of NaN on NaN hold.
				return isNaN(v) && isNaN(arg) && ok(0)
			}
			return ok(compareValues(v, arg))
		})
	}
	switch op {
	case "$eq", "$ne", "$gt", "$gte", "$lt", "$lte":
		if arg.T == tUndefined {
			return nil, badValue("cannot compare to undefined")
		}
	case "$in", "$nin":
		for _, e := range arrayOrNone(arg) {
			if e.T == tUndefined {
				return nil, badValue("InMatchExpression equality cannot be undefined")
			}
		}
	}
	switch op {
	case "$gte", "$lte":
		if arg.T == tNull {
			return eqMatcher(path, arg), nil
		}
	case "$gt", "$lt":
		if arg.T == tNull {
			return func(Doc) bool { return false }, nil
		}
	}
	switch op {
	case "$eq":
		return eqMatcher(path, arg), nil
	case "$ne":
		eq := eqMatcher(path, arg)
		return func(d Doc) bool { return !eq(d) }, nil
	case "$gt":
		return cmp(func(c int) bool { return c > 0 }), nil
	case "$gte":
		return cmp(func(c int) bool { return c >= 0 }), nil
	case "$lt":
		return cmp(func(c int) bool { return c < 0 }), nil
	case "$lte":
		return cmp(func(c int) bool { return c <= 0 }), nil
	case "$in", "$nin":
		if arg.T != tArray {
			return nil, badValue(op + " needs an array")
		}
		var ms []matcher
		keys := map[string]bool{}
		for _, e := range arg.Array() {
			switch e.T {
			case tRegex:
				re, err := bsonRegex(e)
				if err != nil {
					return nil, err
				}
				ms = append(ms, regexMatcher(path, re))
			case tNull, tDocument, tArray:
				ms = append(ms, eqMatcher(path, e))
			default:
				keys[keyOf(e)] = true
			}
		}
		in := func(d Doc) bool {
			if len(keys) > 0 && len(path) == 1 {
				// The common case: a top-level field holding a scalar.
				if v := d.Get(path[0]); v.T != tArray && v.T != tDocument {
					var buf [64]byte
					if v.T != 0 && keys[string(appendKey(buf[:0], v))] {
						return true
					}
					for _, m := range ms {
						if m(d) {
							return true
						}
					}
					return false
				}
			}
			if len(keys) > 0 {
				for _, v := range valuesAt(d, path) {
					if v.T != 0 && keys[keyOf(v)] {
						return true
					}
				}
			}
			for _, m := range ms {
				if m(d) {
					return true
				}
			}
			return false
		}
		if op == "$nin" {
			return func(d Doc) bool { return !in(d) }, nil
		}
		return in, nil
	case "$exists":
		want := arg.Bool()
		return func(d Doc) bool {
			found := false
			for _, v := range lookup(d, path, nil) {
				if v.T != 0 {
					found = true
					break
				}
			}
			return found == want
		}, nil
	case "$regex":
		var re *regexp.Regexp
		var err error
		if arg.T == tRegex {
			i := strings.IndexByte(string(arg.B), 0)
			own := string(arg.B[i+1 : len(arg.B)-1])
			switch {
			case own != "" && regexOptions != "":
				return nil, &queryError{51075, "options set in both $regex and $options"}
			case regexOptions != "":
				re, err = compileRegex(string(arg.B[:i]), regexOptions)
			default:
				re, err = bsonRegex(arg)
			}
		} else if arg.T == tString {
			re, err = compileRegex(arg.Str(), regexOptions)
		} else {
			return nil, badValue("$regex has to be a string")
		}
		if err != nil {
			return nil, err
		}
		return regexMatcher(path, re), nil
	case "$options":
		if arg.T != tString {
			return nil, badValue("$options has to be a string")
		}
		return nil, nil
	case "$not":
		var inner matcher
		var err error
		switch arg.T {
		case tRegex:
			var re *regexp.Regexp
			re, err = bsonRegex(arg)
			if err == nil {
				inner = regexMatcher(path, re)
			}
		case tDocument:
			if len(arg.B) <= 5 {
				return nil, badValue("$not cannot be empty")
			}
			inner, err = compileOperators(path, Doc(arg.B))
		default:
			return nil, badValue("$not needs a regex or a document")
		}
		if err != nil {
			return nil, err
		}
		return func(d Doc) bool { return !inner(d) }, nil
	case "$size":
		if !arg.IsNumber() {
			return nil, badValue("$size needs a number")
		}
		n, whole := integralValue(arg)
		if !whole {
			return nil, badValue("$size must be a whole number")
		}
		if n < 0 {
			return func(Doc) bool { return false }, nil // no array has a negative length
		}
		return func(d Doc) bool {
			for _, v := range lookup(d, path, nil) {
				if v.T == tArray && int64(len(v.Array())) == n {
					return true
				}
			}
			return false
		}, nil
	case "$all":
		if arg.T != tArray {
			return nil, badValue("$all needs an array")
		}
		var ms []matcher
		elems := arg.Array()
		elemMatches := 0
		for _, e := range elems {
			if e.T == tDocument && Doc(e.B).FirstKey() == "$elemMatch" {
				elemMatches++
			}
		}
		if elemMatches > 0 && elemMatches != len(elems) {
			return nil, badValue("$all/$elemMatch has to be consistent")
		}
		for _, e := range elems {
			switch {
			case elemMatches > 0:
				if len(Doc(e.B).Elems()) != 1 {
					return nil, badValue("$all/$elemMatch has to be consistent")
				}
				m, err := compileOperator(path, "$elemMatch", Doc(e.B).Get("$elemMatch"), "")
				if err != nil {
					return nil, err
				}
				ms = append(ms, m)
			case e.T == tRegex:
				re, err := bsonRegex(e)
				if err != nil {
					return nil, err
				}
				ms = append(ms, regexMatcher(path, re))
			case e.T == tDocument && strings.HasPrefix(Doc(e.B).FirstKey(), "$"):
				return nil, badValue("no $ expressions in $all")
			default:
				ms = append(ms, eqMatcher(path, e))
			}
		}
		return func(d Doc) bool {
			for _, m := range ms {
				if !m(d) {
					return false
				}
			}
			return len(ms) > 0
		}, nil
	case "$elemMatch":
		if arg.T != tDocument {
			return nil, badValue("$elemMatch needs an Object")
		}
		// The value form ({$gt: 5}) applies operators to each element; the object form is a filter
		// each element (a document) must pass.
		first := Doc(arg.B).FirstKey()
		valueForm := strings.HasPrefix(first, "$") && !topLevelOperators[first]
		var inner matcher
		var err error
		if valueForm {
			var ops []matcher
			Doc(arg.B).each(func(n []byte, v Value) bool {
				name := string(n)
				if !strings.HasPrefix(name, "$") || topLevelOperators[name] {
					err = badValue("unknown operator: " + name)
					return false
				}
				if name == "$options" {
					return true
				}
				var m matcher
				m, err = compileOperator([]string{elemField}, name, v, Doc(arg.B).Get("$options").Str())
				if err == nil && m != nil {
					ops = append(ops, m)
				}
				return err == nil
			})
			inner = func(d Doc) bool {
				for _, m := range ops {
					if !m(d) {
						return false
					}
				}
				return true
			}
		} else {
			inner, err = compileFilter(Doc(arg.B))
		}
		if err != nil {
			return nil, err
		}
		return func(d Doc) bool {
			for _, v := range lookup(d, path, nil) {
				if v.T != tArray {
					continue
				}
				for _, e := range v.Array() {
					if valueForm {
						if inner(NewBuilder().Value(elemField, e).Doc()) {
							return true
						}
					} else if (e.T == tDocument || e.T == tArray) && inner(Doc(e.B)) {
						return true
					}
				}
			}
			return false
		}, nil
	case "$type":
		want := map[byte]bool{}
		number := false
		list := []Value{arg}
		if arg.T == tArray {
			list = arg.Array()
			if len(list) == 0 {
				return nil, badValue(strings.Join(path, ".") + " must match at least one type")
			}
		}
		for _, e := range list {
			switch {
			case e.T == tString:
				if e.Str() == "number" {
					number = true
					continue
				}
				t, ok := typeByAlias[e.Str()]
				if !ok {
					return nil, badValue("Unknown type name alias: " + e.Str())
				}
				want[t] = true
			case e.IsNumber():
				n, whole := integralValue(e)
				if !whole || typeAlias(byte(n)) == "" || (n != -1 && n != 127 && (n < 1 || n > 19)) {
					return nil, badValue("Invalid numerical type code: " + e.String())
				}
				want[byte(n)] = true
			default:
				return nil, &queryError{14, "type must be represented as a number or a string"}
			}
		}
		return anyValue(path, func(v Value) bool {
			return v.T != 0 && (want[v.T] || (number && v.IsNumber()))
		}), nil
	}
	if strings.HasPrefix(op, "$") && queryOpsNotImplemented[op] {
		return nil, &queryError{238, "the query operator " + op + " is not supported by this server"}
	}
	return nil, badValue("unknown operator: " + op)
}

func arrayOrNone(v Value) []Value {
	if v.T == tArray {
		return v.Array()
	}
	return nil
}

var typeNames = map[byte]string{tDouble: "double", tString: "string", tDocument: "object", tArray: "array",
	tBinary: "binData", tUndefined: "undefined", tObjectID: "objectId", tBool: "bool", tDateTime: "date",
	tNull: "null", tRegex: "regex", tDBPointer: "dbPointer", tJSCode: "javascript", tSymbol: "symbol",
	tCodeScope: "javascriptWithScope", tInt32: "int", tTimestamp: "timestamp", tInt64: "long",
	tDecimal: "decimal", tMinKey: "minKey", tMaxKey: "maxKey"}

var typeByAlias = func() map[string]byte {
	m := map[string]byte{}
	for t, n := range typeNames {
		m[n] = t
	}
	return m
}()

func typeAlias(t byte) string {
	if t == 0 {
		return "missing"
	}
	return typeNames[t]
}

// Operators that may only start a filter, not follow a field name.
var topLevelOperators = map[string]bool{"$and": true, "$or": true, "$nor": true, "$where": true,
	"$expr": true, "$text": true, "$comment": true, "$jsonSchema": true}

// Query operators MongoDB knows that this server does not implement.
var queryOpsNotImplemented = map[string]bool{"$mod": true, "$bitsAllSet": true, "$bitsAllClear": true,
	"$bitsAnySet": true, "$bitsAnyClear": true, "$geoWithin": true, "$geoIntersects": true, "$near": true,
	"$nearSphere": true, "$within": true}

// --- projection ---

type projection struct {
	include bool
	fields  map[string]bool // dotted paths
	noID    bool
}

func parseProjection(p Doc) (*projection, error) {
	if len(p) <= 5 {
		return nil, nil
	}
	pr := &projection{fields: map[string]bool{}}
	mode := 0 // 1 include, -1 exclude
	var err error
	p.each(func(n []byte, v Value) bool {
		name := string(n)
		on := v.Bool()
		if (!v.IsNumber() && v.T != tBool) || strings.Contains(name, "$") {
			err = &queryError{238, "projection operators and expressions are not supported by this server: " + name}
			return false
		}
		if name == "_id" {
			pr.noID = !on
			return true
		}
		m := -1
		if on {
			m = 1
		}
		if mode != 0 && mode != m {
			err = &queryError{31254, "Cannot do exclusion on field " + name + " in inclusion projection"}
			return false
		}
		mode = m
		pr.fields[name] = true
		return true
	})
	if err != nil {
		return nil, err
	}
	names := make([]string, 0, len(pr.fields))
	p.each(func(n []byte, _ Value) bool {
		names = append(names, string(n))
		return true
	})
	for i, a := range names {
		for _, b := range names[:i] {
			switch {
			case strings.HasPrefix(a, b+"."):
				return nil, &queryError{31249, "Path collision at " + a + " remaining portion " + a[len(b)+1:]}
			case strings.HasPrefix(b, a+"."):
				return nil, &queryError{31249, "Path collision at " + a}
			}
		}
	}
	pr.include = mode == 1
	if mode == 0 {
		// Only _id was named: {_id: 0} excludes it, {_id: 1} keeps just it.
		if pr.noID {
			pr.include = false
		} else {
			pr.include = true
		}
	}
	return pr, nil
}

func (pr *projection) apply(d Doc) Doc {
	if pr == nil {
		return d
	}
	return projectDoc(d, "", pr, true)
}

func projectDoc(d Doc, prefix string, pr *projection, top bool) Doc {
	bd := NewBuilder()
	d.each(func(n []byte, v Value) bool {
		name := string(n)
		full := prefix + name
		if top && name == "_id" {
			if !pr.noID {
				bd.Value(name, v)
			}
			return true
		}
		if pr.fields[full] {
			if pr.include {
				bd.Value(name, v)
			}
			return true
		}
		nested := false
		for f := range pr.fields {
			if strings.HasPrefix(f, full+".") {
				nested = true
				break
			}
		}
		switch {
		case nested && v.T == tDocument:
			bd.Sub(name, projectDoc(Doc(v.B), full+".", pr, false))
		case nested && v.T == tArray:
			var elems []Value
			for _, e := range v.Array() {
				if e.T == tDocument {
					elems = append(elems, vDoc(projectDoc(Doc(e.B), full+".", pr, false)))
				} else if !pr.include {
					elems = append(elems, e)
				}
			}
			bd.Arr(name, elems)
		case !pr.include:
			bd.Value(name, v)
		}
		return true
	})
	return bd.Doc()
}
