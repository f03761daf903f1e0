package main

// Update operators and replacement documents, as MongoDB 5.0 applies them: every path of an update
// is checked before anything changes (a path given twice, or a path and its parent, is error 40
// ConflictingUpdateOperators), and the fields are applied in the order of their names (numeric
// names in numeric order), whatever the order of the request.
//
// Implemented: $set, $unset, $inc, $mul, $min, $max, $rename, $setOnInsert, $currentDate, $push
// (with $each, $position, $sort, $slice), $addToSet (with $each), $pop, $pull, $pullAll. MongoDB's
// $bit and positional paths ($, $[], $[<id>]) answer NotImplemented (238).

import (
	"encoding/binary"
	"math"
	"sort"
	"strconv"
	"strings"
	"time"
)

func isOperatorUpdate(u Doc) bool {
	return strings.HasPrefix(u.FirstKey(), "$")
}

// Operators MongoDB knows that this server does not implement.
var updateOpsNotImplemented = map[string]bool{"$bit": true}

type updateStep struct {
	op    string
	name  string // dotted path as given
	path  []string
	arg   Value
	from  []string // $rename: the source path (name/path are the target)
	order []string // the path the step is applied at, for ordering
}

func errNotViable(name string, in string, e Value) error {
	return &queryError{28, "Cannot create field '" + name + "' in element {" + in + ": " + e.String() + "}"}
}

func isArrayIndex(s string) bool {
	if s == "" || len(s) > 9 {
		return false
	}
	for i := 0; i < len(s); i++ {
		if s[i] < '0' || s[i] > '9' {
			return false
		}
	}
	return true
}

// cmpField orders two field names the way MongoDB's update applies them: numeric names by number,
// others by their bytes.
func cmpField(a, b string) int {
	if isArrayIndex(a) && isArrayIndex(b) {
		x, _ := strconv.Atoi(a)
		y, _ := strconv.Atoi(b)
		return cmpInt(int64(x), int64(y))
	}
	return strings.Compare(a, b)
}

func cmpPath(a, b []string) int {
	for i := 0; i < len(a) && i < len(b); i++ {
		if c := cmpField(a[i], b[i]); c != 0 {
			return c
		}
	}
	return cmpInt(int64(len(a)), int64(len(b)))
}

func isPrefixPath(p, q []string) bool {
	if len(p) > len(q) {
		return false
	}
	for i := range p {
		if p[i] != q[i] {
			return false
		}
	}
	return true
}

// checkUpdatePath refuses empty parts, $-prefixed names and positional operators.
func checkUpdatePath(name string) ([]string, error) {
	if name == "" {
		return nil, &queryError{56, "An empty update path is not valid."}
	}
	path := strings.Split(name, ".")
	for _, p := range path {
		switch {
		case p == "":
			return nil, &queryError{56, "The update path '" + name + "' contains an empty field name, which is not allowed."}
		case p == "$" || strings.HasPrefix(p, "$["):
			return nil, &queryError{238, "positional update operators ($, $[], $[<identifier>]) are not supported by this server: '" + name + "'"}
		case strings.HasPrefix(p, "$"):
			return nil, &queryError{52, "The dollar ($) prefixed field '" + p + "' in '" + name + "' is not valid for storage."}
		}
	}
	return path, nil
}

