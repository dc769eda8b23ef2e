# Signals sent to a run the way Ctrl-C or a crash does, reliably on a busy
# machine.
#
# The signal comes from a background shell, never from the R process itself
# (system() ignores SIGINT while it runs, so a signal sent from inside it can
# be lost).  The shell sends nothing until the child's standard output matches
# `ready`, which the call prints once it is under way, and then sends the
# signal every half second until the call has ended or every target is gone;
# it ends at the latest when this function has removed its files, so that no
# sender outlives its test (nor signals a process id that is used again).
# The child runs with interrupts suspended except inside the signalled call,
# so a SIGINT that is still in flight after the call cannot stop the rest of
# the script, and one that came early would be held until the call begins.
# No test reads a clock: every wait is bounded by `timeout` seconds, which
# only a broken build reaches.

# Runs `setup` (lines of R), then `call` (one R expression as text) under the
# signal, then `after` (lines of R) in a fresh R process that sees the library
# this package was loaded from.  The signal (`signal`, a name for kill) goes
# to `target`: "self" (the child), "children" (the child's own child
# processes, such as forked chains, as they are at each round) or an R
# expression (text) that `setup` makes possible and that gives process ids,
# such as the pid of a cluster worker.  Inside `after`, `caught` is TRUE when
# the call ended with R's interrupt, and `result` is the call's value
# otherwise.  Returns list(status, stdout, stderr, sent): the exit status (124
# if `timeout` ran out), the exact output, and the number of rounds in which
# a signal was sent.
signal_child <- function(setup, call, after, ready, signal = "INT", target = "self",
                         timeout = 120) {
  files <- vapply(c("script", "out", "err", "pid", "ended", "sent", "sender"),
                  function(f) tempfile(paste0("quenfold-", f, "-")), "")
  on.exit(unlink(files))
  libs <- unique(c(dirname(find.package("quenfold")), .libPaths()))
  pids <- if (target %in% c("self", "children")) "Sys.getpid()" else target
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(libs), collapse = "")),
    "suspendInterrupts({",
    setup,
    sprintf("writeLines(as.character(%s), %s)", pids, deparse(paste0(files[["pid"]], ".new"))),
    sprintf("invisible(file.rename(%s, %s))", deparse(paste0(files[["pid"]], ".new")),
            deparse(files[["pid"]])),
    "caught <- FALSE",
    sprintf("result <- tryCatch(allowInterrupts(%s), interrupt = function(e) caught <<- TRUE)",
            call),
    sprintf("invisible(file.create(%s))", deparse(files[["ended"]])),
    after,
    # Inside the suspended block, so that a late signal cannot stop the exit.
    "quit(save = 'no', status = 0)",
    "})"
  ), files[["script"]])
  writeLines(c(
    'pidfile=$1; out=$2; ended=$3; sent=$4; ready=$5; rounds=$6; sig=$7; mode=$8',
    # the child processes of $parent, read from /proc
    'kids() {',
    '  for s in /proc/[0-9]*/stat; do',
    '    line=$(cat "$s" 2>/dev/null) || continue',
    '    rest=${line##*) }',
    '    set -- $rest',
    '    if [ "$2" = "$parent" ]; then p=${s#/proc/}; echo "${p%/stat}"; fi',
    '  done',
    '}',
    'i=0; targets=""; seen=""',
    'while [ "$i" -lt "$rounds" ]; do',
    '  [ -e "$ended" ] && break',
    # the files go once the child has ended and its output has been read
    '  [ -n "$seen" ] && [ ! -e "$pidfile" ] && break',
    '  if [ -s "$pidfile" ]; then',
    '    seen=1',
    '    if [ "$mode" = children ]; then parent=$(cat "$pidfile"); targets=$(kids)',
    '    elif [ -z "$targets" ]; then targets=$(cat "$pidfile"); fi',
    '    alive=""',
    '    for p in $targets; do kill -0 "$p" 2>/dev/null && alive="$alive $p"; done',
    '    [ -z "$alive" ] && [ "$mode" != children ] && break',
    '    if [ -n "$alive" ] && grep -q -E -e "$ready" "$out" 2>/dev/null; then',
    '      kill -s "$sig" $alive 2>/dev/null; echo >>"$sent"',
    '    fi',
    '  fi',
    '  sleep 0.5',
    '  i=$((i + 1))',
    'done'
  ), files[["sender"]])
  file.create(files[["out"]])
  mode <- if (identical(target, "children")) "children" else "pids"
  system2("sh", c(shQuote(files[["sender"]]), shQuote(files[["pid"]]), shQuote(files[["out"]]),
                  shQuote(files[["ended"]]), shQuote(files[["sent"]]), shQuote(ready),
                  2 * timeout, signal, mode),
          stdout = FALSE, stderr = FALSE, wait = FALSE)
  status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", shQuote(files[["script"]])),
                                     stdout = files[["out"]], stderr = files[["err"]],
                                     timeout = timeout))
  slurp <- function(f) {
    size <- file.size(f)
    if (is.na(size) || size == 0) "" else readChar(f, size, useBytes = TRUE)
  }
  sent <- if (file.exists(files[["sent"]])) length(readLines(files[["sent"]])) else 0L
  list(status = status, stdout = slurp(files[["out"]]), stderr = slurp(files[["err"]]),
       sent = sent)
}

# Lines of R for a child script: `kids` becomes the number of this process's
# child processes, living or not yet reaped, read from /proc (a shell started
# to look would count itself).
count_children_code <- c(
  "kids <- length(Filter(function(f) {",
  "  s <- tryCatch(readLines(f, warn = FALSE), error = function(e) character(0))",
  "  length(s) == 1L && strsplit(sub('.*\\\\) ', '', s), ' ')[[1L]][2L] == Sys.getpid()",
  "}, Sys.glob('/proc/[0-9]*/stat')))")

# SIGINT to the child itself, as Ctrl-C does.
interrupt_child <- function(setup, call, after, ready, timeout = 120) {
  signal_child(setup, call, after, ready, signal = "INT", target = "self", timeout = timeout)
}
