// Command kivora-dbserver is the local database server used by Kivora Finance
// for development, demos and the test suite. It embeds FerretDB (SQLite
// backend) and speaks the MongoDB wire protocol on a loopback address only.
//
// When it is ready to accept connections it prints exactly one line on
// standard output, the connection string it serves, for example
//
//	mongodb://127.0.0.1:27017/
//
// and keeps running until it receives SIGINT or SIGTERM, after which it
// shuts down cleanly and exits with status 0.
package main

import (
	"context"
	"errors"
	"flag"
	"fmt"
	"log/slog"
	"net"
	"net/url"
	"os"
	"os/signal"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"time"

	"github.com/FerretDB/FerretDB/ferretdb"
)

// shutdownGrace bounds how long we wait for open client connections to wind
// down after a stop signal before exiting anyway.
const shutdownGrace = 15 * time.Second

func main() {
	os.Exit(run())
}

func run() int {
	fs := flag.NewFlagSet("kivora-dbserver", flag.ContinueOnError)
	fs.SetOutput(os.Stderr)
	fs.Usage = func() {
		fmt.Fprintf(fs.Output(), "Usage: kivora-dbserver [-listen HOST:PORT] (-data DIR | -memory) [-log LEVEL]\n\n")
		fs.PrintDefaults()
	}

	listen := fs.String("listen", "127.0.0.1:27017", "loopback `address` to listen on; port 0 picks a free port")
	dataDir := fs.String("data", "", "SQLite data `directory` (created if missing); default ./data unless -memory is given")
	memory := fs.Bool("memory", false, "keep all data in memory; everything is lost when the server stops")
	logLevel := fs.String("log", "warn", "log `level` on stderr: debug, info, warn or error")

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

	var level slog.Level
	if err := level.UnmarshalText([]byte(*logLevel)); err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: bad -log value %q\n", *logLevel)
		return 2
	}
	logger := slog.New(quietHandler{slog.NewTextHandler(os.Stderr, &slog.HandlerOptions{Level: level})})
	slog.SetDefault(logger)

	addr, err := loopbackAddr(*listen)
	if err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: -listen: %v\n", err)
		return 2
	}

	if *memory && *dataDir != "" {
		fmt.Fprintln(os.Stderr, "kivora-dbserver: -data and -memory are mutually exclusive")
		return 2
	}

	sqliteURL, cleanup, err := sqliteURL(*dataDir, *memory)
	defer cleanup()
	if err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: %v\n", err)
		return 1
	}

	// FerretDB's embedded mode never starts its telemetry reporter and marks
	// telemetry as disabled and locked, so nothing leaves this machine.
	db, err := ferretdb.New(&ferretdb.Config{
		Listener:  ferretdb.ListenerConfig{TCP: addr},
		Logger:    logger,
		Handler:   "sqlite",
		SQLiteURL: sqliteURL,
	})
	if err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: %v\n", err)
		return 1
	}

	ctx, stop := signal.NotifyContext(context.Background(), syscall.SIGINT, syscall.SIGTERM)
	defer stop()

	// The listener is already bound once New returns, so the address (with
	// the real port when 0 was requested) is final and clients may connect.
	if _, err := fmt.Fprintln(os.Stdout, db.MongoDBURI()); err != nil {
		fmt.Fprintf(os.Stderr, "kivora-dbserver: cannot write to stdout: %v\n", err)
		return 1
	}

	done := make(chan struct{})
	go func() {
		defer close(done)
		_ = db.Run(ctx)
	}()

	select {
	case <-done:
		// Run only returns on its own after cancellation; treat anything
		// else as a failure.
		if ctx.Err() == nil {
			fmt.Fprintln(os.Stderr, "kivora-dbserver: server stopped unexpectedly")
			return 1
		}
		return 0
	case <-ctx.Done():
	}

	// Restore default signal handling so a second Ctrl-C kills us outright.
	stop()

	select {
	case <-done:
	case <-time.After(shutdownGrace):
		fmt.Fprintln(os.Stderr, "kivora-dbserver: clients did not disconnect in time; exiting")
	}
	return 0
}

// loopbackAddr validates a HOST:PORT listen address and makes sure it can only
// be reached from this machine.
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

// sqliteURL builds the FerretDB SQLite backend URI. For -memory it creates a
// throw-away directory and returns a cleanup function that removes it.
//
// FerretDB's own in-memory SQLite mode (mode=memory) limits every database to
// a single connection and deadlocks on updates, so -memory uses an ordinary
// data directory under $TMPDIR with fsync turned off instead.
func sqliteURL(dataDir string, memory bool) (string, func(), error) {
	cleanup := func() {}
	var query url.Values

	if memory {
		dir, err := os.MkdirTemp("", "kivora-dbserver-")
		if err != nil {
			return "", cleanup, fmt.Errorf("cannot create temporary data directory: %w", err)
		}
		cleanup = func() { _ = os.RemoveAll(dir) }
		dataDir = dir
		query = url.Values{"_pragma": []string{"synchronous(off)"}}
	}

	if dataDir == "" {
		dataDir = "data"
	}
	abs, err := filepath.Abs(dataDir)
	if err != nil {
		return "", cleanup, fmt.Errorf("data directory %q: %w", dataDir, err)
	}
	if strings.ContainsAny(abs, "?#%") {
		return "", cleanup, fmt.Errorf("data directory %q: the characters ?, # and %% are not supported", abs)
	}
	if err := os.MkdirAll(abs, 0o750); err != nil {
		return "", cleanup, fmt.Errorf("cannot create data directory: %w", err)
	}
	u := url.URL{Scheme: "file", Opaque: ensureSlash(filepath.ToSlash(abs)), RawQuery: query.Encode()}
	return u.String(), cleanup, nil
}

func ensureSlash(p string) string {
	if len(p) == 0 || p[len(p)-1] != '/' {
		return p + "/"
	}
	return p
}
