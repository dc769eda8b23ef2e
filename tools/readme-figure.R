# Draws the README's figure, man/figures/galaxies-density.png, from the
# package's current defaults: the galaxies example of the README, four
# chains, the posterior mean density with its 90 % band over the histogram.
#
#   R_LIBS=<library with quenfold installed> Rscript tools/readme-figure.R
library(quenfold)
# the package's root: the folder above this script's
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- if (length(script) == 1L) file.path(dirname(script), "..") else "."
out <- file.path(root, "man", "figures", "galaxies-density.png")
set.seed(1)
fit <- dpmix(MASS::galaxies / 1000, chains = 4, progress = FALSE)
grDevices::png(out, width = 800, height = 480, res = 110)
plot(fit, xlab = "velocity (1000 km/s)", las = 1,
     main = "Galaxy velocities: posterior mean density")
invisible(grDevices::dev.off())
cat("wrote", out, "\n")
