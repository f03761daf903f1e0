package main

// Checking the fields a command reads before it runs: each has the type MongoDB gives it, and a
// value of another type is refused with MongoDB's error (TypeMismatch, BadValue, FailedToParse, ...)
// instead of being read as something it is not.

import (
	"math"
	"strconv"
	"time"
)

type argKind int

const (
	argDoc    argKind = iota // an object (null counts as absent)
	argArray                 // an array
	argBool                  // a bool, or a number read as one
	argNonNeg                // a whole number >= 0
	argInt                   // a whole number
	argString                // a string
	argStringRequired
	argArrayRequired
)

type argSpec struct {
	field string
	kind  argKind
}

// commandArgs lists, per command, the fields whose type is checked before the command runs. The
// elements of arrays (insert's documents, update's statements, ...) are checked by the command.
var commandArgs = map[string][]argSpec{
	"find": {{"filter", argDoc}, {"sort", argDoc}, {"projection", argDoc}, {"skip", argNonNeg},
		{"limit", argInt}, {"batchSize", argNonNeg}, {"singleBatch", argBool}, {"maxTimeMS", argNonNeg}},
	"getMore":     {{"getMore", argInt}, {"collection", argStringRequired}, {"batchSize", argNonNeg}, {"maxTimeMS", argNonNeg}},
	"killCursors": {{"cursors", argArrayRequired}},
	"count":       {{"query", argDoc}, {"skip", argNonNeg}, {"limit", argInt}, {"maxTimeMS", argNonNeg}},
	"distinct":    {{"key", argStringRequired}, {"query", argDoc}, {"maxTimeMS", argNonNeg}},
	"aggregate": {{"pipeline", argArrayRequired}, {"cursor", argDoc}, {"maxTimeMS", argNonNeg},
		{"allowDiskUse", argBool}},
	"insert": {{"documents", argArrayRequired}, {"ordered", argBool}},
	"update": {{"updates", argArrayRequired}, {"ordered", argBool}},
	"delete": {{"deletes", argArrayRequired}, {"ordered", argBool}},
	"findAndModify": {{"query", argDoc}, {"sort", argDoc}, {"fields", argDoc}, {"remove", argBool},
		{"new", argBool}, {"upsert", argBool}, {"maxTimeMS", argNonNeg}},
	"createIndexes":    {{"indexes", argArrayRequired}},
	"listIndexes":      {{"cursor", argDoc}},
	"listCollections":  {{"filter", argDoc}, {"nameOnly", argBool}, {"cursor", argDoc}},
	"listDatabases":    {{"filter", argDoc}, {"nameOnly", argBool}},
	"renameCollection": {{"renameCollection", argStringRequired}, {"to", argStringRequired}, {"dropTarget", argBool}},
	"collStats":        {{"collStats", argStringRequired}},
}

func init() {
	commandArgs["findandmodify"] = commandArgs["findAndModify"]
	commandArgs["update.updates"] = []argSpec{{"q", argDoc}, {"multi", argBool}, {"upsert", argBool}, {"sort", argDoc}}
	commandArgs["delete.deletes"] = []argSpec{{"q", argDoc}, {"limit", argInt}}
}

func itoa(i int) string { return strconv.Itoa(i) }

// docDepth is how deep d nests: 1 for a document without documents or arrays in it.
func docDepth(d Doc) int {
	deepest := 0
	d.each(func(_ []byte, v Value) bool {
		if v.T == tDocument || v.T == tArray {
			if n := docDepth(v.Doc()); n > deepest {
				deepest = n
			}
		}
		return true
	})
	return deepest + 1
}

// checkStoredDepth refuses a document nested deeper than a stored document may be.
func checkStoredDepth(d Doc) *cmdError {
	if docDepth(d) > maxStoredDepth {
		return newErr(15, "Document exceeds maximum nesting depth of "+strconv.Itoa(maxStoredDepth))
	}
	return nil
}

// checkStage checks the arguments of the aggregation stages whose values are numbers.
func checkStage(st Doc) *cmdError {
	name := st.FirstKey()
	arg := st.Get(name)
	switch name {
	case "$skip", "$limit":
		n, isNum, e := wholeNumber(name, name, arg)
		if !isNum {
			if name == "$skip" {
				return newErr(15972, "Argument to $skip must be a number")
			}
			return newErr(15957, "the limit must be specified as a number")
		}
		if e != nil {
			return e
		}
		if name == "$skip" && n < 0 {
			return newErr(15956, "invalid argument to $skip stage: Expected a non-negative number in: $skip: "+strconv.FormatInt(n, 10))
		}
		if name == "$limit" && n <= 0 {
			return newErr(15958, "the limit must be positive")
		}
	}
	return nil
}

