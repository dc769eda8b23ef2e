# One progress display for all chains of a dpmix() run, whatever runs them.
#
# The display lives in the calling process.  Chains that run here report to it
# directly; chains in other processes (forks, cluster workers, futures) write
# their count of iterations done into a small file of a directory the caller
# made, and the caller reads those files while it waits.  A worker that
# cannot see the directory (another machine) does not report, and its chain
# counts as done when its result arrives.
#
# The line goes to R's console with cat(), so sink() and capture.output() see
# it.  In a terminal or an interactive session it is rewritten in place;
# elsewhere (a log file) a new line is written at most every 10 seconds.
#
# A package could draw this (cli's progress bars, progressr's handlers), but
# here the display must merge counts from several sources that only the
# caller's wait loop sees, and both packages choose their own output stream
# (stderr outside interactive use), which capture.output() does not capture;
# the few lines below do what is needed.

# A display for chains that run `total[i]` iterations each; `enabled` FALSE
# gives one that shows nothing.
progress_board <- function(total, enabled) {
  board <- new.env(parent = emptyenv())
  board$total <- as.double(total)
  board$done <- numeric(length(total))
  board$enabled <- isTRUE(enabled)
  board$started <- proc.time()[["elapsed"]]
  board$drawn <- -Inf
  board$width <- 0L
  board$inplace <- interactive() || isatty(stdout())
  board$dir <- NULL
  board
}

# Chain i has done `done` iterations.
progress_set <- function(board, i, done) {
  if (!board$enabled) return(invisible(NULL))
  board$done[i] <- min(board$total[i], max(board$done[i], done))
  progress_draw(board)
}

progress_text <- function(board) {
  done <- sum(board$done)
  total <- sum(board$total)
  spent <- proc.time()[["elapsed"]] - board$started
  left <- if (done >= total) {
    sprintf("done in %.0f s", spent)
  } else if (done > 0 && spent >= 1) {
    sprintf("about %.0f s left", spent * (total - done) / done)
  } else {
    "time left unknown"
  }
  chains <- length(board$total)
  sprintf("dpmix: %.0f of %.0f iterations (%d%%) in %d chain%s, %s", done, total,
          as.integer(floor(100 * done / total)), chains, if (chains == 1L) "" else "s",
          left)
}

# Redraws at most five times a second (in place) or every 10 s (new lines).
progress_draw <- function(board, force = FALSE) {
  now <- proc.time()[["elapsed"]]
  gap <- if (board$inplace) 0.2 else 10
  if (!force && now - board$drawn < gap) return(invisible(NULL))
  board$drawn <- now
  line <- progress_text(board)
  if (board$inplace) {
    pad <- max(0L, board$width - nchar(line))
    cat("\r", line, strrep(" ", pad), sep = "")
    board$width <- nchar(line)
  } else {
    cat(line, "\n", sep = "")
  }
  utils::flush.console()
  invisible(NULL)
}

# The run is over (or was stopped): the last state, then a new line.
progress_done <- function(board) {
  if (!board$enabled) return(invisible(NULL))
  if (!is.null(board$dir)) progress_quietly(unlink(board$dir, recursive = TRUE))
  progress_draw(board, force = TRUE)
  if (board$inplace) cat("\n")
  invisible(NULL)
}

# A directory for the counts of chains in other processes; NULL when the
# display is off.
progress_dir <- function(board) {
  if (!board$enabled) return(NULL)
  if (is.null(board$dir)) {
    dir <- tempfile("dpmix-progress-")
    # a temporary directory that cannot take one more entry (full, read-only)
    # leaves the other processes without a display, never the run without
    # its chains; a warning here would reach the caller's handlers
    made <- progress_quietly(dir.create(dir))
    if (!isTRUE(made)) return(NULL)
    board$dir <- dir
  }
  board$dir
}

# Evaluates expr with every warning and error it raises kept from the
# caller's handlers: NULL for an error, the value otherwise.  A handler the
# caller established before dpmix() is copied into every forked child, where
# an exiting one (tryCatch(warning = ...)) would unwind out of the child's
# own code, so the file operations of the display go through this.
progress_quietly <- function(expr) {
  tryCatch(withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning")),
           error = function(e) NULL)
}

# Reads the counts that other processes wrote.
progress_poll <- function(board) {
  if (!board$enabled || is.null(board$dir)) return(invisible(NULL))
  for (i in seq_along(board$total)) {
    f <- file.path(board$dir, i)
    # a file may vanish or be half written between the test and the read
    v <- if (file.exists(f)) progress_quietly(as.numeric(readLines(f, n = 1L, warn = FALSE)))
    if (length(v) == 1L && !is.na(v)) board$done[i] <- min(board$total[i], max(board$done[i], v))
  }
  progress_draw(board)
}

# The reporter a chain in another process uses: writes its count into the
# directory at most four times a second (write, then rename, so that the
# reader never sees half a number).  Does nothing when the directory is not
# there.  A write that fails (a full or read-only file system) loses that
# update of the display and nothing else: neither its warning ("No space left
# on device") nor its error reaches a handler of the caller's.
progress_file_reporter <- function(dir, chain) {
  if (is.null(dir) || !isTRUE(progress_quietly(dir.exists(dir)))) return(NULL)
  f <- file.path(dir, chain)
  last <- -Inf
  function(done) {
    now <- proc.time()[["elapsed"]]
    if (now - last < 0.25) return(invisible(NULL))
    last <<- now
    tmp <- paste0(f, ".part")
    progress_quietly({
      progress_write(format(done, scientific = FALSE), tmp)
      file.rename(tmp, f)
    })
    invisible(NULL)
  }
}

# Writes one line of text into the file at path.
progress_write <- function(text, path) writeLines(text, path)