// parseUpdate checks a whole operator update and returns its steps in the order they apply.
func parseUpdate(u Doc) ([]updateStep, error) {
	var steps []updateStep
	var err error
	u.each(func(opName []byte, arg Value) bool {
		op := string(opName)
		switch op {
		case "$set", "$unset", "$inc", "$mul", "$min", "$max", "$rename", "$setOnInsert", "$push",
			"$addToSet", "$pop", "$pullAll", "$pull", "$currentDate":
		default:
			if updateOpsNotImplemented[op] {
				err = &queryError{238, "the update operator " + op + " is not supported by this server"}
			} else {
				err = &queryError{9, "Unknown modifier: " + op + ". Expected a valid update modifier or pipeline-style update specified as an array"}
			}
			return false
		}
		if arg.T != tDocument {
			err = &queryError{9, "Modifiers operate on fields but we found type " + typeAlias(arg.T) +
				" instead. For example: {$mod: {<field>: ...}} not {" + op + ": " + arg.String() + "}"}
			return false
		}
		Doc(arg.B).each(func(n []byte, v Value) bool {
			st := updateStep{op: op, name: string(n), arg: v}
			if st.path, err = checkUpdatePath(st.name); err != nil {
				return false
			}
			st.order = st.path
			if err = checkUpdateArg(&st); err != nil {
				return false
			}
			if op == "$rename" {
				st.from = st.path
				if st.path, err = checkUpdatePath(v.Str()); err != nil {
					return false
				}
				st.name, st.order = v.Str(), st.path
			}
			steps = append(steps, st)
			return true
		})
		return err == nil
	})
	if err != nil {
		return nil, err
	}
	// Conflicts: every path a step touches, sorted, then neighbours compared.
	type touched struct {
		path []string
		name string
	}
	var all []touched
	for _, st := range steps {
		all = append(all, touched{st.path, st.name})
		if st.from != nil {
			all = append(all, touched{st.from, strings.Join(st.from, ".")})
		}
	}
	sort.SliceStable(all, func(i, j int) bool { return cmpPath(all[i].path, all[j].path) < 0 })
	for i := 1; i < len(all); i++ {
		if isPrefixPath(all[i-1].path, all[i].path) {
			return nil, &queryError{40, "Updating the path '" + all[i].name + "' would create a conflict at '" + all[i-1].name + "'"}
		}
	}
	sort.SliceStable(steps, func(i, j int) bool { return cmpPath(steps[i].order, steps[j].order) < 0 })
	return steps, nil
}

// checkUpdateArg validates an operator's argument before anything is applied.
func checkUpdateArg(st *updateStep) error {
	v := st.arg
	switch st.op {
	case "$inc", "$mul":
		if !v.IsNumber() {
			verb := "increment"
			if st.op == "$mul" {
				verb = "multiply"
			}
			return &queryError{14, "Cannot " + verb + " with non-numeric argument: {" + st.name + ": " + v.String() + "}"}
		}
		if v.T == tDecimal {
			return &queryError{238, st.op + " with a Decimal128 is not supported by this server"}
		}
	case "$rename":
		if v.T != tString {
			return &queryError{2, "The 'to' field for $rename must be a string: " + st.name + ": " + v.String()}
		}
		if v.Str() == st.name {
			return &queryError{2, "The source and target field for $rename must differ: " + st.name + ": " + v.String()}
		}
		to := strings.Split(v.Str(), ".")
		if isPrefixPath(st.path, to) || isPrefixPath(to, st.path) {
			return &queryError{2, "The source and target field for $rename must not be on the same path: " + st.name + ": " + v.String()}
		}
	case "$pop":
		if !v.IsNumber() || (v.Float() != 1 && v.Float() != -1) {
			return &queryError{9, "$pop expects 1 or -1, found: " + v.String()}
		}
	case "$pullAll":
		if v.T != tArray {
			return &queryError{2, "$pullAll requires an array argument but was given a " + typeAlias(v.T)}
		}
	case "$currentDate":
		switch v.T {
		case tBool:
		case tDocument:
			t := Doc(v.B).Get("$type")
			n := len(Doc(v.B).Elems())
			if n != 1 || t.T != tString || (t.Str() != "date" && t.Str() != "timestamp") {
				return &queryError{2, "The '$type' string field is required to be 'date' or 'timestamp': {$currentDate: {field : {$type: 'date'}}}"}
			}
		default:
			return &queryError{2, typeAlias(v.T) + " is not valid type for $currentDate. Please use a boolean ('true') or a $type expression ({$type: 'timestamp/date'})."}
		}
	case "$push", "$addToSet":
		_, err := parseEach(st.op, v)
		return err
	case "$pull":
		_, err := pullMatcher(v)
		return err
	}
	return nil
}

