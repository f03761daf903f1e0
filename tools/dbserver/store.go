package main

// The storage engine: every database and collection in memory, documents as raw BSON in insertion
// order, unique indexes as hash maps. One lock: write commands run one at a time, reads share it.
// Every change is also written to the journal (see journal.go) before the command is answered.

import (
	"sort"
	"strings"
	"sync"
)

type record struct {
	doc Doc
	pos int
}

type index struct {
	name    string
	def     Doc
	fields  []string
	unique  bool
	sparse  bool
	entries map[string]*record // unique indexes only
}

type collection struct {
	name    string
	options Doc
	docs    []*record // insertion order; nil where a document was deleted
	holes   int
	byID    map[string]*record
	indexes []*index // the _id index first
}

type database struct {
	colls map[string]*collection
}

type store struct {
	mu  sync.RWMutex
	dbs map[string]*database
	j   *journal // nil without a data folder

	// The collection the previous replayed record went to.
	lastDB, lastColl string
	lastC            *collection
}

func newStore() *store {
	return &store{dbs: map[string]*database{}}
}

func idIndexSpec() Doc {
	return NewBuilder().Int32("v", 2).Sub("key", NewBuilder().Int32("_id", 1).Doc()).Str("name", "_id_").Doc()
}

func newCollection(name string, options Doc) *collection {
	if options == nil {
		options = NewBuilder().Doc()
	}
	c := &collection{name: name, options: options, byID: map[string]*record{}}
	c.indexes = []*index{{name: "_id_", def: idIndexSpec(), fields: []string{"_id"}, unique: true}}
	return c
}

func (s *store) db(name string, create bool) *database {
	d := s.dbs[name]
	if d == nil && create {
		d = &database{colls: map[string]*collection{}}
		s.dbs[name] = d
	}
	return d
}

func (s *store) coll(db, name string) *collection {
	d := s.dbs[db]
	if d == nil {
		return nil
	}
	return d.colls[name]
}

// collForWrite returns the collection, making it (and journaling that) when missing.
func (s *store) collForWrite(db, name string) *collection {
	d := s.db(db, true)
	c := d.colls[name]
	if c == nil {
		c = newCollection(name, nil)
		d.colls[name] = c
		s.log(jCreate, db, name, func(b *Builder) { b.Sub("options", c.options) })
	}
	return c
}

// log appends a journal record when there is a journal.
func (s *store) log(op string, db, coll string, fill func(b *Builder)) {
	if s.j == nil {
		return
	}
	b := NewBuilder().Str("op", op).Str("db", db).Str("c", coll)
	if fill != nil {
		fill(b)
	}
	s.j.add(b.Doc())
}

func (s *store) listDBNames() []string {
	var names []string
	for n, d := range s.dbs {
		if len(d.colls) > 0 {
			names = append(names, n)
		}
	}
	sort.Strings(names)
	return names
}

// --- documents ---

func (c *collection) count() int { return len(c.docs) - c.holes }

// each visits the live documents in insertion order.
func (c *collection) each(f func(r *record) bool) {
	for _, r := range c.docs {
		if r != nil && !f(r) {
			return
		}
	}
}

// indexKey is one key a document gives an index, with the values it was made of.
type indexKey struct {
	k    string
	vals []Value
}

var emptyArrayKey = []byte{'u'}

// keys gives the keys of d in the index, as MongoDB's multikey indexes make them (keysAt): a field
// holding an array gives one key per element (an empty array gives undefined), a path through an
// array gives each element's field (null for an element without it), a missing field gives null. A sparse index skips a document
// without any of its fields. Two fields of one document may not both be arrays.
func (ix *index) keys(d Doc) ([]indexKey, *cmdError) {
	per := make([][]Value, len(ix.fields))
	present := false
	arrayField := -1
	shared := false // two fields reach into the same array
	for i, f := range ix.fields {
		path := strings.Split(f, ".")
		vs, at := keysAt(d, path)
		fromArray := at >= 0
		if fromArray && ix.sparse && len(ix.fields) == 1 {
			// A sparse index takes no key from an element that lacks the field.
			kept := vs[:0:0]
			for _, v := range vs {
				if v.T != 0 {
					kept = append(kept, v)
				}
			}
			if len(kept) == 0 {
				return nil, nil
			}
			vs = kept
		}
		for j, v := range vs {
			if v.T == tUndefined {
				vs[j] = Value{tArray, nil} // an empty array (or undefined) has a key of its own
			}
		}
		for _, v := range vs {
			if v.T != 0 {
				present = true
			}
		}
		if fromArray && len(ix.fields) > 1 {
			if arrayField >= 0 && firstArray(d, ix.fields[i]) != firstArray(d, ix.fields[arrayField]) {
				return nil, newErr(171, "cannot index parallel arrays ["+ix.fields[i]+"] ["+ix.fields[arrayField]+"]")
			}
			if arrayField >= 0 {
				shared = true
			}
			arrayField = i
		}
		per[i] = vs
	}
	if ix.sparse && !present {
		return nil, nil
	}
	if shared {
		return ix.keysInOneArray(d, per)
	}
	out := []indexKey{{}}
	for _, vs := range per {
		var next []indexKey
		seen := map[string]bool{}
		for _, base := range out {
			for _, v := range vs {
				var k []byte
				if v.T == tArray && v.B == nil {
					k = append([]byte(base.k), emptyArrayKey...)
				} else {
					k = appendKey([]byte(base.k), v)
				}
				if seen[string(k)] {
					continue
				}
				seen[string(k)] = true
				vals := append(append([]Value(nil), base.vals...), v)
				next = append(next, indexKey{string(k), vals})
			}
		}
		out = next
	}
	return out, nil
}

