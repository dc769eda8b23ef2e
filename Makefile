# Developer shortcuts.  `make test` runs every test suite (see README).
.PHONY: test rtest check cpptest bench format install stale

# R's build of the package rebuilds an object only when its own source
# changed; `stale` first removes the objects older than a header they
# include, so that an in-place install never links code compiled against
# an old header.
stale:
	@bash tools/stale-objects.sh

# `+`: the make that R CMD INSTALL starts shares this make's job slots (-j).
install: stale
	+R CMD INSTALL .

test:
	bash tools/run-tests.sh

rtest: install
	Rscript -e 'testthat::test_dir("tests/testthat", package = "quenfold", load_package = "installed")'

# Builds the tarball of this version in a new temporary folder and checks
# exactly that tarball; the folder is removed when the check passes and kept
# (with the check's logs) when it fails.
VERSION := $(shell sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
check:
	@dir=$$(mktemp -d "$${TMPDIR:-/tmp}/quenfold-check.XXXXXX") && \
	echo "checking in $$dir" && \
	cd "$$dir" && R CMD build "$(CURDIR)" && \
	R CMD check --no-manual "quenfold_$(VERSION).tar.gz" && \
	{ cd / && rm -rf "$$dir"; } || { echo "check failed; logs in $$dir"; exit 1; }

cpptest:
	bash tests/cpp/run.sh

bench:
	Rscript bench/sweeps.R

format:
	# The tests keep their hand-aligned tables of cases, so only the core is formatted.
	clang-format -i src/*.cpp src/*.h