// pullMatcher tells which elements $pull removes: with a document of operators, those the
// operators accept; with another document, the documents that match it as a filter; otherwise
// the elements equal to the value.
func pullMatcher(cond Value) (func(e Value) bool, error) {
	if cond.T == tDocument {
		first := Doc(cond.B).FirstKey()
		if strings.HasPrefix(first, "$") && !topLevelOperators[first] {
			var ops []matcher
			var err error
			Doc(cond.B).each(func(n []byte, v Value) bool {
				if string(n) == "$options" {
					return true
				}
				var m matcher
				m, err = compileOperator([]string{elemField}, string(n), v, Doc(cond.B).Get("$options").Str())
				if err == nil && m != nil {
					ops = append(ops, m)
				}
				return err == nil
			})
			if err != nil {
				return nil, err
			}
			return func(e Value) bool {
				d := NewBuilder().Value(elemField, e).Doc()
				for _, m := range ops {
					if !m(d) {
						return false
					}
				}
				return true
			}, nil
		}
		m, err := compileFilter(Doc(cond.B))
		if err != nil {
			return nil, err
		}
		return func(e Value) bool { return e.T == tDocument && m(Doc(e.B)) }, nil
	}
	return func(e Value) bool { return typeOrder(e.T) == typeOrder(cond.T) && compareValues(e, cond) == 0 }, nil
}

// pushArgs is a $push or $addToSet argument: the values and $push's modifiers.
type pushArgs struct {
	vals     []Value
	position *int64
	slice    *int64
	sortBy   Value // a number (1/-1) or a document of fields; missing: no sort
}

func integralValue(v Value) (int64, bool) {
	switch v.T {
	case tInt32, tInt64:
		return v.Int(), true
	case tDouble:
		f := v.Float()
		if f == math.Trunc(f) && f >= -9.2e18 && f <= 9.2e18 {
			return int64(f), true
		}
	case tDecimal:
		x := decimalExact(v.B)
		if x.r != nil && x.r.IsInt() && x.r.Num().IsInt64() {
			return x.r.Num().Int64(), true
		}
	}
	return 0, false
}

func parseEach(op string, v Value) (pushArgs, error) {
	var pa pushArgs
	if v.T != tDocument || Doc(v.B).Get("$each").T == 0 {
		// Without $each a document is a value to add, even one that looks like modifiers.
		pa.vals = []Value{v}
		return pa, nil
	}
	var err error
	Doc(v.B).each(func(n []byte, m Value) bool {
		switch name := string(n); {
		case name == "$each":
			if m.T != tArray {
				err = &queryError{2, "The argument to $each in " + op + " must be an array but it was of type: " + typeAlias(m.T)}
				return false
			}
			pa.vals = m.Array()
		case op == "$push" && name == "$slice":
			i, ok := integralValue(m)
			if !ok {
				err = &queryError{2, "The value for $slice must be an integer value but was given type: " + typeAlias(m.T)}
				return false
			}
			pa.slice = &i
		case op == "$push" && name == "$position":
			i, ok := integralValue(m)
			if !ok {
				err = &queryError{2, "The value for $position must be an integer value, not of type: " + typeAlias(m.T)}
				return false
			}
			pa.position = &i
		case op == "$push" && name == "$sort":
			switch {
			case m.IsNumber() && (m.Float() == 1 || m.Float() == -1):
			case m.T == tDocument && len(m.B) > 5:
				Doc(m.B).each(func(f []byte, d Value) bool {
					if len(f) == 0 || strings.Contains(string(f), "..") || f[0] == '.' || f[len(f)-1] == '.' || f[0] == '$' {
						err = &queryError{2, "The $sort field is a dotted field but has an empty name in it: " + string(f)}
						return false
					}
					if !d.IsNumber() || (d.Float() != 1 && d.Float() != -1) {
						err = &queryError{2, "The $sort element value must be either 1 or -1"}
						return false
					}
					return true
				})
				if err != nil {
					return false
				}
			default:
				err = &queryError{2, "The $sort is invalid: use 1/-1 to sort the whole element, or {field:1/-1} to sort embedded fields"}
				return false
			}
			pa.sortBy = m
		case op == "$push":
			err = &queryError{2, "Unrecognized clause in $push: " + name}
			return false
		default:
			err = &queryError{2, "Found unexpected fields after $each in $addToSet: " + v.String()}
			return false
		}
		return true
	})
	return pa, err
}

