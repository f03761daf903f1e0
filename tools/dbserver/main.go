// Command kivora-dbserver is the local database server of Kivora Finance: a small server of the
// MongoDB wire protocol that keeps its data in memory and, unless -memory is given, in a journal
// and snapshot under its data folder, synced to disk before a write is answered. It listens on a
// loopback address only.
//
// When it is ready to accept connections it prints exactly one line on standard output, the
// connection string it serves, for example
//
//	mongodb://127.0.0.1:27017/
//
// and keeps running until it receives SIGINT or SIGTERM, after which it stops cleanly and exits
// with status 0.
//
// A data folder found damaged is not served: the server exits with status 3 and writes why, and
// how to recover, to DAMAGED.txt in the folder. With -recover it instead keeps everything that can
// be read, sets the damaged files aside in the folder, reports what was lost and exits.
//
// With -copy-from URI -copy-to URI it instead copies every database, collection and index from
// one server to another over the wire protocol and checks the counts (used to carry data over).
package main

import (
	"bufio"
	"errors"
	"flag"
	"fmt"
	"log"
	"net"
	"os"
	"os/signal"
	"path/filepath"
	"runtime"
	"runtime/debug"
	"strconv"
	"syscall"
	"time"
)

const (
	levelDebug = iota
	levelInfo
	levelWarn
	levelError
)

var logLevel = levelWarn

func warnf(format string, args ...interface{}) {
	if logLevel <= levelWarn {
		log.Printf(format, args...)
	}
}

func infof(format string, args ...interface{}) {
	if logLevel <= levelInfo {
		log.Printf(format, args...)
	}
}

// shutdownGrace bounds how long clients still connected get after a stop signal.
const shutdownGrace = 5 * time.Second

func main() {
	os.Exit(run())
}

