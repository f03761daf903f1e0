package main

// Seeded random updates over a small vocabulary of paths and values: whatever the update, the
// answer is a reply (never an internal error), a refused update leaves the document as it was, and
// an applied one leaves a well-formed document with its _id first and unchanged.

import (
	"math/rand"
	"testing"
)

// An update may not nest a document deeper than a stored document may be.
func TestUpdateDepthLimit(t *testing.T) {
	db := newTestDB(t, `{_id: 1}`)
	path := "a"
	for i := 0; i < 120; i++ {
		path += ".a"
	}
	r := db.cmdDoc(NewBuilder().Str("update", "c").Arr("updates", []Value{vDoc(NewBuilder().Sub("q", NewBuilder().Doc()).
		Sub("u", NewBuilder().Sub("$set", NewBuilder().Int32(path, 1).Doc()).Doc()).Doc())}).Doc())
	if writeCode(r) != 15 {
		t.Errorf("a $set 121 levels deep: %s", show(vDoc(r)))
	}
}

func TestRandomUpdatesKeepDocumentsWhole(t *testing.T) {
	rng := rand.New(rand.NewSource(26))
	paths := []string{"a", "b", "a.b", "a.0", "a.1.b", "a.5", "c.d.e", "_id", "a.b.c", "b.0", "x", "a.$", "$x"}
	values := []string{`1`, `NumberLong("9223372036854775807")`, `2.5`, `"s"`, `null`, `[1, 2]`, `{b: 1}`, `[]`,
		`[{b: 1}, {b: 2}]`, `NumberDecimal("1.5")`, `{$each: [3, 1, 2], $sort: 1, $slice: 2}`, `-1`}
	ops := []string{"$set", "$unset", "$inc", "$mul", "$min", "$max", "$push", "$addToSet", "$pop", "$pullAll", "$pull",
		"$rename", "$setOnInsert", "$currentDate"}
	starts := []string{`{_id: 1, a: [1, 2]}`, `{_id: 1, a: {b: 1}}`, `{_id: 1, a: 5}`, `{_id: 1, a: [{b: 1}, {b: 2}], b: [3]}`, `{_id: 1}`}
	for i := 0; i < 3000; i++ {
		start := starts[rng.Intn(len(starts))]
		db := newTestDB(t, start)
		u := NewBuilder()
		for n := 1 + rng.Intn(2); n > 0; n-- {
			op := ops[rng.Intn(len(ops))]
			arg := NewBuilder()
			for m := 1 + rng.Intn(2); m > 0; m-- {
				v := js(values[rng.Intn(len(values))])
				if op == "$rename" {
					v = vString(paths[rng.Intn(len(paths))])
				}
				arg.Value(paths[rng.Intn(len(paths))], v)
			}
			u.Sub(op, arg.Doc())
		}
		ud := u.Doc()
		upsert := rng.Intn(4) == 0
		q := `{_id: 1}`
		if upsert && rng.Intn(2) == 0 {
			q = `{_id: 2, a: 7}`
		}
		stmt := NewBuilder().Value("q", js(q)).Sub("u", ud).Bool("upsert", upsert).Doc()
		r := db.cmdDoc(NewBuilder().Str("update", "c").Arr("updates", []Value{vDoc(stmt)}).Doc())
		code := writeCode(r)
		if code == 1 {
			t.Fatalf("%s on %s: internal error %s", show(vDoc(ud)), start, show(vDoc(r)))
		}
		after := db.all()
		if code != 0 {
			if len(after) != 1 || string(after[0]) != string(jsDoc(start)) {
				t.Fatalf("%s on %s: refused (%d) but changed to %s", show(vDoc(ud)), start, code, showDocs(after))
			}
			continue
		}
		for _, d := range after {
			if validateDoc(d, 0) != nil || d.FirstKey() != "_id" {
				t.Fatalf("%s on %s: malformed %s", show(vDoc(ud)), start, show(vDoc(d)))
			}
		}
		if string(after[0].Get("_id").B) != string(vInt32(1).B) {
			t.Fatalf("%s on %s: _id changed: %s", show(vDoc(ud)), start, showDocs(after))
		}
	}
}