// change is what a step does to the value at its path: set it, remove it, or leave it.
type change struct {
	v      Value
	remove bool
	keep   bool
}

// modifyAt walks container c (a document, or an array when isArr) along path and applies fn to the
// value found there (missing when absent). With create, missing documents on the way are made
// (arrays are padded with nulls); otherwise a missing or non-container step leaves c as it is.
// `full` is the whole path for messages. It returns the new container and whether it changed.
func modifyAt(c Doc, isArr bool, path []string, full string, create bool, fn func(cur Value) (change, error)) (Doc, bool, error) {
	name := path[0]
	idx := -1
	if isArr {
		if !isArrayIndex(name) {
			if !create {
				return c, false, nil
			}
			return nil, false, nil // reported by the caller, which knows the array's name
		}
		idx, _ = strconv.Atoi(name)
	}
	elems := c.Elems()
	pos := -1
	if isArr {
		if idx < len(elems) {
			pos = idx
		}
	} else {
		for i, e := range elems {
			if e.Name == name {
				pos = i
				break
			}
		}
	}
	var cur Value
	if pos >= 0 {
		cur = elems[pos].V
	}
	var nv change
	if len(path) == 1 {
		var err error
		if nv, err = fn(cur); err != nil {
			return nil, false, err
		}
		if nv.keep || (nv.remove && cur.T == 0) {
			return c, false, nil
		}
		if nv.remove && isArr {
			nv = change{v: vNull}
		}
	} else {
		switch cur.T {
		case tDocument, tArray:
			sub, changed, err := modifyAt(Doc(cur.B), cur.T == tArray, path[1:], full, create, fn)
			if err != nil {
				return nil, false, err
			}
			if sub == nil {
				return nil, false, errNotViable(path[1], name, cur)
			}
			if !changed {
				return c, false, nil
			}
			nv = change{v: Value{cur.T, sub}}
		case 0:
			if !create {
				return c, false, nil
			}
			sub, _, err := modifyAt(NewBuilder().Doc(), false, path[1:], full, create, fn)
			if err != nil {
				return nil, false, err
			}
			nv = change{v: vDoc(sub)}
		default:
			if !create {
				return c, false, nil
			}
			return nil, false, errNotViable(path[1], name, cur)
		}
	}
	if isArr && pos < 0 && idx > 1500000 {
		return nil, false, &queryError{2, "can't backfill array to larger than 1500000 elements"}
	}
	bd := NewBuilder()
	for i, e := range elems {
		if i == pos {
			if !nv.remove {
				bd.Value(e.Name, nv.v)
			}
			continue
		}
		bd.Value(e.Name, e.V)
	}
	if pos < 0 {
		if isArr {
			for i := len(elems); i < idx; i++ {
				bd.Null(strconv.Itoa(i))
			}
		}
		bd.Value(name, nv.v)
	}
	return bd.Doc(), true, nil
}

// setPath sets (or with a missing v, removes) the value at path in d, as $set and $unset do.
func setPath(d Doc, path []string, v Value) (Doc, error) {
	nd, _, err := modifyAt(d, false, path, strings.Join(path, "."), v.T != 0, func(Value) (change, error) {
		if v.T == 0 {
			return change{remove: true}, nil
		}
		return change{v: v}, nil
	})
	if err != nil {
		return nil, err
	}
	return nd, nil
}

