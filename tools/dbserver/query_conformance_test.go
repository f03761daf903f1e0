package main

// Filters, sorts, projections and distinct, each row as MongoDB's manual or its own tests state it.
// Rows give the _ids of the documents expected, in order.

import (
	"sort"
	"strconv"
	"strings"
	"testing"
)

const (
	manCmpOrder  = "https://www.mongodb.com/docs/v5.0/reference/bson-type-comparison-order/"
	manShellNums = "https://www.mongodb.com/docs/v5.0/core/shell-types/ (NumberDecimal: Equality and Sort Order)"
	manElemMatch = "https://www.mongodb.com/docs/v5.0/reference/operator/query/elemMatch/"
	manAll       = "https://www.mongodb.com/docs/v5.0/reference/operator/query/all/"
	manNull      = "https://www.mongodb.com/docs/v5.0/tutorial/query-for-null-fields/"
	manRegex     = "https://www.mongodb.com/docs/v5.0/reference/operator/query/regex/"
	manSize      = "https://www.mongodb.com/docs/v5.0/reference/operator/query/size/"
	manType      = "https://www.mongodb.com/docs/v5.0/reference/operator/query/type/"
	manIn        = "https://www.mongodb.com/docs/v5.0/reference/operator/query/in/"
	manProjRestr = "https://www.mongodb.com/docs/v5.0/reference/limits/#projection-restrictions (Path Collision)"
	manArrays    = "https://www.mongodb.com/docs/v5.0/tutorial/query-arrays/"
	manEmbedded  = "https://www.mongodb.com/docs/v5.0/tutorial/query-array-of-documents/"
	manDistinct  = "https://www.mongodb.com/docs/v5.0/reference/command/distinct/"
	manGt        = "https://www.mongodb.com/docs/v5.0/reference/operator/query/gt/"
	manQueryOps  = "https://www.mongodb.com/docs/v5.0/reference/operator/query/"
)

type findRow struct {
	name, src string
	docs      []string
	cmd       string // a find command without its collection: filter, sort, projection
	code      int
	want      []string // whole documents
}

var numbersDocs = []string{
	`{_id: 1, val: NumberDecimal("9.99"), description: "Decimal"}`,
	`{_id: 2, val: 9.99, description: "Double"}`,
	`{_id: 3, val: 10.0, description: "Double"}`,
	`{_id: 4, val: NumberLong(10), description: "Long"}`,
	`{_id: 5, val: NumberDecimal("10.0"), description: "Decimal"}`,
}

var surveyDocs = []string{
	`{_id: 1, results: [{product: "abc", score: 10}, {product: "xyz", score: 5}]}`,
	`{_id: 2, results: [{product: "abc", score: 8}, {product: "xyz", score: 7}]}`,
	`{_id: 3, results: [{product: "abc", score: 7}, {product: "xyz", score: 8}]}`,
	`{_id: 4, results: [{product: "abc", score: 7}, {product: "def", score: 8}]}`,
}

var qtyDocs = []string{
	`{_id: 1, code: "xyz", qty: [{size: "S", num: 10, color: "blue"}, {size: "M", num: 45, color: "blue"}, {size: "L", num: 100, color: "green"}]}`,
	`{_id: 2, code: "abc", qty: [{size: "6", num: 100, color: "green"}, {size: "6", num: 50, color: "blue"}, {size: "8", num: 100, color: "brown"}]}`,
	`{_id: 3, code: "efg", qty: [{size: "S", num: 10, color: "blue"}, {size: "M", num: 100, color: "blue"}, {size: "L", num: 100, color: "green"}]}`,
	`{_id: 4, code: "ijk", qty: [{size: "M", num: 100, color: "green"}]}`,
}

var sortDocsRows = []string{
	`{_id: 1, a: null}`, `{_id: 2}`, `{_id: 3, a: []}`, `{_id: 4, a: [1, 5]}`, `{_id: 5, a: 3}`, `{_id: 6, a: MinKey}`,
}

