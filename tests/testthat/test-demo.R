# `make demo` installs only the Debian packages in the Makefile's DEMO_DEBS,
# so they must hold every package that installing and loading this one
# needs. The Makefile is in the source tree only.
makefile_list <- function(path, name) {
  text <- paste(readLines(path), collapse = "\n")
  text <- gsub("\\\\\n", " ", text)
  line <- grep(sprintf("^%s :=", name), strsplit(text, "\n")[[1]],
               value = TRUE)
  strsplit(trimws(sub(sprintf("^%s :=", name), "", line)), " +")[[1]]
}

test_that("the demo's Debian packages cover the package's dependencies", {
  makefile <- file.path("..", "..", "Makefile")
  skip_if_not(file.exists(makefile), "no source tree")
  demo <- makefile_list(makefile, "DEMO_DEBS")
  description <- utils::packageDescription("Dalvenor")
  needed <- unlist(lapply(c("Imports", "LinkingTo"), function(field) {
    sub("[ (].*$", "", trimws(strsplit(description[[field]], ",")[[1]]))
  }))
  base <- rownames(utils::installed.packages(priority = "base"))
  debian <- paste0("r-cran-", tolower(setdiff(needed, base)))
  expect_setequal(intersect(debian, demo), debian)
  # R, the compiler that builds the library, and what Debian's RcppParallel
  # runs when it loads; R's full build environment is for the tests.
  expect_true(all(c("r-base-core", "g++", "dpkg-dev") %in% demo))
  expect_false("r-base-dev" %in% demo)
  # Everything else installs the demo's packages too.
  expect_true(all(c("$(DEMO_DEBS)", "r-base-dev") %in%
                    makefile_list(makefile, "DEBS")))
})