// keysInOneArray makes the keys of a compound index whose fields reach into one array of documents
// (as {"a.loc": 1, "a.qty": 1} into a: [...]): one key per element of that array, each taking its
// fields from that element, a missing one as null. Deeper arrays, and an empty array, are refused.
func (ix *index) keysInOneArray(d Doc, per [][]Value) ([]indexKey, *cmdError) {
	refuse := newErr(238, "this compound unique index over the arrays of this document is not supported by this server")
	prefix := ""
	var inArray []bool
	for _, f := range ix.fields {
		p := firstArray(d, f)
		in := p != ""
		if in {
			if !strings.HasPrefix(f, p+".") || (prefix != "" && p != prefix) {
				return nil, refuse
			}
			prefix = p
		}
		inArray = append(inArray, in)
	}
	arr := getPath(d, prefix)
	elems := arr.Array()
	if arr.T != tArray || len(elems) == 0 {
		return nil, refuse
	}
	var out []indexKey
	seen := map[string]bool{}
	for _, e := range elems {
		var k []byte
		var vals []Value
		for i, f := range ix.fields {
			var v Value
			if inArray[i] {
				var found []Value
				if e.T == tDocument {
					found = lookup(Doc(e.B), strings.Split(f[len(prefix)+1:], "."), nil)
				}
				if len(found) > 1 || (len(found) == 1 && found[0].T == tArray) {
					return nil, refuse
				}
				if len(found) == 1 {
					v = found[0]
				}
			} else {
				if len(per[i]) != 1 {
					return nil, refuse
				}
				v = per[i][0]
			}
			k = appendKey(k, v)
			vals = append(vals, v)
		}
		if !seen[string(k)] {
			seen[string(k)] = true
			out = append(out, indexKey{string(k), vals})
		}
	}
	return out, nil
}

// firstArray is the prefix of a dotted path up to the first array it meets in d.
func firstArray(d Doc, path string) string {
	parts := strings.Split(path, ".")
	v := vDoc(d)
	for i, p := range parts {
		if v.T == tArray {
			return strings.Join(parts[:i], ".")
		}
		if v.T != tDocument {
			return ""
		}
		v = Doc(v.B).Get(p)
	}
	if v.T == tArray {
		return path
	}
	return ""
}

// dupError describes a unique index broken by the key vals.
func (c *collection) dupError(db string, ix *index, vals []Value) *cmdError {
	kv := NewBuilder()
	var parts []string
	for i, f := range ix.fields {
		v := vals[i]
		switch {
		case v.T == 0:
			v = vNull
		case v.T == tArray && v.B == nil:
			v = Value{tUndefined, nil}
		}
		kv.Value(f, v)
		s := v.String()
		if v.T == tUndefined {
			s = "undefined"
		}
		parts = append(parts, f+": "+s)
	}
	kp := ix.def.Get("key")
	return &cmdError{code: 11000, name: "DuplicateKey",
		msg: "E11000 duplicate key error collection: " + db + "." + c.name + " index: " + ix.name +
			" dup key: { " + strings.Join(parts, ", ") + " }",
		extra: func(b *Builder) { b.Value("keyPattern", kp).Sub("keyValue", kv.Doc()) }}
}

// checkUnique finds a unique index that d would break; `self` is the record d replaces, if any.
func (c *collection) checkUnique(db string, d Doc, self *record) *cmdError {
	for i, ix := range c.indexes {
		if i == 0 {
			id := d.Get("_id")
			if r := c.byID[keyOf(id)]; r != nil && r != self {
				return c.dupError(db, ix, []Value{id})
			}
			continue
		}
		if !ix.unique {
			continue
		}
		keys, ce := ix.keys(d)
		if ce != nil {
			return ce
		}
		for _, k := range keys {
			if r := ix.entries[k.k]; r != nil && r != self {
				return c.dupError(db, ix, k.vals)
			}
		}
	}
	return nil
}

