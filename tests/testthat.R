library(testthat)
library(Dalvenor)

test_check("Dalvenor")
