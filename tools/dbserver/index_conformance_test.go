package main

// Unique indexes, _id and collection commands, each row as MongoDB's manual states it.

import "testing"

const (
	manUnique   = "https://www.mongodb.com/docs/v5.0/core/index-unique/"
	manMultikey = "https://www.mongodb.com/docs/v5.0/core/index-multikey/"
	manDrop     = "https://www.mongodb.com/docs/v5.0/reference/command/drop/"
	srcKeyGen   = "MongoDB's src/mongo/db/index/btree_key_generator_test.cpp"
)

type indexRow struct {
	name, src string
	index     string // createIndexes' one index
	docs      []string
	codes     []int // per insert: 0 or the write error's code
}

var indexRows = []indexRow{
	{"unique index indexes each array element", manUnique + " (Unique Constraint Across Separate Documents); " + manMultikey,
		`{key: {t: 1}, name: "t_1", unique: true}`, []string{`{_id: 1, t: [1, 2]}`, `{_id: 2, t: [2, 3]}`, `{_id: 3, t: [4]}`}, []int{0, 11000, 0}},
	{"one document may repeat its own value", manUnique + " (the constraint applies across separate documents)",
		`{key: {t: 1}, name: "t_1", unique: true}`, []string{`{_id: 1, t: [1, 1]}`, `{_id: 2, t: 1}`}, []int{0, 11000}},
	{"unique over arrays of documents", manUnique + "; " + manMultikey,
		`{key: {"d.k": 1}, name: "d.k_1", unique: true}`, []string{`{_id: 1, d: [{k: 1}]}`, `{_id: 2, d: [{k: 2}]}`, `{_id: 3, d: [{k: 3}, {k: 1}]}`},
		[]int{0, 0, 11000}},
	{"values equal by value are duplicates", manUnique + "; " + manCmpOrder + " (Numeric Types)",
		`{key: {u: 1}, name: "u_1", unique: true}`, []string{`{_id: 1, u: {p: 1}}`, `{_id: 2, u: {p: 1.0}}`, `{_id: 3, u: NumberDecimal("2.0")}`, `{_id: 4, u: NumberLong(2)}`},
		[]int{0, 11000, 0, 11000}},
	{"different decimals are not duplicates", manUnique + "; " + manCmpOrder,
		`{key: {u: 1}, name: "u_1", unique: true}`, []string{`{_id: 1, u: NumberDecimal("0.1")}`, `{_id: 2, u: NumberDecimal("0.2")}`, `{_id: 3, u: 0.1}`},
		[]int{0, 0, 0}},
	{"missing field indexed as null", manUnique + " (Unique Index and Missing Field)",
		`{key: {x: 1}, name: "x_1", unique: true}`, []string{`{_id: 1}`, `{_id: 2}`}, []int{0, 11000}},
	{"sparse unique index skips missing", manUnique + " (Unique Partial Indexes / sparse)",
		`{key: {x: 1}, name: "x_1", unique: true, sparse: true}`, []string{`{_id: 1}`, `{_id: 2}`, `{_id: 3, x: 1}`, `{_id: 4, x: 1}`}, []int{0, 0, 0, 11000}},
	{"_id of different decimals", "https://www.mongodb.com/docs/v5.0/core/document/ (The _id Field); " + manCmpOrder,
		``, []string{`{_id: NumberDecimal("1.1")}`, `{_id: NumberDecimal("1.2")}`, `{_id: NumberDecimal("1.10")}`}, []int{0, 0, 11000}},
	{"_id equal by value", "https://www.mongodb.com/docs/v5.0/core/document/ (The _id Field); " + manCmpOrder,
		``, []string{`{_id: 1}`, `{_id: 1.0}`, `{_id: NumberLong("9007199254740993")}`, `{_id: 9007199254740992.0}`}, []int{0, 11000, 0, 0}},
	{"_id may not be an array", "https://www.mongodb.com/docs/v5.0/core/document/ (The _id Field: any BSON type other than an array, regex or undefined)",
		``, []string{`{_id: [1, 2]}`, `{_id: /x/}`, `{_id: {a: [1]}}`}, []int{2, 2, 0}},
	{"compound unique over one array of documents", manUnique + " (Unique Constraint Across Separate Documents)",
		`{key: {"a.loc": 1, "a.qty": 1}, name: "a.loc_1_a.qty_1", unique: true}`,
		[]string{`{_id: 1, a: [{loc: "A", qty: 5}, {qty: 10}]}`, `{_id: 2, a: [{loc: "A"}, {qty: 5}]}`, `{_id: 3, a: [{loc: "A", qty: 10}]}`,
			`{_id: 4, a: [{loc: "B"}, {loc: "B"}]}`, `{_id: 5, a: [{loc: "B", qty: null}]}`, `{_id: 6, a: [{loc: "A", qty: 5}]}`},
		[]int{0, 0, 0, 0, 11000, 11000}},
	{"an array element without the field keys null", srcKeyGen + " (GetKeysArraySubobjectSingleMissing, GetKeysSubobjectMissing, GetKeysFromNestedEmptyArray)",
		`{key: {"a.b": 1}, name: "a.b_1", unique: true}`,
		[]string{`{_id: 1, a: [{b: 1}, 5]}`, `{_id: 2}`, `{_id: 3, a: []}`, `{_id: 4, a: [2]}`, `{_id: 5, a: [{b: 2}, {b: 1}]}`, `{_id: 6, a: [{b: 2}]}`},
		[]int{0, 11000, 11000, 11000, 11000, 0}},
	{"a sparse index takes no key from an element without the field", srcKeyGen + " (SparseNonObjectMissingNestedField, GetKeysFromSparseEmptyArray)",
		`{key: {"a.b": 1}, name: "a.b_1", unique: true, sparse: true}`,
		[]string{`{_id: 1, a: [1, {b: 1}]}`, `{_id: 2, a: [5]}`, `{_id: 3, a: []}`, `{_id: 4, a: [{c: 1}]}`, `{_id: 5, a: {b: 1}}`},
		[]int{0, 0, 0, 0, 11000}},
	{"an array reached by its position is one key", srcKeyGen + " (GetKeysFromIndexedArrayIndex)",
		`{key: {"a.0": 1}, name: "a.0_1", unique: true}`,
		[]string{`{_id: 1, a: [[1]]}`, `{_id: 2, a: [1]}`, `{_id: 3, a: [[1]]}`, `{_id: 4, a: [[]]}`, `{_id: 5, a: [[2, 3]]}`, `{_id: 6, a: [3]}`},
		[]int{0, 0, 11000, 0, 0, 0}},
	{"compound unique over two arrays refused", manMultikey + " (Compound Multikey Indexes: at most one array field)",
		`{key: {a: 1, b: 1}, name: "a_1_b_1", unique: true}`, []string{`{_id: 1, a: [1, 2], b: [3, 4]}`}, []int{171}},
}

