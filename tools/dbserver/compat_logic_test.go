package main

// The differential check's own logic: how answers are classified, normalised and counted, and that
// every generated case is well written and repeatable.

import "testing"

func TestCompatClassifiesAnswers(t *testing.T) {
	ok := func(text string) compatAnswer { return compatAnswer{text: text} }
	refused := func(code int, text string) compatAnswer { return compatAnswer{code: code, text: text} }
	rows := []struct {
		ours, other compatAnswer
		want        string
	}{
		{ok("[{_id: 1}]"), ok("[{_id: 1}]"), kindAgree},
		{ok("[{_id: 1}]"), ok("[{_id: 1.0}]"), kindDiffers},
		{ok("[]"), refused(2, ""), kindOtherRefuses},
		{refused(238, ""), ok("[]"), kindOursRefuses},
		{refused(28, "documents: [{_id: 1}]"), refused(2, "documents: [{_id: 1}]"), kindCodesDiffer},
		{refused(28, "documents: [{_id: 1}]"), refused(28, "documents: [{_id: 1, a: 1}]"), kindStateDiffers},
		{refused(40, "documents: []"), refused(40, "documents: []"), kindAgree},
		{ok("[]"), compatAnswer{code: codeDropped}, kindNotCompared},
		{ok("[]"), compatAnswer{code: codeNotSent}, kindNotCompared},
		{refused(28, "documents: [{_id: 1}]"), compatAnswer{code: 2, setup: true}, kindOtherRefuses},
		{compatAnswer{code: 238, setup: true}, refused(28, "documents: []"), kindOursRefuses},
	}
	for i, r := range rows {
		if got := compareAnswers(r.ours, r.other); got != r.want {
			t.Errorf("row %d: %v against %v: %q, want %q", i, r.ours, r.other, got, r.want)
		}
	}
}

func TestCompatNormalizes(t *testing.T) {
	oid := func(b byte) Value { return Value{tObjectID, []byte{b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}} }
	a := vDoc(NewBuilder().Value("_id", oid(1)).Value("set_0", js(`[2, "x", 1.0, NumberLong(1)]`)).Value("push", js(`[2, 1]`)).Doc())
	b := vDoc(NewBuilder().Value("_id", oid(2)).Value("set_0", js(`[NumberLong(1), 1.0, "x", 2]`)).Value("push", js(`[2, 1]`)).Doc())
	if show(normalize(a)) != show(normalize(b)) {
		t.Errorf("generated ids and $addToSet order: %s against %s", show(normalize(a)), show(normalize(b)))
	}
	c := vDoc(NewBuilder().Value("_id", oid(2)).Value("set_0", js(`[1, 2]`)).Value("push", js(`[1, 2]`)).Doc())
	if show(normalize(a)) == show(normalize(c)) {
		t.Errorf("the order of a $push and the kinds of numbers must count: %s", show(normalize(c)))
	}
	docs := []Doc{jsDoc(`{_id: 2}`), jsDoc(`{_id: 1}`)}
	rev := []Doc{docs[1], docs[0]}
	if docsText(docs, false) != docsText(rev, false) || docsText(docs, true) == docsText(rev, true) {
		t.Errorf("order: unordered lists compare as sets, ordered ones in order")
	}
	if docsText([]Doc{jsDoc(`{a: -0.0}`)}, true) == docsText([]Doc{jsDoc(`{a: 0.0}`)}, true) {
		t.Errorf("-0.0 and 0.0 must be told apart")
	}
}

// Every generated case is well written, and the same seed gives the same cases.
func TestCompatCasesAreWellFormed(t *testing.T) {
	g1, g2 := newCompatGen(7), newCompatGen(7)
	families := map[string]int{}
	for i := 0; i < 3000; i++ {
		c := g1.next(i)
		if d := g2.next(i); d.text() != c.text() {
			t.Fatalf("case %d differs between two runs of one seed:\n%s%s", i, c.text(), d.text())
		}
		func() {
			defer func() {
				if p := recover(); p != nil {
					t.Fatalf("case %d does not parse: %v\n%s", i, p, c.text())
				}
			}()
			for _, d := range c.docs {
				jsDoc(d)
			}
			if c.index != "" {
				jsDoc(c.index)
			}
			jsDoc(c.op)
		}()
		families[c.family]++
	}
	for _, f := range []string{"filter", "sort", "projection", "distinct", "aggregate", "update", "findAndModify", "unique"} {
		if families[f] == 0 {
			t.Errorf("no %s case in 3000", f)
		}
	}
}

// A case counts against ours only when two other servers succeed, agree with each other and not
// with ours, and the case is not settled for ours.
func TestCompatCountsCasesAgainstOurs(t *testing.T) {
	servers := []*compatServer{{name: "ours"}, {name: "x"}, {name: "y"}}
	ok := func(text string) compatAnswer { return compatAnswer{text: text} }
	rows := []struct {
		answers []compatAnswer
		against bool
	}{
		{[]compatAnswer{ok("[1]"), ok("[2]"), ok("[2]")}, true},
		{[]compatAnswer{ok("[1]"), ok("[2]"), ok("[3]")}, false},
		{[]compatAnswer{ok("[1]"), ok("[2]"), {code: 2}}, false},
		{[]compatAnswer{ok("[1]"), ok("[1]"), ok("[2]")}, false},
		{[]compatAnswer{{code: 238}, ok("[2]"), ok("[2]")}, false},
	}
	for i, row := range rows {
		rep := newCompatReport(servers, 26, map[string]string{"26 7": "the manual says so"})
		rep.add(&compatCase{n: i, family: "filter"}, row.answers)
		if got := rep.aloneCount() == 1; got != row.against {
			t.Errorf("row %d: counted against ours %v, want %v", i, got, row.against)
		}
		rep.add(&compatCase{n: 7, family: "filter"}, rows[0].answers)
		if rep.aloneCount() > 1 {
			t.Errorf("row %d: a settled case was counted", i)
		}
	}
}