// renamePath walks path in d as $rename reads it: it gives the value there (missing when absent),
// the name of the deepest array crossed on the way to an existing value ("" if none), and an error
// when a step cannot be walked (a field of a scalar, or a name in an array).
func renamePath(d Doc, path []string) (Value, string, error) {
	v, name := vDoc(d), ""
	array := ""
	for i, p := range path {
		switch v.T {
		case tDocument:
			v, name = Doc(v.B).Get(p), p
		case tArray:
			if !isArrayIndex(p) {
				return Value{}, "", &queryError{28, "cannot use the field (" + p + " of " + strings.Join(path, ".") +
					") to traverse the element ({" + name + ": " + v.String() + "})"}
			}
			array = name
			n, _ := strconv.Atoi(p)
			elems := v.Array()
			if n >= len(elems) {
				return Value{}, "", nil
			}
			v, name = elems[n], p
		default:
			if i > 0 && v.T != 0 {
				return Value{}, "", &queryError{28, "cannot use the field (" + p + " of " + strings.Join(path, ".") +
					") to traverse the element ({" + name + ": " + v.String() + "})"}
			}
			return Value{}, "", nil
		}
		if v.T == 0 {
			return Value{}, "", nil
		}
	}
	return v, array, nil
}

// arrayOnTheWay is the name of the deepest array among the existing parents of path in d, or "".
func arrayOnTheWay(d Doc, path []string) string {
	v, name := vDoc(d), ""
	array := ""
	for _, p := range path[:len(path)-1] {
		switch v.T {
		case tDocument:
			v, name = Doc(v.B).Get(p), p
		case tArray:
			array = name
			n := -1
			if isArrayIndex(p) {
				n, _ = strconv.Atoi(p)
			}
			elems := v.Array()
			if n < 0 || n >= len(elems) {
				return array
			}
			v, name = elems[n], p
		default:
			return array
		}
	}
	if v.T == tArray {
		array = name
	}
	return array
}

func overflowError(op string, cur Value, id Value) error {
	kind := "NumberInt"
	if cur.T == tInt64 {
		kind = "NumberLong"
	}
	return &queryError{2, "Failed to apply " + op + " operations to current value ((" + kind + ")" + cur.String() +
		") for document {_id: " + id.String() + "}"}
}

// addNumbers adds two non-decimal numbers as MongoDB does: int32 + int32 widens to int64 when it
// must; an int64 past its range fails (ok false).
func addNumbers(a, b Value) (Value, bool) {
	if a.T == tDouble || b.T == tDouble {
		return vDouble(a.Float() + b.Float()), true
	}
	x, y := a.Int(), b.Int()
	s := x + y
	if (s > x) != (y > 0) {
		return Value{}, false
	}
	if a.T == tInt32 && b.T == tInt32 {
		return numberValue(s), true
	}
	return vInt64(s), true
}

func mulNumbers(a, b Value) (Value, bool) {
	if a.T == tDouble || b.T == tDouble {
		return vDouble(a.Float() * b.Float()), true
	}
	x, y := a.Int(), b.Int()
	p := x * y
	if x != 0 && (p/x != y || (x == -1 && y == math.MinInt64) || (y == -1 && x == math.MinInt64)) {
		return Value{}, false
	}
	if a.T == tInt32 && b.T == tInt32 {
		return numberValue(p), true
	}
	return vInt64(p), true
}

