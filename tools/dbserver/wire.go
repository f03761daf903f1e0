package main

// The MongoDB wire protocol: OP_MSG for commands, OP_QUERY only for the first handshake of older
// drivers (answered with OP_REPLY).

import (
	"bufio"
	"encoding/binary"
	"errors"
	"fmt"
	"hash/crc32"
	"io"
	"log"
	"net"
	"runtime/debug"
	"strconv"
	"sync/atomic"
)

const (
	opReply = 1
	opQuery = 2004
	opMsg   = 2013

	maxMessageSize = 48_000_000
	maxDocSize     = 16 * 1024 * 1024

	flagChecksum   = 1 << 0
	flagMoreToCome = 1 << 1
)

type conn struct {
	srv *server
	c   net.Conn
	r   *bufio.Reader
	w   *bufio.Writer
	id  int32
}

func readMessage(r io.Reader) (header [16]byte, body []byte, err error) {
	if _, err = io.ReadFull(r, header[:]); err != nil {
		return
	}
	n := int(int32(binary.LittleEndian.Uint32(header[:])))
	if n < 16 || n > maxMessageSize {
		err = fmt.Errorf("bad message length %d", n)
		return
	}
	// The buffer grows as the bytes arrive: a header claiming 48 MB costs nothing until they come.
	want := n - 16
	chunk := want
	if chunk > readChunk {
		chunk = readChunk
	}
	body = make([]byte, 0, chunk)
	for len(body) < want {
		if len(body) == cap(body) {
			grow := cap(body)
			if grow > want-len(body) {
				grow = want - len(body)
			}
			nb := make([]byte, len(body), len(body)+grow)
			copy(nb, body)
			body = nb
		}
		m, rerr := r.Read(body[len(body):cap(body)])
		body = body[:len(body)+m]
		if rerr != nil && len(body) < want {
			if rerr == io.EOF {
				rerr = io.ErrUnexpectedEOF
			}
			return header, nil, rerr
		}
	}
	return
}

// readChunk is the first allocation for a message body; it doubles while more bytes arrive.
const readChunk = 64 * 1024

// parseMsg turns an OP_MSG body into one command document, document sequences added as arrays.
func parseMsg(body []byte) (cmd Doc, flags uint32, err error) {
	if len(body) < 5 {
		return nil, 0, errBadBSON
	}
	flags = binary.LittleEndian.Uint32(body)
	end := len(body)
	if flags&flagChecksum != 0 {
		end -= 4
	}
	p := 4
	var seqs []Elem
	for p < end {
		kind := body[p]
		p++
		switch kind {
		case 0:
			if p+4 > end {
				return nil, 0, errBadBSON
			}
			n := int(binary.LittleEndian.Uint32(body[p:]))
			if n < 5 || p+n > end {
				return nil, 0, errBadBSON
			}
			cmd = Doc(body[p : p+n])
			if err := validateDoc(cmd, 0); err != nil {
				return nil, flags, err
			}
			p += n
		case 1:
			if p+4 > end {
				return nil, 0, errBadBSON
			}
			n := int(binary.LittleEndian.Uint32(body[p:]))
			if n < 5 || p+n > end {
				return nil, 0, errBadBSON
			}
			sec := body[p+4 : p+n]
			p += n
			i := 0
			for i < len(sec) && sec[i] != 0 {
				i++
			}
			if i == len(sec) {
				return nil, 0, errBadBSON
			}
			name := string(sec[:i])
			var docs []Value
			q := i + 1
			for q < len(sec) {
				if q+4 > len(sec) {
					return nil, 0, errBadBSON
				}
				m := int(binary.LittleEndian.Uint32(sec[q:]))
				if m < 5 || q+m > len(sec) {
					return nil, 0, errBadBSON
				}
				d := Doc(sec[q : q+m])
				if err := validateDoc(d, 1); err != nil {
					return nil, flags, err
				}
				docs = append(docs, vDoc(d))
				q += m
			}
			seqs = append(seqs, Elem{name, vArray(docs)})
		default:
			return nil, 0, fmt.Errorf("unknown OP_MSG section kind %d", kind)
		}
	}
	if cmd == nil {
		return nil, 0, errors.New("OP_MSG without a body")
	}
	if len(seqs) > 0 {
		bd := NewBuilder()
		cmd.each(func(n []byte, v Value) bool {
			bd.Value(string(n), v)
			return true
		})
		for _, s := range seqs {
			bd.Value(s.Name, s.V)
		}
		cmd = bd.Doc()
	}
	return cmd, flags, nil
}

func (c *conn) writeMsg(responseTo int32, reply Doc) error {
	var h [21]byte
	binary.LittleEndian.PutUint32(h[0:], uint32(16+4+1+len(reply)))
	binary.LittleEndian.PutUint32(h[4:], uint32(atomic.AddInt32(&c.srv.nextID, 1)))
	binary.LittleEndian.PutUint32(h[8:], uint32(responseTo))
	binary.LittleEndian.PutUint32(h[12:], opMsg)
	// flags 0, then a kind-0 section
	h[20] = 0
	c.w.Write(h[:])
	c.w.Write(reply)
	return c.w.Flush()
}

