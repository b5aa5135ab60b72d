#!/bin/sh
# Runs a file of shell commands; for tests that run under Wine, whose command
# interpreter starts a host program only by its own path.
exec /bin/sh "$1"