func run() int {
	fs := flag.NewFlagSet("kivora-dbserver", flag.ContinueOnError)
	fs.SetOutput(os.Stderr)
	fs.Usage = func() {
		fmt.Fprintf(fs.Output(), "Usage: kivora-dbserver [-listen HOST:PORT] [-data DIR | -memory] [-log LEVEL]\n"+
			"       kivora-dbserver -data DIR -recover\n"+
			"       kivora-dbserver -copy-from URI -copy-to URI\n\n")
		fs.PrintDefaults()
	}
	listen := fs.String("listen", "127.0.0.1:27017", "loopback `address` to listen on; port 0 picks a free port")
	dataDir := fs.String("data", "", "data `directory` (created if missing); default ./data unless -memory is given")
	memory := fs.Bool("memory", false, "keep all data in memory; everything is lost when the server stops")
	recoverData := fs.Bool("recover", false, "no server: read a damaged data folder past its damage, set the damaged files aside, rewrite the folder and report what was lost")
	level := fs.String("log", "warn", "log `level` on stderr: debug, info, warn or error")
	copyFrom := fs.String("copy-from", "", "copy every database from the server at this `URI` ...")
	copyTo := fs.String("copy-to", "", "... to the server at this `URI`, then compare the counts")
	if err := fs.Parse(os.Args[1:]); err != nil {
		if errors.Is(err, flag.ErrHelp) {
			return 0
		}
		return 2
	}
	if fs.NArg() != 0 {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: unexpected arguments: %v\n", fs.Args())
		fs.Usage()
		return 2
	}
	switch *level {
	case "debug":
		logLevel = levelDebug
	case "info":
		logLevel = levelInfo
	case "warn":
		logLevel = levelWarn
	case "error":
		logLevel = levelError
	default:
		fmt.Fprintf(os.Stderr, "kivora-dbserver: bad -log value %q\n", *level)
		return 2
	}
	log.SetOutput(os.Stderr)
	log.SetFlags(log.LstdFlags | log.Lmicroseconds)

	if *copyFrom != "" || *copyTo != "" {
		if *copyFrom == "" || *copyTo == "" {
			fmt.Fprintln(os.Stderr, "kivora-dbserver: -copy-from and -copy-to go together")
			return 2
		}
		if err := copyServer(*copyFrom, *copyTo); err != nil {
			fmt.Fprintf(os.Stderr, "kivora-dbserver: copy: %v\n", err)
			return 1
		}
		return 0
	}

	addr, err := loopbackAddr(*listen)
	if err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: -listen: %v\n", err)
		return 2
	}
	if *memory && *dataDir != "" {
		fmt.Fprintln(os.Stderr, "kivora-dbserver: -data and -memory are mutually exclusive")
		return 2
	}
	if *recoverData && *memory {
		fmt.Fprintln(os.Stderr, "kivora-dbserver: -recover needs a data folder, not -memory")
		return 2
	}

	st := newStore()
	if !*memory {
		dir := *dataDir
		if dir == "" {
			dir = "data"
		}
		unlock, err := openDataDir(st, dir, *recoverData)
		if err != nil {
			fmt.Fprintf(os.Stderr, "kivora-dbserver: %v\n", err)
			var dm *errDamaged
			if errors.As(err, &dm) {
				return 3
			}
			return 1
		}
		defer unlock()
		if *recoverData {
			st.mu.Lock()
			st.j.close()
			st.mu.Unlock()
			return 0
		}
	}

	ln, err := net.Listen("tcp", addr)
	if err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: %v\n", err)
		return 1
	}
	srv := newServer(st)

	sigs := make(chan os.Signal, 1)
	signal.Notify(sigs, syscall.SIGINT, syscall.SIGTERM)

	tcp := ln.Addr().(*net.TCPAddr)
	uri := "mongodb://" + net.JoinHostPort(tcp.IP.String(), strconv.Itoa(tcp.Port)) + "/"
	if _, err := fmt.Fprintln(os.Stdout, uri); err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: cannot write to stdout: %v\n", err)
		return 1
	}
	infof("serving %s", uri)

	done := make(chan struct{})
	go func() {
		defer close(done)
		srv.acceptLoop(ln)
	}()

	<-sigs
	signal.Stop(sigs)
	ln.Close()
	<-done
	// Connections finish the command they are in; then they are closed.
	deadline := time.Now().Add(shutdownGrace)
	srv.connMu.Lock()
	for c := range srv.conns {
		_ = c.c.SetReadDeadline(time.Now())
	}
	srv.connMu.Unlock()
	for time.Now().Before(deadline) {
		srv.connMu.Lock()
		n := len(srv.conns)
		srv.connMu.Unlock()
		if n == 0 {
			break
		}
		time.Sleep(20 * time.Millisecond)
	}
	// Wait for any write still running; its records are synced by then.
	st.mu.Lock()
	var snapshotting chan struct{}
	if st.j != nil && st.j.compacting {
		snapshotting = st.j.compactDone
	}
	st.mu.Unlock()
	if snapshotting != nil {
		select {
		case <-snapshotting:
		case <-time.After(shutdownGrace):
		}
	}
	st.mu.Lock()
	if st.j != nil {
		st.j.close()
	}
	st.mu.Unlock()
	return 0
}

// openDataDir checks, locks and loads the data folder.
func openDataDir(st *store, dir string, recover bool) (func(), error) {
	abs, err := filepath.Abs(dir)
	if err != nil {
		return nil, fmt.Errorf("data directory %q: %v", dir, err)
	}
	if old, _ := filepath.Glob(filepath.Join(abs, "*.sqlite")); len(old) > 0 {
		return nil, fmt.Errorf("%s holds data of the earlier database server (%s); this server does not read "+
			"that format. Carry it over once with scripts/migrate-data.sh %s (it copies everything into a new "+
			"folder and keeps the old one beside it), or give another -data folder", abs, filepath.Base(old[0]), dir)
	}
	if err := os.MkdirAll(abs, 0o750); err != nil {
		return nil, fmt.Errorf("cannot create data directory: %v", err)
	}
	unlock, err := lockDir(abs)
	if err != nil {
		return nil, err
	}
	start := time.Now()
	// Loading only adds: collecting garbage while the heap grows would be wasted work.
	old := debug.SetGCPercent(-1)
	defer func() {
		debug.SetGCPercent(old)
		runtime.GC()
	}()
	if err := st.openData(abs, recover); err != nil {
		unlock()
		var dm *errDamaged
		if errors.As(err, &dm) {
			return nil, err
		}
		return nil, fmt.Errorf("cannot load %s: %v", abs, err)
	}
	infof("loaded %s in %v", abs, time.Since(start))
	if os.Getenv("GOMEMLIMIT") == "" {
		debug.SetMemoryLimit(memoryLimit(abs))
		stop := make(chan struct{})
		go followMemoryLimit(abs, memoryLimitEvery, stop)
		release := unlock
		unlock = func() {
			close(stop)
			release()
		}
	}
	return unlock, nil
}

