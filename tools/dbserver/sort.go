package main

// Sorting: sort keys taken as MongoDB's index keys are, and the stable sort of documents by them.

import (
	"sort"
	"strconv"
	"strings"
)

type sortKey struct {
	path []string
	desc bool
}

func parseSort(s Doc) ([]sortKey, error) {
	var keys []sortKey
	var err error
	s.each(func(n []byte, v Value) bool {
		if string(n) == "$natural" || (v.T == tDocument && v.Doc().FirstKey() == "$meta") {
			err = &queryError{238, "sorting by " + string(n) + " " + v.String() + " is not supported by this server"}
			return false
		}
		if !v.IsNumber() || (v.Float() != 1 && v.Float() != -1) {
			err = &queryError{15975, "$sort key ordering must be 1 (for ascending) or -1 (for descending)"}
			return false
		}
		if len(n) == 0 || n[0] == '$' {
			err = &queryError{2, "FieldPath field names may not start with '$'."}
			return false
		}
		keys = append(keys, sortKey{strings.Split(string(n), "."), v.Float() < 0})
		return true
	})
	return keys, err
}

// keysAt gives the values a document has on a dotted path as MongoDB's index keys and sort keys
// take them (its BtreeKeyGenerator): an array at the path's end gives its elements, each as it is
// (an array inside stays whole) and an empty one gives undefined; an array on the way gives each
// element's field, and null for an element that is not a document (a missing field, or a path that
// ends before the field, is Value{}, which index and sort take as null). A numeric component indexes
// an array when it has that element; an array reached that way is a value of its own, not opened.
// arrayAt is the number of components before the first array that was opened, -1 when none was.
func keysAt(d Doc, path []string) (vals []Value, arrayAt int) {
	arrayAt = -1
	var walk func(v Value, i int, positional bool)
	walk = func(v Value, i int, positional bool) {
		if i == len(path) {
			if v.T != tArray {
				vals = append(vals, v)
				return
			}
			elems := v.Array()
			if !positional && arrayAt < 0 {
				arrayAt = i
			}
			switch {
			case len(elems) == 0:
				vals = append(vals, Value{tUndefined, nil})
			case positional:
				vals = append(vals, v)
			default:
				vals = append(vals, elems...)
			}
			return
		}
		switch v.T {
		case tDocument:
			walk(Doc(v.B).Get(path[i]), i+1, false)
			return
		case tArray:
			elems := v.Array()
			if isArrayIndex(path[i]) {
				if idx, _ := strconv.Atoi(path[i]); idx < len(elems) {
					walk(elems[idx], i+1, true)
					return
				}
			}
			if arrayAt < 0 {
				arrayAt = i
			}
			if len(elems) == 0 {
				vals = append(vals, Value{})
			}
			for _, e := range elems {
				if e.T == tDocument {
					walk(Doc(e.B).Get(path[i]), i+1, false)
				} else {
					vals = append(vals, Value{})
				}
			}
			return
		}
		vals = append(vals, Value{})
	}
	walk(d.Get(path[0]), 1, false)
	return vals, arrayAt
}

// sortValue is the value a document sorts by on one key: of its keys (keysAt) the smallest
// ascending, the largest descending; a missing field sorts as null, an empty array as undefined,
// before null.
func sortValue(d Doc, k sortKey) Value {
	// Most keys reach no array: walk the documents, and take the general way only at an array.
	v := d.Get(k.path[0])
	i := 1
	for ; i < len(k.path) && v.T == tDocument; i++ {
		v = Doc(v.B).Get(k.path[i])
	}
	if v.T != tArray {
		if i < len(k.path) || v.T == 0 {
			return vNull // missing, or the path goes on below a value that is not a document
		}
		return v
	}
	vs, _ := keysAt(d, k.path)
	var best Value
	for i, v := range vs {
		if v.T == 0 {
			v = vNull
		}
		if i == 0 {
			best = v
			continue
		}
		c := compareSortValues(v, best)
		if (k.desc && c > 0) || (!k.desc && c < 0) {
			best = v
		}
	}
	return best
}

