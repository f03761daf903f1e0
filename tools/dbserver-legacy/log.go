package main

import (
	"context"
	"log/slog"
	"strings"
)

// quietHandler wraps a slog.Handler and demotes FerretDB's dumps of failed
// responses ("Response header: ..." / "Response message: ...") from WARN to
// DEBUG. FerretDB logs every command that answers ok:0 that way, including
// perfectly ordinary ones such as dropping a collection that does not exist,
// and the dumps would drown the warnings that matter. The client receives
// the error anyway.
type quietHandler struct {
	slog.Handler
}

func (h quietHandler) Handle(ctx context.Context, r slog.Record) error {
	if r.Level == slog.LevelWarn && isResponseDump(r.Message) {
		r.Level = slog.LevelDebug
	}
	if !h.Handler.Enabled(ctx, r.Level) {
		return nil
	}
	return h.Handler.Handle(ctx, r)
}

func (h quietHandler) WithAttrs(attrs []slog.Attr) slog.Handler {
	return quietHandler{h.Handler.WithAttrs(attrs)}
}

func (h quietHandler) WithGroup(name string) slog.Handler {
	return quietHandler{h.Handler.WithGroup(name)}
}

func isResponseDump(msg string) bool {
	return strings.HasPrefix(msg, "Response header:") || strings.HasPrefix(msg, "Response message:")
}