var findRows = []findRow{
	// --- numbers of every kind compare by value ---
	{"decimal equals nothing but itself at 9.99", manShellNums, numbersDocs, `{filter: {val: 9.99}}`, 0, numbersDocs[1:2]},
	{"decimal 9.99 finds the decimal only", manShellNums, numbersDocs, `{filter: {val: NumberDecimal("9.99")}}`, 0, numbersDocs[0:1]},
	{"10 finds double, long and decimal", manShellNums, numbersDocs, `{filter: {val: 10}}`, 0, numbersDocs[2:5]},
	{"decimal greater than an int", manCmpOrder + " (Numeric Types)", []string{`{_id: 1, x: NumberDecimal("10.5")}`, `{_id: 2, x: 3}`},
		`{filter: {x: {$gt: 5}}}`, 0, []string{`{_id: 1, x: NumberDecimal("10.5")}`}},
	{"decimal sorts by value", manShellNums, numbersDocs, `{filter: {}, sort: {val: 1, _id: 1}}`, 0, numbersDocs},
	{"decimal in $in", manIn + "; " + manShellNums, numbersDocs, `{filter: {val: {$in: [NumberDecimal("10")]}}}`, 0, numbersDocs[2:5]},
	{"int64 above 2^53 equals only itself", manCmpOrder + " (Numeric Types)",
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}, `{filter: {a: 9007199254740992.0}}`, 0, nil},
	{"int64 above 2^53 in $in as $eq", manIn + "; " + manCmpOrder,
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}, `{filter: {a: {$in: [9007199254740992.0]}}}`, 0, nil},
	{"int64 above 2^53 greater than the double below", manGt + "; " + manCmpOrder,
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}, `{filter: {a: {$gt: 9007199254740992.0}}}`, 0,
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}},
	{"int64 2^60 equals the double 2^60", manCmpOrder + " (Numeric Types)",
		[]string{`{_id: 1, a: NumberLong("1152921504606846976")}`}, `{filter: {a: {$in: [1152921504606846976.0]}}}`, 0,
		[]string{`{_id: 1, a: NumberLong("1152921504606846976")}`}},
	{"comparison keeps to its type", manGt + " (type bracketing); " + manCmpOrder, []string{`{_id: 1, a: "10"}`, `{_id: 2, a: 10}`},
		`{filter: {a: {$gt: 5}}}`, 0, []string{`{_id: 2, a: 10}`}},

	{"greater than MinKey matches every type", manCmpOrder + " (MinKey compares less than every other value)",
		[]string{`{_id: 1, a: "x"}`, `{_id: 2, a: 1}`, `{_id: 3, a: null}`, `{_id: 4, a: MinKey}`},
		`{filter: {a: {$gt: MinKey}}}`, 0, []string{`{_id: 1, a: "x"}`, `{_id: 2, a: 1}`, `{_id: 3, a: null}`}},

	// --- arrays ---
	{"elemMatch with operator conditions", manElemMatch + " (Element Match)",
		[]string{`{_id: 1, results: [82, 85, 88]}`, `{_id: 2, results: [75, 88, 89]}`},
		`{filter: {results: {$elemMatch: {$gte: 80, $lt: 85}}}}`, 0, []string{`{_id: 1, results: [82, 85, 88]}`}},
	{"elemMatch of documents", manElemMatch + " (Array of Embedded Documents)", surveyDocs,
		`{filter: {results: {$elemMatch: {product: "xyz", score: {$gte: 8}}}}}`, 0, surveyDocs[2:3]},
	{"elemMatch with $or", manElemMatch + "; " + manQueryOps + "or/", surveyDocs,
		`{filter: {results: {$elemMatch: {$or: [{product: "def"}, {score: 10}]}}}}`, 0, []string{surveyDocs[0], surveyDocs[3]}},
	{"all of elemMatches", manAll + " (Use $all with $elemMatch)", qtyDocs,
		`{filter: {qty: {$all: [{$elemMatch: {size: "M", num: {$gt: 50}}}, {$elemMatch: {num: 100, color: "green"}}]}}}`, 0,
		qtyDocs[2:4]},
	{"all of values", manAll, []string{`{_id: 1, tags: ["appliance", "school", "book"]}`, `{_id: 2, tags: ["school"]}`},
		`{filter: {tags: {$all: ["school", "book"]}}}`, 0, []string{`{_id: 1, tags: ["appliance", "school", "book"]}`}},
	{"array element by index", manArrays + " (Query for an Element by the Array Index Position)",
		[]string{`{_id: 1, dim_cm: [14, 21]}`, `{_id: 2, dim_cm: [5, 30]}`}, `{filter: {"dim_cm.1": {$gt: 25}}}`, 0,
		[]string{`{_id: 2, dim_cm: [5, 30]}`}},
	{"size", manSize, []string{`{_id: 1, field: ["red", "green"]}`, `{_id: 2, field: ["apple", "lime"]}`, `{_id: 3, field: "fruit"}`, `{_id: 4, field: ["orange", "lemon", "grapefruit"]}`},
		`{filter: {field: {$size: 2}}}`, 0, []string{`{_id: 1, field: ["red", "green"]}`, `{_id: 2, field: ["apple", "lime"]}`}},
	{"size of a fraction refused", manSize + "; jstests/core/size.js", []string{`{_id: 1, a: [1, 2]}`},
		`{filter: {a: {$size: 2.5}}}`, 2, nil},
	{"size of a string refused", manSize, []string{`{_id: 1, a: [1, 2]}`}, `{filter: {a: {$size: "2"}}}`, 2, nil},

	// --- null and missing ---
	{"null matches null and missing", manNull + " (Equality Filter)", []string{`{_id: 1, item: null}`, `{_id: 2}`},
		`{filter: {item: null}}`, 0, []string{`{_id: 1, item: null}`, `{_id: 2}`}},
	{"type null matches null only", manNull + " (Type Check)", []string{`{_id: 1, item: null}`, `{_id: 2}`},
		`{filter: {item: {$type: 10}}}`, 0, []string{`{_id: 1, item: null}`}},
	{"exists false matches missing only", manNull + " (Existence Check)", []string{`{_id: 1, item: null}`, `{_id: 2}`},
		`{filter: {item: {$exists: false}}}`, 0, []string{`{_id: 2}`}},
	{"null through an array index", manNull + " (a missing field equals null)", []string{`{_id: 1, d: [5]}`, `{_id: 2, d: [{k: 1}]}`},
		`{filter: {"d.0.k": null}}`, 0, []string{`{_id: 1, d: [5]}`}},
	{"null through an array of documents", manNull + "; " + manEmbedded, []string{`{_id: 1, d: [{k: 1}, {j: 2}]}`, `{_id: 2, d: [{k: 1}]}`},
		`{filter: {"d.k": null}}`, 0, []string{`{_id: 1, d: [{k: 1}, {j: 2}]}`}},

	// --- regular expressions, types, unknown operators ---
	{"regex option x", manRegex + " (Ignore White Spaces in Pattern)",
		[]string{`{_id: 100, sku: "abc123", description: "Single line description."}`, `{_id: 101, sku: "abc789", description: "First line\nSecond line"}`},
		`{filter: {sku: {$regex: "abc #category code\n123 #item number", $options: "x"}}}`, 0,
		[]string{`{_id: 100, sku: "abc123", description: "Single line description."}`}},
	{"regex option i", manRegex + " (Perform Case-Insensitive Regular Expression Match)",
		[]string{`{_id: 100, sku: "abc123"}`, `{_id: 103, sku: "ABC123"}`, `{_id: 104, sku: "x"}`},
		`{filter: {sku: {$regex: "^ABC", $options: "i"}}}`, 0, []string{`{_id: 100, sku: "abc123"}`, `{_id: 103, sku: "ABC123"}`}},
	{"regex $ before a final newline", manRegex + " ($regex uses PCRE: without m, $ matches at the end or before a final newline)",
		[]string{`{_id: 1, s: "abc\n"}`, `{_id: 2, s: "abc\nd"}`, `{_id: 3, s: "abc"}`},
		`{filter: {s: {$regex: "c$"}}}`, 0, []string{`{_id: 1, s: "abc\n"}`, `{_id: 3, s: "abc"}`}},
	{"regex $ with option m", manRegex + " (Multiline Match for Lines Starting with Specified Pattern)",
		[]string{`{_id: 1, s: "abc\nd"}`, `{_id: 2, s: "abd"}`}, `{filter: {s: {$regex: "c$", $options: "m"}}}`, 0,
		[]string{`{_id: 1, s: "abc\nd"}`}},
	{"regex object with $options", manRegex + " ($regex and $options: the options of $options apply to a regex without its own)",
		[]string{`{_id: 1, s: "ABC"}`, `{_id: 2, s: "x"}`}, `{filter: {s: {$regex: /abc/, $options: "i"}}}`, 0, []string{`{_id: 1, s: "ABC"}`}},
	{"options in both refused", manRegex + " (cannot specify options in both $regex and $options)",
		[]string{`{_id: 1, s: "ABC"}`}, `{filter: {s: {$regex: /abc/m, $options: "i"}}}`, 51075, nil},
	{"options without regex refused", manRegex, []string{`{_id: 1, s: "ABC"}`}, `{filter: {s: {$options: "i"}}}`, 2, nil},
	{"type number alias", manType + " (Querying by Data Type)",
		[]string{`{_id: 1, z: 1}`, `{_id: 2, z: NumberLong(2)}`, `{_id: 3, z: "3"}`, `{_id: 4, z: 4.5}`, `{_id: 5, z: NumberDecimal("5")}`},
		`{filter: {z: {$type: "number"}}}`, 0,
		[]string{`{_id: 1, z: 1}`, `{_id: 2, z: NumberLong(2)}`, `{_id: 4, z: 4.5}`, `{_id: 5, z: NumberDecimal("5")}`}},
	{"type array", manType + " (Querying by Array Type)", []string{`{_id: 1, a: [1]}`, `{_id: 2, a: 1}`},
		`{filter: {a: {$type: "array"}}}`, 0, []string{`{_id: 1, a: [1]}`}},
	{"unknown type alias refused", manType + " (Available Types)", []string{`{_id: 1}`}, `{filter: {a: {$type: "integer"}}}`, 2, nil},
	{"unknown type code refused", manType + " (Available Types)", []string{`{_id: 1}`}, `{filter: {a: {$type: 99}}}`, 2, nil},
	{"unknown operator refused", manQueryOps + "; " + manErrCodes + " (2 BadValue: unknown operator)", []string{`{_id: 1}`},
		`{filter: {a: {$foo: 1}}}`, 2, nil},
	{"equality with undefined refused", manCmpOrder + " (undefined is deprecated); " + manErrCodes + " (2 BadValue)",
		[]string{`{_id: 1}`}, `{filter: {a: undefined}}`, 2, nil},
	{"empty $not refused", manQueryOps + "not/", []string{`{_id: 1}`}, `{filter: {a: {$not: {}}}}`, 2, nil},
	{"unknown top-level operator refused", manQueryOps, []string{`{_id: 1}`}, `{filter: {$foo: 1}}`, 2, nil},
	{"known operator not implemented", manQueryOps + "mod/; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1}`},
		`{filter: {a: {$mod: [4, 0]}}}`, 238, nil},

	// --- sort ---
	{"empty array sorts before null and missing", manCmpOrder + " (Arrays: an empty array is less than null or a missing field)",
		sortDocsRows, `{filter: {}, sort: {a: 1}}`, 0,
		[]string{sortDocsRows[5], sortDocsRows[2], sortDocsRows[0], sortDocsRows[1], sortDocsRows[3], sortDocsRows[4]}},
	{"descending sort uses the largest element", manCmpOrder + " (Arrays)", sortDocsRows, `{filter: {}, sort: {a: -1}}`, 0,
		[]string{sortDocsRows[3], sortDocsRows[4], sortDocsRows[0], sortDocsRows[1], sortDocsRows[2], sortDocsRows[5]}},
	{"sort across types", manCmpOrder,
		[]string{`{_id: 1, a: "x"}`, `{_id: 2, a: {b: 1}}`, `{_id: 3, a: 2}`, `{_id: 4, a: true}`, `{_id: 5, a: Date(5)}`, `{_id: 6, a: null}`},
		`{filter: {}, sort: {a: 1}}`, 0,
		[]string{`{_id: 6, a: null}`, `{_id: 3, a: 2}`, `{_id: 1, a: "x"}`, `{_id: 2, a: {b: 1}}`, `{_id: 4, a: true}`, `{_id: 5, a: Date(5)}`}},
	{"sort int64 against double exactly", manCmpOrder + " (Numeric Types)",
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`, `{_id: 2, a: 9007199254740992.0}`}, `{filter: {}, sort: {a: 1}}`, 0,
		[]string{`{_id: 2, a: 9007199254740992.0}`, `{_id: 1, a: NumberLong("9007199254740993")}`}},

	// --- projection ---
	{"projection path collision refused", manProjRestr, []string{`{_id: 1, a: {b: 1}}`}, `{filter: {}, projection: {a: 1, "a.b": 1}}`, 31249, nil},
	{"projection path collision refused, child first", manProjRestr, []string{`{_id: 1, a: {b: 1}}`}, `{filter: {}, projection: {"a.b": 1, a: 1}}`, 31249, nil},
	{"projection of embedded fields", "https://www.mongodb.com/docs/v5.0/tutorial/project-fields-from-query-results/ (Project Specific Fields in Embedded Documents)",
		[]string{`{_id: 1, item: "journal", size: {h: 14, w: 21, uom: "cm"}}`}, `{filter: {}, projection: {item: 1, "size.uom": 1}}`, 0,
		[]string{`{_id: 1, item: "journal", size: {uom: "cm"}}`}},
	{"projection of null refused", "https://www.mongodb.com/docs/v5.0/reference/method/db.collection.find/ (Projection: values other than 1/0/true/false are expressions); " + manErrCodes + " (238)",
		[]string{`{_id: 1, a: 1}`}, `{filter: {}, projection: {a: null}}`, 238, nil},
	{"sort by natural order not implemented", "https://www.mongodb.com/docs/v5.0/reference/operator/meta/natural/; " + manErrCodes + " (238)",
		[]string{`{_id: 1}`}, `{filter: {}, sort: {$natural: -1}}`, 238, nil},
	{"collation not implemented", "https://www.mongodb.com/docs/v5.0/reference/collation/; " + manErrCodes + " (238)",
		[]string{`{_id: 1, a: "x"}`}, `{filter: {a: "X"}, collation: {locale: "en", strength: 2}}`, 238, nil},
	{"simple collation accepted", "https://www.mongodb.com/docs/v5.0/reference/collation/ (locale simple)",
		[]string{`{_id: 1, a: "x"}`}, `{filter: {a: "x"}, collation: {locale: "simple"}}`, 0, []string{`{_id: 1, a: "x"}`}},
	{"returnKey not implemented", "https://www.mongodb.com/docs/v5.0/reference/command/find/; " + manErrCodes + " (238)",
		[]string{`{_id: 1}`}, `{filter: {}, returnKey: true}`, 238, nil},
	{"projection operator not implemented", "https://www.mongodb.com/docs/v5.0/reference/operator/projection/slice/; " + manErrCodes + " (238 NotImplemented)",
		[]string{`{_id: 1, a: [1, 2]}`}, `{filter: {}, projection: {a: {$slice: 1}}}`, 238, nil},
}

func TestFindConformance(t *testing.T) {
	for _, row := range findRows {
		db := newTestDB(t, row.docs...)
		cmd := NewBuilder().Str("find", "c")
		jsDoc(row.cmd).each(func(n []byte, v Value) bool {
			cmd.Value(string(n), v)
			return true
		})
		got, code := db.replyDocs(db.cmdDoc(cmd.Doc()))
		if code != row.code {
			t.Errorf("%s (%s): code %d, want %d", row.name, row.src, code, row.code)
			continue
		}
		if row.code == 0 && !sameDocs(got, row.want) {
			t.Errorf("%s (%s):\n got  %s\n want %s", row.name, row.src, showDocs(got), wantList(row.want))
		}
	}
}

// distinct: one level of arrays is opened, values equal by value are one.
func TestDistinctConformance(t *testing.T) {
	inventory := []string{
		`{_id: 1, dept: "A", item: {sku: "111", color: "red"}, sizes: ["S", "M"]}`,
		`{_id: 2, dept: "A", item: {sku: "111", color: "blue"}, sizes: ["M", "L"]}`,
		`{_id: 3, dept: "B", item: {sku: "222", color: "blue"}, sizes: "S"}`,
		`{_id: 4, dept: "A", item: {sku: "333", color: "black"}, sizes: ["S"]}`,
	}
	rows := []struct {
		name, src string
		docs      []string
		key       string
		want      string // an array, compared as a set
	}{
		{"array field", manDistinct + " (Return Distinct Values for an Array Field)", inventory, "sizes", `["M", "S", "L"]`},
		{"embedded field", manDistinct + " (Return Distinct Values for an Embedded Field)", inventory, "item.sku", `["111", "222", "333"]`},
		{"nested arrays stay values", manDistinct + " (Array Fields: 1, [1] and 1 are separate values... [1] is kept)",
			[]string{`{_id: 1, a: [1, [1], 1]}`}, "a", `[1, [1]]`},
		{"numbers equal by value are one", manDistinct + "; " + manCmpOrder,
			[]string{`{_id: 1, a: 1}`, `{_id: 2, a: 1.0}`, `{_id: 3, a: NumberLong(1)}`, `{_id: 4, a: NumberDecimal("1.00")}`}, "a", `[1]`},
		{"documents equal by value are one", manDistinct + "; " + manCmpOrder,
			[]string{`{_id: 1, a: {p: 1}}`, `{_id: 2, a: {p: 1.0}}`}, "a", `[{p: 1}]`},
	}
	for _, row := range rows {
		db := newTestDB(t, row.docs...)
		r := db.cmdDoc(NewBuilder().Str("distinct", "c").Str("key", row.key).Doc())
		got := r.Get("values").Array()
		want := js(row.want).Array()
		ok := len(got) == len(want)
		for _, w := range want {
			found := false
			for _, g := range got {
				if keyOf(g) == keyOf(w) {
					found = true
				}
			}
			ok = ok && found
		}
		if !ok {
			t.Errorf("%s (%s): got %s, want %s", row.name, row.src, show(r.Get("values")), row.want)
		}
	}
}

// Null, missing and undefined through documents and arrays, with the documents and expected
// results of MongoDB's jstests/core/null_query_semantics.js.
func TestNullQuerySemantics(t *testing.T) {
	const src = "jstests/core/null_query_semantics.js"
	docs := []string{
		`{_id: "a_empty_subobject", a: {}}`,
		`{_id: "a_null", a: null}`,
		`{_id: "a_number", a: 4}`,
		`{_id: "a_subobject_b_not_null", a: {b: "hi"}}`,
		`{_id: "a_subobject_b_null", a: {b: null}}`,
		`{_id: "a_subobject_b_undefined", a: {b: undefined}}`,
		`{_id: "a_undefined", a: undefined}`,
		`{_id: "no_a"}`,
		`{_id: "a_double_array", a: [[]]}`,
		`{_id: "a_empty_array", a: []}`,
		`{_id: "a_object_array_all_b_nulls", a: [{b: null}, {b: undefined}, {b: null}, {}]}`,
		`{_id: "a_object_array_no_b_nulls", a: [{b: 1}, {b: 3}, {b: "string"}]}`,
		`{_id: "a_object_array_some_b_nulls", a: [{b: null}, {b: 3}, {b: null}]}`,
		`{_id: "a_object_array_some_b_undefined", a: [{b: undefined}, {b: 3}]}`,
		`{_id: "a_object_array_some_b_missing", a: [{b: 3}, {}]}`,
		`{_id: "a_value_array_all_nulls", a: [null, null]}`,
		`{_id: "a_value_array_no_nulls", a: [1, "string", 4]}`,
		`{_id: "a_value_array_with_null", a: [1, "string", null, 4]}`,
		`{_id: "a_value_array_with_undefined", a: [1, "string", undefined, 4]}`,
	}
	nullA := []string{"a_null", "a_undefined", "a_value_array_all_nulls", "a_value_array_with_null", "a_value_array_with_undefined", "no_a"}
	notNullA := []string{"a_double_array", "a_empty_array", "a_empty_subobject", "a_number", "a_object_array_all_b_nulls",
		"a_object_array_no_b_nulls", "a_object_array_some_b_nulls", "a_object_array_some_b_undefined", "a_object_array_some_b_missing",
		"a_subobject_b_not_null", "a_subobject_b_null", "a_subobject_b_undefined", "a_value_array_no_nulls"}
	nullAB := []string{"a_empty_subobject", "a_null", "a_number", "a_subobject_b_null", "a_subobject_b_undefined", "a_undefined", "no_a",
		"a_object_array_all_b_nulls", "a_object_array_some_b_nulls", "a_object_array_some_b_undefined", "a_object_array_some_b_missing"}
	notNullAB := []string{"a_subobject_b_not_null", "a_double_array", "a_empty_array", "a_object_array_no_b_nulls",
		"a_value_array_all_nulls", "a_value_array_no_nulls", "a_value_array_with_null", "a_value_array_with_undefined"}
	rows := []struct {
		filter string
		want   []string
	}{
		{`{a: {$eq: null}}`, nullA},
		{`{a: {$ne: null}}`, notNullA},
		{`{a: {$not: {$gte: null}}}`, notNullA},
		{`{a: {$in: [null, 75]}}`, nullA},
		{`{$or: [{a: null}, {a: 75}]}`, nullA},
		{`{a: {$elemMatch: {$eq: null}}}`, []string{"a_value_array_all_nulls", "a_value_array_with_null", "a_value_array_with_undefined"}},
		{`{a: {$elemMatch: {$ne: null}}}`, []string{"a_double_array", "a_object_array_all_b_nulls", "a_object_array_no_b_nulls",
			"a_object_array_some_b_nulls", "a_object_array_some_b_undefined", "a_object_array_some_b_missing", "a_value_array_no_nulls",
			"a_value_array_with_undefined", "a_value_array_with_null"}},
		{`{"a.b": {$eq: null}}`, nullAB},
		{`{"a.b": {$ne: null}}`, notNullAB},
		{`{"a.b": {$in: [null, 75]}}`, nullAB},
		{`{$or: [{"a.b": null}, {"a.b": 75}]}`, nullAB},
		{`{"a.b": {$nin: [null, 75]}}`, notNullAB},
		{`{"a.b": {$elemMatch: {$eq: null}}}`, nil},
		{`{"a.b": {$elemMatch: {$ne: null}}}`, nil},
		{`{a: {$elemMatch: {b: {$eq: null}}}}`, []string{"a_double_array", "a_object_array_all_b_nulls", "a_object_array_some_b_nulls",
			"a_object_array_some_b_undefined", "a_object_array_some_b_missing"}},
		{`{a: {$elemMatch: {b: {$ne: null}}}}`, []string{"a_object_array_no_b_nulls", "a_object_array_some_b_nulls",
			"a_object_array_some_b_undefined", "a_object_array_some_b_missing"}},
	}
	db := newTestDB(t, docs...)
	for _, row := range rows {
		got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", js(row.filter)).Doc()))
		if code != 0 {
			t.Errorf("%s: %s: code %d", src, row.filter, code)
			continue
		}
		gotIDs := map[string]bool{}
		for _, d := range got {
			gotIDs[d.Get("_id").Str()] = true
		}
		ok := len(got) == len(row.want)
		for _, w := range row.want {
			ok = ok && gotIDs[w]
		}
		if !ok {
			var ids []string
			for _, d := range got {
				ids = append(ids, d.Get("_id").Str())
			}
			t.Errorf("%s: %s:\n got  %v\n want %v", src, row.filter, ids, row.want)
		}
	}
}

// The manual's query tutorials, with their documents, filters and results (by item).
func TestManualQueryTutorials(t *testing.T) {
	const (
		embedded = "https://www.mongodb.com/docs/v5.0/tutorial/query-embedded-documents/"
		arrays   = "https://www.mongodb.com/docs/v5.0/tutorial/query-arrays/"
		arrDocs  = "https://www.mongodb.com/docs/v5.0/tutorial/query-array-of-documents/"
	)
	sizes := []string{
		`{item: "journal", qty: 25, size: {h: 14, w: 21, uom: "cm"}, status: "A"}`,
		`{item: "notebook", qty: 50, size: {h: 8.5, w: 11, uom: "in"}, status: "A"}`,
		`{item: "paper", qty: 100, size: {h: 8.5, w: 11, uom: "in"}, status: "D"}`,
		`{item: "planner", qty: 75, size: {h: 22.85, w: 30, uom: "cm"}, status: "D"}`,
		`{item: "postcard", qty: 45, size: {h: 10, w: 15.25, uom: "cm"}, status: "A"}`,
	}
	tags := []string{
		`{item: "journal", qty: 25, tags: ["blank", "red"], dim_cm: [14, 21]}`,
		`{item: "notebook", qty: 50, tags: ["red", "blank"], dim_cm: [14, 21]}`,
		`{item: "paper", qty: 100, tags: ["red", "blank", "plain"], dim_cm: [14, 21]}`,
		`{item: "planner", qty: 75, tags: ["blank", "red"], dim_cm: [22.85, 30]}`,
		`{item: "postcard", qty: 45, tags: ["blue"], dim_cm: [10, 15.25]}`,
	}
	instock := []string{
		`{item: "journal", instock: [{warehouse: "A", qty: 5}, {warehouse: "C", qty: 15}]}`,
		`{item: "notebook", instock: [{warehouse: "C", qty: 5}]}`,
		`{item: "paper", instock: [{warehouse: "A", qty: 60}, {warehouse: "B", qty: 15}]}`,
		`{item: "planner", instock: [{warehouse: "A", qty: 40}, {warehouse: "B", qty: 5}]}`,
		`{item: "postcard", instock: [{warehouse: "B", qty: 15}, {warehouse: "C", qty: 35}]}`,
	}
	rows := []struct {
		src    string
		docs   []string
		filter string
		want   []string
	}{
		{embedded + " (Match an Embedded/Nested Document)", sizes, `{size: {h: 14, w: 21, uom: "cm"}}`, []string{"journal"}},
		{embedded + " (field order matters)", sizes, `{size: {w: 21, h: 14, uom: "cm"}}`, nil},
		{embedded + " (Specify Equality Match on a Nested Field)", sizes, `{"size.uom": "in"}`, []string{"notebook", "paper"}},
		{embedded + " (Specify Match using Query Operator)", sizes, `{"size.h": {$lt: 15}}`, []string{"journal", "notebook", "paper", "postcard"}},
		{embedded + " (Specify AND Condition)", sizes, `{"size.h": {$lt: 15}, "size.uom": "in", status: "D"}`, []string{"paper"}},
		{arrays + " (Match an Array)", tags, `{tags: ["red", "blank"]}`, []string{"notebook"}},
		{arrays + " (Match an Array, $all)", tags, `{tags: {$all: ["red", "blank"]}}`, []string{"journal", "notebook", "paper", "planner"}},
		{arrays + " (Query an Array for an Element)", tags, `{tags: "red"}`, []string{"journal", "notebook", "paper", "planner"}},
		{arrays + " (Query an Array for an Element)", tags, `{dim_cm: {$gt: 25}}`, []string{"planner"}},
		{arrays + " (Query an Array with Compound Filter Conditions)", tags, `{dim_cm: {$gt: 15, $lt: 20}}`, []string{"journal", "notebook", "paper", "postcard"}},
		{arrays + " (Query for an Array Element that Meets Multiple Criteria)", tags, `{dim_cm: {$elemMatch: {$gt: 22, $lt: 30}}}`, []string{"planner"}},
		{arrays + " (Query for an Element by the Array Index Position)", tags, `{"dim_cm.1": {$gt: 25}}`, []string{"planner"}},
		{arrays + " (Query an Array by Array Length)", tags, `{tags: {$size: 3}}`, []string{"paper"}},
		{arrDocs + " (Query for a Document Nested in an Array)", instock, `{instock: {warehouse: "A", qty: 5}}`, []string{"journal"}},
		{arrDocs + " (field order matters)", instock, `{instock: {qty: 5, warehouse: "A"}}`, nil},
		{arrDocs + " (Use the Array Index to Query for a Field)", instock, `{"instock.0.qty": {$lte: 20}}`, []string{"journal", "notebook", "postcard"}},
		{arrDocs + " (Specify a Query Condition on a Field Embedded in an Array)", instock, `{"instock.qty": {$lte: 20}}`, []string{"journal", "notebook", "paper", "planner", "postcard"}},
		{arrDocs + " (A Single Nested Document Meets Multiple Query Conditions)", instock, `{instock: {$elemMatch: {qty: 5, warehouse: "A"}}}`, []string{"journal"}},
		{arrDocs + " (A Single Nested Document Meets Multiple Query Conditions)", instock, `{instock: {$elemMatch: {qty: {$gt: 10, $lte: 20}}}}`, []string{"journal", "paper", "postcard"}},
		{arrDocs + " (Combination of Elements Satisfies the Criteria)", instock, `{"instock.qty": {$gt: 10, $lte: 20}}`, []string{"journal", "paper", "planner", "postcard"}},
		{arrDocs + " (Combination of Elements Satisfies the Criteria)", instock, `{"instock.qty": 5, "instock.warehouse": "A"}`, []string{"journal", "planner"}},
	}
	for _, row := range rows {
		db := newTestDB(t, row.docs...)
		got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", js(row.filter)).Doc()))
		var items []string
		for _, d := range got {
			items = append(items, d.Get("item").Str())
		}
		if code != 0 || len(items) != len(row.want) {
			t.Errorf("%s: %s: got %v (code %d), want %v", row.src, row.filter, items, code, row.want)
			continue
		}
		for i := range items {
			if items[i] != row.want[i] {
				t.Errorf("%s: %s: got %v, want %v", row.src, row.filter, items, row.want)
				break
			}
		}
	}
}

// Error replies keep MongoDB's shape: a command error has ok 0, errmsg, code and codeName; a write
// error is an entry of writeErrors with index, code and errmsg, and the command itself succeeds.
func TestErrorShapes(t *testing.T) {
	const src = "https://www.mongodb.com/docs/v5.0/reference/command/update/ (Output: writeErrors); https://www.mongodb.com/docs/v5.0/reference/method/db.runCommand/ (Response)"
	db := newTestDB(t, `{_id: 1, a: [1, 2]}`)
	r := db.cmd(`{find: "c", filter: {a: {$foo: 1}}}`)
	if r.Get("ok").T != tDouble || r.Get("ok").Float() != 0 || r.Get("code").T != tInt32 || r.Get("code").Int() != 2 ||
		r.Get("codeName").Str() != "BadValue" || r.Get("errmsg").Str() != "unknown operator: $foo" {
		t.Errorf("%s: command error %s", src, show(vDoc(r)))
	}
	r = db.cmd(`{update: "c", updates: [{q: {_id: 1}, u: {$set: {"a.b": 5}}}]}`)
	we := r.Get("writeErrors").Array()
	if r.Get("ok").Float() != 1 || r.Get("n").Int() != 0 || r.Get("nModified").Int() != 0 || len(we) != 1 {
		t.Fatalf("%s: write error %s", src, show(vDoc(r)))
	}
	e := Doc(we[0].B)
	if e.Get("index").T != tInt32 || e.Get("code").Int() != 28 ||
		e.Get("errmsg").Str() != "Cannot create field 'b' in element {a: [ 1, 2 ]}" {
		t.Errorf("%s: write error %s", src, show(vDoc(e)))
	}
	r = db.cmd(`{update: "c", updates: [{q: {_id: 1}, u: {$set: {a: 2}, $inc: {a: 1}}}]}`)
	if e := Doc(r.Get("writeErrors").Array()[0].B); e.Get("errmsg").Str() != "Updating the path 'a' would create a conflict at 'a'" {
		t.Errorf("%s: conflict %s", src, show(vDoc(e)))
	}
}

// The manual's order of BSON types, with one value of each sorted ascending and descending.
func TestSortOrderOfTypes(t *testing.T) {
	const src = manCmpOrder + " (MinKey, Null, Numbers, Symbol/String, Object, Array, BinData, ObjectId, Boolean, Date, Timestamp, Regular Expression, MaxKey)"
	bin := Value{tBinary, []byte{1, 0, 0, 0, 0, 7}}
	oid := Value{tObjectID, []byte{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}
	ts := Value{tTimestamp, []byte{1, 0, 0, 0, 2, 0, 0, 0}}
	ordered := []Value{js(`MinKey`), vNull, vInt32(3), vString("s"), js(`{x: 1}`), js(`[[2]]`), bin, oid, vBool(false),
		js(`Date(1)`), ts, js(`/re/`), js(`MaxKey`)}
	db := newTestDB(t)
	// Inserted in reverse so that the stored order is not the answer.
	for i := len(ordered) - 1; i >= 0; i-- {
		d := NewBuilder().Int32("_id", int32(i)).Value("v", ordered[i]).Doc()
		db.cmdDoc(NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{d}).Doc())
	}
	for _, dir := range []int32{1, -1} {
		got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("find", "c").Sub("sort", NewBuilder().Int32("v", dir).Doc()).Doc()))
		if code != 0 || len(got) != len(ordered) {
			t.Fatalf("%s: code %d, %d documents", src, code, len(got))
		}
		for i, d := range got {
			want := int64(i)
			if dir < 0 {
				want = int64(len(ordered) - 1 - i)
			}
			if d.Get("_id").Int() != want {
				t.Errorf("%s: sort %d: place %d holds %s", src, dir, i, show(vDoc(d)))
			}
		}
	}
}

// distinct through arrays and positions, with the documents and results of MongoDB's
// jstests/core/distinct_array1.js (values compared sorted, as the test does).
func TestDistinctArrays(t *testing.T) {
	const src = "jstests/core/distinct_array1.js"
	first := []string{`{_id: 1, a: [1, 2, 3]}`, `{_id: 2, a: [2, 3, 4]}`, `{_id: 3, a: [3, 4, 5]}`, `{_id: 4, a: 9}`}
	then := append(append([]string{}, first...),
		`{_id: 5, a: [{b: "a"}, {b: "d"}], c: 12}`, `{_id: 6, a: [{b: "b"}, {b: "d"}], c: 12}`, `{_id: 7, a: [{b: "c"}, {b: "e"}], c: 12}`,
		`{_id: 8, a: [{b: "c"}, {b: "f"}], c: 12}`, `{_id: 9, a: [], c: 12}`, `{_id: 10, a: {b: "z"}, c: 12}`,
		`{_id: {a: [1, 2, 3]}}`, `{_id: {a: [2, 3, 4]}}`, `{_id: {a: [3, 4, 5]}}`, `{_id: {a: 9}}`)
	rows := []struct {
		docs      []string
		key, want string
	}{
		{first, "a", "1,2,3,4,5,9"}, {first, "a.0", "1,2,3"}, {first, "a.1", "2,3,4"},
		{then, "a.b", "a,b,c,d,e,f,z"}, {then, "a.0.b", "a,b,c"}, {then, "a.1.b", "d,e,f"},
		{then, "_id.a", "1,2,3,4,5,9"}, {then, "_id.a.0", "1,2,3"}, {then, "_id.a.1", "2,3,4"},
	}
	for _, row := range rows {
		db := newTestDB(t, row.docs...)
		r := db.cmdDoc(NewBuilder().Str("distinct", "c").Str("key", row.key).Doc())
		var got []string
		for _, v := range r.Get("values").Array() {
			if v.T == tString {
				got = append(got, v.Str())
			} else {
				got = append(got, v.String())
			}
		}
		sort.Strings(got)
		if strings.Join(got, ",") != row.want {
			t.Errorf("%s: distinct %s: got %v, want %s", src, row.key, got, row.want)
		}
	}
}

// $ne, $not, $nin, $exists and nested $elemMatch, with the documents and results of MongoDB's
// jstests/cqf/not_expr.js (collection cqf_not); results compared without _id, in any order.
func TestNotSemantics(t *testing.T) {
	const src = "jstests/cqf/not_expr.js"
	groups := []struct {
		docs []string
		rows [][2]string // filter, expected documents as a shell array
	}{
		{[]string{`{a: 1}`, `{a: 2}`, `{a: ""}`, `{a: null}`, `{b: 1}`, `{a: [1, 2]}`, `{a: [2, 3]}`, `{a: [[1, 2]]}`}, [][2]string{
			{`{a: {$ne: 1}}`, `[{a: 2}, {a: ""}, {a: null}, {b: 1}, {a: [2, 3]}, {a: [[1, 2]]}]`},
			{`{a: {$not: {$gt: 1}}}`, `[{a: 1}, {a: ""}, {a: null}, {b: 1}, {a: [[1, 2]]}]`},
			{`{a: {$lte: 1}}`, `[{a: 1}, {a: [1, 2]}]`},
			{`{a: {$ne: null}}`, `[{a: 1}, {a: 2}, {a: ""}, {a: [1, 2]}, {a: [2, 3]}, {a: [[1, 2]]}]`},
		}},
		{[]string{`{a: {b: 1}}`, `{a: {b: 2}}`, `{a: 1}`, `{b: 1}`, `{a: [{b: 1}, {b: 1}]}`, `{a: [{b: 1}, {b: 2}]}`, `{a: [{b: 2}, {b: 3}]}`,
			`{a: [{b: 2}, {b: null}]}`, `{a: [{b: 2}, {c: "str"}]}`}, [][2]string{
			{`{"a.b": {$ne: 1}}`, `[{a: {b: 2}}, {a: 1}, {b: 1}, {a: [{b: 2}, {b: 3}]}, {a: [{b: 2}, {b: null}]}, {a: [{b: 2}, {c: "str"}]}]`},
			{`{a: {$elemMatch: {b: {$ne: 1}}}}`, `[{a: [{b: 1}, {b: 2}]}, {a: [{b: 2}, {b: 3}]}, {a: [{b: 2}, {b: null}]}, {a: [{b: 2}, {c: "str"}]}]`},
			{`{a: {$not: {$elemMatch: {b: 1}}}}`, `[{a: {b: 1}}, {a: {b: 2}}, {a: 1}, {b: 1}, {a: [{b: 2}, {b: 3}]}, {a: [{b: 2}, {b: null}]}, {a: [{b: 2}, {c: "str"}]}]`},
		}},
		{[]string{`{a: [1, 5]}`, `{a: [3, 7]}`}, [][2]string{
			{`{a: {$elemMatch: {$not: {$gt: 4}, $gt: 2}}}`, `[{a: [3, 7]}]`},
			{`{a: {$elemMatch: {$not: {$gt: 5, $lt: 8}, $gt: 4}}}`, `[{a: [1, 5]}]`},
		}},
		{[]string{`{a: 1}`, `{a: null}`, `{a: 2}`, `{a: 3}`, `{a: [1, 2]}`, `{a: [2, 3]}`, `{a: [3, 4]}`, `{b: 1}`}, [][2]string{
			{`{a: {$nin: [1, 2]}}`, `[{a: null}, {a: 3}, {a: [3, 4]}, {b: 1}]`},
			{`{a: {$nin: [1, null]}}`, `[{a: 2}, {a: 3}, {a: [2, 3]}, {a: [3, 4]}]`},
			{`{a: {$not: {$elemMatch: {$gte: 1, $lte: 2}}}}`, `[{a: 1}, {a: null}, {a: 2}, {a: 3}, {a: [3, 4]}, {b: 1}]`},
		}},
		{[]string{`{a: 1}`, `{a: null}`, `{a: [1, 2]}`, `{b: 1}`, `{b: null}`}, [][2]string{
			{`{a: {$not: {$exists: true}}}`, `[{b: 1}, {b: null}]`},
			{`{a: {$exists: false}}`, `[{b: 1}, {b: null}]`},
			{`{a: {$not: {$exists: false}}}`, `[{a: 1}, {a: null}, {a: [1, 2]}]`},
		}},
		{[]string{`{a: 1, b: 1}`, `{a: 1, b: 2}`, `{a: 2, b: 2}`, `{a: [2, 3], b: 2}`}, [][2]string{
			{`{$and: [{a: {$ne: 1}}, {b: 2}]}`, `[{a: 2, b: 2}, {a: [2, 3], b: 2}]`},
			{`{$and: [{b: 2}, {a: {$ne: 1}}]}`, `[{a: 2, b: 2}, {a: [2, 3], b: 2}]`},
			{`{$or: [{a: {$ne: 1}}, {b: 1}]}`, `[{a: 1, b: 1}, {a: 2, b: 2}, {a: [2, 3], b: 2}]`},
		}},
		{[]string{`{a: [[1, 2], [3, 4]]}`, `{a: [[3, 3], [3, 3]]}`, `{a: [[1, 2], [4, 4]]}`}, [][2]string{
			{`{a: {$elemMatch: {$elemMatch: {$ne: 3}}}}`, `[{a: [[1, 2], [3, 4]]}, {a: [[1, 2], [4, 4]]}]`},
			{`{a: {$elemMatch: {$not: {$elemMatch: {$ne: 3}}}}}`, `[{a: [[3, 3], [3, 3]]}]`},
		}},
	}
	for _, g := range groups {
		var docs []string
		for i, d := range g.docs {
			docs = append(docs, "{_id: "+strconv.Itoa(i+1)+", "+d[1:])
		}
		db := newTestDB(t, docs...)
		for _, row := range g.rows {
			got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", js(row[0])).
				Sub("projection", NewBuilder().Int32("_id", 0).Doc()).Doc()))
			var gotS, wantS []string
			for _, d := range got {
				gotS = append(gotS, show(vDoc(d)))
			}
			for _, w := range js(row[1]).Array() {
				wantS = append(wantS, show(w))
			}
			sort.Strings(gotS)
			sort.Strings(wantS)
			if code != 0 || strings.Join(gotS, " ") != strings.Join(wantS, " ") {
				t.Errorf("%s: %s (code %d):\n got  %v\n want %v", src, row[0], code, gotS, wantS)
			}
		}
	}
}

// Comparisons keep to the operand's type, with the documents and counts of MongoDB's
// jstests/cqf/optimizer/type_bracket.js.
func TestTypeBracketing(t *testing.T) {
	const src = "jstests/cqf/optimizer/type_bracket.js"
	var docs []string
	for i := 0; i < 100; i++ {
		docs = append(docs, "{_id: "+strconv.Itoa(2*i)+", a: "+strconv.Itoa(i)+"}", "{_id: "+strconv.Itoa(2*i+1)+", a: \""+strconv.Itoa(i)+"\"}")
	}
	db := newTestDB(t, docs...)
	for _, row := range []struct {
		filter string
		n      int
	}{{`{a: {$lt: "2"}}`, 12}, {`{a: {$gt: "95"}}`, 4}, {`{a: {$lt: 2}}`, 2}, {`{a: {$gt: 95}}`, 4}} {
		got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("aggregate", "c").Arr("pipeline", []Value{
			vDoc(NewBuilder().Value("$match", js(row.filter)).Doc())}).Sub("cursor", NewBuilder().Doc()).Doc()))
		if code != 0 || len(got) != row.n {
			t.Errorf("%s: %s: %d documents (code %d), want %d", src, row.filter, len(got), code, row.n)
		}
	}
}

// Equality with arrays, with the documents of MongoDB's jstests/cqf/optimizer/array_match.js (one
// copy of each instead of ten, so each count is a tenth of the test's).
func TestArrayEquality(t *testing.T) {
	const src = "jstests/cqf/optimizer/array_match.js"
	db := newTestDB(t, `{_id: 1, a: 2, b: 1}`, `{_id: 2, a: [2], b: 1}`, `{_id: 3, a: [[2]], b: 1}`, `{_id: 4, a: [0, 1], b: 1}`,
		`{_id: 5, a: [], b: 1}`, `{_id: 6, a: [3, []], b: 1}`)
	for _, row := range []struct {
		pipeline string
		n        int
	}{{`[{$match: {a: {$eq: [2]}}}]`, 2}, {`[{$match: {a: 0}}, {$match: {a: 1}}]`, 1}, {`[{$match: {a: {$eq: []}}}]`, 2},
		{`[{$match: {b: 1, a: {$eq: [2]}}}]`, 2}} {
		got, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("aggregate", "c").Value("pipeline", js(row.pipeline)).
			Sub("cursor", NewBuilder().Doc()).Doc()))
		if code != 0 || len(got) != row.n {
			t.Errorf("%s: %s: %d documents (code %d), want %d", src, row.pipeline, len(got), code, row.n)
		}
	}
}

// NaN in comparisons, with the documents of MongoDB's jstests/core/nan.js: NaN equals NaN, and is
// otherwise neither below nor above anything (MongoDB's src/mongo/db/matcher/expression_leaf.cpp,
// "Special case handling for NaN"), although it sorts before every number.
func TestNaNComparisons(t *testing.T) {
	const src = "jstests/core/nan.js; MongoDB's src/mongo/db/matcher/expression_leaf.cpp (Special case handling for NaN)"
	db := newTestDB(t, `{_id: 0, a: -Infinity}`, `{_id: 1, a: -3}`, `{_id: 2, a: 0}`, `{_id: 3, a: 3}`, `{_id: 4, a: Infinity}`,
		`{_id: 5, a: NaN}`, `{_id: 8, a: null}`, `{_id: 9, a: []}`, `{_id: 10, a: {b: 1}}`, `{_id: 12, a: NumberDecimal("NaN")}`)
	rows := []struct{ filter, want string }{
		{`{a: NaN}`, "5 12"}, {`{a: {$lt: NaN}}`, ""}, {`{a: {$lte: NaN}}`, "5 12"}, {`{a: {$gt: NaN}}`, ""}, {`{a: {$gte: NaN}}`, "5 12"},
		{`{a: {$lt: 5}}`, "0 1 2 3"}, {`{a: {$lte: NumberDecimal("5.0")}}`, "0 1 2 3"}, {`{a: {$gte: -Infinity}}`, "0 1 2 3 4"},
		{`{a: {$gt: -Infinity}}`, "1 2 3 4"}, {`{a: {$ne: NaN}}`, "0 1 2 3 4 8 9 10"},
	}
	for _, row := range rows {
		docs, code := db.replyDocs(db.cmdDoc(NewBuilder().Str("find", "c").Value("filter", js(row.filter)).Doc()))
		var got []string
		for _, d := range docs {
			got = append(got, d.Get("_id").String())
		}
		if code != 0 || strings.Join(got, " ") != row.want {
			t.Errorf("%s: %s: %v (code %d), want %s", src, row.filter, got, code, row.want)
		}
	}
	sorted, _ := db.replyDocs(db.cmd(`{find: "c", filter: {a: {$type: "number"}}, sort: {a: 1, _id: 1}}`))
	var ids []string
	for _, d := range sorted {
		ids = append(ids, d.Get("_id").String())
	}
	if strings.Join(ids, " ") != "5 12 0 1 2 3 4" {
		t.Errorf("%s: NaN sorts before every number: %v", manCmpOrder, ids)
	}
}
