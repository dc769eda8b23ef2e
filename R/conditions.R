# The error conditions of the package.
#
# Every error a user meets has class c("quenfold_error", "error",
# "condition"), with any more specific classes in front, so that callers can
# catch the package's errors apart from R's own.  The message names the
# argument at fault; `call` is the call the error is reported from (NULL for
# none: the methods report no call, since the user called a generic).

quenfold_error <- function(msg, call = NULL, class = NULL) {
  stop(structure(class = c(class, "quenfold_error", "error", "condition"),
                 list(message = msg, call = call)))
}