func TestUniqueIndexConformance(t *testing.T) {
	for _, row := range indexRows {
		db := newTestDB(t)
		if row.index != "" {
			r := db.cmdDoc(NewBuilder().Str("createIndexes", "c").Arr("indexes", []Value{js(row.index)}).Doc())
			if r.Get("ok").Float() != 1 {
				t.Fatalf("%s: createIndexes: %s", row.name, show(vDoc(r)))
			}
		}
		for i, d := range row.docs {
			r := db.cmdDoc(NewBuilder().Str("insert", "c").Arr("documents", []Value{js(d)}).Doc())
			if got := writeCode(r); got != row.codes[i] {
				t.Errorf("%s (%s): insert %s: code %d, want %d", row.name, row.src, d, got, row.codes[i])
			}
		}
	}
}

// The duplicate key error's shape: keyPattern as the index was declared, keyValue the value met.
func TestDuplicateKeyShape(t *testing.T) {
	const src = "https://www.mongodb.com/docs/v5.0/core/index-unique/; " + manErrCodes + " (11000 DuplicateKey)"
	db := newTestDB(t)
	db.cmd(`{createIndexes: "c", indexes: [{key: {u: -1}, name: "u_-1", unique: true}]}`)
	db.cmd(`{insert: "c", documents: [{_id: 1, u: [5, 6]}]}`)
	r := db.cmd(`{insert: "c", documents: [{_id: 2, u: 6}]}`)
	we := r.Get("writeErrors").Array()
	if len(we) != 1 {
		t.Fatalf("%s: %s", src, show(vDoc(r)))
	}
	e := Doc(we[0].B)
	if show(e.Get("keyPattern")) != "{u: -1}" || show(e.Get("keyValue")) != "{u: 6}" || e.Get("code").Int() != 11000 {
		t.Errorf("%s: %s", src, show(vDoc(e)))
	}
	// Building a unique index over documents that break it fails the same way.
	db2 := newTestDB(t, `{_id: 1, t: [1, 2]}`, `{_id: 2, t: [2, 3]}`)
	if r := db2.cmd(`{createIndexes: "c", indexes: [{key: {t: 1}, name: "t_1", unique: true}]}`); r.Get("code").Int() != 11000 {
		t.Errorf("%s: building over duplicates: %s", src, show(vDoc(r)))
	}
}

