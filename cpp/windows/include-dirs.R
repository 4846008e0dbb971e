# Prints the header folders that R CMD INSTALL gives a package: R's own,
# then those of its LinkingTo packages (packages without one, such as
# Debian's BH, add none).
# Usage: Rscript include-dirs.R DESCRIPTION
description <- commandArgs(trailingOnly = TRUE)[[1]]
field <- read.dcf(description, fields = "LinkingTo")[1, "LinkingTo"]
entries <- trimws(strsplit(field, ",", fixed = TRUE)[[1]])
packages <- sub("[^[:alnum:].].*$", "", entries)
folders <- vapply(packages, function(p) system.file("include", package = p), "")
cat(R.home("include"), folders[nzchar(folders)], sep = "\n")