// multikeySort reports two keys of a sort that both open an array of d: two arrays side by side
// MongoDB refuses too (parallel arrays); one array, or one inside the other, MongoDB sorts by the
// keys taken together per element, which this server refuses.
func multikeySort(d Doc, keys []sortKey) error {
	first := -1
	for j, k := range keys {
		if !meetsArray(d, k.path) {
			continue
		}
		_, at := keysAt(d, k.path)
		if at < 0 {
			continue
		}
		if first < 0 {
			first = j
			continue
		}
		fa := keys[first].path
		_, atFirst := keysAt(d, fa)
		p, q := strings.Join(k.path[:at], "."), strings.Join(fa[:atFirst], ".")
		if p != q && !strings.HasPrefix(p, q+".") && !strings.HasPrefix(q, p+".") {
			return &queryError{2, "cannot sort with keys that are parallel arrays"}
		}
		return &queryError{238, "sorting on two fields that reach into one array of a document (" +
			strings.Join(fa, ".") + ", " + strings.Join(k.path, ".") + ") is not supported by this server"}
	}
	return nil
}

func compareSortValues(a, b Value) int {
	rank := func(v Value) int {
		if v.T == tUndefined {
			return 3 // undefined (an empty array's key) sorts before null
		}
		return 2 * typeOrder(v.T)
	}
	ra, rb := rank(a), rank(b)
	switch {
	case ra < rb:
		return -1
	case ra > rb:
		return 1
	case ra == 3:
		return 0
	}
	return compareValues(a, b)
}

// meetsArray reports an array on a dotted path of d (walking documents only, without allocating).
func meetsArray(d Doc, path []string) bool {
	v := d.Get(path[0])
	for i := 1; i < len(path) && v.T == tDocument; i++ {
		v = Doc(v.B).Get(path[i])
	}
	return v.T == tArray
}

// sortable refuses a sort that two keys of one document would have to take from arrays together.
func sortable(docs []Doc, keys []sortKey) error {
	if len(keys) < 2 {
		return nil
	}
	for _, d := range docs {
		if err := multikeySort(d, keys); err != nil {
			return err
		}
	}
	return nil
}

// sortDocs sorts stably by the keys; with limit > 0 only the first `limit` places need to be right.
func sortDocs(docs []Doc, keys []sortKey, limit int) []Doc {
	if len(keys) == 0 || len(docs) < 2 {
		return docs
	}
	type entry struct {
		vals []Value
		pos  int
	}
	entries := make([]entry, len(docs))
	for i, d := range docs {
		vals := make([]Value, len(keys))
		for j, k := range keys {
			vals[j] = sortValue(d, k)
		}
		entries[i] = entry{vals, i}
	}
	less := func(a, b *entry) bool {
		for j, k := range keys {
			c := compareSortValues(a.vals[j], b.vals[j])
			if c != 0 {
				if k.desc {
					return c > 0
				}
				return c < 0
			}
		}
		return a.pos < b.pos
	}
	if limit > 0 && limit < len(entries)/4 {
		// Keep the best `limit` entries in a bounded max-heap (worst on top), then sort those.
		h := make([]*entry, 0, limit+1)
		worse := func(i, j int) bool { return less(h[j], h[i]) }
		up := func(i int) {
			for i > 0 {
				p := (i - 1) / 2
				if !worse(i, p) {
					break
				}
				h[i], h[p] = h[p], h[i]
				i = p
			}
		}
		down := func(i int) {
			for {
				l, r, m := 2*i+1, 2*i+2, i
				if l < len(h) && worse(l, m) {
					m = l
				}
				if r < len(h) && worse(r, m) {
					m = r
				}
				if m == i {
					return
				}
				h[i], h[m] = h[m], h[i]
				i = m
			}
		}
		for i := range entries {
			e := &entries[i]
			if len(h) < limit {
				h = append(h, e)
				up(len(h) - 1)
			} else if less(e, h[0]) {
				h[0] = e
				down(0)
			}
		}
		sort.Slice(h, func(i, j int) bool { return less(h[i], h[j]) })
		out := make([]Doc, len(h))
		for i, e := range h {
			out[i] = docs[e.pos]
		}
		return out
	}
	sort.Slice(entries, func(i, j int) bool { return less(&entries[i], &entries[j]) })
	out := make([]Doc, len(docs))
	for i, e := range entries {
		out[i] = docs[e.pos]
	}
	return out
}
