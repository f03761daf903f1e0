package main

// Aggregation stages, accumulators and expressions, each row as MongoDB's manual states it.

import "testing"

const (
	manCount      = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/count/"
	manUnwind     = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/unwind/"
	manGroup      = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/group/"
	manSum        = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/sum/"
	manAddToSetAg = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/addToSet/"
	manExprs      = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/"
	manFieldPaths = "https://www.mongodb.com/docs/v5.0/core/aggregation-pipeline/ (Field Paths); https://www.mongodb.com/docs/v5.0/reference/aggregation-variables/"
	manProjectAg  = "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/project/"
	// MongoDB's own tests and code of field paths, where the manual says nothing of arrays in arrays.
	srcFieldPathTests = "MongoDB's src/mongo/db/pipeline/expression_field_path_test.cpp"
	srcFieldPathEval  = "MongoDB's src/mongo/db/pipeline/expression.cpp (ExpressionFieldPath::evaluatePathArray: an element that is not a document gives nothing)"
)

var inventory2 = []string{
	`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: ["S", "M", "L"]}`,
	`{_id: 2, item: "EFG", price: NumberDecimal("120"), sizes: []}`,
	`{_id: 3, item: "IJK", price: NumberDecimal("160"), sizes: "M"}`,
	`{_id: 4, item: "LMN", price: NumberDecimal("10")}`,
	`{_id: 5, item: "XYZ", price: NumberDecimal("5.75"), sizes: null}`,
}

type aggRow struct {
	name, src string
	docs      []string
	pipeline  string
	code      int
	want      []string
}