func wrongType(cmdName, field string, v Value, want string) *cmdError {
	return newErr(14, "BSON field '"+cmdName+"."+field+"' is the wrong type '"+typeAlias(v.T)+
		"', expected type '"+want+"'")
}

func missingField(cmdName, field string) *cmdError {
	return &cmdError{code: 40414, name: "Location40414",
		msg: "BSON field '" + cmdName + "." + field + "' is missing but a required field"}
}

// wholeNumber reads an integral number; ok is false for other types, e is set for a number that
// is not whole or does not fit.
func wholeNumber(cmdName, field string, v Value) (n int64, ok bool, e *cmdError) {
	switch v.T {
	case tInt32, tInt64:
		return v.Int(), true, nil
	case tDouble, tDecimal:
		f := v.Float()
		if f != math.Trunc(f) || math.IsNaN(f) || f >= math.MaxInt64 || f <= math.MinInt64 {
			return 0, true, newErr(2, "BSON field '"+cmdName+"."+field+"' has a value that is not a whole number in range: "+v.String())
		}
		return int64(f), true, nil
	}
	return 0, false, nil
}

// checkArgs checks the fields of cmd listed for its command.
func checkArgs(name string, cmd Doc) *cmdError {
	specs := commandArgs[name]
	for _, sp := range specs {
		v := cmd.Get(sp.field)
		if v.T == 0 || (v.T == tNull && sp.kind != argArrayRequired && sp.kind != argStringRequired) {
			if sp.kind == argArrayRequired || sp.kind == argStringRequired {
				return missingField(name, sp.field)
			}
			continue
		}
		switch sp.kind {
		case argDoc:
			if v.T != tDocument {
				return wrongType(name, sp.field, v, "object")
			}
		case argArray, argArrayRequired:
			if v.T != tArray {
				return wrongType(name, sp.field, v, "array")
			}
		case argString, argStringRequired:
			if v.T != tString {
				return wrongType(name, sp.field, v, "string")
			}
		case argBool:
			if v.T != tBool && !v.IsNumber() {
				return wrongType(name, sp.field, v, "bool")
			}
		case argInt, argNonNeg:
			n, isNum, e := wholeNumber(name, sp.field, v)
			if !isNum {
				return wrongType(name, sp.field, v, "long")
			}
			if e != nil {
				return e
			}
			if sp.kind == argNonNeg && n < 0 {
				return &cmdError{code: 51024, name: "Location51024",
					msg: "BSON field '" + sp.field + "' value must be >= 0, actual value '" + strconv.FormatInt(n, 10) + "'"}
			}
		}
	}
	return nil
}

// cursorBatchSize reads cursor.batchSize of aggregate, listIndexes and listCollections.
func cursorBatchSize(name string, cmd Doc) (int, *cmdError) {
	cur := cmd.Get("cursor")
	if cur.T != tDocument {
		return 0, nil
	}
	v := cur.Doc().Get("batchSize")
	if v.T == 0 || v.T == tNull {
		return 0, nil
	}
	n, isNum, e := wholeNumber(name, "cursor.batchSize", v)
	if !isNum {
		return 0, wrongType(name, "cursor.batchSize", v, "long")
	}
	if e != nil {
		return 0, e
	}
	if n < 0 {
		return 0, &cmdError{code: 51024, name: "Location51024",
			msg: "BSON field 'batchSize' value must be >= 0, actual value '" + strconv.FormatInt(n, 10) + "'"}
	}
	if n > math.MaxInt32 {
		n = math.MaxInt32
	}
	return int(n), nil
}

// statements checks that every element of a write command's array is a document.
func statements(name, field string, vs []Value) ([]Doc, *cmdError) {
	out := make([]Doc, len(vs))
	for i, v := range vs {
		if v.T != tDocument {
			return nil, wrongType(name, field+"."+strconv.Itoa(i), v, "object")
		}
		out[i] = v.Doc()
	}
	return out, nil
}

// deadline is when a command given maxTimeMS must stop (zero: no limit).
func deadline(cmd Doc) time.Time {
	ms := cmd.Get("maxTimeMS").Int()
	if ms <= 0 {
		return time.Time{}
	}
	return time.Now().Add(time.Duration(ms) * time.Millisecond)
}

func errTimeLimit() *cmdError {
	return newErr(50, "operation exceeded time limit")
}

// clampInt turns a checked whole number into an int that later arithmetic cannot overflow.
func clampInt(n int64) int {
	if n > math.MaxInt32 {
		return math.MaxInt32
	}
	if n < -math.MaxInt32 {
		return -math.MaxInt32
	}
	return int(n)
}
