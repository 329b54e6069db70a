#!/usr/bin/env bash
# Makes keywright's manual page from the tool's own --help texts, so that the
# page never says something the program does not.
#   make-man-page.sh TOOL VERSION OUTPUT
set -euo pipefail
tool="$1" version="$2" output="$3"

# The default store as the page should name it, not as this machine has it.
help_of() { env -u KEYWRIGHT_REGISTRY -u KEYWRIGHT_MACHINE_REGISTRY -u XDG_DATA_HOME HOME='~' "$tool" "$@" --help; }

# Text as it is, safe for roff: backslashes doubled, no line starting a request.
literal() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

commands=$(help_of | awk '/^Commands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')
{
  echo ".TH KEYWRIGHT 1 \"\" \"keywright $version\" \"User Commands\""
  echo ".SH NAME"
  echo "keywright \\- query and edit the registry store, import and export .reg files"
  echo ".SH SYNOPSIS"
  echo ".B keywright"
  echo "COMMAND [ARGUMENTS]"
  echo ".SH DESCRIPTION"
  echo ".nf"
  help_of | literal
  echo ".fi"
  echo ".SH COMMANDS"
  for command in $commands; do
    echo ".SS $command"
    echo ".nf"
    # Each command's own text, without the KEY paragraph the overview already has.
    help_of "$command" | awk '/^KEY is a root/ {exit} {print}' | literal
    echo ".fi"
  done
} >"$output"
