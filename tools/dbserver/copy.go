package main

// A minimal client of the wire protocol, enough to copy every database from one server to another:
// used once to carry a data folder of the earlier server over to this one.

import (
	"bufio"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"net"
	"net/url"
	"strings"
	"time"
)

type client struct {
	c   net.Conn
	r   *bufio.Reader
	seq int32
}

func dial(uri string) (*client, error) {
	u, err := url.Parse(uri)
	if err != nil || u.Scheme != "mongodb" || u.Host == "" || strings.Contains(u.Host, ",") {
		return nil, fmt.Errorf("%q is not a mongodb://HOST:PORT/ connection string of one server", uri)
	}
	host := u.Host
	if _, _, err := net.SplitHostPort(host); err != nil {
		host = net.JoinHostPort(host, "27017")
	}
	nc, err := net.DialTimeout("tcp", host, 10*time.Second)
	if err != nil {
		return nil, err
	}
	cl := &client{c: nc, r: bufio.NewReaderSize(nc, 1<<20)}
	if _, err := cl.cmd("admin", NewBuilder().Int32("hello", 1).Doc()); err != nil {
		nc.Close()
		return nil, err
	}
	return cl, nil
}

// cmd sends one command as OP_MSG and returns the reply; ok:0 is an error.
func (cl *client) cmd(db string, cmd Doc) (Doc, error) {
	bd := NewBuilder()
	cmd.each(func(n []byte, v Value) bool {
		bd.Value(string(n), v)
		return true
	})
	body := bd.Str("$db", db).Doc()
	cl.seq++
	msg := make([]byte, 21, 21+len(body))
	binary.LittleEndian.PutUint32(msg[0:], uint32(21+len(body)))
	binary.LittleEndian.PutUint32(msg[4:], uint32(cl.seq))
	binary.LittleEndian.PutUint32(msg[12:], opMsg)
	msg = append(msg, body...)
	_ = cl.c.SetDeadline(time.Now().Add(10 * time.Minute))
	if _, err := cl.c.Write(msg); err != nil {
		return nil, err
	}
	header, rb, err := readMessage(cl.r)
	if err != nil {
		return nil, err
	}
	var reply Doc
	switch binary.LittleEndian.Uint32(header[12:]) {
	case opMsg:
		reply, _, err = parseMsg(rb)
		if err != nil {
			return nil, err
		}
	default:
		return nil, errors.New("unexpected reply opcode")
	}
	if !reply.Get("ok").Bool() {
		return reply, fmt.Errorf("%s: %s (code %d)", cmd.FirstKey(), reply.Get("errmsg").Str(), reply.Get("code").Int())
	}
	return reply, nil
}

// each runs a cursor command and calls f with every document.
func (cl *client) each(db string, cmd Doc, f func(Doc) error) error {
	reply, err := cl.cmd(db, cmd)
	if err != nil {
		return err
	}
	cur := reply.Get("cursor").Doc()
	batch := cur.Get("firstBatch")
	for {
		for _, v := range batch.Array() {
			if err := f(v.Doc()); err != nil {
				return err
			}
		}
		id := cur.Get("id")
		if id.Int() == 0 {
			return nil
		}
		ns := cur.Get("ns").Str()
		coll := ns[strings.IndexByte(ns, '.')+1:]
		reply, err = cl.cmd(db, NewBuilder().Value("getMore", id).Str("collection", coll).Int32("batchSize", 1000).Doc())
		if err != nil {
			return err
		}
		cur = reply.Get("cursor").Doc()
		batch = cur.Get("nextBatch")
	}
}

func copyServer(fromURI, toURI string) error {
	from, err := dial(fromURI)
	if err != nil {
		return fmt.Errorf("%s: %v", fromURI, err)
	}
	defer from.c.Close()
	to, err := dial(toURI)
	if err != nil {
		return fmt.Errorf("%s: %v", toURI, err)
	}
	defer to.c.Close()

	reply, err := from.cmd("admin", NewBuilder().Int32("listDatabases", 1).Bool("nameOnly", true).Doc())
	if err != nil {
		return err
	}
	for _, dv := range reply.Get("databases").Array() {
		db := dv.Doc().Get("name").Str()
		if db == "admin" || db == "local" || db == "config" {
			continue
		}
		var colls []string
		err := from.each(db, NewBuilder().Int32("listCollections", 1).Bool("nameOnly", true).Doc(), func(d Doc) error {
			if t := d.Get("type").Str(); t == "" || t == "collection" {
				colls = append(colls, d.Get("name").Str())
			}
			return nil
		})
		if err != nil {
			return err
		}
		for _, coll := range colls {
			if err := copyCollection(from, to, db, coll); err != nil {
				return fmt.Errorf("%s.%s: %v", db, coll, err)
			}
		}
	}
	return nil
}

func copyCollection(from, to *client, db, coll string) error {
	if _, err := to.cmd(db, NewBuilder().Str("create", coll).Doc()); err != nil {
		return err
	}
	var pending []Doc
	size := 0
	copied := 0
	flush := func() error {
		if len(pending) == 0 {
			return nil
		}
		reply, err := to.cmd(db, NewBuilder().Str("insert", coll).DocsArr("documents", pending).Bool("ordered", true).Doc())
		if err != nil {
			return err
		}
		if we := reply.Get("writeErrors"); we.T == tArray {
			return fmt.Errorf("insert: %s", we.Array()[0].Doc().Get("errmsg").Str())
		}
		copied += len(pending)
		pending, size = pending[:0], 0
		return nil
	}
	err := from.each(db, NewBuilder().Str("find", coll).Sub("filter", NewBuilder().Doc()).Int32("batchSize", 1000).Doc(),
		func(d Doc) error {
			pending = append(pending, append(Doc(nil), d...))
			size += len(d)
			if len(pending) >= 1000 || size > 8<<20 {
				return flush()
			}
			return nil
		})
	if err == nil {
		err = flush()
	}
	if err != nil {
		return err
	}
	var defs []Doc
	err = from.each(db, NewBuilder().Str("listIndexes", coll).Doc(), func(d Doc) error {
		if d.Get("name").Str() == "_id_" {
			return nil
		}
		b := NewBuilder()
		d.each(func(n []byte, v Value) bool {
			if string(n) != "ns" && string(n) != "v" {
				b.Value(string(n), v)
			}
			return true
		})
		defs = append(defs, b.Doc())
		return nil
	})
	if err != nil {
		return err
	}
	if len(defs) > 0 {
		if _, err := to.cmd(db, NewBuilder().Str("createIndexes", coll).DocsArr("indexes", defs).Doc()); err != nil {
			return err
		}
	}
	count := func(cl *client) (int64, error) {
		r, err := cl.cmd(db, NewBuilder().Str("count", coll).Sub("query", NewBuilder().Doc()).Doc())
		if err != nil {
			return 0, err
		}
		return r.Get("n").Int(), nil
	}
	a, err := count(from)
	if err != nil {
		return err
	}
	b, err := count(to)
	if err != nil {
		return err
	}
	if a != b || int64(copied) != a {
		return fmt.Errorf("counts differ after the copy: %d there, %d copied, %d here", a, copied, b)
	}
	fmt.Printf("%s.%s: %d documents, %d indexes\n", db, coll, b, len(defs))
	return nil
}

var _ = io.EOF
