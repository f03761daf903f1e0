package main

import (
	"bytes"
	"testing"
	"time"
)

// getByEach is Get as a walk over each: the first element of that name.
func getByEach(d Doc, name string) Value {
	var found Value
	d.each(func(n []byte, v Value) bool {
		if string(n) == name {
			found = v
			return false
		}
		return true
	})
	return found
}

// Get finds what a walk over the elements finds, for every type, repeated and empty names, names
// that are prefixes of others, and documents cut short or otherwise malformed.
func TestGetFindsWhatEachFinds(t *testing.T) {
	inner := NewBuilder().Int32("x", 1).Doc()
	docs := []Doc{
		NewBuilder().Doc(),
		NewBuilder().Double("amount", 0.1).Time("date_of_payment", time.Unix(1700000000, 0)).
			Str("form_of_payment", "Cash").Int32("n", 7).Int64("big", 5000000000).Bool("b", true).
			Null("z").Sub("sub", inner).Arr("list", []Value{vInt32(1), vString("a")}).
			Value("dec", Value{tDecimal, make([]byte, 16)}).Value("oid", Value{tObjectID, make([]byte, 12)}).
			Value("min", Value{tMinKey, nil}).Value("max", Value{tMaxKey, nil}).
			Value("ts", Value{tTimestamp, make([]byte, 8)}).Doc(),
		NewBuilder().Int32("a", 1).Int32("a", 2).Str("", "empty").Str("ab", "longer").Doc(),
	}
	names := []string{"", "a", "ab", "abc", "amount", "date_of_payment", "form_of_payment", "n", "big", "b",
		"z", "sub", "x", "list", "dec", "oid", "min", "max", "ts", "missing"}
	check := func(d Doc) {
		t.Helper()
		for _, name := range names {
			got, want := d.Get(name), getByEach(d, name)
			if got.T != want.T || !bytes.Equal(got.B, want.B) {
				t.Fatalf("Get(%q) of %x: got %v, want %v", name, []byte(d), got, want)
			}
		}
	}
	for _, d := range docs {
		check(d)
		for cut := 0; cut < len(d); cut++ {
			check(d[:cut])
			short := append(Doc(nil), d[:cut]...)
			check(append(short, 0))
		}
		for i := 4; i < len(d)-1; i++ {
			bad := append(Doc(nil), d...)
			bad[i] = 0x7e // not a BSON type
			check(bad)
		}
	}
}
