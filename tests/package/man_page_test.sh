#!/usr/bin/env bash
# velmora-cli(1) against velmora-cli itself: every subcommand and every option that the program's own
# help names is in the man page, and every option the man page names is one the program knows.
#
# usage: man_page_test.sh VELMORA_CLI MAN_PAGE
# Exit status 77 (skipped) when groff is missing.
set -euo pipefail

cli=$1
page=$2
command -v groff >/dev/null || { echo "SKIPPED: groff is not installed (package groff-base)"; exit 77; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The page as a reader sees it, without overstrike.
text=$(LC_ALL=C groff -t -man -rHY=0 -rLL=250n -Tascii -P-cbou "$page" 2>/dev/null)
[ -n "$text" ] || fail "$page renders empty"

subcommands=$("$cli" --help | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p')
[ -n "$subcommands" ] || fail "velmora-cli --help lists no subcommands"
help_options=$("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
for sub in $subcommands; do
  grep -q "^   $sub\$" <<<"$text" || grep -q "^  $sub\$" <<<"$text" ||
    fail "the page has no section for the subcommand $sub"
  help=$("$cli" "$sub" --help) || fail "velmora-cli $sub --help failed"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "the page does not name $option of $sub"
  done
  help_options+=$'\n'$(grep -o -- '--[a-z][a-z-]*' <<<"$help")
done
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$text" | sort -u); do
  grep -qx -- "$option" <<<"$help_options" || fail "the page names $option, which no help of velmora-cli knows"
done
exit_status=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text")
for status in 0 1 2; do
  grep -Eq "^ {7}$status( |\$)" <<<"$exit_status" || fail "EXIT STATUS does not explain $status"
done
echo "velmora-cli(1) covers $(wc -w <<<"$subcommands") subcommands and $(sort -u <<<"$help_options" | wc -l) options"
