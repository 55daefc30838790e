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
# in a fresh bash and compares the offers, one a line, with EXPECTED. The
# vellox-search the completion asks for the sites is the stand-in in $bin.
check() {
  local why="$1" expected="$2"
  shift 2
  local got
  got="$(cd "$work/files" && PATH="$bin:$PATH" bash --norc --noprofile -c '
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

# Stand-ins for `vellox-search sites`: the built-in sites alone; with sites of
# the user's (one of each kind); and one whose output tries to run a command.
builtin_sites='site1\t资源站1\tresource\tbuilt-in\tsite1.yaml\nsite2\t资源站2\tresource\tbuilt-in\tsite2.yaml\nsite3\t资源站3\tresource\tbuilt-in\tsite3.yaml\nsite4\t资源站4\tresource\tbuilt-in\tsite4.yaml\nsite5\t资源站5\tresource\tbuilt-in\tsite5.yaml\nsite6\t资源站6\tresource\tbuilt-in\tsite6.yaml\npro\t专业搜索\tcloud\tbuilt-in\tpro.yaml\nweb\t综合搜索\tcloud\tbuilt-in\tweb.yaml\n'
stand_in() {
  mkdir -p "$work/$1"
  printf '#!/bin/sh\n[ "$1" = sites ] && printf %%b %s\n' "'$2'" >"$work/$1/vellox-search"
  chmod +x "$work/$1/vellox-search"
}
stand_in builtin "$builtin_sites"
stand_in user "${builtin_sites}site7\\t示例站7\\tresource\\tuser\\t/home/u/site7.yaml\\nmypan\\t我的网盘\\tcloud\\tuser\\t/home/u/mypan.yaml\\n"
stand_in hostile "\$(touch $mark)\\tx\\tresource\\tuser\\tf\\n\`touch $mark\`\\tx\\tresource\\tuser\\tf\\n"
bin="$work/builtin"

# What is offered.
check "the commands" "$(lines film cloud resolve-film resolve-cloud sites)" ""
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

# Sites by id: the user's own among the numbers, the built-in ids once typed.
check "built-in ids by their start" "$(lines site1 site2 site3 site4 site5 site6)" film --site s
check "the sites subcommands" "$(lines show check test)" sites ""
check "every id for sites show" "$(lines site1 site2 site3 site4 site5 site6 pro web)" sites show ""
check "sites' options" "--json" sites --
check "sites test's options" "$(lines --roots --json --page)" sites test site1 --
check "files for sites check" "$(lines "a b.roots")" sites check a
check "the saved page of sites test" c.roots sites test site1 --page c
check "nothing after sites show ID" "" sites show site1 ""
bin="$work/user"
check "a user's site among the numbers" "$(lines 1 2 3 4 5 6 site7 all)" film --site ""
check "and in a list" "$(lines 1,2 1,3 1,4 1,5 1,6 1,site7)" film --site 1,
check "a listed user's site is not offered again" \
  "$(lines site7,1 site7,2 site7,3 site7,4 site7,5 site7,6)" film --site site7,
check "a user's site for resolve-film" "$(lines site7 site1 site2 site3 site4 site5 site6)" \
  resolve-film --site site
check "a user's cloud site is no film site" "" film --site my
check "every id for sites test" \
  "$(lines site1 site2 site3 site4 site5 site6 pro web site7 mypan)" sites test ""
bin="$work/hostile"
check "ids the program gives are only compared" "$(lines 1 2 3 4 5 6 all)" film --site ""
check "and never run" "" sites show ""
bin="$work/builtin"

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
