//go:build windows

package main

import (
	"fmt"
	"path/filepath"
	"syscall"
)

// syncDir: Windows makes renames durable with the file system's own journal; a folder cannot be
// opened for flushing.
func syncDir(dir string) error { return nil }

// lockDir keeps a second server off the same data folder: the LOCK file is held open without
// sharing, and Windows releases it with the process.
func lockDir(dir string) (func(), error) {
	path, err := syscall.UTF16PtrFromString(filepath.Join(dir, "LOCK"))
	if err != nil {
		return nil, err
	}
	h, err := syscall.CreateFile(path, syscall.GENERIC_READ|syscall.GENERIC_WRITE, 0, nil,
		syscall.OPEN_ALWAYS, syscall.FILE_ATTRIBUTE_NORMAL, 0)
	if err != nil {
		return nil, fmt.Errorf("%s is in use by another kivora-dbserver", dir)
	}
	return func() { syscall.CloseHandle(h) }, nil
}