// applyUpdate applies an update document to d. `inserting` is true when the document is being made
// by an upsert ($setOnInsert applies then).
func applyUpdate(d Doc, u Doc, inserting bool) (Doc, error) {
	id := d.Get("_id")
	if !isOperatorUpdate(u) {
		var err error
		u.each(func(n []byte, v Value) bool {
			if len(n) > 0 && n[0] == '$' {
				err = &queryError{52, "The dollar ($) prefixed field '" + string(n) + "' in '" + string(n) + "' is not valid for storage."}
				return false
			}
			return true
		})
		if err != nil {
			return nil, err
		}
		// A replacement keeps the _id.
		// An _id equal by value (1 and 1.0) is no change: MongoDB compares the two by value and keeps
		// the replacement's.
		nid := u.Get("_id")
		if nid.T != 0 && id.T != 0 && !sameBytes(id, nid) && (nid.T == tArray || compareValues(id, nid) != 0) {
			return nil, &queryError{66, "After applying the update, the (immutable) field '_id' was found to have been altered to _id: " + nid.String()}
		}
		bd := NewBuilder()
		if nid.T != 0 && id.T != 0 {
			id = nid
		}
		if id.T != 0 {
			bd.Value("_id", id)
		}
		u.each(func(n []byte, v Value) bool {
			if string(n) != "_id" || id.T == 0 {
				bd.Value(string(n), v)
			}
			return true
		})
		return checkUpdated(bd.Doc())
	}
	steps, err := parseUpdate(u)
	if err != nil {
		return nil, err
	}
	orig := d
	for _, st := range steps {
		if st.op == "$setOnInsert" && !inserting {
			continue
		}
		if d, err = applyStep(d, orig, st, id); err != nil {
			return nil, err
		}
	}
	if id.T != 0 {
		if nid := d.Get("_id"); !sameBytes(id, nid) && (nid.T == 0 || nid.T == tArray || compareValues(id, nid) != 0) {
			if nid.T == 0 {
				return nil, &queryError{66, "Performing an update on the path '_id' would modify the immutable field '_id'"}
			}
			return nil, &queryError{66, "After applying the update, the (immutable) field '_id' was found to have been altered to _id: " + nid.String()}
		}
	}
	return checkUpdated(d)
}

// checkUpdated refuses a document an update made that no insert could store.
func checkUpdated(d Doc) (Doc, error) {
	if nid := d.Get("_id"); nid.T == tArray || nid.T == tRegex || nid.T == tUndefined {
		return nil, &queryError{53, "The '_id' value cannot be of type " + typeAlias(nid.T)}
	}
	if e := checkStoredDepth(d); e != nil {
		return nil, e
	}
	return d, nil
}

func sameBytes(a, b Value) bool {
	return a.T == b.T && string(a.B) == string(b.B)
}

