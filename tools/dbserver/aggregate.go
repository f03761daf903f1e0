package main

// Aggregation stages: $match, $group, $sort, $skip, $limit, $project, $count, $unwind.

import (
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
		return []Doc{NewBuilder().Value(arg.Str(), numberValue(int64(len(docs)))).Doc()}, nil
	case "$group":
		return group(docOrEmpty(arg), docs)
	case "$project", "$addFields", "$set", "$unset":
		return project(name, arg, docs)
	case "$unwind":
		path := arg.Str()
		if arg.T == tDocument {
			path = arg.Doc().Get("path").Str()
		}
		path = strings.TrimPrefix(path, "$")
		var out []Doc
		for _, d := range docs {
			v := getPath(d, path)
			if v.T != tArray {
				if v.T != 0 && v.T != tNull {
					out = append(out, d)
				}
				continue
			}
			for _, e := range v.Array() {
				nd, err := setPath(d, strings.Split(path, "."), e)
				if err != nil {
					return nil, asCmdError(err)
				}
				out = append(out, nd)
			}
		}
		return out, nil
	}
	return nil, newErr(40324, "Unrecognized pipeline stage name: '"+name+"'")
}

// eval evaluates the expressions this server knows: "$field.path", literals and documents of them.
func eval(d Doc, e Value) Value {
	switch e.T {
	case tString:
		s := e.Str()
		if strings.HasPrefix(s, "$") && !strings.HasPrefix(s, "$$") {
			return getPath(d, s[1:])
		}
	case tDocument:
		ed := e.Doc()
		if k := ed.FirstKey(); strings.HasPrefix(k, "$") {
			if k == "$literal" {
				return ed.Get(k)
			}
			return Value{} // unsupported operator expression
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
}

func (g *groupState) add(i int, v Value) {
	switch {
	case g.width[i] < 2 && (v.T == tInt32 || v.T == tInt64):
		x := v.Int()
		s := g.sumI[i] + x
		if (s > g.sumI[i]) != (x > 0) && x != 0 {
			g.width[i] = 2
			g.sumF[i] = float64(g.sumI[i]) + float64(x)
			return
		}
		g.sumI[i] = s
		if v.T == tInt64 || s > 2147483647 || s < -2147483648 {
			g.width[i] = 1
		}
	case g.width[i] < 2:
		g.width[i] = 2
		g.sumF[i] = float64(g.sumI[i]) + v.Float()
	default:
		g.sumF[i] += v.Float()
	}
}

func (g *groupState) sum(i int) Value {
	switch g.width[i] {
	case 0:
		return vInt32(int32(g.sumI[i]))
	case 1:
		return vInt64(g.sumI[i])
	}
	return vDouble(g.sumF[i])
}

func group(def Doc, docs []Doc) ([]Doc, *cmdError) {
	idExpr := def.Get("_id")
	var accs []accumulator
	var ce *cmdError
	def.each(func(n []byte, v Value) bool {
		if string(n) == "_id" {
			return true
		}
		if v.T != tDocument {
			ce = newErr(40234, "The field '"+string(n)+"' must be an accumulator object")
			return false
		}
		op := v.Doc().FirstKey()
		switch op {
		case "$sum", "$avg", "$min", "$max", "$first", "$last", "$push", "$addToSet", "$count":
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
	constID := !(idExpr.T == tString && strings.HasPrefix(idExpr.Str(), "$")) && idExpr.T != tDocument
	if constID && len(accs) == 1 && (accs[0].op == "$sum" && accs[0].expr.IsNumber() || accs[0].op == "$count") {
		if len(docs) == 0 {
			return nil, nil
		}
		id := idExpr
		if id.T == 0 {
			id = vNull
		}
		unit := vInt32(1)
		if accs[0].op == "$sum" {
			unit = accs[0].expr
		}
		total := mulNumbers(unit, vInt64(int64(len(docs))))
		if unit.T == tInt32 {
			total = numberValue(unit.Int() * int64(len(docs)))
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
				sumF: make([]float64, len(accs)), width: make([]byte, len(accs))}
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
		if arg.T == tString {
			fields = []string{arg.Str()}
		} else {
			for _, v := range arg.Array() {
				fields = append(fields, v.Str())
			}
		}
		b := NewBuilder()
		for _, f := range fields {
			b.Int32(f, 0)
		}
		arg = vDoc(b.Doc())
		stage = "$project"
	}
	def := docOrEmpty(arg)
	if stage != "$project" {
		out := make([]Doc, len(docs))
		for i, d := range docs {
			nd := d
			for _, e := range def.Elems() {
				var err error
				nd, err = setPath(nd, strings.Split(e.Name, "."), eval(d, e.V))
				if err != nil {
					return nil, asCmdError(err)
				}
			}
			out[i] = nd
		}
		return out, nil
	}
	// Plain inclusion/exclusion goes through the find projection; computed fields are added after.
	plain := NewBuilder()
	var computed []Elem
	for _, e := range def.Elems() {
		if e.V.T == tString || e.V.T == tDocument {
			computed = append(computed, e)
			plain.Int32(e.Name, 1)
		} else {
			plain.Value(e.Name, e.V)
		}
	}
	pr, err := parseProjection(plain.Doc())
	if err != nil {
		return nil, asCmdError(err)
	}
	out := make([]Doc, len(docs))
	for i, d := range docs {
		nd := pr.apply(d)
		for _, e := range computed {
			nd, err = setPath(nd, strings.Split(e.Name, "."), eval(d, e.V))
			if err != nil {
				return nil, asCmdError(err)
			}
		}
		out[i] = nd
	}
	return out, nil
}
