package main

// Update operators ($set, $unset, $inc, $setOnInsert, $push, $min, $max, $mul, $rename) and
// replacement documents.

import (
	"math"
	"sort"
	"strconv"
	"strings"
)

func isOperatorUpdate(u Doc) bool {
	return strings.HasPrefix(u.FirstKey(), "$")
}

// setPath returns d with the value at the dotted path replaced (or added at the end); a missing
// intermediate document is created. An unset (v.T == 0) removes the field.
func setPath(d Doc, path []string, v Value) (Doc, error) {
	bd := NewBuilder()
	done := false
	var err error
	isArray := false
	d.each(func(n []byte, e Value) bool {
		if string(n) != path[0] {
			bd.Value(string(n), e)
			return true
		}
		done = true
		if len(path) == 1 {
			if v.T != 0 {
				bd.Value(string(n), v)
			}
			return true
		}
		switch e.T {
		case tDocument, tArray:
			var sub Doc
			sub, err = setPath(Doc(e.B), path[1:], v)
			if err != nil {
				return false
			}
			bd.Value(string(n), Value{e.T, sub})
		default:
			if v.T == 0 {
				bd.Value(string(n), e)
				return true
			}
			err = &queryError{28, "Cannot create field '" + path[1] + "' in element {" + path[0] + ": " + e.String() + "}"}
			return false
		}
		return true
	})
	if err != nil {
		return nil, err
	}
	_ = isArray
	if !done && v.T != 0 {
		if len(path) == 1 {
			bd.Value(path[0], v)
		} else {
			sub, err := setPath(NewBuilder().Doc(), path[1:], v)
			if err != nil {
				return nil, err
			}
			bd.Sub(path[0], sub)
		}
	}
	return bd.Doc(), nil
}

func addNumbers(a, b Value) Value {
	if a.T == tDouble || b.T == tDouble || a.T == tDecimal || b.T == tDecimal {
		return vDouble(a.Float() + b.Float())
	}
	x, y := a.Int(), b.Int()
	s := x + y
	if (s > x) != (y > 0) {
		return vDouble(float64(x) + float64(y)) // overflow of int64
	}
	if a.T == tInt32 && b.T == tInt32 {
		return numberValue(s)
	}
	return vInt64(s)
}

func mulNumbers(a, b Value) Value {
	if a.T == tDouble || b.T == tDouble {
		return vDouble(a.Float() * b.Float())
	}
	x, y := a.Int(), b.Int()
	p := x * y
	if x != 0 && (p/x != y || (x == -1 && y == math.MinInt64)) {
		return vDouble(float64(x) * float64(y))
	}
	if a.T == tInt32 && b.T == tInt32 {
		return numberValue(p)
	}
	return vInt64(p)
}

// applyUpdate applies an update document to d. `inserting` is true when the document is being made
// by an upsert ($setOnInsert applies then).
func applyUpdate(d Doc, u Doc, inserting bool) (Doc, error) {
	if !isOperatorUpdate(u) {
		// A replacement keeps the _id.
		id := d.Get("_id")
		if nid := u.Get("_id"); nid.T != 0 && id.T != 0 && !equalValues(id, nid) {
			return nil, &queryError{66, "After applying the update, the (immutable) field '_id' was found to have been altered"}
		}
		bd := NewBuilder()
		if id.T != 0 {
			bd.Value("_id", id)
		}
		u.each(func(n []byte, v Value) bool {
			if string(n) != "_id" || id.T == 0 {
				bd.Value(string(n), v)
			}
			return true
		})
		return bd.Doc(), nil
	}
	id := d.Get("_id")
	var err error
	u.each(func(opName []byte, arg Value) bool {
		op := string(opName)
		if arg.T != tDocument {
			err = &queryError{9, "Modifiers operate on fields but we found type " + typeAlias(arg.T) + " instead"}
			return false
		}
		for _, e := range Doc(arg.B).Elems() {
			path := strings.Split(e.Name, ".")
			cur := getPath(d, e.Name)
			var nv Value
			switch op {
			case "$set":
				nv = e.V
			case "$setOnInsert":
				if !inserting {
					continue
				}
				nv = e.V
			case "$unset":
				nv = Value{}
				if cur.T == 0 {
					continue
				}
			case "$inc", "$mul":
				if !e.V.IsNumber() {
					err = &queryError{14, "Cannot " + op[1:] + " with non-numeric argument: {" + e.Name + ": " + e.V.String() + "}"}
					return false
				}
				if cur.T == 0 {
					if op == "$inc" {
						nv = e.V
					} else {
						nv = mulNumbers(vInt32(0), e.V)
					}
				} else if !cur.IsNumber() {
					err = &queryError{14, "Cannot apply " + op + " to a value of non-numeric type. {_id: " + id.String() +
						"} has the field '" + e.Name + "' of non-numeric type " + typeAlias(cur.T)}
					return false
				} else if op == "$inc" {
					nv = addNumbers(cur, e.V)
				} else {
					nv = mulNumbers(cur, e.V)
				}
			case "$min", "$max":
				nv = e.V
				if cur.T != 0 {
					c := compareValues(e.V, cur)
					if (op == "$min" && c >= 0) || (op == "$max" && c <= 0) {
						continue
					}
				}
			case "$push":
				vals := []Value{e.V}
				if e.V.T == tDocument {
					if each := Doc(e.V.B).Get("$each"); each.T == tArray {
						vals = each.Array()
					}
				}
				if cur.T != 0 && cur.T != tArray {
					err = &queryError{2, "The field '" + e.Name + "' must be an array"}
					return false
				}
				nv = vArray(append(arrayOrNone(cur), vals...))
			case "$rename":
				if cur.T == 0 {
					continue
				}
				d, err = setPath(d, path, Value{})
				if err != nil {
					return false
				}
				path = strings.Split(e.V.Str(), ".")
				nv = cur
			default:
				err = &queryError{9, "Unknown modifier: " + op}
				return false
			}
			if path[0] == "_id" && (nv.T == 0 || !equalValues(nv, id)) && id.T != 0 {
				err = &queryError{66, "Performing an update on the path '_id' would modify the immutable field '_id'"}
				return false
			}
			d, err = setPath(d, path, nv)
			if err != nil {
				return false
			}
		}
		return true
	})
	if err != nil {
		return nil, err
	}
	return d, nil
}

// upsertBase builds the document an upsert starts from: the equality fields of the filter.
func upsertBase(filter Doc) Doc {
	d := NewBuilder().Doc()
	var collect func(f Doc)
	collect = func(f Doc) {
		f.each(func(n []byte, v Value) bool {
			name := string(n)
			if name == "$and" && v.T == tArray {
				for _, e := range v.Array() {
					if e.T == tDocument {
						collect(Doc(e.B))
					}
				}
				return true
			}
			if strings.HasPrefix(name, "$") {
				return true
			}
			if v.T == tDocument && strings.HasPrefix(Doc(v.B).FirstKey(), "$") {
				if eq := Doc(v.B).Get("$eq"); eq.T != 0 {
					v = eq
				} else {
					return true
				}
			}
			if nd, err := setPath(d, strings.Split(name, "."), v); err == nil {
				d = nd
			}
			return true
		})
	}
	collect(filter)
	return d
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

func sortedNames(m map[string]bool) []string {
	out := make([]string, 0, len(m))
	for k := range m {
		out = append(out, k)
	}
	sort.Strings(out)
	return out
}

var _ = strconv.Itoa
