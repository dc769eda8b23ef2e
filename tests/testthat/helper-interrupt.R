# Interrupting a run the way Ctrl-C does, reliably on a busy machine.
#
# The signal comes from a background shell, never from the R process itself
# (system() ignores SIGINT while it runs, so a signal sent from inside it can
# be lost).  The shell sends nothing until the child's standard output matches
# `ready`, which the interrupted call prints once it is under way, and then
# sends SIGINT every half second until the child has caught one or has ended.
# The child runs with interrupts suspended except inside the interrupted call,
# so a signal that is still in flight after the catch cannot stop the rest of
# the script, and one that came early would be held until the call begins.
# Every wait is bounded by `timeout` seconds.

# Runs `setup` (lines of R), then `call` (one R expression as text) under the
# signal, then `after` (lines of R) in a fresh R process that sees the library
# this package was loaded from.  Inside `after`, `caught` is TRUE when the call
# ended with R's interrupt, `result` is the call's value otherwise, and
# `seconds` is how long the call ran.  Returns list(status, stdout, stderr,
# sent): the exit status (124 if `timeout` ran out), the exact output, and the
# number of signals sent.
interrupt_child <- function(setup, call, after, ready, timeout = 120) {
  files <- vapply(c("script", "out", "err", "pid", "caught", "sent", "sender"),
                  function(f) tempfile(paste0("quenfold-", f, "-")), "")
  on.exit(unlink(files))
  libs <- unique(c(dirname(find.package("quenfold")), .libPaths()))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(libs), collapse = "")),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(paste0(files[["pid"]], ".new"))),
    sprintf("invisible(file.rename(%s, %s))", deparse(paste0(files[["pid"]], ".new")),
            deparse(files[["pid"]])),
    "suspendInterrupts({",
    setup,
    "caught <- FALSE",
    "started <- proc.time()[['elapsed']]",
    sprintf("result <- tryCatch(allowInterrupts(%s), interrupt = function(e) caught <<- TRUE)",
            call),
    "seconds <- proc.time()[['elapsed']] - started",
    sprintf("invisible(file.create(%s))", deparse(files[["caught"]])),
    after,
    # Inside the suspended block, so that a late signal cannot stop the exit.
    "quit(save = 'no', status = 0)",
    "})"
  ), files[["script"]])
  writeLines(c(
    'pidfile=$1; out=$2; caught=$3; sent=$4; ready=$5; rounds=$6',
    'i=0; pid=""',
    'while [ "$i" -lt "$rounds" ]; do',
    '  [ -e "$caught" ] && break',
    '  [ -z "$pid" ] && [ -s "$pidfile" ] && pid=$(cat "$pidfile")',
    '  if [ -n "$pid" ]; then',
    '    kill -0 "$pid" 2>/dev/null || break',
    '    if grep -q -E -e "$ready" "$out" 2>/dev/null; then',
    '      kill -INT "$pid" 2>/dev/null && echo >>"$sent"',
    '    fi',
    '  fi',
    '  sleep 0.5',
    '  i=$((i + 1))',
    'done'
  ), files[["sender"]])
  file.create(files[["out"]])
  system2("sh", c(shQuote(files[["sender"]]), shQuote(files[["pid"]]), shQuote(files[["out"]]),
                  shQuote(files[["caught"]]), shQuote(files[["sent"]]), shQuote(ready),
                  2 * timeout),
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
