package main

import (
	"bytes"
	"encoding/binary"
	"net"
	"testing"
)

// Fuzz targets: scripts/fuzz-go.sh runs each for a while; go test runs their seeds.

func msgSeed(body Doc) []byte { return frameMsg(7, body) }

// FuzzReadMessage reads one message as a connection does: the frame, then an OP_MSG or the
// OP_QUERY handshake. Nothing may panic, whatever the bytes.
func FuzzReadMessage(f *testing.F) {
	f.Add(msgSeed(NewBuilder().Int32("ping", 1).Str("$db", "admin").Doc()))
	f.Add(msgSeed(NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{NewBuilder().Int32("_id", 1).Doc()}).Str("$db", "t").Doc()))
	short := make([]byte, 16)
	binary.LittleEndian.PutUint32(short, 16)
	binary.LittleEndian.PutUint32(short[12:], opMsg)
	f.Add(short)
	q := NewBuilder().Int32("isMaster", 1).Doc()
	legacy := make([]byte, 16, 64)
	legacy = append(append(append(legacy, 0, 0, 0, 0), "admin.$cmd\x00"...), 0, 0, 0, 0, 1, 0, 0, 0)
	legacy = append(legacy, q...)
	binary.LittleEndian.PutUint32(legacy, uint32(len(legacy)))
	binary.LittleEndian.PutUint32(legacy[12:], opQuery)
	f.Add(legacy)
	srv := newServer(newStore())
	a, b := net.Pipe()
	defer a.Close()
	defer b.Close()
	c := &conn{srv: srv, c: a, id: 1}
	f.Fuzz(func(t *testing.T, data []byte) {
		header, body, err := readMessage(bytes.NewReader(data))
		if err != nil {
			return
		}
		switch binary.LittleEndian.Uint32(header[12:]) {
		case opMsg:
			if len(body) >= 5 {
				_, _, _ = parseMsg(body)
			}
		case opQuery:
			_, _ = c.legacyQuery(body)
		}
	})
}

// FuzzBSON checks documents and walks every valid one as the commands do.
func FuzzBSON(f *testing.F) {
	f.Add([]byte(NewBuilder().Int32("a", 1).Str("s", "x").Sub("d", NewBuilder().Double("f", 1.5).Doc()).
		Arr("l", []Value{vInt64(3), vBool(true), vString("y")}).Doc()))
	f.Add([]byte(nested(120)))
	f.Add([]byte{5, 0, 0, 0, 0})
	f.Fuzz(func(t *testing.T, data []byte) {
		d := Doc(data)
		if validateDoc(d, 0) != nil {
			// An unchecked walk of bad bytes stops quietly too.
			d.each(func([]byte, Value) bool { return true })
			_ = Value{tArray, data}.Array()
			return
		}
		_ = vDoc(d).String()
		_ = docDepth(d)
		_ = keyOf(vDoc(d))
		for _, e := range d.Elems() {
			_ = e.V.Int()
			_ = e.V.Float()
			_ = e.V.Bool()
			_ = e.V.Str()
			_ = e.V.Array()
			_ = compareValues(e.V, vDoc(d))
		}
	})
}