var aggRows = []aggRow{
	// --- $count ---
	{"count", manCount, []string{`{_id: 1, score: 60}`, `{_id: 2, score: 85}`, `{_id: 3, score: 90}`},
		`[{$match: {score: {$gt: 80}}}, {$count: "passing_scores"}]`, 0, []string{`{passing_scores: 2}`}},
	{"count of nothing gives no document", manCount + " (equivalent to $group with _id null, which gives nothing for no input)",
		[]string{`{_id: 1, score: 60}`}, `[{$match: {score: {$gt: 80}}}, {$count: "n"}]`, 0, []string{}},
	{"count name with a dollar refused", manCount, []string{`{_id: 1}`}, `[{$count: "$n"}]`, 40158, nil},

	// --- $unwind ---
	{"unwind", manUnwind + " (Unwind an Array)", inventory2[:1], `[{$unwind: "$sizes"}]`, 0, []string{
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "S"}`,
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "M"}`,
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "L"}`}},
	{"unwind drops null, missing and empty", manUnwind + " (Missing or Non-array Values)", inventory2, `[{$unwind: "$sizes"}]`, 0, []string{
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "S"}`,
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "M"}`,
		`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "L"}`,
		`{_id: 3, item: "IJK", price: NumberDecimal("160"), sizes: "M"}`}},
	{"unwind preserving null and empty arrays", manUnwind + " (preserveNullAndEmptyArrays)", inventory2,
		`[{$unwind: {path: "$sizes", preserveNullAndEmptyArrays: true}}]`, 0, []string{
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "S"}`,
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "M"}`,
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "L"}`,
			`{_id: 2, item: "EFG", price: NumberDecimal("120")}`,
			`{_id: 3, item: "IJK", price: NumberDecimal("160"), sizes: "M"}`,
			`{_id: 4, item: "LMN", price: NumberDecimal("10")}`,
			`{_id: 5, item: "XYZ", price: NumberDecimal("5.75"), sizes: null}`}},
	{"unwind with the array index", manUnwind + " (includeArrayIndex)", inventory2,
		`[{$unwind: {path: "$sizes", includeArrayIndex: "arrayIndex"}}]`, 0, []string{
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "S", arrayIndex: NumberLong(0)}`,
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "M", arrayIndex: NumberLong(1)}`,
			`{_id: 1, item: "ABC", price: NumberDecimal("80"), sizes: "L", arrayIndex: NumberLong(2)}`,
			`{_id: 3, item: "IJK", price: NumberDecimal("160"), sizes: "M", arrayIndex: null}`}},
	{"unwind path without a dollar refused", manUnwind, inventory2, `[{$unwind: "sizes"}]`, 28818, nil},
	{"unwind unknown option refused", manUnwind, inventory2, `[{$unwind: {path: "$sizes", foo: 1}}]`, 28811, nil},

	// --- $group ---
	{"group keys equal by value are one", manGroup + "; " + manCmpOrder + " (Numeric Types)",
		[]string{`{_id: 1, k: 1}`, `{_id: 2, k: 1.0}`, `{_id: 3, k: NumberLong(1)}`, `{_id: 4, k: NumberDecimal("1.0")}`},
		`[{$group: {_id: "$k", n: {$sum: 1}}}]`, 0, []string{`{_id: 1, n: 4}`}},
	{"group keys equal by value inside documents", manGroup + "; " + manCmpOrder + " (Objects)",
		[]string{`{_id: 1, u: {p: 1}}`, `{_id: 2, u: {p: 1.0}}`, `{_id: 3, u: {p: [NumberLong(2)]}}`, `{_id: 4, u: {p: [2.0]}}`},
		`[{$group: {_id: "$u", n: {$sum: 1}}}]`, 0, []string{`{_id: {p: 1}, n: 2}`, `{_id: {p: [NumberLong(2)]}, n: 2}`}},
	{"group on a path through an array of documents", manFieldPaths,
		[]string{`{_id: 1, d: [{k: 1}, {k: 2}]}`, `{_id: 2, d: [{k: 1}, {k: 2}]}`, `{_id: 3, d: [{k: 3}]}`},
		`[{$group: {_id: "$d.k", n: {$sum: 1}}}]`, 0, []string{`{_id: [1, 2], n: 2}`, `{_id: [3], n: 1}`}},
	{"group pushes ROOT", manGroup + " (Group Documents by author)",
		[]string{`{_id: 8751, title: "The Banquet", author: "Dante", copies: 2}`, `{_id: 8752, title: "Divine Comedy", author: "Dante", copies: 1}`},
		`[{$group: {_id: "$author", books: {$push: "$$ROOT"}}}]`, 0,
		[]string{`{_id: "Dante", books: [{_id: 8751, title: "The Banquet", author: "Dante", copies: 2}, {_id: 8752, title: "Divine Comedy", author: "Dante", copies: 1}]}`}},
	{"addToSet keeps one of values equal by value", manAddToSetAg + "; " + manCmpOrder,
		[]string{`{_id: 1, v: 1}`, `{_id: 2, v: 1.0}`, `{_id: 3, v: {a: NumberLong(2)}}`, `{_id: 4, v: {a: 2}}`},
		`[{$group: {_id: null, s: {$addToSet: "$v"}}}]`, 0, []string{`{_id: null, s: [1, {a: NumberLong(2)}]}`}},
	{"sum of int32 fitting stays int32", manSum + " (Result Data Type)", []string{`{_id: 1, v: 1}`, `{_id: 2, v: 2}`},
		`[{$group: {_id: null, s: {$sum: "$v"}}}]`, 0, []string{`{_id: null, s: 3}`}},
	{"sum past int64 becomes a double", manSum + " (Result Data Type)",
		[]string{`{_id: 1, v: NumberLong("9223372036854775807")}`, `{_id: 2, v: NumberLong(1)}`},
		`[{$group: {_id: null, s: {$sum: "$v"}}}]`, 0, []string{`{_id: null, s: 9223372036854775808.0}`}},
	{"sum of doubles is compensated", manSum + "; MongoDB's $sum adds doubles with its DoubleDoubleSummation (src/mongo/util/summation.h): ten doubles 0.1 give the double nearest their exact sum, 1",
		[]string{`{_id: 1, v: 0.1}`, `{_id: 2, v: 0.1}`, `{_id: 3, v: 0.1}`, `{_id: 4, v: 0.1}`, `{_id: 5, v: 0.1}`,
			`{_id: 6, v: 0.1}`, `{_id: 7, v: 0.1}`, `{_id: 8, v: 0.1}`, `{_id: 9, v: 0.1}`, `{_id: 10, v: 0.1}`},
		`[{$group: {_id: null, s: {$sum: "$v"}, a: {$avg: "$v"}}}]`, 0, []string{`{_id: null, s: 1.0, a: 0.1}`}},
	{"sum of an infinity", manSum, []string{`{_id: 1, v: Infinity}`, `{_id: 2, v: 1}`},
		`[{$group: {_id: null, s: {$sum: "$v"}}}]`, 0, []string{`{_id: null, s: Infinity}`}},
	{"sum ignores non-numbers", manSum + " (Non-Numeric or Non-Existent Fields)", []string{`{_id: 1, v: 1}`, `{_id: 2, v: "x"}`, `{_id: 3}`},
		`[{$group: {_id: null, s: {$sum: "$v"}}}]`, 0, []string{`{_id: null, s: 1}`}},
	{"sum of Decimal128 not implemented", manSum + "; " + manErrCodes + " (238 NotImplemented)",
		[]string{`{_id: 1, v: NumberDecimal("0.1")}`, `{_id: 2, v: NumberDecimal("0.2")}`},
		`[{$group: {_id: null, s: {$sum: "$v"}}}]`, 238, nil},
	{"min and max compare Decimal128 by value", "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/max/; " + manCmpOrder,
		[]string{`{_id: 1, v: NumberDecimal("10.5")}`, `{_id: 2, v: 7}`, `{_id: 3, v: NumberLong(12)}`},
		`[{$group: {_id: null, lo: {$min: "$v"}, hi: {$max: "$v"}}}]`, 0, []string{`{_id: null, lo: 7, hi: NumberLong(12)}`}},
	{"group without _id refused", manGroup, []string{`{_id: 1}`}, `[{$group: {n: {$sum: 1}}}]`, 15955, nil},
	{"unknown accumulator refused", manGroup, []string{`{_id: 1}`}, `[{$group: {_id: null, n: {$foo: 1}}}]`, 15952, nil},
	{"known accumulator not implemented", manGroup + "; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1}`},
		`[{$group: {_id: null, n: {$stdDevPop: "$v"}}}]`, 238, nil},

	// --- expressions ---
	{"add not implemented", manExprs + "add/; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: 1}`},
		`[{$project: {x: {$add: ["$a", 1]}}}]`, 238, nil},
	{"cond not implemented", manExprs + "cond/; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: 1}`},
		`[{$addFields: {x: {$cond: [true, 1, 2]}}}]`, 238, nil},
	{"unknown expression refused", manExprs + "; " + manErrCodes + " (168 InvalidPipelineOperator)", []string{`{_id: 1, a: 1}`},
		`[{$project: {x: {$foo: 1}}}]`, 168, nil},
	{"expression in a group key refused", manExprs + "; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: 1}`},
		`[{$group: {_id: {$toLower: "$a"}, n: {$sum: 1}}}]`, 238, nil},
	{"undefined variable refused", "https://www.mongodb.com/docs/v5.0/reference/aggregation-variables/", []string{`{_id: 1, a: 1}`},
		`[{$project: {x: "$$foo"}}]`, 17276, nil},
	{"NOW not implemented", "https://www.mongodb.com/docs/v5.0/reference/aggregation-variables/; " + manErrCodes + " (238 NotImplemented)",
		[]string{`{_id: 1, a: 1}`}, `[{$addFields: {x: "$$NOW"}}]`, 238, nil},
	{"ROOT in addFields", "https://www.mongodb.com/docs/v5.0/reference/aggregation-variables/ (ROOT)", []string{`{_id: 1, a: 1}`},
		`[{$addFields: {r: "$$ROOT.a"}}]`, 0, []string{`{_id: 1, a: 1, r: 1}`}},
	{"literal", manExprs + "literal/", []string{`{_id: 1, a: 1}`}, `[{$project: {x: {$literal: "$a"}}}]`, 0,
		[]string{`{_id: 1, x: "$a"}`}},
	{"array of field paths", manProjectAg + " (Project New Array Fields)", []string{`{_id: 1, x: 1, y: 2}`},
		`[{$project: {myArray: ["$x", "$y", "$nope"]}}]`, 0, []string{`{_id: 1, myArray: [1, 2, null]}`}},
	{"field path over mixed array elements", srcFieldPathTests + " (MultipleArrayValues, NestedBelowArrayWithInt)",
		[]string{`{_id: 1, a: [{b: 9}, null, undefined, {g: 4}, {b: 20}, {}]}`, `{_id: 2, a: [1]}`},
		`[{$project: {x: "$a.b"}}]`, 0, []string{`{_id: 1, x: [9, 20]}`, `{_id: 2, x: []}`}},
	{"field path expands nested arrays of documents", srcFieldPathTests + " (ExpandNestedArrays)",
		[]string{`{_id: 1, a: [{b: [{c: 1}, {c: 2}]}, {b: {c: 3}}, {b: [{c: 4}]}, {b: [{c: [5]}]}, {b: {c: [6, 7]}}]}`},
		`[{$project: {x: "$a.b.c"}}]`, 0, []string{`{_id: 1, x: [[1, 2], 3, [4], [[5]], [6, 7]]}`}},
	{"field path skips an array inside an array", srcFieldPathEval,
		[]string{`{_id: 1, a: [[{b: 1}], {b: 2}, [[]]]}`}, `[{$project: {x: "$a.b"}}]`, 0, []string{`{_id: 1, x: [2]}`}},
	{"field path through an array of documents", manFieldPaths, []string{`{_id: 1, d: [{k: 1}, {j: 2}, {k: 3}]}`},
		`[{$project: {ks: "$d.k"}}]`, 0, []string{`{_id: 1, ks: [1, 3]}`}},
	{"literal null in project", manProjectAg + " (a value other than a number or boolean is an expression)",
		[]string{`{_id: 1, a: 1}`}, `[{$project: {a: 1, n: null, s: "text"}}]`, 0, []string{`{_id: 1, a: 1, n: null, s: "text"}`}},
	{"computed fields follow the included ones", manProjectAg + " (Include Computed Fields)",
		[]string{`{_id: 1, title: "abc123", isbn: "0001122223334", author: {last: "zzz", first: "aaa"}, copies: 5}`},
		`[{$project: {title: 1, isbn: {prefix: "$isbn", group: "$isbn"}, lastName: "$author.last", copiesSold: "$copies"}}]`, 0,
		[]string{`{_id: 1, title: "abc123", isbn: {prefix: "0001122223334", group: "0001122223334"}, lastName: "zzz", copiesSold: 5}`}},
	{"computed field named before an included one", manProjectAg, []string{`{_id: 1, a: 1, b: 2, c: 3}`},
		`[{$project: {a: "$b", c: 1}}]`, 0, []string{`{_id: 1, c: 3, a: 2}`}},
	{"only computed fields keep _id", manProjectAg + " (_id is included by default)", []string{`{_id: 1, a: 1}`},
		`[{$project: {x: "$a"}}]`, 0, []string{`{_id: 1, x: 1}`}},
	{"only computed fields without _id", manProjectAg + " (Suppress _id)", []string{`{_id: 1, a: 1}`},
		`[{$project: {_id: 0, x: "$a"}}]`, 0, []string{`{x: 1}`}},
	{"computed and included paths collide", manProjRestr, []string{`{_id: 1, a: {b: 1}}`},
		`[{$project: {a: 1, "a.b": "$x"}}]`, 31249, nil},
	{"empty project refused", manProjectAg + " (at least one field)", []string{`{_id: 1, a: 1}`}, `[{$project: {}}]`, 51272, nil},
	{"group key an array of field paths", manGroup + "; " + manExprs + " (Expression Objects and arrays)",
		[]string{`{_id: 1, a: 1, b: 2}`, `{_id: 2, a: 1, b: 3}`}, `[{$group: {_id: ["$a"], n: {$sum: 1}}}]`, 0,
		[]string{`{_id: [1], n: 2}`}},
	{"sort by an invalid order refused", "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/sort/",
		[]string{`{_id: 1}`}, `[{$sort: {a: 2}}]`, 15975, nil},
	{"stage with two fields refused", "https://www.mongodb.com/docs/v5.0/core/aggregation-pipeline/ (each stage is a document of one field)",
		[]string{`{_id: 1}`}, `[{$match: {_id: 2}, $sort: {_id: 1}}]`, 40323, nil},
	{"match of a non-document refused", "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/match/",
		[]string{`{_id: 1}`}, `[{$match: 1}]`, 15959, nil},
	{"empty sort refused", "https://www.mongodb.com/docs/v5.0/reference/operator/aggregation/sort/",
		[]string{`{_id: 1}`}, `[{$sort: {}}]`, 15976, nil},
	{"unknown stage refused", manExprs + "; " + manErrCodes, []string{`{_id: 1}`}, `[{$foo: {}}]`, 40324, nil},
	{"known stage not implemented", manExprs + "lookup/; " + manErrCodes + " (238 NotImplemented)", []string{`{_id: 1}`},
		`[{$lookup: {from: "x", localField: "a", foreignField: "b", as: "c"}}]`, 238, nil},
}

func TestAggregateConformance(t *testing.T) {
	for _, row := range aggRows {
		db := newTestDB(t, row.docs...)
		cmd := NewBuilder().Str("aggregate", "c").Value("pipeline", js(row.pipeline)).Sub("cursor", NewBuilder().Doc()).Doc()
		got, code := db.replyDocs(db.cmdDoc(cmd))
		if code != row.code {
			t.Errorf("%s (%s): code %d, want %d", row.name, row.src, code, row.code)
			continue
		}
		if row.code == 0 && !sameDocs(got, row.want) {
			t.Errorf("%s (%s):\n got  %s\n want %s", row.name, row.src, showDocs(got), wantList(row.want))
		}
	}
}
