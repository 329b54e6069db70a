#!/usr/bin/env bash
# Makes keywright's completion scripts with the tool itself, so that they
# complete the commands and options it has.
#   make-completions.sh TOOL DIRECTORY
set -euo pipefail
tool="$1" directory="$2"
mkdir -p "$directory"
"$tool" completion bash >"$directory/keywright"
"$tool" completion zsh >"$directory/_keywright"
"$tool" completion fish >"$directory/keywright.fish"
