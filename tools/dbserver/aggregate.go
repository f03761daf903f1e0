package main

// Aggregation stages: $match, $group, $sort, $skip, $limit, $project, $count, $unwind.

import (
	"math"
	"strings"
)

func runStage(st Doc, docs []Doc) ([]Doc, *cmdError) {
	name := st.FirstKey()
	arg := st.Get(name)
	switch name {
	case "$match":
		m, err := compileFilter(docOrEmpty(arg))
		if err != nil {
			return nil, asCmdError(err)
		}
		out := docs[:0:0]
		for _, d := range docs {
			if m(d) {
				out = append(out, d)
			}
		}
		return out, nil
	case "$sort":
		keys, err := parseSort(docOrEmpty(arg))
		if err != nil {
			return nil, asCmdError(err)
		}
		if err := sortable(docs, keys); err != nil {
			return nil, asCmdError(err)
		}
		return sortDocs(docs, keys, 0), nil
	case "$skip":
		n := int(arg.Int())
		if n < 0 {
			return nil, newErr(15956, "invalid argument to $skip stage: Expected a non-negative number in: $skip: "+arg.String())
		}
		if n >= len(docs) {
			return nil, nil
		}
		return docs[n:], nil
	case "$limit":
		n := int(arg.Int())
		if n <= 0 {
			return nil, newErr(15958, "the limit must be positive")
		}
		if n < len(docs) {
			return docs[:n], nil
		}
		return docs, nil
	case "$count":
		name := arg.Str()
		switch {
		case arg.T != tString:
			return nil, newErr(40156, "the count field must be a non-empty string")
		case name == "":
			return nil, newErr(40157, "the count field must be a non-empty string")
		case strings.HasPrefix(name, "$"):
			return nil, newErr(40158, "the count field cannot be a $-prefixed path")
		case strings.Contains(name, "."):
			return nil, newErr(40160, "the count field cannot contain '.'")
		}
		if len(docs) == 0 {
			return nil, nil
		}
		return []Doc{NewBuilder().Value(name, numberValue(int64(len(docs)))).Doc()}, nil
	case "$group":
		return group(docOrEmpty(arg), docs)
	case "$project", "$addFields", "$set", "$unset":
		return project(name, arg, docs)
	case "$unwind":
		return unwind(arg, docs)
	}
	if stagesNotImplemented[name] {
		return nil, newErr(238, "the aggregation stage "+name+" is not supported by this server")
	}
	return nil, newErr(40324, "Unrecognized pipeline stage name: '"+name+"'")
}

// checkStageShape refuses a stage whose form MongoDB refuses: more than one field, or an argument
// of the wrong type for the stages that take a document.
func checkStageShape(st Doc) *cmdError {
	if n := len(st.Elems()); n != 1 {
		return newErr(40323, "A pipeline stage must be an object of exactly one field.")
	}
	name := st.FirstKey()
	arg := st.Get(name)
	switch name {
	case "$match":
		if arg.T != tDocument {
			return newErr(15959, "the match filter must be an expression in an object")
		}
	case "$sort":
		if arg.T != tDocument {
			return newErr(15973, "the $sort keys must be an object")
		}
		if len(arg.B) <= 5 {
			return newErr(15976, "$sort stage must have at least one sort key")
		}
	case "$group":
		if arg.T != tDocument {
			return newErr(15947, "a group's fields must be specified in an object")
		}
	}
	return nil
}

// Stages MongoDB has that this server does not.
var stagesNotImplemented = map[string]bool{"$lookup": true, "$facet": true, "$bucket": true, "$bucketAuto": true,
	"$sample": true, "$replaceRoot": true, "$replaceWith": true, "$out": true, "$merge": true,
	"$sortByCount": true, "$redact": true, "$graphLookup": true, "$geoNear": true, "$densify": true,
	"$fill": true, "$unionWith": true, "$setWindowFields": true, "$collStats": true, "$indexStats": true,
	"$currentOp": true, "$listSessions": true, "$planCacheStats": true, "$documents": true,
	"$changeStream": true, "$search": true, "$listLocalSessions": true}

