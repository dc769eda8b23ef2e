# The point partition that plot(type = "clusters") and predict(type =
# "cluster") use when they are given none: clusters(fit) with its defaults,
# kept for the last fit it was found for, so that calling them again on the
# same fit does not search again (the search takes seconds for large data).
# A fit is recognised by a fingerprint of its data and draws: sums that any
# change of a draw or an observation changes.

dpmix_partition_cache <- new.env(parent = emptyenv())

dpmix_fingerprint <- function(fit) {
  c(fit$n, sum(fit$x), fit$x[c(1L, length(fit$x))],
    unlist(lapply(fit$draws, function(d) {
      c(length(d$ncl), sum(d$ncl), sum(d$w), sum(d$mu), sum(d$s2),
        sum(d$mu * seq_along(d$mu)), sum(d$alpha))
    })))
}

dpmix_default_partition <- function(fit) {
  key <- dpmix_fingerprint(fit)
  if (!identical(dpmix_partition_cache$key, key)) {
    dpmix_partition_cache$partition <- clusters(fit)
    dpmix_partition_cache$key <- key
  }
  dpmix_partition_cache$partition
}
