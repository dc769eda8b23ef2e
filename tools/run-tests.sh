#!/usr/bin/env bash
# Runs every test of the project: the R tests against the installed package,
# R CMD check of the built tarball, the C++ unit tests (default, sanitizer and
# -march=haswell builds) and a bit-for-bit comparison of the R package built
# with default flags and with -march=haswell.  Ends with one line
# "N passed, N failed" adding up all suites; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
work=${QUENFOLD_TEST_DIR:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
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

# A clean copy of the tracked sources: builds never leave objects in src/.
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
(cd "$work" && R CMD build --no-build-vignettes "$src" >build.log 2>&1 &&
  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual \
    quenfold_*.tar.gz >check.log 2>&1)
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
    grep -q -e "-march=haswell -c entrypoints.cpp" "$work/install-haswell.log" &&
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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
