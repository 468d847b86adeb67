#!/bin/sh
# Pulls every "REPOSITORY PATH" line of a list into a model store:
#   pull-test-models.sh NUBRA-MODELS LIST FOLDER
# Files already in place and matching the hub's checksums are left alone, so
# a second run only checks them.
set -eu
program=$1
list=$2
export NUBRA_MODELS_DIR=$3
mkdir -p "$NUBRA_MODELS_DIR"
# A stalled transfer fails after a minute rather than hanging the suite.
export HF_HUB_DOWNLOAD_TIMEOUT="${HF_HUB_DOWNLOAD_TIMEOUT:-60}"
status=0
while read -r repository path rest; do
  case $repository in ''|'#'*) continue ;; esac
  if [ -n "$rest" ]; then echo "test-models: more than REPOSITORY PATH: $repository $path $rest" >&2; exit 1; fi
  "$program" pull "$repository" ${path:+"$path"} || status=1
done < "$list"
exit $status
