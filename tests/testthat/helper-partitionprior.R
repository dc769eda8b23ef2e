# p(K | x) and E(b0 | x) under a prior on the partition given by its log
# EPPF (a function of the block sizes), with b0 ~ gamma(g, rate h)
# integrated out (enumlogsb0()).
enumposteriorpriorb0 <- function(x, prior, g, h, logeppf) {
  e <- enumlogsb0(x, prior, g, h, logeppf = logeppf)
  p <- normalise(e$logs)
  list(p = p, b0 = sum(p * exp(e$logs1 - e$logs)))
}