func (c *conn) writeReply(responseTo int32, reply Doc) error {
	var h [36]byte
	binary.LittleEndian.PutUint32(h[0:], uint32(36+len(reply)))
	binary.LittleEndian.PutUint32(h[4:], uint32(atomic.AddInt32(&c.srv.nextID, 1)))
	binary.LittleEndian.PutUint32(h[8:], uint32(responseTo))
	binary.LittleEndian.PutUint32(h[12:], opReply)
	// responseFlags 0, cursorID 0, startingFrom 0, numberReturned 1
	binary.LittleEndian.PutUint32(h[32:], 1)
	c.w.Write(h[:])
	c.w.Write(reply)
	return c.w.Flush()
}

func (c *conn) serve() {
	defer c.c.Close()
	defer c.srv.connDone(c)
	// A fault in this connection's own handling closes this connection only.
	defer func() {
		if p := recover(); p != nil {
			log.Printf("kivora-dbserver: connection %d closed after an internal error: %v\n%s", c.id, p, debug.Stack())
		}
	}()
	for {
		header, body, err := readMessage(c.r)
		if err != nil {
			if !errors.Is(err, io.EOF) && !errors.Is(err, net.ErrClosed) {
				debugf("connection %d: %v", c.id, err)
			}
			return
		}
		requestID := int32(binary.LittleEndian.Uint32(header[4:]))
		switch binary.LittleEndian.Uint32(header[12:]) {
		case opMsg:
			if len(body) < 5 {
				debugf("connection %d: OP_MSG of %d bytes", c.id, 16+len(body))
				return
			}
			if f := binary.LittleEndian.Uint32(body); f&flagChecksum != 0 {
				if len(body) < 10 {
					debugf("connection %d: OP_MSG too short for its checksum", c.id)
					return
				}
				sum := binary.LittleEndian.Uint32(body[len(body)-4:])
				whole := append(append([]byte{}, header[:]...), body[:len(body)-4]...)
				if crc32.Checksum(whole, castagnoli) != sum {
					debugf("connection %d: bad OP_MSG checksum", c.id)
					return
				}
			}
			cmd, flags, err := parseMsg(body)
			if errors.Is(err, errTooDeep) {
				// Well framed but too deep: the client hears why, and the connection stays.
				if flags&flagMoreToCome != 0 {
					continue
				}
				reply := errorDoc(&cmdError{code: 22, name: "InvalidBSON",
					msg: "BSONObj exceeds maximum nested object depth of " + strconv.Itoa(maxMessageDepth)})
				if err := c.writeMsg(requestID, reply); err != nil {
					return
				}
				continue
			}
			if err != nil {
				debugf("connection %d: %v", c.id, err)
				return
			}
			reply := c.srv.run(c, cmd)
			if flags&flagMoreToCome != 0 {
				continue
			}
			if err := c.writeMsg(requestID, reply); err != nil {
				return
			}
		case opQuery:
			reply, err := c.legacyQuery(body)
			if err != nil {
				debugf("connection %d: %v", c.id, err)
				return
			}
			if err := c.writeReply(requestID, reply); err != nil {
				return
			}
		default:
			debugf("connection %d: unsupported opcode %d", c.id, binary.LittleEndian.Uint32(header[12:]))
			return
		}
	}
}

// legacyQuery answers the OP_QUERY handshake (hello / isMaster on admin.$cmd).
func (c *conn) legacyQuery(body []byte) (Doc, error) {
	if len(body) < 4 {
		return nil, errBadBSON
	}
	p := 4
	i := p
	for i < len(body) && body[i] != 0 {
		i++
	}
	// flags, the name's end, numberToSkip, numberToReturn and at least a document's length
	if i+1+8+4 > len(body) {
		return nil, errBadBSON
	}
	ns := string(body[p:i])
	p = i + 1 + 8
	n := int(binary.LittleEndian.Uint32(body[p:]))
	if n < 5 || p+n > len(body) {
		return nil, errBadBSON
	}
	q := Doc(body[p : p+n])
	if err := validateDoc(q, 0); err != nil {
		if errors.Is(err, errTooDeep) {
			return errorDoc(&cmdError{code: 22, name: "InvalidBSON", msg: err.Error()}), nil
		}
		return nil, err
	}
	if inner := q.Get("$query"); inner.T == tDocument {
		q = inner.Doc()
	}
	name := q.FirstKey()
	switch name {
	case "hello", "isMaster", "ismaster":
		return c.srv.hello(c, q), nil
	}
	return errorDoc(&cmdError{code: 352, name: "UnsupportedOpQueryCommand",
		msg: "Unsupported OP_QUERY command: " + name + " on " + strconv.Quote(ns) + "; use OP_MSG"}), nil
}

func debugf(format string, args ...interface{}) {
	if logLevel <= levelDebug {
		log.Printf(format, args...)
	}
}