func applyStep(d, orig Doc, st updateStep, id Value) (Doc, error) {
	modify := func(create bool, fn func(cur Value) (change, error)) (Doc, error) {
		nd, _, err := modifyAt(d, false, st.path, st.name, create, fn)
		if err != nil {
			return nil, err
		}
		return nd, nil
	}
	arg := st.arg
	switch st.op {
	case "$set", "$setOnInsert":
		return modify(true, func(Value) (change, error) { return change{v: arg}, nil })
	case "$unset":
		return modify(false, func(Value) (change, error) { return change{remove: true}, nil })
	case "$inc", "$mul":
		return modify(true, func(cur Value) (change, error) {
			if cur.T == 0 {
				if st.op == "$inc" {
					return change{v: arg}, nil
				}
				z, _ := mulNumbers(vInt32(0), arg)
				return change{v: z}, nil
			}
			if !cur.IsNumber() {
				return change{}, &queryError{14, "Cannot apply " + st.op + " to a value of non-numeric type. {_id: " + id.String() +
					"} has the field '" + st.path[len(st.path)-1] + "' of non-numeric type " + typeAlias(cur.T)}
			}
			if cur.T == tDecimal {
				return change{}, &queryError{238, st.op + " of a Decimal128 value is not supported by this server"}
			}
			var nv Value
			var ok bool
			if st.op == "$inc" {
				nv, ok = addNumbers(cur, arg)
			} else {
				nv, ok = mulNumbers(cur, arg)
			}
			if !ok {
				return change{}, overflowError(st.op, cur, id)
			}
			return change{v: nv}, nil
		})
	case "$min", "$max":
		return modify(true, func(cur Value) (change, error) {
			if cur.T != 0 {
				c := compareValues(arg, cur)
				if (st.op == "$min" && c >= 0) || (st.op == "$max" && c <= 0) {
					return change{keep: true}, nil
				}
			}
			return change{v: arg}, nil
		})
	case "$currentDate":
		return modify(true, func(Value) (change, error) {
			now := time.Now()
			if arg.T == tDocument && Doc(arg.B).Get("$type").Str() == "timestamp" {
				b := binary.LittleEndian.AppendUint32(nil, 1)
				b = binary.LittleEndian.AppendUint32(b, uint32(now.Unix()))
				return change{v: Value{tTimestamp, b}}, nil
			}
			return change{v: Value{tDateTime, binary.LittleEndian.AppendUint64(nil, uint64(now.UnixMilli()))}}, nil
		})
	case "$push", "$addToSet":
		pa, _ := parseEach(st.op, arg)
		return modify(true, func(cur Value) (change, error) {
			if cur.T != 0 && cur.T != tArray {
				return change{}, &queryError{2, "The field '" + st.name + "' must be an array but is of type " + typeAlias(cur.T) +
					" in document {_id: " + id.String() + "}"}
			}
			elems := arrayOrNone(cur)
			if st.op == "$addToSet" {
				for _, v := range pa.vals {
					dup := false
					for _, e := range elems {
						if typeOrder(e.T) == typeOrder(v.T) && compareValues(e, v) == 0 {
							dup = true
							break
						}
					}
					if !dup {
						elems = append(elems, v)
					}
				}
				if cur.T != 0 && len(elems) == len(arrayOrNone(cur)) {
					return change{keep: true}, nil
				}
				return change{v: vArray(elems)}, nil
			}
			return change{v: vArray(pushInto(elems, pa))}, nil
		})
	case "$pop", "$pullAll", "$pull":
		return modify(false, func(cur Value) (change, error) {
			if cur.T == 0 {
				return change{keep: true}, nil
			}
			if cur.T != tArray {
				if st.op != "$pop" {
					return change{}, &queryError{2, "Cannot apply $pull to a non-array value"}
				}
				return change{}, &queryError{14, "Path '" + st.name + "' contains an element of non-array type '" + typeAlias(cur.T) + "'"}
			}
			elems := cur.Array()
			if st.op == "$pop" {
				if len(elems) == 0 {
					return change{keep: true}, nil
				}
				if arg.Float() > 0 {
					elems = elems[:len(elems)-1]
				} else {
					elems = elems[1:]
				}
				return change{v: vArray(elems)}, nil
			}
			var gone func(e Value) bool
			if st.op == "$pull" {
				gone, _ = pullMatcher(arg)
			} else {
				drop := arg.Array()
				gone = func(e Value) bool {
					for _, x := range drop {
						if typeOrder(e.T) == typeOrder(x.T) && compareValues(e, x) == 0 {
							return true
						}
					}
					return false
				}
			}
			var kept []Value
			for _, e := range elems {
				if !gone(e) {
					kept = append(kept, e)
				}
			}
			if len(kept) == len(elems) {
				return change{keep: true}, nil
			}
			return change{v: vArray(kept)}, nil
		})
	case "$rename":
		from, array, err := renamePath(orig, st.from)
		if err != nil {
			return nil, err
		}
		if from.T == 0 {
			return d, nil
		}
		if array != "" {
			return nil, &queryError{2, "The source field cannot be an array element, '" + strings.Join(st.from, ".") +
				"' in doc with _id: " + id.String() + " has an array field called '" + array + "'"}
		}
		if array := arrayOnTheWay(d, st.path); array != "" {
			return nil, &queryError{2, "The destination field cannot be an array element, '" + st.name +
				"' in doc with _id: " + id.String() + " has an array field called '" + array + "'"}
		}
		nd, err := setPath(d, st.from, Value{})
		if err != nil {
			return nil, err
		}
		d = nd
		return modify(true, func(Value) (change, error) { return change{v: from}, nil })
	}
	return nil, &queryError{9, "Unknown modifier: " + st.op}
}

