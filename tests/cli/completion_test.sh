#!/usr/bin/env bash
# The bash completion of vellox-search, sourced as bash loads it: what it
# offers for each line, and that nothing the user typed is ever run, whatever
# the line holds. Usage: completion_test.sh PATH/TO/data/completion/vellox-search
set -uo pipefail
script="$(realpath -e "$1")" || exit 1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mark="$work/ran"
passed=0
failed=0

# check WHY EXPECTED WORD... : completes the last WORD of `vellox-search WORD...`
# in a fresh bash and compares the offers, one a line, with EXPECTED.
check() {
  local why="$1" expected="$2"
  shift 2
  local got
  got="$(cd "$work/files" && bash --norc --noprofile -c '
    source "$1"
    shift
    COMP_WORDS=(vellox-search "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vellox_search
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@")"
  local ran=""
  [ -e "$mark" ] && ran="; it RAN what was typed"
  rm -f "$mark"
  if [ "$got" = "$expected" ] && [ -z "$ran" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $why: vellox-search $*"
    echo "  offered:  ${got//$'\n'/ | }$ran"
    echo "  expected: ${expected//$'\n'/ | }"
  fi
}
lines() { printf '%s\n' "$@"; }

mkdir -p "$work/files"
touch "$work/files/a b.roots" "$work/files/c.roots" "$work/files/*"

# What is offered.
check "the commands" "$(lines film cloud resolve-film resolve-cloud)" ""
check "a command by its start" "$(lines resolve-film resolve-cloud)" res
check "options before a command" "$(lines --roots --cookies --json --help --version)" --
check "film's options" "$(lines --roots --cookies -- --json --site --page)" film --
check "resolve-cloud's options" "$(lines --roots --cookies -- --pro --all)" resolve-cloud --
check "cloud's options by their start" "$(lines --pro --page)" cloud --p
check "sites for film" "$(lines 1 2 3 4 5 6 all)" film --site ""
check "the numbers not yet listed" "$(lines 2,5,1 2,5,3 2,5,4 2,5,6)" film --site 2,5,
check "a listed number by its start" "2,5,6" film --site 2,5,6
check "one site for resolve-film" "$(lines 1 2 3 4 5 6)" resolve-film --site ""
check "files after --roots, a blank kept" "$(lines "a b.roots")" --roots a
check "files after --cookies" c.roots film --cookies c
check "nothing after --" "" film -- --
check "nothing for --page" "" film --page ""

# Nothing typed is run: command substitutions, backquotes, parameter
# expansions and patterns in the word being completed only ever compared.
check "\$(...) after a listed site" "" film --site "'1,\$(touch $mark)'"
check "\$(...) unquoted after a comma" "" film --site "1,\$(touch $mark)"
check "\$(...) as the list's head" \
  "$(lines "\$(touch $mark),1" "\$(touch $mark),2" "\$(touch $mark),3" "\$(touch $mark),4" \
    "\$(touch $mark),5" "\$(touch $mark),6")" \
  film --site "\$(touch $mark),"
check "backquotes as the list's head" \
  "$(lines "\`touch $mark\`,1,2" "\`touch $mark\`,1,3" "\`touch $mark\`,1,4" "\`touch $mark\`,1,5" \
    "\`touch $mark\`,1,6")" \
  film --site "\`touch $mark\`,1,"
check "\$(...) as a site for resolve-film" "" resolve-film --site "\$(touch $mark)"
check "\$(...) as a command" "" "\$(touch $mark)"
check "\$(...) as an option" "" "--\$(touch $mark)"
check "\$(...) after --roots" "" --roots "\$(touch $mark)"
check "a pattern after --roots is a name, not a glob" "*" --roots "*"
check "a pattern after --site" "" film --site "*"
check "\${...} after --site" "" film --site "1,\${PATH}"

echo "completion: $passed passed, $failed failed"
[ "$failed" = 0 ]