// Expression operators MongoDB has; none but $literal is implemented here.
var knownExpressions = func() map[string]bool {
	m := map[string]bool{}
	for _, n := range strings.Fields(`abs add ceil divide exp floor ln log log10 mod multiply pow round sqrt
		subtract trunc arrayElemAt arrayToObject concatArrays filter first firstN in indexOfArray isArray
		last lastN map maxN minN objectToArray range reduce reverseArray size slice sortArray zip and not or
		cmp eq gt gte lt lte ne cond ifNull switch dateAdd dateDiff dateFromParts dateFromString
		dateSubtract dateToParts dateToString dateTrunc dayOfMonth dayOfWeek dayOfYear hour isoDayOfWeek
		isoWeek isoWeekYear millisecond minute month second toDate week year let mergeObjects getField
		setField unsetField allElementsTrue anyElementTrue setDifference setEquals setIntersection
		setIsSubset setUnion concat indexOfBytes indexOfCP ltrim regexFind regexFindAll regexMatch
		replaceOne replaceAll rtrim split strLenBytes strLenCP strcasecmp substr substrBytes substrCP
		toLower toString trim toUpper meta tsIncrement tsSecond sin cos tan asin acos atan atan2 asinh
		acosh atanh sinh cosh tanh degreesToRadians radiansToDegrees convert isNumber toBool toDecimal
		toDouble toInt toLong toObjectId type binarySize bsonSize function accumulator avg max min sum
		stdDevPop stdDevSamp rand sampleRate top bottom topN bottomN expr`) {
		m["$"+n] = true
	}
	return m
}()

// checkExpr refuses what eval cannot evaluate: operator expressions other than $literal and
// variables other than $$ROOT, $$CURRENT and $$REMOVE.
func checkExpr(e Value) *cmdError {
	switch e.T {
	case tString:
		s := e.Str()
		if strings.HasPrefix(s, "$$") {
			name := s[2:]
			if i := strings.IndexByte(name, '.'); i >= 0 {
				name = name[:i]
			}
			switch name {
			case "ROOT", "CURRENT", "REMOVE":
				return nil
			case "NOW", "CLUSTER_TIME", "DESCEND", "PRUNE", "KEEP", "SEARCH_META", "USER_ROLES":
				return newErr(238, "the variable $$"+name+" is not supported by this server")
			}
			return newErr(17276, "Use of undefined variable: "+name)
		}
		if strings.HasPrefix(s, "$") {
			for _, p := range strings.Split(s[1:], ".") {
				if p == "" {
					return newErr(15998, "FieldPath field names may not be empty strings.")
				}
				if strings.HasPrefix(p, "$") {
					return newErr(16410, "FieldPath field names may not start with '$'.")
				}
			}
		}
	case tArray:
		for _, x := range e.Array() {
			if ce := checkExpr(x); ce != nil {
				return ce
			}
		}
	case tDocument:
		ed := e.Doc()
		k := ed.FirstKey()
		if strings.HasPrefix(k, "$") {
			if len(ed.Elems()) > 1 {
				return newErr(15983, "An object representing an expression must have exactly one field: "+e.String())
			}
			switch {
			case k == "$literal":
				return nil
			case knownExpressions[k]:
				return newErr(238, "the expression "+k+" is not supported by this server")
			}
			return newErr(168, "Unrecognized expression '"+k+"'")
		}
		var ce *cmdError
		ed.each(func(n []byte, v Value) bool {
			if len(n) > 0 && n[0] == '$' {
				ce = newErr(16410, "FieldPath field names may not start with '$'. Consider using $getField or $setField.")
			} else {
				ce = checkExpr(v)
			}
			return ce == nil
		})
		return ce
	}
	return nil
}

// exprPath is a field path as aggregation reads it: through documents, and over arrays element by
// element, taking only the elements that are documents (a numeric name is a field, not a position).
func exprPath(v Value, parts []string) Value {
	if len(parts) == 0 {
		return v
	}
	switch v.T {
	case tDocument:
		return exprPath(Doc(v.B).Get(parts[0]), parts[1:])
	case tArray:
		var out []Value
		for _, e := range v.Array() {
			if e.T != tDocument {
				continue // an array inside the array gives nothing, as a scalar does
			}
			if r := exprPath(e, parts); r.T != 0 {
				out = append(out, r)
			}
		}
		return vArray(out)
	}
	return Value{}
}