// Index definitions whose meaning this server would not honour are refused.
func TestIndexDefinitionsRefused(t *testing.T) {
	rows := []struct {
		name, src, index string
		code             int
	}{
		{"partial index", "https://www.mongodb.com/docs/v5.0/core/index-partial/; " + manErrCodes + " (238 NotImplemented)",
			`{key: {a: 1}, name: "a_1", unique: true, partialFilterExpression: {a: {$gt: 5}}}`, 238},
		{"collation", "https://www.mongodb.com/docs/v5.0/reference/collation/; " + manErrCodes + " (238 NotImplemented)",
			`{key: {a: 1}, name: "a_1", unique: true, collation: {locale: "en", strength: 2}}`, 238},
		{"TTL index", "https://www.mongodb.com/docs/v5.0/core/index-ttl/; " + manErrCodes + " (238 NotImplemented)",
			`{key: {a: 1}, name: "a_1", expireAfterSeconds: 60}`, 238},
		{"text index", "https://www.mongodb.com/docs/v5.0/core/index-text/; " + manErrCodes + " (238 NotImplemented)",
			`{key: {a: "text"}, name: "a_text"}`, 238},
		{"unknown index type", "https://www.mongodb.com/docs/v5.0/indexes/; " + manErrCodes + " (67 CannotCreateIndex)",
			`{key: {a: "foo"}, name: "a_foo"}`, 67},
		{"descending index", "https://www.mongodb.com/docs/v5.0/indexes/", `{key: {a: -1}, name: "a_-1"}`, 0},
	}
	for _, row := range rows {
		db := newTestDB(t)
		r := db.cmdDoc(NewBuilder().Str("createIndexes", "c").Arr("indexes", []Value{js(row.index)}).Doc())
		if got := int(r.Get("code").Int()); got != row.code {
			t.Errorf("%s (%s): code %d, want %d", row.name, row.src, got, row.code)
		}
	}
}

// drop of a missing collection answers NamespaceNotFound, as MongoDB 5.0 (the wire version this
// server announces) does.
func TestDropMissingCollection(t *testing.T) {
	db := newTestDB(t, `{_id: 1}`)
	if r := db.cmd(`{drop: "nope"}`); r.Get("code").Int() != 26 || r.Get("codeName").Str() != "NamespaceNotFound" {
		t.Errorf("%s: %s", manDrop, show(vDoc(r)))
	}
	if r := db.cmd(`{drop: "c"}`); r.Get("ok").Float() != 1 {
		t.Errorf("%s: %s", manDrop, show(vDoc(r)))
	}
}

// Decimal128 values read from their bytes (IEEE 754-2008 decimal128, binary integer decimal, as
// https://www.mongodb.com/docs/v5.0/reference/bson-types/ names it) and compared by value.
func TestDecimal128Values(t *testing.T) {
	rows := []struct {
		hi, lo uint64
		text   string
		cmp    string // a value in shell notation it equals, "" for none
	}{
		{0x3040000000000000, 1, "1", `1`},
		{0x303E000000000000, 1, "0.1", ``},
		{0xB03E000000000000, 105, "-10.5", `-10.5`},
		{0x3046000000000000, 1, "1E+3", `1000`},
		{0x30403CDE6FFF9732, 0xDE825CD07E96AFF2, "1234567890123456789012345678901234", ``},
		{0x7C00000000000000, 0, "NaN", `NaN`},
		{0x7800000000000000, 0, "Infinity", `Infinity`},
		{0xF800000000000000, 0, "-Infinity", `-Infinity`},
		{0x3040000000000000, 0, "0", `-0.0`},
	}
	for _, row := range rows {
		b := make([]byte, 16)
		for i := 0; i < 8; i++ {
			b[i] = byte(row.lo >> (8 * i))
			b[8+i] = byte(row.hi >> (8 * i))
		}
		v := Value{tDecimal, b}
		if got := decimalString(b); got != row.text {
			t.Errorf("%x %x: read as %s, want %s", row.hi, row.lo, got, row.text)
		}
		if row.cmp != "" {
			if w := js(row.cmp); compareValues(v, w) != 0 || keyOf(v) != keyOf(w) {
				t.Errorf("%s does not equal %s", row.text, row.cmp)
			}
		}
	}
	// 0.1 as a decimal and as a double differ: the double is 0.1000000000000000055...
	if compareValues(decimalValue("0.1"), vDouble(0.1)) >= 0 {
		t.Errorf("NumberDecimal(\"0.1\") should be below the double 0.1")
	}
}

// The manual's collection takes the unique compound index over one array once its documents are in.
func TestUniqueIndexBuiltOverOneArray(t *testing.T) {
	const src = manUnique + " (Unique Constraint Across Separate Documents)"
	db := newTestDB(t, `{_id: 1, a: [{loc: "A", qty: 5}, {qty: 10}]}`, `{_id: 2, a: [{loc: "A"}, {qty: 5}]}`, `{_id: 3, a: [{loc: "A", qty: 10}]}`)
	if r := db.cmd(`{createIndexes: "c", indexes: [{key: {"a.loc": 1, "a.qty": 1}, name: "a.loc_1_a.qty_1", unique: true}]}`); r.Get("ok").Float() != 1 {
		t.Errorf("%s: %s", src, show(vDoc(r)))
	}
	if r := db.cmd(`{insert: "c", documents: [{_id: 4, a: [{loc: "B"}, {loc: "B"}]}]}`); writeCode(r) != 0 {
		t.Errorf("%s: %s", src, show(vDoc(r)))
	}
}
