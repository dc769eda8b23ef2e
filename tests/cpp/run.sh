#!/usr/bin/env bash
# Builds the C++ tests of the sampler core three ways and runs them:
#   cpp-build-default   the compiler's defaults (RelWithDebInfo)
#   cpp-build-sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
#   cpp-build-haswell   -march=haswell, where the compiler could fuse a
#                       multiply and an add; the golden runs of this build must
#                       equal the default build's byte for byte, and its core
#                       objects must hold no fused multiply-add instruction.
# Build folders go under ${QUENFOLD_CPP_BUILD:-<repository root>}; parallel jobs
# ${QUENFOLD_CPP_JOBS:-2}.  The last line is "cpp: N passed, N failed", where N
# counts the gtest tests of all three builds plus the golden comparison and the
# instruction check; the exit status is non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
buildroot="${QUENFOLD_CPP_BUILD:-$root}"
jobs="${QUENFOLD_CPP_JOBS:-2}"
mkdir -p "$buildroot"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# build NAME [cmake options...]: configures and builds cpp-build-NAME.
build() {
  local name="$1"
  shift
  local dir="$buildroot/cpp-build-$name"
  echo "== $name: building"
  # A folder configured with another generator is started afresh.
  if [ -f "$dir/CMakeCache.txt" ] && [ ${#generator[@]} -gt 0 ] &&
    ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  if ! { cmake -S tests/cpp -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    fail "$name build (log: $dir/build.log)"
    return 1
  fi
}

# runtests NAME: runs the gtest binary of cpp-build-NAME and counts its tests.
# A test that did not report OK (failed, or lost in a crash) counts as failed.
runtests() {
  local name="$1"
  local dir="$buildroot/cpp-build-$name"
  local bin="$dir/quenfoldtests"
  local total ok rc
  total="$("$bin" --gtest_list_tests 2>/dev/null | grep -c '^  ' || true)"
  rc=0
  "$bin" --gtest_color=no >"$dir/gtest.log" 2>&1 || rc=$?
  ok="$(grep -c '^\[       OK \]' "$dir/gtest.log" || true)"
  if [ "${total:-0}" -eq 0 ]; then
    fail "$name: the test binary lists no tests (log: $dir/gtest.log)"
    return
  fi
  passed=$((passed + ok))
  if [ "$ok" -lt "$total" ]; then
    failed=$((failed + total - ok))
    grep -E '^\[  FAILED  \] .*\(' "$dir/gtest.log" | sort -u || true
    echo "FAILED: $name: $((total - ok)) of $total tests (log: $dir/gtest.log)"
  elif [ "$rc" -ne 0 ]; then
    # Every test passed but the process did not exit cleanly (a sanitizer
    # report at exit, say).
    tail -n 40 "$dir/gtest.log"
    fail "$name: exit status $rc after all tests passed (log: $dir/gtest.log)"
  fi
  echo "== $name: $ok of $total tests passed"
}

havehaswell=no
if [ "$(uname -m)" = x86_64 ]; then
  if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then
    havehaswell=yes
  else
    havehaswell=buildonly
  fi
fi

if build default; then runtests default; fi
if build sanitize -DQUENFOLD_SANITIZE=ON; then runtests sanitize; fi

if [ "$havehaswell" = no ]; then
  echo "note: not an x86-64 machine; the -march=haswell build and its checks are skipped"
elif build haswell -DQUENFOLD_MARCH=haswell; then
  hdir="$buildroot/cpp-build-haswell"
  ddir="$buildroot/cpp-build-default"
  if [ "$havehaswell" = yes ]; then
    runtests haswell
    if [ -x "$ddir/goldenrun" ] && "$ddir/goldenrun" >"$ddir/golden.txt" &&
      "$hdir/goldenrun" >"$hdir/golden.txt" && cmp "$ddir/golden.txt" "$hdir/golden.txt"; then
      echo "== golden runs: default and haswell outputs are identical"
      pass
    else
      fail "golden runs differ between the default and the haswell build (or did not run)"
    fi
  else
    echo "note: this CPU lacks avx2/fma; the haswell tests and golden runs are skipped"
  fi
  # The check must see VEX-encoded scalar arithmetic, or it proves nothing.
  disasm="$hdir/core.dis"
  objdump -d --no-show-raw-insn "$hdir/libquenfoldcore.a" >"$disasm"
  fused="$(grep -cE 'vfn?m(add|sub)' "$disasm" || true)"
  vex="$(grep -cE 'v(add|mul|sub|div)sd' "$disasm" || true)"
  if [ "$fused" -eq 0 ] && [ "$vex" -gt 0 ]; then
    echo "== haswell core objects: no fused multiply-add ($vex VEX scalar operations)"
    pass
  else
    grep -E 'vfn?m(add|sub)' "$disasm" | head -n 20 || true
    fail "haswell core objects: $fused fused multiply-add instructions, $vex VEX scalar operations"
  fi
fi

echo "cpp: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