func (c *collection) indexAdd(r *record) {
	for _, ix := range c.indexes[1:] {
		if ix.unique {
			keys, _ := ix.keys(r.doc)
			for _, k := range keys {
				ix.entries[k.k] = r
			}
		}
	}
}

func (c *collection) indexRemove(r *record) {
	for _, ix := range c.indexes[1:] {
		if ix.unique {
			keys, _ := ix.keys(r.doc)
			for _, k := range keys {
				if ix.entries[k.k] == r {
					delete(ix.entries, k.k)
				}
			}
		}
	}
}

// insert adds a document that already has its _id first; the caller has checked uniqueness.
func (c *collection) insert(d Doc) *record {
	return c.insertKey(d, keyOf(d.Get("_id")))
}

func (c *collection) insertKey(d Doc, id string) *record {
	r := &record{doc: d, pos: len(c.docs)}
	c.docs = append(c.docs, r)
	c.byID[id] = r
	if len(c.indexes) > 1 {
		c.indexAdd(r)
	}
	return r
}

func (c *collection) replace(r *record, d Doc) {
	c.indexRemove(r)
	r.doc = d
	c.indexAdd(r)
}

func (c *collection) remove(r *record) {
	c.indexRemove(r)
	delete(c.byID, keyOf(r.doc.Get("_id")))
	c.docs[r.pos] = nil
	c.holes++
	if c.holes > 64 && c.holes > len(c.docs)/2 {
		live := make([]*record, 0, len(c.docs)-c.holes)
		for _, x := range c.docs {
			if x != nil {
				x.pos = len(live)
				live = append(live, x)
			}
		}
		c.docs = live
		c.holes = 0
	}
}

// putReplay is the journal's "put": insert or replace by _id, without checks.
func (c *collection) putReplay(d Doc) {
	var buf [32]byte
	k := appendKey(buf[:0], d.Get("_id"))
	if r := c.byID[string(k)]; r != nil {
		if old, id := r.doc.Get("_id"), d.Get("_id"); old.T != id.T || string(old.B) != string(id.B) {
			// Written by an earlier server that told apart _ids MongoDB holds equal (1 and 1.0).
			warnf("collection %s: _id %s replaces _id %s, which MongoDB holds equal to it", c.name, id.String(), old.String())
		}
		c.replace(r, d)
		return
	}
	c.insertKey(d, string(k))
}

// --- indexes ---

func indexFields(key Doc) []string {
	var fs []string
	key.each(func(n []byte, _ Value) bool {
		fs = append(fs, string(n))
		return true
	})
	return fs
}

func (c *collection) findIndex(name string) int {
	for i, ix := range c.indexes {
		if ix.name == name {
			return i
		}
	}
	return -1
}

// buildIndex makes an index from its def and fills a unique one; a duplicate refuses it.
func (c *collection) buildIndex(db string, def Doc) (*index, *cmdError) {
	ix := &index{name: def.Get("name").Str(), def: def, fields: indexFields(def.Get("key").Doc()),
		unique: def.Get("unique").Bool(), sparse: def.Get("sparse").Bool()}
	if ix.unique {
		ix.entries = map[string]*record{}
		var dup *cmdError
		c.each(func(r *record) bool {
			keys, ce := ix.keys(r.doc)
			if ce != nil {
				dup = ce
				return false
			}
			for _, k := range keys {
				if o := ix.entries[k.k]; o != nil && o != r {
					dup = c.dupError(db, ix, k.vals)
					return false
				}
				ix.entries[k.k] = r
			}
			return true
		})
		if dup != nil {
			return nil, dup
		}
	}
	return ix, nil
}

// --- queries ---

// idEquality recognises {_id: scalar}, the look-up every edit and delete makes.
func idEquality(filter Doc) (Value, bool) {
	var id Value
	n := 0
	filter.each(func(name []byte, v Value) bool {
		n++
		if string(name) == "_id" {
			id = v
		}
		return true
	})
	if n != 1 || id.T == 0 || id.T == tDocument || id.T == tArray || id.T == tRegex || id.T == tNull {
		return Value{}, false
	}
	return id, true
}

// matching returns the records that pass the filter, in insertion order (limit 0: all).
func (c *collection) matching(filter Doc, m matcher, limit int) []*record {
	if id, ok := idEquality(filter); ok {
		if r := c.byID[keyOf(id)]; r != nil {
			return []*record{r}
		}
		return nil
	}
	var out []*record
	c.each(func(r *record) bool {
		if m(r.doc) {
			out = append(out, r)
			if limit > 0 && len(out) >= limit {
				return false
			}
		}
		return true
	})
	return out
}