// FuzzCommand runs a command of the fuzzed name whose other fields are the fuzzed document,
// against a small collection: every answer is a reply, never an internal error.
func FuzzCommand(f *testing.F) {
	for _, seed := range []struct {
		name string
		doc  Doc
	}{
		{"find", NewBuilder().Sub("filter", NewBuilder().Int32("a", 1).Doc()).Int32("limit", 2).Doc()},
		{"aggregate", NewBuilder().Arr("pipeline", []Value{vDoc(NewBuilder().Int32("$skip", 1).Doc())}).Sub("cursor", NewBuilder().Doc()).Doc()},
		{"update", NewBuilder().Arr("updates", []Value{vDoc(NewBuilder().Sub("q", NewBuilder().Doc()).
			Sub("u", NewBuilder().Sub("$inc", NewBuilder().Int32("a", 1).Doc()).Doc()).Doc())}).Doc()},
		{"insert", NewBuilder().DocsArr("documents", []Doc{NewBuilder().Int32("a", 3).Doc()}).Doc()},
		{"delete", NewBuilder().Arr("deletes", []Value{vDoc(NewBuilder().Sub("q", NewBuilder().Doc()).Int32("limit", 1).Doc())}).Doc()},
		{"createIndexes", NewBuilder().DocsArr("indexes", []Doc{NewBuilder().Sub("key", NewBuilder().Int32("a", 1).Doc()).Str("name", "a").Doc()}).Doc()},
		{"findAndModify", NewBuilder().Sub("query", NewBuilder().Doc()).Sub("update", NewBuilder().Sub("$set", NewBuilder().Int32("b", 1).Doc()).Doc()).Doc()},
		{"count", NewBuilder().Sub("query", NewBuilder().Doc()).Doc()},
		{"distinct", NewBuilder().Str("key", "a").Doc()},
		{"killCursors", NewBuilder().Arr("cursors", []Value{vInt64(5)}).Doc()},
		{"getMore", NewBuilder().Str("collection", "c").Doc()},
	} {
		f.Add(seed.name, []byte(seed.doc))
	}
	f.Fuzz(func(t *testing.T, name string, body []byte) {
		if handlers[name] == nil {
			return
		}
		if validateDoc(body, 1) != nil {
			// Bytes that are not a document spell one out of the fields commands read.
			body = docFromBytes(&body, 0)
		}
		st := newStore()
		srv := newServer(st)
		a, b := net.Pipe()
		defer a.Close()
		defer b.Close()
		c := &conn{srv: srv, c: a, id: 1}
		srv.run(c, NewBuilder().Str("insert", "c").DocsArr("documents", []Doc{
			NewBuilder().Int32("_id", 1).Int32("a", 1).Doc(), NewBuilder().Int32("_id", 2).Str("a", "x").Doc(),
			NewBuilder().Int32("_id", 3).Arr("a", []Value{vInt32(1), vDoc(NewBuilder().Int32("b", 2).Doc())}).Doc(),
		}).Str("$db", "t").Doc())
		cmd := NewBuilder()
		if name == "getMore" {
			cmd.Int64("getMore", 1)
		} else {
			cmd.Str(name, "c")
		}
		Doc(body).each(func(n []byte, v Value) bool {
			cmd.Value(string(n), v)
			return true
		})
		cmd.Str("$db", "t")
		reply := srv.run(c, cmd.Doc())
		if reply.Get("code").Int() == 1 {
			t.Fatalf("%s %v: %s", name, vDoc(Doc(body)), reply.Get("errmsg").Str())
		}
		if validateDoc(reply, 0) != nil {
			t.Fatalf("%s: a malformed reply", name)
		}
	})
}

// fuzzNames are the field names a spelled-out document draws from: what commands, filters,
// updates and stages read.
var fuzzNames = []string{"filter", "sort", "projection", "skip", "limit", "batchSize", "singleBatch",
	"pipeline", "cursor", "documents", "updates", "deletes", "q", "u", "multi", "upsert", "query", "update",
	"remove", "new", "fields", "key", "indexes", "name", "unique", "sparse", "cursors", "ordered", "maxTimeMS",
	"nameOnly", "to", "dropTarget", "index", "_id", "a", "b", "a.b", "$match", "$group", "$sort", "$skip",
	"$limit", "$project", "$unwind", "$count", "$addFields", "$set", "$unset", "$inc", "$push", "$addToSet",
	"$sum", "$avg", "$min", "$max", "$first", "$last", "$mul", "$rename", "$setOnInsert", "$each", "$slice",
	"$position", "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin", "$exists", "$and", "$or", "$nor",
	"$not", "$regex", "$options", "$size", "$all", "$elemMatch", "$type", "path", "0", "1"}

// docFromBytes spells a document out of fuzz bytes: per element a name, a type and a value.
func docFromBytes(data *[]byte, depth int) Doc {
	next := func() byte {
		if len(*data) == 0 {
			return 0
		}
		b := (*data)[0]
		*data = (*data)[1:]
		return b
	}
	b := NewBuilder()
	n := int(next() % 6)
	for i := 0; i < n && len(*data) > 0; i++ {
		name := fuzzNames[int(next())%len(fuzzNames)]
		switch next() % 10 {
		case 0:
			b.Int32(name, int32(int8(next())))
		case 1:
			b.Int64(name, int64(int8(next()))<<uint(next()%64))
		case 2:
			b.Double(name, float64(int8(next()))/4)
		case 3:
			b.Str(name, fuzzNames[int(next())%len(fuzzNames)])
		case 4:
			b.Bool(name, next()%2 == 1)
		case 5:
			b.Null(name)
		case 6, 7:
			if depth < 5 {
				b.Sub(name, docFromBytes(data, depth+1))
			}
		case 8:
			if depth < 5 {
				d := docFromBytes(data, depth+1)
				var vs []Value
				for _, e := range d.Elems() {
					vs = append(vs, e.V)
				}
				b.Arr(name, vs)
			}
		case 9:
			b.Str(name, "$"+fuzzNames[int(next())%len(fuzzNames)])
		}
	}
	return b.Doc()
}
