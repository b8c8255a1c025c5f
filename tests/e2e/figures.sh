#!/usr/bin/env bash
# Prints the process tree's CPU use and resident memory over 60 s of capture at "fast"; not part of ctest.
exec bash "$(dirname "$0")/run.sh" figures