// eval evaluates an expression checked by checkExpr: "$field.path", $$ROOT/$$CURRENT/$$REMOVE,
// literals, $literal, and documents and arrays of them.
func eval(d Doc, e Value) Value {
	switch e.T {
	case tString:
		s := e.Str()
		if strings.HasPrefix(s, "$$") {
			name, rest := s[2:], ""
			if i := strings.IndexByte(name, '.'); i >= 0 {
				name, rest = name[:i], name[i+1:]
			}
			if name == "REMOVE" {
				return Value{}
			}
			if rest == "" {
				return vDoc(d)
			}
			return exprPath(vDoc(d), strings.Split(rest, "."))
		}
		if strings.HasPrefix(s, "$") {
			if strings.IndexByte(s, '.') < 0 {
				return d.Get(s[1:]) // the common case, without splitting
			}
			return exprPath(vDoc(d), strings.Split(s[1:], "."))
		}
	case tArray:
		var out []Value
		for _, x := range e.Array() {
			r := eval(d, x)
			if r.T == 0 {
				r = vNull
			}
			out = append(out, r)
		}
		return vArray(out)
	case tDocument:
		ed := e.Doc()
		if k := ed.FirstKey(); k == "$literal" {
			return ed.Get(k)
		}
		b := NewBuilder()
		ed.each(func(n []byte, v Value) bool {
			r := eval(d, v)
			if r.T != 0 {
				b.Value(string(n), r)
			}
			return true
		})
		return vDoc(b.Doc())
	}
	return e
}

// aggSetPath sets a dotted field as $addFields and $project do: a step that is missing or not a
// document becomes a document; a path through an array is refused.
func aggSetPath(d Doc, path []string, v Value) (Doc, *cmdError) {
	cur := d.Get(path[0])
	nv := v
	if len(path) > 1 {
		if cur.T == tArray {
			return nil, newErr(238, "setting the field '"+strings.Join(path, ".")+"' through an array is not supported by this server")
		}
		sub := NewBuilder().Doc()
		if cur.T == tDocument {
			sub = Doc(cur.B)
		}
		nd, ce := aggSetPath(sub, path[1:], v)
		if ce != nil {
			return nil, ce
		}
		nv = vDoc(nd)
	}
	bd := NewBuilder()
	done := false
	d.each(func(n []byte, e Value) bool {
		if string(n) == path[0] {
			done = true
			if nv.T != 0 {
				bd.Value(path[0], nv)
			}
			return true
		}
		bd.Value(string(n), e)
		return true
	})
	if !done && nv.T != 0 {
		bd.Value(path[0], nv)
	}
	return bd.Doc(), nil
}

func unwind(arg Value, docs []Doc) ([]Doc, *cmdError) {
	path := arg.Str()
	preserve := false
	indexField := ""
	switch arg.T {
	case tString:
	case tDocument:
		var ce *cmdError
		arg.Doc().each(func(n []byte, v Value) bool {
			switch string(n) {
			case "path":
				if v.T != tString {
					ce = newErr(28808, "expected a string as the path for $unwind stage, got "+typeAlias(v.T))
				}
				path = v.Str()
			case "preserveNullAndEmptyArrays":
				if v.T != tBool {
					ce = newErr(28809, "expected a boolean for the preserveNullAndEmptyArrays option to $unwind stage, got "+typeAlias(v.T))
				}
				preserve = v.Bool()
			case "includeArrayIndex":
				if v.T != tString {
					ce = newErr(28810, "expected a non-empty string for the includeArrayIndex option to $unwind stage, got "+typeAlias(v.T))
				} else if v.Str() == "" || strings.HasPrefix(v.Str(), "$") {
					ce = newErr(28822, "includeArrayIndex option to $unwind stage should not be prefixed with a '$': "+v.Str())
				}
				indexField = v.Str()
			default:
				ce = newErr(28811, "unrecognized option to $unwind stage: "+string(n))
			}
			return ce == nil
		})
		if ce != nil {
			return nil, ce
		}
		if path == "" {
			return nil, newErr(28812, "no path specified to $unwind stage")
		}
	default:
		return nil, newErr(15981, "expected either a string or an object for the $unwind stage, got "+typeAlias(arg.T))
	}
	if !strings.HasPrefix(path, "$") || len(path) < 2 {
		return nil, newErr(28818, "path option to $unwind stage should be prefixed with a '$': "+path)
	}
	parts := strings.Split(path[1:], ".")
	var idxPath []string
	if indexField != "" {
		idxPath = strings.Split(indexField, ".")
	}
	var out []Doc
	for _, d := range docs {
		// The field is read through documents only, as MongoDB's $unwind does.
		v := vDoc(d)
		for _, p := range parts {
			if v.T != tDocument {
				v = Value{}
				break
			}
			v = Doc(v.B).Get(p)
		}
		emit := func(nd Doc, idx Value) *cmdError {
			if idxPath != nil {
				var ce *cmdError
				if nd, ce = aggSetPath(nd, idxPath, idx); ce != nil {
					return ce
				}
			}
			out = append(out, nd)
			return nil
		}
		switch {
		case v.T == tArray && len(v.B) > 5:
			for i, e := range v.Array() {
				nd, ce := aggSetPath(d, parts, e)
				if ce != nil {
					return nil, ce
				}
				if ce := emit(nd, vInt64(int64(i))); ce != nil {
					return nil, ce
				}
			}
		case v.T == tArray:
			if preserve {
				nd, ce := aggSetPath(d, parts, Value{})
				if ce != nil {
					return nil, ce
				}
				if ce := emit(nd, vNull); ce != nil {
					return nil, ce
				}
			}
		case v.T == 0 || v.T == tNull || v.T == tUndefined:
			if preserve {
				if ce := emit(d, vNull); ce != nil {
					return nil, ce
				}
			}
		default:
			if ce := emit(d, vNull); ce != nil {
				return nil, ce
			}
		}
	}
	return out, nil
}

