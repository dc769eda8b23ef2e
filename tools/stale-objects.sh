#!/usr/bin/env bash
# Removes every object in src/ that is older than its source or than any
# header the source includes, directly or through other headers of src/.
# R CMD INSTALL on the source folder rebuilds an object only when its own
# .cpp changed, so without this an in-place install after a header edit
# links objects compiled against the old header.  Run from anywhere; prints
# the objects it removed.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)"
cd "$src"

# includes <file>: the headers of src/ that <file> names in #include "...".
includes() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1" |
    while read -r h; do [ -f "$h" ] && echo "$h"; done
}

shopt -s nullglob
for obj in *.o; do
  base="${obj%.o}"
  source=""
  for ext in cpp c; do [ -f "$base.$ext" ] && source="$base.$ext"; done
  if [ -z "$source" ]; then
    rm -f "$obj" && echo "removed $obj (no source)"
    continue
  fi
  # the headers reached from the source, breadth first
  seen=" "
  todo=("$source")
  stale=""
  while [ ${#todo[@]} -gt 0 ]; do
    f="${todo[0]}"
    todo=("${todo[@]:1}")
    if [ "$f" -nt "$obj" ]; then stale="$f"; break; fi
    for h in $(includes "$f"); do
      case "$seen" in *" $h "*) ;; *) seen="$seen$h "; todo+=("$h") ;; esac
    done
  done
  if [ -n "$stale" ]; then
    rm -f "$obj" && echo "removed $obj (older than $stale)"
  fi
done
