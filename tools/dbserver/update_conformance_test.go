package main

// Update operators, replacements, upserts and findAndModify, each row as MongoDB's manual or its
// own tests state it. A row with a code expects that error and the documents left as they were.

import "testing"

const (
	manUpdateOps = "https://www.mongodb.com/docs/v5.0/reference/operator/update/ (Behavior)"
	manSet       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/set/"
	manUnset     = "https://www.mongodb.com/docs/v5.0/reference/operator/update/unset/"
	manInc       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/inc/"
	manMul       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/mul/"
	manMin       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/min/"
	manMax       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/max/"
	manRename    = "https://www.mongodb.com/docs/v5.0/reference/operator/update/rename/"
	manPush      = "https://www.mongodb.com/docs/v5.0/reference/operator/update/push/"
	manEach      = "https://www.mongodb.com/docs/v5.0/reference/operator/update/each/"
	manPosition  = "https://www.mongodb.com/docs/v5.0/reference/operator/update/position/"
	manSlice     = "https://www.mongodb.com/docs/v5.0/reference/operator/update/slice/"
	manSortMod   = "https://www.mongodb.com/docs/v5.0/reference/operator/update/sort/"
	manAddToSet  = "https://www.mongodb.com/docs/v5.0/reference/operator/update/addToSet/"
	manPop       = "https://www.mongodb.com/docs/v5.0/reference/operator/update/pop/"
	manPullAll   = "https://www.mongodb.com/docs/v5.0/reference/operator/update/pullAll/"
	manPull      = "https://www.mongodb.com/docs/v5.0/reference/operator/update/pull/"
	manSetOnIns  = "https://www.mongodb.com/docs/v5.0/reference/operator/update/setOnInsert/"
	manDollar    = "https://www.mongodb.com/docs/v5.0/core/dot-dollar-considerations/"
	manUpsert    = "https://www.mongodb.com/docs/v5.0/reference/method/db.collection.update/ (Upsert Behavior)"
	manIDField   = "https://www.mongodb.com/docs/v5.0/core/document/ (The _id Field: immutable)"
	manErrCodes  = "https://www.mongodb.com/docs/v5.0/reference/error-codes/"
	jsSet7       = "jstests/core/set7.js"
	jsInc7446    = "jstests/core/inc-SERVER-7446.js"
	jsUpdatek    = "jstests/core/updatek.js"
	jsUpdateb    = "jstests/core/updateb.js"
	jsPushSort   = "jstests/core/push_sort.js"
	jsMinMax     = "jstests/core/update_min_max_examples.js"
	jsUpdatea    = "jstests/core/updatea.js"
	jsUnset2     = "jstests/core/unset2.js"
	jsPull2      = "jstests/core/pull2.js"
)

type updateRow struct {
	name, src string
	docs      []string
	stmt      string // one entry of the update command's "updates"
	code      int
	want      []string // the collection afterwards (nil: unchanged after a refusal, unstated after a success)
}