type accumulator struct {
	name string
	op   string
	expr Value
}

type groupState struct {
	id   Value
	vals []Value
	cnt  []int
	sets []map[string]bool
	// $push and $addToSet collect their values here and make the array once, at the end.
	lists [][]Value
	// Running sums: integers while every addend is one and nothing overflows, else a double.
	sumI  []int64
	sumF  []float64
	width []byte // 0 int32, 1 int64, 2 double
	comp  []float64
}

func (g *groupState) add(i int, v Value) {
	switch {
	case g.width[i] < 2 && (v.T == tInt32 || v.T == tInt64):
		x := v.Int()
		s := g.sumI[i] + x
		if (s > g.sumI[i]) != (x > 0) && x != 0 {
			// Past int64: the sum goes on in doubles, with both integers carried exactly.
			g.width[i] = 2
			g.addInt(i, g.sumI[i])
			g.addInt(i, x)
			return
		}
		g.sumI[i] = s
		if v.T == tInt64 || s > 2147483647 || s < -2147483648 {
			g.width[i] = 1
		}
	case g.width[i] < 2:
		g.width[i] = 2
		g.addInt(i, g.sumI[i])
		g.addFloat(i, v.Float())
	case v.T == tInt32 || v.T == tInt64:
		g.addInt(i, v.Int())
	default:
		g.addFloat(i, v.Float())
	}
}

// addFloat adds to a double-double sum, as MongoDB's $sum does: sumF holds the rounded sum and
// comp the exact rounding errors (2Sum), so that 0.1 added ten times gives 1, not 0.9999999999999999.
// A non-finite addend, or a sum that overflows, makes the result that infinity or NaN.
func (g *groupState) addFloat(i int, x float64) {
	s := g.sumF[i] + x
	if math.IsInf(s, 0) || math.IsNaN(s) {
		g.sumF[i] = s
		return
	}
	ap := s - x
	bp := s - ap
	g.comp[i] += (g.sumF[i] - ap) + (x - bp)
	g.sumF[i] = s
}

// addInt adds an int64 exactly, split into two doubles as MongoDB splits it.
func (g *groupState) addInt(i int, x int64) {
	high := x / (1 << 32) * (1 << 32)
	g.addFloat(i, float64(x-high))
	g.addFloat(i, float64(high))
}

func (g *groupState) sum(i int) Value {
	switch g.width[i] {
	case 0:
		return vInt32(int32(g.sumI[i]))
	case 1:
		return vInt64(g.sumI[i])
	}
	if math.IsInf(g.sumF[i], 0) || math.IsNaN(g.sumF[i]) {
		return vDouble(g.sumF[i])
	}
	return vDouble(g.sumF[i] + g.comp[i])
}

