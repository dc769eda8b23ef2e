# Developer shortcuts.  `make test` runs every test suite (see README).
.PHONY: test rtest check cpptest bench format install

install:
	R CMD INSTALL .

test:
	bash tools/run-tests.sh

rtest: install
	Rscript -e 'testthat::test_dir("tests/testthat", package = "quenfold", load_package = "installed")'

check:
	cd /tmp && R CMD build $(CURDIR) && R CMD check --no-manual quenfold_*.tar.gz

cpptest:
	bash tests/cpp/run.sh

bench:
	Rscript bench/sweeps.R

format:
	# The tests keep their hand-aligned tables of cases, so only the core is formatted.
	clang-format -i src/*.cpp src/*.h
