package main

// Sorting on dotted paths through arrays, with the documents, sorts and orders of MongoDB's
// jstests/core/query/sort/sort_dotted_paths.js: a sort key is taken as an index key is (an array
// gives its elements, an element without the field gives null, an empty array undefined, a nested
// array stays whole), the smallest ascending and the largest descending.

import (
	"strings"
	"testing"
)

const srcSortDotted = "jstests/core/query/sort/sort_dotted_paths.js"

type sortRow struct {
	sort string
	want string // the _ids in order, or "code N" for a refusal
}

func TestSortDottedPaths(t *testing.T) {
	sets := []struct {
		docs []string
		rows []sortRow
	}{
		{[]string{`{_id: 1, a: 1}`, `{_id: 2, a: undefined}`, `{_id: 3, a: null}`, `{_id: 4, a: {}}`, `{_id: 5, a: []}`,
			`{_id: 6, a: [1]}`, `{_id: 7, a: [[1]]}`, `{_id: 8}`, `{_id: 9, a: [undefined]}`},
			[]sortRow{
				{`{a: 1, _id: 1}`, "2 5 9 3 8 1 6 4 7"}, {`{a: -1, _id: 1}`, "7 4 1 6 3 8 2 5 9"},
				{`{"a.0": 1, _id: 1}`, "9 1 2 3 4 5 8 6 7"}, {`{"a.0": -1, _id: 1}`, "7 6 1 2 3 4 5 8 9"},
			}},
		{[]string{`{_id: 1, a: 1, b: [2]}`, `{_id: 2, a: 2, b: []}`, `{_id: 3, a: [], b: 4}`, `{_id: 4, a: [1], b: 4}`,
			`{_id: 5, a: [2, 3], b: 2}`, `{_id: 6, a: 2, b: [3, 5]}`, `{_id: 7, a: 1, b: [1, 3]}`, `{_id: 8, a: [1, 2], b: 3}`,
			`{_id: 9, a: 2, b: 3}`},
			[]sortRow{
				{`{a: 1, b: 1, _id: 1}`, "3 7 1 8 4 2 5 6 9"}, {`{a: 1, b: -1, _id: 1}`, "3 4 7 8 1 6 9 5 2"},
				{`{a: -1, b: 1, _id: 1}`, "5 2 6 8 9 7 1 4 3"}, {`{a: -1, b: -1, _id: 1}`, "5 6 8 9 2 4 7 1 3"},
			}},
		{[]string{`{_id: 1, a: [], b: 1}`, `{_id: 2, a: 1, b: []}`, `{_id: 3, a: [], b: []}`},
			[]sortRow{{`{a: 1, b: 1}`, "code 2"}, {`{_id: 1, a: 1, b: 1}`, "code 2"}, {`{a: 1, b: 1, _id: 1}`, "code 2"}}},
		{[]string{`{_id: 1, a: {b: 2}}`, `{_id: 2, a: {b: []}}`, `{_id: 3, a: {b: [2, 3]}}`, `{_id: 4, a: {c: 1}}`, `{_id: 5, a: []}`,
			`{_id: 6, a: [{b: [5]}]}`, `{_id: 7, a: [{b: [4, 5]}, {b: 7}]}`, `{_id: 8, a: [{b: [1, 3]}, {b: [2, 5]}]}`,
			`{_id: 9, a: [{b: []}, {b: [1, 3]}]}`},
			[]sortRow{
				{`{"a.b": 1, _id: 1}`, "2 9 4 5 8 1 3 7 6"}, {`{"a.b": 1, _id: -1}`, "9 2 5 4 8 3 1 7 6"},
				{`{"a.b": -1, _id: 1}`, "7 6 8 3 9 1 4 5 2"}, {`{"a.b": -1, _id: -1}`, "7 8 6 9 3 1 5 4 2"},
			}},
		{[]string{`{_id: 1, a: [{b: [4, 1], c: 1}, {b: [1, 5], c: 2}]}`, `{_id: 2, a: [{b: 2, c: [1, 3]}, {b: 4, c: [2, 4]}]}`,
			`{_id: 3, a: [{b: [6, 4], c: 1}, {b: [9, 7], c: 2}]}`, `{_id: 4, a: [{b: 4, c: [1, 2]}, {b: 5, c: [3, 2]}]}`,
			`{_id: 5, a: [{b: [2, 3], c: 1}, {b: [7, 6], c: 3}]}`, `{_id: 6, a: [{b: 5, c: []}, {b: 3, c: 3}]}`,
			`{_id: 7, a: [{b: [], c: 2}, {b: 2, c: 3}]}`, `{_id: 8, a: [{b: 3, c: [2]}, {b: 8, c: [3]}]}`,
			`{_id: 9, a: [{b: [8], c: 2}, {b: [6], c: 3}]}`},
			[]sortRow{
				{`{"a.0.b": 1, _id: 1}`, "7 1 2 5 8 3 4 6 9"}, {`{"a.0.b": 1, _id: -1}`, "7 1 5 2 8 4 3 6 9"},
				{`{"a.0.b": -1, _id: 1}`, "9 3 6 1 4 5 8 2 7"}, {`{"a.0.b": -1, _id: -1}`, "9 3 6 4 1 8 5 2 7"},
				// Two keys taken together from one array of documents: MongoDB sorts by the pairs of
				// each element; this server refuses.
				{`{"a.c": 1, "a.b": 1, _id: 1}`, "code 238"},
			}},
		{[]string{`{_id: 1, a: {b: 1}, c: [{d: [4, 1]}, {d: [1, 5]}]}`, `{_id: 2, a: [{b: [1, 3]}, {b: [2, 4]}], c: {d: 2}}`,
			`{_id: 3, a: {b: 1}, c: [{d: [6, 4]}, {d: [9, 7]}]}`, `{_id: 4, a: [{b: [2]}, {b: [3, 2]}], c: {d: 4}}`,
			`{_id: 5, a: {b: 1}, c: [{d: [2, 3]}, {d: [7, 6]}]}`, `{_id: 6, a: [{b: []}, {b: 3}], c: {d: 4}}`,
			`{_id: 7, a: {b: 2}, c: [{d: []}, {d: 2}]}`, `{_id: 8, a: [{b: [2]}, {b: [3]}], c: {d: 3}}`,
			`{_id: 9, a: {b: 3}, c: [{d: [8]}, {d: [6]}]}`},
			[]sortRow{
				{`{"a.b": 1, "c.d": 1, _id: 1}`, "6 1 2 5 3 7 8 4 9"}, {`{"a.b": 1, "c.d": -1, _id: 1}`, "6 3 5 1 2 4 8 7 9"},
				{`{"a.b": -1, "c.d": 1, _id: 1}`, "2 8 4 6 9 7 1 5 3"}, {`{"a.b": -1, "c.d": -1, _id: 1}`, "2 9 4 6 8 7 3 5 1"},
			}},
		{[]string{`{_id: 1, a: {b: {c: 2}}}`, `{_id: 2, a: {b: {c: []}}}`, `{_id: 3, a: [{b: []}, {b: {c: []}}]}`,
			`{_id: 4, a: [{b: {c: 1}}]}`, `{_id: 5, a: {b: [{c: 3}, {d: 1}]}}`, `{_id: 6, a: {b: [{c: [5]}]}}`, `{_id: 7, a: []}`,
			`{_id: 8, a: {b: [{c: [1, 3]}, {c: [2, 5]}]}}`, `{_id: 9, a: [{b: [{c: []}, {c: [1, 3]}]}]}`},
			[]sortRow{
				{`{"a.b.c": 1, _id: 1}`, "2 3 9 5 7 4 8 1 6"}, {`{"a.b.c": 1, _id: -1}`, "9 3 2 7 5 8 4 1 6"},
				{`{"a.b.c": -1, _id: 1}`, "6 8 5 9 1 4 3 7 2"}, {`{"a.b.c": -1, _id: -1}`, "8 6 9 5 1 4 7 3 2"},
			}},
	}
	for _, set := range sets {
		db := newTestDB(t, set.docs...)
		for _, row := range set.rows {
			for _, limit := range []string{"", ", limit: 500"} {
				docs, code := db.replyDocs(db.cmd(`{find: "c", sort: ` + row.sort + limit + `}`))
				var got []string
				for _, d := range docs {
					got = append(got, d.Get("_id").String())
				}
				gotText := strings.Join(got, " ")
				if code != 0 {
					gotText = "code " + itoa(code)
				}
				if gotText != row.want {
					t.Errorf("%s: sort %s%s: %s, want %s", srcSortDotted, row.sort, limit, gotText, row.want)
				}
			}
		}
	}
}