// memoryLimitEvery is how often the collector's aim is set again from the size of the data folder.
var memoryLimitEvery = 5 * time.Second

// followMemoryLimit sets the collector's aim from the data folder every period until stop is
// closed. The folder grows as the books do: an aim taken once at start from a small folder would
// soon lie below what is live, and the collector would then run without pause, taking much of the
// CPU from the requests.
func followMemoryLimit(dir string, every time.Duration, stop <-chan struct{}) {
	t := time.NewTicker(every)
	defer t.Stop()
	for {
		select {
		case <-stop:
			return
		case <-t.C:
			debug.SetMemoryLimit(memoryLimit(dir))
		}
	}
}

// memoryLimit is the heap the collector aims to stay within: twice the data folder (the documents
// held once in memory, plus what requests hold for a while), and never under 256 MB. Without it the
// collector lets the heap grow to twice what is live, about three times the folder. Only a soft aim:
// a server holding more than that live collects more often instead of failing.
func memoryLimit(dir string) int64 {
	var size int64
	for _, pattern := range []string{snapshotName, "journal-*.log"} {
		files, _ := filepath.Glob(filepath.Join(dir, pattern))
		for _, f := range files {
			if fi, err := os.Stat(f); err == nil {
				size += fi.Size()
			}
		}
	}
	if limit := 2 * size; limit > 256<<20 {
		return limit
	}
	return 256 << 20
}

// maxConnections bounds the connections served at once; one more is closed as it arrives.
const maxConnections = 1000

// acceptLoop serves every connection of ln until ln is closed.
func (srv *server) acceptLoop(ln net.Listener) {
	for {
		nc, err := ln.Accept()
		if err != nil {
			if errors.Is(err, net.ErrClosed) {
				return
			}
			var ne net.Error
			if errors.As(err, &ne) && ne.Timeout() {
				time.Sleep(10 * time.Millisecond)
				continue
			}
			warnf("accept: %v", err)
			time.Sleep(50 * time.Millisecond)
			continue
		}
		srv.connMu.Lock()
		if len(srv.conns) >= srv.maxConns {
			srv.connMu.Unlock()
			warnf("connection refused: %d connections are open already", srv.maxConns)
			nc.Close()
			continue
		}
		if t, ok := nc.(*net.TCPConn); ok {
			_ = t.SetNoDelay(true)
		}
		srv.connSeq++
		c := &conn{srv: srv, c: nc, r: bufio.NewReaderSize(nc, 64*1024), w: bufio.NewWriterSize(nc, 64*1024), id: srv.connSeq}
		srv.conns[c] = struct{}{}
		srv.connMu.Unlock()
		go c.serve()
	}
}

// loopbackAddr validates a HOST:PORT listen address and makes sure it can only be reached from
// this machine.
func loopbackAddr(s string) (string, error) {
	host, port, err := net.SplitHostPort(s)
	if err != nil {
		return "", err
	}
	p, err := strconv.ParseUint(port, 10, 16)
	if err != nil {
		return "", fmt.Errorf("bad port %q", port)
	}
	port = strconv.FormatUint(p, 10)
	if host == "localhost" {
		host = "127.0.0.1"
	}
	ip := net.ParseIP(host)
	if ip == nil || !ip.IsLoopback() {
		return "", fmt.Errorf("%q is not a loopback address; only 127.0.0.0/8 and ::1 are allowed", host)
	}
	return net.JoinHostPort(ip.String(), port), nil
}