var updateRows = []updateRow{
	// --- $set, arrays and paths ---
	{"set array index", jsSet7, []string{`{_id: 1, a: [0, 1, 2, 3]}`}, `{q: {}, u: {$set: {"a.0": 2}}}`, 0,
		[]string{`{_id: 1, a: [2, 1, 2, 3]}`}},
	{"set past the end pads with null", jsSet7, []string{`{_id: 1, a: [0, 1, 2, 3]}`}, `{q: {}, u: {$set: {"a.9": 9}}}`, 0,
		[]string{`{_id: 1, a: [0, 1, 2, 3, null, null, null, null, null, 9]}`}},
	{"set two indexes past the end", jsSet7, []string{`{_id: 1, a: [0, 1, 2, 3]}`}, `{q: {}, u: {$set: {"a.9": 9, "a.7": 7}}}`, 0,
		[]string{`{_id: 1, a: [0, 1, 2, 3, null, null, null, 7, null, 9]}`}},
	{"set a.5 on two elements", jsSet7, []string{`{_id: 1, a: [1, 2]}`}, `{q: {}, u: {$set: {"a.5": 5}}}`, 0,
		[]string{`{_id: 1, a: [1, 2, null, null, null, 5]}`}},
	{"set numeric name on missing field makes a document", jsSet7, []string{`{_id: 1}`}, `{q: {}, u: {$set: {"a.0": 4}}}`, 0,
		[]string{`{_id: 1, a: {"0": 4}}`}},
	{"set field of an empty array fails", jsSet7 + "; " + manErrCodes + " (28 PathNotViable)", []string{`{_id: 1, a: []}`},
		`{q: {}, u: {$set: {"a.f": 1}}}`, 28, nil},
	{"set a.b on array of numbers fails", jsSet7 + "; " + manErrCodes + " (28 PathNotViable)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$set: {"a.b": 5}}}`, 28, nil},
	{"set two fields of a new element", jsSet7, []string{`{_id: 1, a: []}`}, `{q: {}, u: {$set: {"a.2.b": 1, "a.2.c": 1}}}`, 0,
		[]string{`{_id: 1, a: [null, null, {b: 1, c: 1}]}`}},
	{"set beyond the backfill limit fails", jsSet7, []string{`{_id: 1, a: []}`}, `{q: {}, u: {$set: {"a.1500001": 1}}}`, 2, nil},
	{"set through a scalar fails", manErrCodes + " (28 PathNotViable)", []string{`{_id: 1, a: 5}`},
		`{q: {}, u: {$set: {"a.b": 1}}}`, 28, nil},
	{"set creates embedded documents", manSet + " (Set Fields in Embedded Documents)", []string{`{_id: 1}`},
		`{q: {}, u: {$set: {"details.make": "Kustom Kidz"}}}`, 0, []string{`{_id: 1, details: {make: "Kustom Kidz"}}`}},
	{"set dollar-prefixed field refused", manDollar + "; " + manErrCodes + " (52 DollarPrefixedFieldName)",
		[]string{`{_id: 1}`}, `{q: {}, u: {$set: {"$bad": 1}}}`, 52, nil},
	{"set empty name in a path refused", manErrCodes + " (56 EmptyFieldName)", []string{`{_id: 1}`},
		`{q: {}, u: {$set: {"a..b": 1}}}`, 56, nil},
	{"positional set not implemented", manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: [1]}`},
		`{q: {a: 1}, u: {$set: {"a.$": 2}}}`, 238, nil},

	{"set a field of an array element", jsUpdatea, []string{`{_id: 1, a: [{x: 1, y: 2}, {x: 10, y: 11}]}`},
		`{q: {}, u: {$set: {"a.0.x": 3}}}`, 0, []string{`{_id: 1, a: [{x: 3, y: 2}, {x: 10, y: 11}]}`}},
	{"set a new field of an array element", jsUpdatea, []string{`{_id: 1, a: [{x: 3, y: 2}, {x: 10, y: 11}]}`},
		`{q: {}, u: {$set: {"a.1.z": 17}}}`, 0, []string{`{_id: 1, a: [{x: 3, y: 2}, {x: 10, y: 11, z: 17}]}`}},
	{"unset a field of an array element", jsUpdatea, []string{`{_id: 1, a: [{x: 3, y: 2}, {x: 10, y: 11, z: 17}]}`},
		`{q: {}, u: {$unset: {"a.1.y": 1}}}`, 0, []string{`{_id: 1, a: [{x: 3, y: 2}, {x: 10, z: 17}]}`}},
	{"inc and push inside one array element", jsUpdatea, []string{`{_id: 1, comments: [{name: "blah", rate_up: 0, rate_ups: []}]}`},
		`{q: {}, u: {$inc: {"comments.0.rate_up": 1}, $push: {"comments.0.rate_ups": 99}}}`, 0,
		[]string{`{_id: 1, comments: [{name: "blah", rate_up: 1, rate_ups: [99]}]}`}},
	{"inc an array element", jsUpdatea, []string{`{_id: 1, a: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}`},
		`{q: {}, u: {$inc: {"a.10": 1}}}`, 0, []string{`{_id: 1, a: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 11]}`}},
	{"inc a new field beside a similar name", jsUpdatea, []string{`{_id: 1, a: {c00: 1}, c: 2}`},
		`{q: {c: 2}, u: {$inc: {"a.c000": 1}}}`, 0, []string{`{_id: 1, a: {c00: 1, c000: 1}, c: 2}`}},

	// --- order of application (MongoDB 5.0) ---
	{"fields applied in lexicographic order", manUpdateOps, []string{`{_id: 1}`}, `{q: {}, u: {$set: {b: 1, a: 1}}}`, 0,
		[]string{`{_id: 1, a: 1, b: 1}`}},
	{"numeric field names in numeric order", manUpdateOps, []string{`{_id: 1}`}, `{q: {}, u: {$set: {"a.10": 1, "a.2": 1}}}`, 0,
		[]string{`{_id: 1, a: {"2": 1, "10": 1}}`}},
	{"numerically equal names stay distinct", jsUpdatek, []string{`{_id: 0, "1": {}, "01": {}}`},
		`{q: {}, u: {$set: {"1.b": 1, "01.c": 2}}}`, 0, []string{`{_id: 0, "1": {b: 1}, "01": {c: 2}}`}},
	{"order spans operators", manUpdateOps, []string{`{_id: 1}`}, `{q: {}, u: {$set: {c: 1}, $inc: {b: 1}}}`, 0,
		[]string{`{_id: 1, b: 1, c: 1}`}},

	// --- conflicts ---
	{"same path in two operators", manErrCodes + " (40 ConflictingUpdateOperators)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$set: {a: 2}, $inc: {a: 1}}}`, 40, nil},
	{"path and its child", manErrCodes + " (40 ConflictingUpdateOperators)", []string{`{_id: 1, a: {b: 1}}`},
		`{q: {}, u: {$set: {a: 1, "a.b": 2}}}`, 40, nil},
	{"child unset against parent set", manErrCodes + " (40 ConflictingUpdateOperators)", []string{`{_id: 1, a: {b: 1}}`},
		`{q: {}, u: {$set: {a: 5}, $unset: {"a.b": ""}}}`, 40, nil},
	{"rename target against set", manErrCodes + " (40 ConflictingUpdateOperators)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$rename: {a: "b"}, $set: {b: 2}}}`, 40, nil},
	{"setOnInsert conflicts even when not inserting", manErrCodes + " (40 ConflictingUpdateOperators)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$setOnInsert: {a: 2}, $set: {a: 3}}}`, 40, nil},

	// --- $unset ---
	{"unset a field", manUnset, []string{`{_id: 1, quantity: 5, instock: true, x: 1}`},
		`{q: {}, u: {$unset: {quantity: "", instock: ""}}}`, 0, []string{`{_id: 1, x: 1}`}},
	{"unset array element sets null", manUnset + " (keeps the array size and element positions)", []string{`{_id: 1, a: [1, 2, 3]}`},
		`{q: {}, u: {$unset: {"a.1": ""}}}`, 0, []string{`{_id: 1, a: [1, null, 3]}`}},
	{"unset the last element", jsUnset2, []string{`{_id: 1, a: ["a", "b", "c", "d"]}`}, `{q: {}, u: {$unset: {"a.3": 1}}}`, 0,
		[]string{`{_id: 1, a: ["a", "b", "c", null]}`}},
	{"unset the first element", jsUnset2, []string{`{_id: 1, a: ["a", null, "c", null]}`}, `{q: {}, u: {$unset: {"a.0": 1}}}`, 0,
		[]string{`{_id: 1, a: [null, null, "c", null]}`}},
	{"unset past the end changes nothing", jsUnset2, []string{`{_id: 1, a: [null, null, "c", null]}`}, `{q: {}, u: {$unset: {"a.4": 1}}}`, 0,
		[]string{`{_id: 1, a: [null, null, "c", null]}`}},
	{"unset one element and set others", jsUnset2, []string{`{_id: 1, a: ["a", "b", "c", "d", "e"]}`},
		`{q: {}, u: {$unset: {"a.2": 1}, $set: {"a.3": 3, "a.4": 4, "a.5": 5}}}`, 0, []string{`{_id: 1, a: ["a", "b", null, 3, 4, 5]}`}},
	{"unset and set one element refused", jsUnset2, []string{`{_id: 1, a: ["a", "b", "c", "d", "e"]}`},
		`{q: {}, u: {$unset: {"a.2": 1}, $set: {"a.2": 4}}}`, 40, nil},
	{"unset missing field does nothing", manUnset, []string{`{_id: 1, a: 1}`}, `{q: {}, u: {$unset: {b: ""}}}`, 0,
		[]string{`{_id: 1, a: 1}`}},

	// --- $inc and $mul ---
	{"inc int32 past its range becomes int64", jsInc7446, []string{`{_id: 1, a: NumberInt(2147483647)}`},
		`{q: {}, u: {$inc: {a: NumberInt(1)}}}`, 0, []string{`{_id: 1, a: NumberLong(2147483648)}`}},
	{"inc int32 below its range becomes int64", jsInc7446, []string{`{_id: 1, a: NumberInt(-2147483648)}`},
		`{q: {}, u: {$inc: {a: NumberInt(-1)}}}`, 0, []string{`{_id: 1, a: NumberLong(-2147483649)}`}},
	{"inc int64 overflow fails", jsInc7446, []string{`{_id: 1, a: NumberLong("9223372036854775807")}`},
		`{q: {}, u: {$inc: {a: NumberInt(1)}}}`, 2, nil},
	{"inc int64 underflow fails", jsInc7446, []string{`{_id: 1, a: NumberLong("-9223372036854775808")}`},
		`{q: {}, u: {$inc: {a: NumberInt(-1)}}}`, 2, nil},
	{"inc missing field sets it", manInc, []string{`{_id: 1}`}, `{q: {}, u: {$inc: {a: 5}}}`, 0, []string{`{_id: 1, a: 5}`}},
	{"inc non-numeric argument", manInc + "; " + manErrCodes + " (14 TypeMismatch)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$inc: {a: "x"}}}`, 14, nil},
	{"inc of a string field", manInc + "; " + manErrCodes + " (14 TypeMismatch)", []string{`{_id: 1, a: "x"}`},
		`{q: {}, u: {$inc: {a: 1}}}`, 14, nil},
	{"inc through an array element name", jsSet7 + " (path rule)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$inc: {"a.b": 1}}}`, 28, nil},
	{"inc array element by index", manInc, []string{`{_id: 1, a: [1, 2]}`}, `{q: {}, u: {$inc: {"a.1": 3}}}`, 0,
		[]string{`{_id: 1, a: [1, 5]}`}},
	{"inc of a Decimal128 not implemented", manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: NumberDecimal("1.5")}`},
		`{q: {}, u: {$inc: {a: 1}}}`, 238, nil},
	{"inc by a Decimal128 not implemented", manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$inc: {a: NumberDecimal("0.1")}}}`, 238, nil},
	{"mul mixed types", manMul + " (Use $mul Operator on a Field of Mixed Numeric Types)", []string{`{_id: 3, price: NumberLong(10)}`},
		`{q: {}, u: {$mul: {price: NumberInt(5)}}}`, 0, []string{`{_id: 3, price: NumberLong(50)}`}},
	{"mul missing field sets zero of the multiplier's type", manMul, []string{`{_id: 2}`},
		`{q: {}, u: {$mul: {price: NumberLong(100)}}}`, 0, []string{`{_id: 2, price: NumberLong(0)}`}},
	{"mul double", manMul, []string{`{_id: 1, price: 10.99}`}, `{q: {}, u: {$mul: {price: 1.25}}}`, 0,
		[]string{`{_id: 1, price: 13.7375}`}},
	{"mul int64 overflow fails", jsInc7446 + " (the same rule for $mul)", []string{`{_id: 1, a: NumberLong("9223372036854775807")}`},
		`{q: {}, u: {$mul: {a: 2}}}`, 2, nil},
	{"mul into an array element name", jsSet7 + " (path rule)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$mul: {"a.b": 2}}}`, 28, nil},

	// --- $min and $max ---
	{"min lowers", manMin, []string{`{_id: 1, highScore: 800, lowScore: 200}`}, `{q: {}, u: {$min: {lowScore: 150}}}`, 0,
		[]string{`{_id: 1, highScore: 800, lowScore: 150}`}},
	{"min keeps a lower value", manMin, []string{`{_id: 1, highScore: 800, lowScore: 150}`}, `{q: {}, u: {$min: {lowScore: 250}}}`, 0,
		[]string{`{_id: 1, highScore: 800, lowScore: 150}`}},
	{"max raises", manMax, []string{`{_id: 1, highScore: 800, lowScore: 200}`}, `{q: {}, u: {$max: {highScore: 950}}}`, 0,
		[]string{`{_id: 1, highScore: 950, lowScore: 200}`}},
	{"min of a later date keeps the date", jsMinMax, []string{`{_id: 3, a: Date(1000)}`}, `{q: {}, u: {$min: {a: Date(1002)}}}`, 0,
		[]string{`{_id: 3, a: Date(1000)}`}},
	{"max of a later date takes it", jsMinMax, []string{`{_id: 4, a: Date(1000)}`}, `{q: {}, u: {$max: {a: Date(1002)}}}`, 0,
		[]string{`{_id: 4, a: Date(1002)}`}},
	{"max of a slightly bigger small number", jsMinMax, []string{`{_id: 5, a: 1e-15}`}, `{q: {}, u: {$max: {a: 1.000000000000001e-15}}}`, 0,
		[]string{`{_id: 5, a: 1.000000000000001e-15}`}},
	{"min of a slightly smaller small number", jsMinMax, []string{`{_id: 6, a: 1.000000000000001e-15}`}, `{q: {}, u: {$min: {a: 1e-15}}}`, 0,
		[]string{`{_id: 6, a: 1e-15}`}},
	{"min compares Decimal128 by value", manMin + "; https://www.mongodb.com/docs/v5.0/reference/bson-type-comparison-order/",
		[]string{`{_id: 1, a: NumberDecimal("10.5")}`}, `{q: {}, u: {$min: {a: 11}}}`, 0, []string{`{_id: 1, a: NumberDecimal("10.5")}`}},
	{"max compares int64 with double exactly", "https://www.mongodb.com/docs/v5.0/reference/bson-type-comparison-order/ (Numeric Types)",
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}, `{q: {}, u: {$max: {a: 9007199254740992.0}}}`, 0,
		[]string{`{_id: 1, a: NumberLong("9007199254740993")}`}},
	{"min into an array element name", jsSet7 + " (path rule)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$min: {"a.b": 2}}}`, 28, nil},
	{"max into an array element name", jsSet7 + " (path rule)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$max: {"a.b": 2}}}`, 28, nil},

	// --- $rename ---
	{"rename a field", manRename, []string{`{_id: 1, nmae: "x", b: 1}`}, `{q: {}, u: {$rename: {nmae: "name"}}}`, 0,
		[]string{`{_id: 1, b: 1, name: "x"}`}},
	{"rename over an existing field", manRename + " (removes the existing <newName>)", []string{`{_id: 1, a: 1, b: 2}`},
		`{q: {}, u: {$rename: {a: "b"}}}`, 0, []string{`{_id: 1, b: 1}`}},
	{"rename into an embedded document", manRename, []string{`{_id: 1, a: 1}`}, `{q: {}, u: {$rename: {a: "c.d"}}}`, 0,
		[]string{`{_id: 1, c: {d: 1}}`}},
	{"rename a missing field does nothing", manRename, []string{`{_id: 1, a: 1}`}, `{q: {}, u: {$rename: {x: "y"}}}`, 0,
		[]string{`{_id: 1, a: 1}`}},
	{"rename to a non-string", manRename, []string{`{_id: 1, a: 1}`}, `{q: {}, u: {$rename: {a: 5}}}`, 2, nil},
	{"rename to the same name", manRename + " (the new name must differ)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$rename: {a: "a"}}}`, 2, nil},
	{"rename out of an array element", manRename + " ($rename does not work on array elements)",
		[]string{`{_id: 1, a: [{b: 1}]}`}, `{q: {}, u: {$rename: {"a.0.b": "c"}}}`, 2, nil},
	{"rename into an array", manRename + " ($rename does not work on array elements)", []string{`{_id: 1, a: 1, b: [1]}`},
		`{q: {}, u: {$rename: {a: "b.x"}}}`, 2, nil},
	{"rename out of a field of an array", manRename + "; MongoDB's rename_node.cpp (a source path that cannot be walked is PathNotViable)",
		[]string{`{_id: 1, a: [{b: 1}]}`}, `{q: {}, u: {$rename: {"a.b": "c"}}}`, 28, nil},
	{"rename out of a field of a scalar", manRename + "; MongoDB's rename_node.cpp (a source path that cannot be walked is PathNotViable)",
		[]string{`{_id: 1, a: 5}`}, `{q: {}, u: {$rename: {"a.b": "c"}}}`, 28, nil},
	{"rename a missing embedded field does nothing", manRename, []string{`{_id: 1, a: {x: 1}}`},
		`{q: {}, u: {$rename: {"a.b": "c"}}}`, 0, []string{`{_id: 1, a: {x: 1}}`}},
	{"rename an array itself", manRename + " (the element renamed may be an array)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$rename: {a: "b"}}}`, 0, []string{`{_id: 1, b: [1, 2]}`}},

	// --- $push and its modifiers ---
	{"push a value", manPush, []string{`{_id: 1, scores: [44, 78]}`}, `{q: {}, u: {$push: {scores: 89}}}`, 0,
		[]string{`{_id: 1, scores: [44, 78, 89]}`}},
	{"push each", manPush, []string{`{_id: 1, scores: [44]}`}, `{q: {}, u: {$push: {scores: {$each: [90, 92, 85]}}}}`, 0,
		[]string{`{_id: 1, scores: [44, 90, 92, 85]}`}},
	{"push to a missing field", manPush, []string{`{_id: 1}`}, `{q: {}, u: {$push: {s: 1}}}`, 0, []string{`{_id: 1, s: [1]}`}},
	{"push to a non-array fails", manPush + " (If the field is not an array, the operation will fail)", []string{`{_id: 1, s: 1}`},
		`{q: {}, u: {$push: {s: 2}}}`, 2, nil},
	{"push with position 0", manPosition, []string{`{_id: 1, scores: [100]}`},
		`{q: {}, u: {$push: {scores: {$each: [50, 60, 70], $position: 0}}}}`, 0, []string{`{_id: 1, scores: [50, 60, 70, 100]}`}},
	{"push with position 2", manPosition, []string{`{_id: 1, scores: [50, 60, 70, 100]}`},
		`{q: {}, u: {$push: {scores: {$each: [20, 30], $position: 2}}}}`, 0, []string{`{_id: 1, scores: [50, 60, 20, 30, 70, 100]}`}},
	{"push with negative position", manPosition, []string{`{_id: 1, scores: [50, 60, 20, 30, 70, 100]}`},
		`{q: {}, u: {$push: {scores: {$each: [90, 80], $position: -2}}}}`, 0,
		[]string{`{_id: 1, scores: [50, 60, 20, 30, 90, 80, 70, 100]}`}},
	{"push with slice from the end", manSlice, []string{`{_id: 1, scores: [40, 50, 60]}`},
		`{q: {}, u: {$push: {scores: {$each: [80, 78, 86], $slice: -5}}}}`, 0, []string{`{_id: 1, scores: [50, 60, 80, 78, 86]}`}},
	{"push with slice from the front", manSlice, []string{`{_id: 2, scores: [89, 90]}`},
		`{q: {}, u: {$push: {scores: {$each: [100, 20], $slice: 3}}}}`, 0, []string{`{_id: 2, scores: [89, 90, 100]}`}},
	{"push with slice only", manSlice, []string{`{_id: 3, scores: [89, 70, 100, 20]}`},
		`{q: {}, u: {$push: {scores: {$each: [], $slice: -3}}}}`, 0, []string{`{_id: 3, scores: [70, 100, 20]}`}},
	{"push with sort of values", manSortMod, []string{`{_id: 2, tests: [89, 70, 89, 50]}`},
		`{q: {}, u: {$push: {tests: {$each: [40, 60], $sort: 1}}}}`, 0, []string{`{_id: 2, tests: [40, 50, 60, 70, 89, 89]}`}},
	{"push with sort only", manSortMod, []string{`{_id: 3, tests: [89, 70, 100, 20]}`},
		`{q: {}, u: {$push: {tests: {$each: [], $sort: -1}}}}`, 0, []string{`{_id: 3, tests: [100, 89, 70, 20]}`}},
	{"push with sort by field", manSortMod, []string{`{_id: 1, quizzes: [{id: 1, score: 6}, {id: 2, score: 9}]}`},
		`{q: {}, u: {$push: {quizzes: {$each: [{id: 3, score: 8}, {id: 4, score: 7}, {id: 5, score: 6}], $sort: {score: 1}}}}}`, 0,
		[]string{`{_id: 1, quizzes: [{id: 1, score: 6}, {id: 5, score: 6}, {id: 4, score: 7}, {id: 3, score: 8}, {id: 2, score: 9}]}`}},
	{"push with each, sort and slice", manPush + " (Use $push Operator with Multiple Modifiers)",
		[]string{`{_id: 5, quizzes: [{wk: 1, score: 10}, {wk: 2, score: 8}, {wk: 3, score: 5}, {wk: 4, score: 6}]}`},
		`{q: {}, u: {$push: {quizzes: {$each: [{wk: 5, score: 8}, {wk: 6, score: 7}, {wk: 7, score: 6}], $sort: {score: -1}, $slice: 3}}}}`, 0,
		[]string{`{_id: 5, quizzes: [{wk: 1, score: 10}, {wk: 2, score: 8}, {wk: 5, score: 8}]}`}},
	{"push sort with a large slice", jsPushSort, []string{`{_id: 1, x: [{a: 1}, {a: 2}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 3}], $slice: -5, $sort: {a: 1}}}}}`, 0, []string{`{_id: 1, x: [{a: 1}, {a: 2}, {a: 3}]}`}},
	{"push sort then slice", jsPushSort, []string{`{_id: 2, x: [{a: 1}, {a: 3}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {a: 1}}}}}`, 0, []string{`{_id: 2, x: [{a: 2}, {a: 3}]}`}},
	{"push sort descending then slice", jsPushSort, []string{`{_id: 4, x: [{a: 1}, {a: 3}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {a: -1}}}}}`, 0, []string{`{_id: 4, x: [{a: 2}, {a: 1}]}`}},
	{"push sort by another field", jsPushSort, []string{`{_id: 5, x: [{a: 1, b: 2}, {a: 3, b: 1}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2, b: 3}], $slice: -2, $sort: {b: 1}}}}}`, 0, []string{`{_id: 5, x: [{a: 1, b: 2}, {a: 2, b: 3}]}`}},
	{"push sort by a dotted field", jsPushSort, []string{`{_id: 7, x: [{a: {b: 2}}, {a: {b: 1}}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: {b: 3}}], $slice: -2, $sort: {"a.b": 1}}}}}`, 0, []string{`{_id: 7, x: [{a: {b: 2}}, {a: {b: 3}}]}`}},
	{"push of a document that looks like a modifier", jsPushSort + " (without $each it is a value)", []string{`{_id: 8, x: [{a: 1}, {a: 2}]}`},
		`{q: {}, u: {$push: {x: {$sort: {a: -1}}}}}`, 0, []string{`{_id: 8, x: [{a: 1}, {a: 2}, {$sort: {a: -1}}]}`}},
	{"push sort of non-documents by a field", jsPushSort + " (elements need not be documents)", []string{`{_id: 100, x: [1, "foo"]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {a: 1}}}}}`, 0, nil},
	{"push sort with an empty pattern", jsPushSort, []string{`{_id: 100, x: [{a: 1}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {}}}}}`, 2, nil},
	{"push sort with a bad order", jsPushSort, []string{`{_id: 100, x: [{a: 1}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {a: -2}}}}}`, 2, nil},
	{"push sort with a trailing dot", jsPushSort, []string{`{_id: 100, x: [{a: 1}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2, $sort: {"a.": 1}}}}}`, 2, nil},
	{"push with a fractional negative slice", jsPushSort, []string{`{_id: 100, x: [{a: 1}]}`},
		`{q: {}, u: {$push: {x: {$each: [{a: 2}], $slice: -2.1, $sort: {a: 1}}}}}`, 2, nil},
	{"push with an unknown modifier", manPush, []string{`{_id: 1, s: []}`}, `{q: {}, u: {$push: {s: {$each: [1], $foo: 1}}}}`, 2, nil},
	{"push with a fractional slice", manSlice, []string{`{_id: 1, s: []}`}, `{q: {}, u: {$push: {s: {$each: [1], $slice: 1.5}}}}`, 2, nil},
	{"push into an array element name", jsSet7 + " (path rule)", []string{`{_id: 1, a: [1, 2]}`},
		`{q: {}, u: {$push: {"a.b": 2}}}`, 28, nil},

	// --- $addToSet, $pop, $pullAll, $pull ---
	{"addToSet an array as one value", manAddToSet, []string{`{_id: 1, letters: ["a", "b"]}`},
		`{q: {}, u: {$addToSet: {letters: ["c", "d"]}}}`, 0, []string{`{_id: 1, letters: ["a", "b", ["c", "d"]]}`}},
	{"addToSet each", manAddToSet, []string{`{_id: 2, item: "cable", tags: ["electronics", "supplies"]}`},
		`{q: {}, u: {$addToSet: {tags: {$each: ["camera", "electronics", "accessories"]}}}}`, 0,
		[]string{`{_id: 2, item: "cable", tags: ["electronics", "supplies", "camera", "accessories"]}`}},
	{"addToSet an existing value", manAddToSet, []string{`{_id: 1, colors: ["blue", "green", "red"]}`},
		`{q: {}, u: {$addToSet: {colors: "green"}}}`, 0, []string{`{_id: 1, colors: ["blue", "green", "red"]}`}},
	{"addToSet to a non-array fails", manAddToSet, []string{`{_id: 1, colors: "blue"}`},
		`{q: {}, u: {$addToSet: {colors: "c"}}}`, 2, nil},
	{"pop first", manPop, []string{`{_id: 1, scores: [8, 9, 10]}`}, `{q: {}, u: {$pop: {scores: -1}}}`, 0,
		[]string{`{_id: 1, scores: [9, 10]}`}},
	{"pop last", manPop, []string{`{_id: 10, scores: [9, 10]}`}, `{q: {}, u: {$pop: {scores: 1}}}`, 0,
		[]string{`{_id: 10, scores: [9]}`}},
	{"pullAll", manPullAll, []string{`{_id: 1, scores: [0, 2, 5, 5, 1, 0]}`}, `{q: {}, u: {$pullAll: {scores: [0, 5]}}}`, 0,
		[]string{`{_id: 1, scores: [2, 1]}`}},
	{"pull values and a condition", manPull + " (Remove All Items That Equal a Specified Value)",
		[]string{`{_id: 1, fruits: ["apples", "pears", "oranges", "grapes", "bananas"], vegetables: ["carrots", "celery", "squash", "carrots"]}`},
		`{q: {}, u: {$pull: {fruits: {$in: ["apples", "oranges"]}, vegetables: "carrots"}}}`, 0,
		[]string{`{_id: 1, fruits: ["pears", "grapes", "bananas"], vegetables: ["celery", "squash"]}`}},
	{"pull by a condition", manPull + " (Remove All Items That Match a Specified $pull Condition)",
		[]string{`{_id: 1, votes: [3, 5, 6, 7, 7, 8]}`}, `{q: {}, u: {$pull: {votes: {$gte: 6}}}}`, 0, []string{`{_id: 1, votes: [3, 5]}`}},
	{"pull documents matching a filter", manPull + " (Remove Items from an Array of Documents)",
		[]string{`{_id: 1, results: [{item: "A", score: 5}, {item: "B", score: 8}]}`, `{_id: 2, results: [{item: "C", score: 8}, {item: "B", score: 4}]}`},
		`{q: {}, u: {$pull: {results: {score: 8, item: "B"}}}, multi: true}`, 0,
		[]string{`{_id: 1, results: [{item: "A", score: 5}]}`, `{_id: 2, results: [{item: "C", score: 8}, {item: "B", score: 4}]}`}},
	{"pull with elemMatch in documents", manPull + " (Remove Documents from Nested Arrays)",
		[]string{`{_id: 1, results: [{item: "A", score: 5, answers: [{q: 1, a: 4}, {q: 2, a: 6}]}, {item: "B", score: 8, answers: [{q: 1, a: 8}, {q: 2, a: 9}]}]}`},
		`{q: {}, u: {$pull: {results: {answers: {$elemMatch: {q: 2, a: {$gte: 8}}}}}}}`, 0,
		[]string{`{_id: 1, results: [{item: "A", score: 5, answers: [{q: 1, a: 4}, {q: 2, a: 6}]}]}`}},
	{"pull documents matching a filter of one field", jsPull2, []string{`{_id: 1, a: [{x: 1}, {x: 1, b: 2}]}`},
		`{q: {}, u: {$pull: {a: {x: 1}}}}`, 0, []string{`{_id: 1, a: []}`}},
	{"pullAll removes exactly equal documents only", jsPull2, []string{`{_id: 1, a: [{x: 1}, {x: 1, b: 2}]}`},
		`{q: {}, u: {$pullAll: {a: [{x: 1}]}}}`, 0, []string{`{_id: 1, a: [{x: 1, b: 2}]}`}},
	{"pull documents by a condition on a field", jsPull2, []string{`{_id: 1, a: [{x: 1, b: 2}, {x: 2, b: 2}, {x: 3, b: 2}, {x: 4, b: 2}]}`},
		`{q: {}, u: {$pull: {a: {x: {$lt: 3}}}}}`, 0, []string{`{_id: 1, a: [{x: 3, b: 2}, {x: 4, b: 2}]}`}},
	{"pull from a non-array fails", manPull, []string{`{_id: 1, a: 1}`}, `{q: {}, u: {$pull: {a: 1}}}`, 2, nil},
	{"bit not implemented", manErrCodes + " (238 NotImplemented)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$bit: {a: {and: 1}}}}`, 238, nil},
	{"arrayFilters not implemented", "https://www.mongodb.com/docs/v5.0/reference/command/update/; " + manErrCodes + " (238 NotImplemented)",
		[]string{`{_id: 1, a: [1]}`}, `{q: {}, u: {$set: {"a.$[x]": 2}}, arrayFilters: [{x: 1}]}`, 238, nil},
	{"pipeline update not implemented", "https://www.mongodb.com/docs/v5.0/tutorial/update-documents-with-aggregation-pipeline/; " + manErrCodes + " (238 NotImplemented)",
		[]string{`{_id: 1, a: 1}`}, `{q: {}, u: [{$set: {b: 1}}]}`, 238, nil},
	{"unknown update operator", manErrCodes + " (9 FailedToParse)", []string{`{_id: 1}`}, `{q: {}, u: {$foo: {a: 1}}}`, 9, nil},

	// --- _id, replacements, upserts ---
	{"set of _id refused", manIDField + "; " + manErrCodes + " (66 ImmutableField)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {$set: {_id: 2}}}`, 66, nil},
	{"an _id equal by value is no change", manIDField + "; MongoDB's src/mongo/db/update/modifier_node.cpp and " +
		"object_replace_executor.cpp (the _id before and after are compared by value)",
		[]string{`{_id: 1, a: 1}`}, `{q: {}, u: {$inc: {_id: -0.0}}}`, 0, []string{`{_id: 1.0, a: 1}`}},
	{"a replacement's _id equal by value is kept", manIDField + "; MongoDB's src/mongo/db/update/object_replace_executor.cpp",
		[]string{`{_id: 1, a: 1}`}, `{q: {}, u: {_id: NumberLong(1), b: 2}}`, 0, []string{`{_id: NumberLong(1), b: 2}`}},
	{"replacement keeps _id", "https://www.mongodb.com/docs/v5.0/reference/method/db.collection.replaceOne/",
		[]string{`{_id: 1, a: 1}`}, `{q: {}, u: {b: 2}}`, 0, []string{`{_id: 1, b: 2}`}},
	{"replacement changing _id refused", manIDField + "; " + manErrCodes + " (66 ImmutableField)", []string{`{_id: 1, a: 1}`},
		`{q: {}, u: {_id: 2, b: 2}}`, 66, nil},
	{"replacement with a dollar-prefixed field refused", manDollar + " (not permitted as top level field names in a replacement)",
		[]string{`{_id: 1, a: 1}`}, `{q: {}, u: {b: 1, $c: 2}}`, 52, nil},
	{"upsert takes the query's equality fields", jsUpdateb, nil, `{q: {_id: 1, "x.y": 2}, u: {$inc: {a: 7}}, upsert: true}`, 0,
		[]string{`{_id: 1, x: {y: 2}, a: 7}`}},
	{"upsert with a numeric path makes a document", jsSet7, nil, `{q: {_id: 1, "a.0": 4}, u: {$set: {b: 1}}, upsert: true}`, 0,
		[]string{`{_id: 1, a: {"0": 4}, b: 1}`}},
	{"upsert of an array then an index past it", jsSet7, nil,
		`{q: {_id: 1, a: [0, 1, 2]}, u: {$set: {"a.3": 3}}, upsert: true}`, 0, []string{`{_id: 1, a: [0, 1, 2, 3]}`}},
	// The manual's example prints item before defaultQty, as servers before 5.0 wrote them; 5.0
	// applies the fields in lexicographic order (manUpdateOps).
	{"upsert with setOnInsert", manSetOnIns + "; " + manUpdateOps, nil,
		`{q: {_id: 1}, u: {$set: {item: "apple"}, $setOnInsert: {defaultQty: 100}}, upsert: true}`, 0,
		[]string{`{_id: 1, defaultQty: 100, item: "apple"}`}},
	{"setOnInsert ignored on update", manSetOnIns, []string{`{_id: 1, item: "pear"}`},
		`{q: {_id: 1}, u: {$set: {item: "apple"}, $setOnInsert: {defaultQty: 100}}, upsert: true}`, 0,
		[]string{`{_id: 1, item: "apple"}`}},
	{"upsert replacement takes _id from the query", manUpsert, nil, `{q: {_id: 1, x: 5}, u: {y: 2}, upsert: true}`, 0,
		[]string{`{_id: 1, y: 2}`}},
	{"upsert skips non-equality conditions", manUpsert, nil,
		`{q: {_id: 1, n: {$gt: 5}, r: /x/}, u: {$set: {a: 1}}, upsert: true}`, 0, []string{`{_id: 1, a: 1}`}},
	{"upsert with a failing update stores nothing", jsSet7 + " (path rule)", nil,
		`{q: {_id: 1, a: 5}, u: {$set: {"a.b": 1}}, upsert: true}`, 28, []string{}},
	{"upsert replacement with an array _id refused", "https://www.mongodb.com/docs/v5.0/core/document/ (The _id Field); " + manErrCodes + " (53 InvalidIdField)",
		nil, `{q: {x: 1}, u: {_id: [1], y: 2}, upsert: true}`, 53, []string{}},
	{"multi update applies to every match", "https://www.mongodb.com/docs/v5.0/reference/method/db.collection.updateMany/",
		[]string{`{_id: 1, a: 1}`, `{_id: 2, a: 1}`, `{_id: 3, a: 2}`}, `{q: {a: 1}, u: {$inc: {n: 1}}, multi: true}`, 0,
		[]string{`{_id: 1, a: 1, n: 1}`, `{_id: 2, a: 1, n: 1}`, `{_id: 3, a: 2}`}},
}

func TestUpdateConformance(t *testing.T) {
	for _, row := range updateRows {
		db := newTestDB(t, row.docs...)
		before := db.all()
		cmd := NewBuilder().Str("update", "c").Arr("updates", []Value{js(row.stmt)}).Doc()
		r := db.cmdDoc(cmd)
		if got := writeCode(r); got != row.code {
			t.Errorf("%s (%s): code %d, want %d: %s", row.name, row.src, got, row.code, show(vDoc(r)))
			continue
		}
		after := db.all()
		if row.want == nil {
			// A refusal leaves the documents as they were; a success without a stated result is
			// all the source asserts.
			if row.code != 0 && (showDocs(after) != showDocs(before) || len(after) != len(before)) {
				t.Errorf("%s (%s): failed update changed %s into %s", row.name, row.src, showDocs(before), showDocs(after))
			}
			continue
		}
		if !sameDocs(after, row.want) {
			t.Errorf("%s (%s):\n got  %s\n want %s", row.name, row.src, showDocs(after), wantList(row.want))
		}
	}
}

// findAndModify as the manual's examples give it.
func TestFindAndModifyConformance(t *testing.T) {
	const src = "https://www.mongodb.com/docs/v5.0/reference/command/findAndModify/"
	people := []string{
		`{_id: 1, name: "Tom", state: "active", rating: 100, score: 5}`,
		`{_id: 2, name: "Tom", state: "active", rating: 50, score: 5}`,
		`{_id: 3, name: "Tom", state: "inactive", rating: 80, score: 5}`,
	}
	rows := []struct {
		name, cmd string
		code      int
		value     string // "" for null
		after     []string
	}{
		{"update returns the old document", `{findAndModify: "c", query: {name: "Tom", state: "active", rating: {$gt: 10}}, sort: {rating: 1}, update: {$inc: {score: 1}}}`,
			0, `{_id: 2, name: "Tom", state: "active", rating: 50, score: 5}`,
			[]string{people[0], `{_id: 2, name: "Tom", state: "active", rating: 50, score: 6}`, people[2]}},
		{"new returns the new document", `{findAndModify: "c", query: {_id: 1}, update: {$inc: {score: 1}}, new: true}`,
			0, `{_id: 1, name: "Tom", state: "active", rating: 100, score: 6}`,
			[]string{`{_id: 1, name: "Tom", state: "active", rating: 100, score: 6}`, people[1], people[2]}},
		{"upsert with new returns the inserted document", `{findAndModify: "c", query: {_id: 4, name: "Gus"}, update: {$set: {rating: 1}}, upsert: true, new: true}`,
			0, `{_id: 4, name: "Gus", rating: 1}`, append(append([]string{}, people...), `{_id: 4, name: "Gus", rating: 1}`)},
		{"no match gives null", `{findAndModify: "c", query: {_id: 9}, update: {$set: {a: 1}}}`, 0, "", people},
		{"remove returns the removed document", `{findAndModify: "c", query: {state: "active"}, sort: {rating: 1}, remove: true}`,
			0, people[1], []string{people[0], people[2]}},
		{"conflicting update refused", `{findAndModify: "c", query: {_id: 1}, update: {$set: {score: 1}, $inc: {score: 1}}}`,
			40, "", people},
		{"remove with an update refused", `{findAndModify: "c", query: {_id: 1}, remove: true, update: {$set: {a: 1}}}`, 9, "", people},
		{"remove with new refused", `{findAndModify: "c", query: {_id: 1}, remove: true, new: true}`, 9, "", people},
		{"update through an array refused", `{findAndModify: "c", query: {_id: 1}, update: {$set: {"name.x": 1}}}`, 28, "", people},
	}
	for _, row := range rows {
		db := newTestDB(t, people...)
		r := db.cmd(row.cmd)
		if got := writeCode(r); got != row.code {
			t.Errorf("%s (%s): code %d, want %d: %s", row.name, src, got, row.code, show(vDoc(r)))
			continue
		}
		if row.code == 0 {
			v := r.Get("value")
			if row.value == "" && v.T != tNull || row.value != "" && string(v.B) != string(jsDoc(row.value)) {
				t.Errorf("%s (%s): value %s, want %s", row.name, src, show(v), row.value)
			}
		}
		if after := db.all(); !sameDocs(after, row.after) {
			t.Errorf("%s (%s):\n got  %s\n want %s", row.name, src, showDocs(after), wantList(row.after))
		}
	}
}
