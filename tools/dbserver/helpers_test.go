package main

import (
	"encoding/binary"
	"net"
	"testing"
	"time"
)

// startServer serves st on a free loopback port until the test ends.
func startServer(t testing.TB, st *store) (*server, string) {
	t.Helper()
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	srv := newServer(st)
	done := make(chan struct{})
	go func() {
		defer close(done)
		srv.acceptLoop(ln)
	}()
	t.Cleanup(func() {
		ln.Close()
		<-done
		srv.connMu.Lock()
		for c := range srv.conns {
			c.c.Close()
		}
		srv.connMu.Unlock()
	})
	return srv, ln.Addr().String()
}

func dialT(t testing.TB, addr string) *client {
	t.Helper()
	cl, err := dial("mongodb://" + addr + "/")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { cl.c.Close() })
	return cl
}

// run sends one command and returns the reply whatever its ok.
func (cl *client) run(t testing.TB, db string, cmd Doc) Doc {
	t.Helper()
	r, err := cl.cmd(db, cmd)
	if r == nil {
		t.Fatalf("%s: %v", cmd.FirstKey(), err)
	}
	return r
}

// opMsg frames a command document as an OP_MSG.
func frameMsg(id int32, body Doc) []byte {
	msg := make([]byte, 21, 21+len(body))
	binary.LittleEndian.PutUint32(msg[0:], uint32(21+len(body)))
	binary.LittleEndian.PutUint32(msg[4:], uint32(id))
	binary.LittleEndian.PutUint32(msg[12:], opMsg)
	return append(msg, body...)
}

// rawExchange sends raw bytes on a new connection and returns the first reply's command document,
// or nil when the server closes the connection instead.
func rawExchange(t testing.TB, addr string, data []byte) Doc {
	t.Helper()
	nc, err := net.Dial("tcp", addr)
	if err != nil {
		t.Fatal(err)
	}
	defer nc.Close()
	_ = nc.SetDeadline(time.Now().Add(10 * time.Second))
	if _, err := nc.Write(data); err != nil {
		return nil
	}
	header, body, err := readMessage(nc)
	if err != nil {
		return nil
	}
	switch binary.LittleEndian.Uint32(header[12:]) {
	case opMsg:
		d, _, err := parseMsg(body)
		if err != nil {
			t.Fatalf("bad reply: %v", err)
		}
		return d
	case opReply:
		return Doc(body[20:])
	}
	t.Fatalf("unexpected reply opcode")
	return nil
}

func cmdDoc(db string, f func(b *Builder)) Doc {
	b := NewBuilder()
	f(b)
	return b.Str("$db", db).Doc()
}
