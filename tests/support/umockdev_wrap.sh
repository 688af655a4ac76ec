#!/bin/sh
# Runs a test program with the mocked device tree: umockdev's library is loaded first, so the
# sanitizer's check that its own runtime comes first is switched off.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