// pushInto adds $push's values at $position, then applies $sort and $slice.
func pushInto(elems []Value, pa pushArgs) []Value {
	at := int64(len(elems))
	if pa.position != nil {
		at = *pa.position
		if at < 0 {
			at += int64(len(elems))
			if at < 0 {
				at = 0
			}
		}
		if at > int64(len(elems)) {
			at = int64(len(elems))
		}
	}
	out := make([]Value, 0, len(elems)+len(pa.vals))
	out = append(out, elems[:at]...)
	out = append(out, pa.vals...)
	out = append(out, elems[at:]...)
	if pa.sortBy.T != 0 {
		if pa.sortBy.IsNumber() {
			desc := pa.sortBy.Float() < 0
			sort.SliceStable(out, func(i, j int) bool {
				c := compareValues(out[i], out[j])
				if desc {
					return c > 0
				}
				return c < 0
			})
		} else {
			keys, _ := parseSort(Doc(pa.sortBy.B))
			docs := make([]Doc, len(out))
			for i, v := range out {
				if v.T == tDocument {
					docs[i] = Doc(v.B)
				} else {
					docs[i] = NewBuilder().Doc()
				}
			}
			type pair struct {
				d Doc
				v Value
			}
			ps := make([]pair, len(out))
			for i := range out {
				ps[i] = pair{docs[i], out[i]}
			}
			sort.SliceStable(ps, func(i, j int) bool {
				for _, k := range keys {
					c := compareSortValues(sortValue(ps[i].d, k), sortValue(ps[j].d, k))
					if c != 0 {
						if k.desc {
							return c > 0
						}
						return c < 0
					}
				}
				return false
			})
			for i := range ps {
				out[i] = ps[i].v
			}
		}
	}
	if pa.slice != nil {
		n := *pa.slice
		switch {
		case n >= 0 && n < int64(len(out)):
			out = out[:n]
		case n < 0 && -n < int64(len(out)):
			out = out[int64(len(out))+n:]
		}
	}
	return out
}

// upsertBase builds the document an upsert starts from: the equality fields of the filter.
func upsertBase(filter Doc) (Doc, error) {
	d := NewBuilder().Doc()
	var seen [][]string
	var err error
	var collect func(f Doc)
	collect = func(f Doc) {
		f.each(func(n []byte, v Value) bool {
			name := string(n)
			if (name == "$and" || name == "$or") && v.T == tArray {
				elems := v.Array()
				if name == "$or" && len(elems) != 1 {
					return true
				}
				for _, e := range elems {
					if e.T == tDocument {
						collect(Doc(e.B))
					}
				}
				return err == nil
			}
			if strings.HasPrefix(name, "$") {
				return true
			}
			if v.T == tRegex {
				return true
			}
			if v.T == tDocument && strings.HasPrefix(Doc(v.B).FirstKey(), "$") {
				if eq := Doc(v.B).Get("$eq"); eq.T != 0 {
					v = eq
				} else {
					return true
				}
			}
			path := strings.Split(name, ".")
			for _, p := range seen {
				if isPrefixPath(p, path) || isPrefixPath(path, p) {
					err = &queryError{54, "cannot infer query fields to set, path '" + strings.Join(p, ".") + "' is matched twice"}
					return false
				}
			}
			seen = append(seen, path)
			var nd Doc
			if nd, err = setPath(d, path, v); err != nil {
				return false
			}
			d = nd
			return true
		})
	}
	collect(filter)
	if err != nil {
		return nil, err
	}
	return d, nil
}

// withID puts _id first, generating one when missing.
func withID(d Doc) (Doc, Value) {
	id := d.Get("_id")
	if id.T != 0 && len(d) > 5 && d[4] == id.T && string(d[5:8]) == "_id" {
		return d, id
	}
	if id.T == 0 {
		id = newObjectID()
	}
	bd := NewBuilder().Value("_id", id)
	d.each(func(n []byte, v Value) bool {
		if string(n) != "_id" {
			bd.Value(string(n), v)
		}
		return true
	})
	return bd.Doc(), id
}

// checkInsertID refuses the _id values MongoDB refuses on insert.
func checkInsertID(id Value) *cmdError {
	switch id.T {
	case tArray:
		return newErr(2, "can't use an array for _id")
	case tRegex:
		return newErr(2, "can't use a regex for _id")
	case tUndefined:
		return newErr(2, "can't use a undefined for _id")
	}
	return nil
}

func sortedNames(m map[string]bool) []string {
	out := make([]string, 0, len(m))
	for k := range m {
		out = append(out, k)
	}
	sort.Strings(out)
	return out
}
