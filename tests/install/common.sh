# Helpers shared by the install and package tests (sourced).

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files the README's "Installing" table lists, relative to the prefix, one a line, sorted.
# The table's first column holds one path each; rows of parts this build leaves out (the
# Windows module without the cross build) are dropped.
readme_files() {
  local readme=$1 with_windows=$2
  awk '/^## /{inside = ($0 == "## Installing")} inside && /^\| `[^`]+` \|/' "$readme" |
    sed -E 's/^\| `([^`]+)` \|.*/\1/' |
    { if [ "$with_windows" = 1 ]; then cat; else grep -v '\.aex$'; fi; } | sort
}

# Every file under a directory, relative to it, one a line, sorted.
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# Runs a command and checks that it failed with exit code 1 and one line on stderr that holds
# every given fragment. Usage: expect_one_line_failure "what" "fragment..." -- command...
expect_one_line_failure() {
  local what=$1; shift
  local fragments=()
  while [ "$1" != "--" ]; do fragments+=("$1"); shift; done
  shift
  local err rc=0
  err=$("$@" 2>&1 >/dev/null) || rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit code $rc, expected 1 (stderr: $err)"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: stderr is not one line: $err"
  case $err in fendrolith:\ *) ;; *) fail "$what: stderr does not start with 'fendrolith: ': $err" ;; esac
  local f
  for f in "${fragments[@]}"; do
    case $err in *"$f"*) ;; *) fail "$what: stderr lacks '$f': $err" ;; esac
  done
  echo "ok: $what: $err"
}
