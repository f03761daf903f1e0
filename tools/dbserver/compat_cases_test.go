package main

// The random cases of the differential check (compat_test.go): documents, filters, sorts,
// projections, distinct, pipelines, updates, findAndModify and unique indexes, in the conformance
// tables' shell notation, all drawn from one seed.

import (
	"fmt"
	"math/rand"
	"strings"
)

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