func group(def Doc, docs []Doc) ([]Doc, *cmdError) {
	idExpr := def.Get("_id")
	if idExpr.T == 0 {
		return nil, newErr(15955, "a $group stage must include an _id")
	}
	if ce := checkExpr(idExpr); ce != nil {
		return nil, ce
	}
	var accs []accumulator
	var ce *cmdError
	def.each(func(n []byte, v Value) bool {
		if string(n) == "_id" {
			return true
		}
		if strings.Contains(string(n), ".") {
			ce = newErr(40235, "The field name '"+string(n)+"' cannot contain '.'")
			return false
		}
		if v.T != tDocument {
			ce = newErr(40234, "The field '"+string(n)+"' must be an accumulator object")
			return false
		}
		op := v.Doc().FirstKey()
		if len(v.Doc().Elems()) != 1 {
			ce = newErr(40238, "The field '"+string(n)+"' must specify one accumulator")
			return false
		}
		switch op {
		case "$sum", "$avg", "$min", "$max", "$first", "$last", "$push", "$addToSet":
			if ce = checkExpr(v.Doc().Get(op)); ce != nil {
				return false
			}
		case "$count":
			if c := v.Doc().Get(op); c.T != tDocument || len(c.B) != 5 {
				ce = newErr(40410, "$count takes no arguments, i.e. $count:{}")
				return false
			}
		case "$stdDevPop", "$stdDevSamp", "$mergeObjects", "$accumulator", "$top", "$bottom", "$topN",
			"$bottomN", "$firstN", "$lastN", "$maxN", "$minN":
			ce = newErr(238, "the accumulator "+op+" is not supported by this server")
			return false
		default:
			ce = newErr(15952, "unknown group operator '"+op+"'")
			return false
		}
		accs = append(accs, accumulator{string(n), op, v.Doc().Get(op)})
		return true
	})
	if ce != nil {
		return nil, ce
	}
	// Counting: {_id: <constant>, n: {$sum: <number>}}, which is what drivers send for a count.
	constID := !(idExpr.T == tString && strings.HasPrefix(idExpr.Str(), "$")) && idExpr.T != tDocument && idExpr.T != tArray
	if constID && len(accs) == 1 && (accs[0].op == "$sum" && accs[0].expr.IsNumber() || accs[0].op == "$count") {
		if len(docs) == 0 {
			return nil, nil
		}
		if accs[0].op == "$sum" && accs[0].expr.T == tDecimal {
			return nil, newErr(238, "$sum of Decimal128 values is not supported by this server")
		}
		id := idExpr
		if id.T == 0 {
			id = vNull
		}
		unit := vInt32(1)
		if accs[0].op == "$sum" {
			unit = accs[0].expr
		}
		total, ok := mulNumbers(unit, vInt64(int64(len(docs))))
		if !ok {
			total = vDouble(unit.Float() * float64(len(docs)))
		}
		if unit.T == tInt32 && total.T == tInt64 {
			total = numberValue(total.Int())
		}
		return []Doc{NewBuilder().Value("_id", id).Value(accs[0].name, total).Doc()}, nil
	}
	groups := map[string]*groupState{}
	var mem int64 // bytes the groups hold, against stageMemoryLimit
	var order []*groupState
	var kbuf []byte
	for _, d := range docs {
		id := eval(d, idExpr)
		if id.T == 0 {
			id = vNull
		}
		kbuf = appendKey(kbuf[:0], id)
		g := groups[string(kbuf)]
		if g == nil {
			g = &groupState{id: id, vals: make([]Value, len(accs)), cnt: make([]int, len(accs)),
				sets: make([]map[string]bool, len(accs)), lists: make([][]Value, len(accs)), sumI: make([]int64, len(accs)),
				sumF: make([]float64, len(accs)), width: make([]byte, len(accs)), comp: make([]float64, len(accs))}
			groups[string(kbuf)] = g
			order = append(order, g)
			mem += int64(len(kbuf))*2 + int64(len(accs))*64 + 128
			if mem > stageMemoryLimit {
				return nil, newErr(292, "Exceeded memory limit for $group, but didn't allow external sort. Pass allowDiskUse:true to opt in.")
			}
		}
		for i, a := range accs {
			var v Value
			if a.op == "$count" {
				v = vInt32(1)
			} else {
				v = eval(d, a.expr)
			}
			switch a.op {
			case "$sum", "$count", "$avg":
				if !v.IsNumber() {
					continue
				}
				if v.T == tDecimal {
					return nil, newErr(238, a.op+" of Decimal128 values is not supported by this server")
				}
				g.add(i, v)
				g.cnt[i]++
			case "$min", "$max":
				if v.T == 0 || v.T == tNull {
					continue
				}
				if g.vals[i].T == 0 {
					g.vals[i] = v
				} else if c := compareValues(v, g.vals[i]); (a.op == "$min" && c < 0) || (a.op == "$max" && c > 0) {
					g.vals[i] = v
				}
			case "$first":
				if g.cnt[i] == 0 {
					g.vals[i] = v
				}
				g.cnt[i]++
			case "$last":
				g.vals[i] = v
			case "$push", "$addToSet":
				if v.T == 0 {
					continue
				}
				if a.op == "$addToSet" {
					if g.sets[i] == nil {
						g.sets[i] = map[string]bool{}
					}
					if g.sets[i][keyOf(v)] {
						continue
					}
					g.sets[i][keyOf(v)] = true
				}
				g.lists[i] = append(g.lists[i], v)
				mem += int64(len(v.B)) + 32
				if mem > stageMemoryLimit {
					return nil, newErr(292, "Exceeded memory limit for $group, but didn't allow external sort. Pass allowDiskUse:true to opt in.")
				}
			}
		}
	}
	out := make([]Doc, 0, len(order))
	for _, g := range order {
		b := NewBuilder().Value("_id", g.id)
		for i, a := range accs {
			v := g.vals[i]
			switch a.op {
			case "$sum", "$count":
				v = g.sum(i)
			case "$avg":
				if g.cnt[i] == 0 {
					v = vNull
				} else {
					v = vDouble(g.sum(i).Float() / float64(g.cnt[i]))
				}
			case "$push", "$addToSet":
				v = vArray(g.lists[i])
			}
			if v.T == 0 {
				v = vNull
			}
			b.Value(a.name, v)
		}
		out = append(out, b.Doc())
	}
	return out, nil
}

