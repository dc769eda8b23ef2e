#!/usr/bin/env bash
# Runs every test of the project: the R tests against the installed package,
# R CMD check of the built tarball, the C++ unit tests (default, sanitizer and
# -march=haswell builds) and a bit-for-bit comparison of the R package built
# with default flags and with -march=haswell, and the registration check of a
# -fvisibility=hidden build.  Ends with one line "N passed, N failed" adding
# up all suites; exits non-zero on any failure.
#
# Everything is built and logged in one folder: QUENFOLD_TEST_DIR when given
# (kept afterwards, with its logs), otherwise a new temporary folder that is
# removed at the end.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [ -n "${QUENFOLD_TEST_DIR:-}" ]; then
  work=$QUENFOLD_TEST_DIR
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  echo "working in $work (kept)"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quenfold-tests.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "working in $work (removed at the end; set QUENFOLD_TEST_DIR to keep it)"
fi
# The temporary files of every R process (and of a killed worker, which
# cannot remove its own) stay inside the folder.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
passed=0
failed=0
count() {  # count <name> <exit status>
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
  fi
}
addcounts() {  # addcounts <file holding "<suite>: N passed, N failed">
  local p f
  if [ -s "$1" ] && read -r _ p _ f _ <"$1"; then
    passed=$((passed + p))
    failed=$((failed + f))
  else
    count "$1 (suite did not report)" 1
  fi
}

# A clean copy of the tracked sources: builds never leave objects in src/,
# and no object compiled against an older header is linked (an in-place
# build needs tools/stale-objects.sh for that, as `make install` runs it).
src="$work/quenfold"
rm -rf "$src" && mkdir -p "$src"
git ls-files -z | xargs -0 cp --parents -t "$src"

echo "== installing the package"
lib="$work/lib"
mkdir -p "$lib"
R CMD INSTALL --library="$lib" "$src" >"$work/install.log" 2>&1
status=$?
[ $status -eq 0 ] || tail -30 "$work/install.log"
count "R CMD INSTALL" $status
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

echo "== R tests"
# NOT_CRAN: run the tests that are skipped on CRAN too (snapshots, clusters).
NOT_CRAN=true RCOUNT="$work/r.count" Rscript -e '
  res <- as.data.frame(testthat::test_dir("tests/testthat", package = "quenfold",
    load_package = "installed", reporter = "summary", stop_on_failure = FALSE))
  bad <- res$failed > 0 | res$error
  skipped <- res$skipped & !bad
  if (any(bad)) print(res[bad, c("file", "test")])
  cat(sprintf("r: %d passed, %d failed (%d skipped)\n", sum(!bad & !skipped), sum(bad),
              sum(skipped)), file = Sys.getenv("RCOUNT"))'
cat "$work/r.count" 2>/dev/null
addcounts "$work/r.count"

echo "== R CMD build and check"
# The tarball of this version by its exact name: a folder given again may
# hold the tarballs of other versions.
version=$(sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
tarball="quenfold_$version.tar.gz"
rm -rf "$work/$tarball" "$work/quenfold.Rcheck"
# The vignette is built and checked when its engine and format packages are
# there (.ci/run installs them); otherwise both steps leave it out, so that
# the check does not warn about a vignette it was told not to build.
if Rscript -e 'quit(status = !all(vapply(c("knitr", "markdown"), requireNamespace,
                                         logical(1), quietly = TRUE)))' >/dev/null 2>&1; then
  buildflags=() checkflags=()
else
  echo "knitr or markdown missing: the vignette is neither built nor checked"
  buildflags=(--no-build-vignettes) checkflags=(--ignore-vignettes)
fi
(cd "$work" && R CMD build "${buildflags[@]}" "$src" >build.log 2>&1 &&
  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "${checkflags[@]}" "$tarball" \
    >check.log 2>&1)
status=$?
if [ $status -eq 0 ] && grep -E "^Status:" "$work/check.log" | grep -q -E "ERROR|WARNING"; then
  status=1
fi
grep -E "^(Status|\* checking .*(NOTE|WARNING|ERROR))" "$work/check.log" || tail -20 "$work/build.log"
[ $status -eq 0 ] || sed -n '/WARNING\|ERROR/,+12p' "$work/check.log"
count "R CMD check" $status

echo "== C++ tests"
QUENFOLD_CPP_BUILD="$work" CPPCOUNT="$work/cpp.count" bash tests/cpp/run.sh \
  2>&1 | tee "$work/cpp.log" | tail -15
grep -E "^cpp: [0-9]+ passed, [0-9]+ failed$" "$work/cpp.log" | tail -1 >"$work/cpp.count"
addcounts "$work/cpp.count"

echo "== -march=haswell build of the package gives the same bits"
if grep -q -w fma /proc/cpuinfo && grep -q -w avx2 /proc/cpuinfo; then
  hlib="$work/lib-haswell"
  mkdir -p "$hlib"
  printf 'CXXFLAGS += -march=haswell\nCFLAGS += -march=haswell\n' >"$work/Makevars-haswell"
  # --preclean: the default build's objects are still in the source copy.
  R_MAKEVARS_USER="$work/Makevars-haswell" R CMD INSTALL --preclean --library="$hlib" \
    "$src" >"$work/install-haswell.log" 2>&1 &&
    grep -q -e "-march=haswell -c chainentry.cpp" "$work/install-haswell.log" &&
    ! objdump -d "$hlib/quenfold/libs/quenfold.so" | grep -q -E 'vfn?m(add|sub)' &&
    Rscript tools/haswell-compare.R "$work/default.rds" >/dev/null &&
    R_LIBS="$hlib" Rscript tools/haswell-compare.R "$work/haswell.rds" >/dev/null &&
    Rscript -e 'a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
      cat(length(a), "runs compared\n"); stopifnot(length(a) > 0, identical(a, b))' \
      "$work/default.rds" "$work/haswell.rds"
  count "haswell build of the package" $?
else
  echo "skipped: this CPU has no FMA/AVX2"
fi

echo "== -fvisibility=hidden build of the package keeps its registration"
vlib="$work/lib-hidden"
mkdir -p "$vlib"
printf 'CXXFLAGS += -fvisibility=hidden\nCFLAGS += -fvisibility=hidden\n' >"$work/Makevars-hidden"
R_MAKEVARS_USER="$work/Makevars-hidden" R CMD INSTALL --preclean --library="$vlib" \
  "$src" >"$work/install-hidden.log" 2>&1 &&
  grep -q -e "-fvisibility=hidden" "$work/install-hidden.log" &&
  R_LIBS="$vlib" Rscript -e '
    res <- as.data.frame(testthat::test_dir("tests/testthat", package = "quenfold",
      load_package = "installed", filter = "registration", reporter = "summary",
      stop_on_failure = FALSE))
    stopifnot(identical(normalizePath(dirname(find.package("quenfold"))),
                        normalizePath(Sys.getenv("R_LIBS"))),
              nrow(res) > 0, !any(res$failed > 0 | res$error | res$skipped))' \
    >"$work/hidden.log" 2>&1
status=$?
[ $status -eq 0 ] || tail -20 "$work/hidden.log"
count "hidden-visibility build of the package" $status

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
