package main

// A fuzz target for the meaning of requests: a fuzzed filter, update and pipeline stage, written in
// the shell notation of the conformance tables, run against documents of every shape the tables
// use. Whatever they say, the answer is a reply, never an internal error.
//
//	go test -run '^$' -fuzz '^FuzzSemantics$' -fuzztime 60s .

import (
	"strings"
	"testing"
)

var fuzzDocs = []string{
	`{_id: 1, a: [1, 2], b: {c: [{d: 1}, {d: null}]}, s: "abc\n"}`,
	`{_id: 2, a: [[]], b: 5, n: NumberLong("9223372036854775807"), x: NumberDecimal("10.5")}`,
	`{_id: 3, a: {b: [{c: 1}, 2, [3]]}, t: [], u: null, m: MinKey}`,
	`{_id: 4, a: [{b: 1}, {b: [1, 2]}, {}], d: Date(5), f: 0.1}`,
}

// parseOr gives the value written in shell notation, or false when it is not well written.
func parseOr(s string) (v Value, ok bool) {
	defer func() {
		if recover() != nil {
			ok = false
		}
	}()
	v = js(s)
	return v, v.T == tDocument || v.T == tArray
}

func FuzzSemantics(f *testing.F) {
	seeds := [][3]string{
		{`{a: {$elemMatch: {$gt: 1}}}`, `{$set: {"a.5": 1}}`, `{$group: {_id: "$a.b", n: {$sum: 1}}}`},
		{`{"b.c.d": null}`, `{$push: {a: {$each: [3, 1], $sort: 1, $slice: -2, $position: 0}}}`, `{$unwind: {path: "$a", includeArrayIndex: "i", preserveNullAndEmptyArrays: true}}`},
		{`{a: {$all: [{$elemMatch: {b: 1}}]}}`, `{$rename: {"a.0.b": "z"}, $inc: {n: 1}}`, `{$project: {r: "$$ROOT", k: ["$a", "$b"]}}`},
		{`{s: {$regex: "c$", $options: "x"}}`, `{$pull: {a: {$gte: 2}}, $unset: {"a.0": ""}}`, `{$sort: {a: -1, _id: 1}}`},
		{`{x: {$in: [10.5, NumberLong(1)]}, a: {$size: 2}}`, `{$min: {x: 1}, $max: {f: NumberDecimal("0.1")}}`, `{$count: "n"}`},
		{`{$or: [{a: {$type: "array"}}, {m: {$lte: MaxKey}}]}`, `{$addToSet: {t: {$each: [1, 1.0]}}, $pop: {a: -1}}`, `{$addFields: {"p.q": "$b"}}`},
	}
	for _, s := range seeds {
		f.Add(s[0], s[1], s[2])
	}
	f.Fuzz(func(t *testing.T, filter, update, stage string) {
		fv, ok1 := parseOr(filter)
		uv, ok2 := parseOr(update)
		sv, ok3 := parseOr(stage)
		if !ok1 || !ok2 || !ok3 || fv.T != tDocument {
			return
		}
		db := newTestDB(t, fuzzDocs...)
		check := func(what string, r Doc) {
			if r.Get("code").Int() == 1 || strings.Contains(show(vDoc(r)), "InternalError") || validateDoc(r, 0) != nil {
				t.Fatalf("%s %s / %s / %s: %s", what, filter, update, stage, show(vDoc(r)))
			}
		}
		check("find", db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", fv).Doc()))
		check("find sorted", db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", fv).Sub("sort", NewBuilder().Int32("a", -1).Doc()).Doc()))
		check("aggregate", db.cmdDoc(NewBuilder().Str("aggregate", "c").Arr("pipeline", []Value{vDoc(NewBuilder().Value("$match", fv).Doc()), sv}).
			Sub("cursor", NewBuilder().Doc()).Doc()))
		check("distinct", db.cmdDoc(NewBuilder().Str("distinct", "c").Str("key", "a.b").Value("query", fv).Doc()))
		stmt := NewBuilder().Value("q", fv).Value("u", uv).Bool("multi", true).Bool("upsert", true).Doc()
		check("update", db.cmdDoc(NewBuilder().Str("update", "c").Arr("updates", []Value{vDoc(stmt)}).Doc()))
		for _, d := range db.all() {
			if validateDoc(d, 0) != nil || d.FirstKey() != "_id" {
				t.Fatalf("update %s: malformed %s", update, show(vDoc(d)))
			}
		}
	})
}