func project(stage string, arg Value, docs []Doc) ([]Doc, *cmdError) {
	if stage == "$unset" {
		var fields []string
		switch arg.T {
		case tString:
			fields = []string{arg.Str()}
		case tArray:
			for _, v := range arg.Array() {
				if v.T != tString {
					return nil, newErr(31120, "$unset takes a string or an array containing only string values")
				}
				fields = append(fields, v.Str())
			}
		default:
			return nil, newErr(31002, "$unset takes a string or an array")
		}
		b := NewBuilder()
		for _, f := range fields {
			b.Int32(f, 0)
		}
		arg = vDoc(b.Doc())
		stage = "$project"
	}
	if arg.T != tDocument {
		return nil, newErr(40272, stage+" takes an object")
	}
	def := docOrEmpty(arg)
	for _, e := range def.Elems() {
		if strings.HasPrefix(e.Name, "$") {
			return nil, newErr(16410, "FieldPath field names may not start with '$'.")
		}
		if ce := checkExpr(e.V); ce != nil {
			return nil, ce
		}
	}
	if stage != "$project" {
		out := make([]Doc, len(docs))
		for i, d := range docs {
			nd := d
			for _, e := range def.Elems() {
				var ce *cmdError
				if nd, ce = aggSetPath(nd, strings.Split(e.Name, "."), eval(d, e.V)); ce != nil {
					return nil, ce
				}
			}
			out[i] = nd
		}
		return out, nil
	}
	// Plain inclusion/exclusion goes through the find projection; computed fields are added after
	// the included ones, in the order given, as MongoDB adds them.
	if len(def) <= 5 {
		return nil, newErr(51272, "Invalid $project :: caused by :: a projection must name at least one field")
	}
	check, plain := NewBuilder(), NewBuilder()
	var computed []Elem
	plainFields := 0
	for _, e := range def.Elems() {
		if !e.V.IsNumber() && e.V.T != tBool {
			// Anything but a number or a boolean is an expression (a literal included).
			computed = append(computed, e)
			check.Int32(e.Name, 1)
			continue
		}
		check.Value(e.Name, e.V)
		plain.Value(e.Name, e.V)
		if e.Name != "_id" {
			plainFields++
		}
	}
	if _, err := parseProjection(check.Doc()); err != nil {
		return nil, asCmdError(err)
	}
	pr, err := parseProjection(plain.Doc())
	if err != nil {
		return nil, asCmdError(err)
	}
	if len(computed) > 0 {
		if pr != nil && !pr.include && plainFields > 0 {
			return nil, newErr(31254, "Invalid $project :: caused by :: Cannot use expression other than $meta in exclusion projection")
		}
		if plainFields == 0 {
			pr = &projection{include: true, fields: map[string]bool{}, noID: pr != nil && pr.noID}
		}
	}
	out := make([]Doc, len(docs))
	for i, d := range docs {
		nd := pr.apply(d)
		for _, e := range computed {
			var ce *cmdError
			if nd, ce = aggSetPath(nd, strings.Split(e.Name, "."), eval(d, e.V)); ce != nil {
				return nil, ce
			}
		}
		out[i] = nd
	}
	return out, nil
}
