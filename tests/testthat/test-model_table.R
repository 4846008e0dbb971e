# The builds read the models table through tools/models.awk, which is in the
# source tree only; R reads the installed copy of the table.
models_awk <- file.path("..", "..", "tools", "models.awk")
installed_table <- system.file("models.txt", package = "Dalvenor")

# awk's output and status on `lines` as the table, with `args` (-v ...).
read_table_with_awk <- function(lines, args = c("-v", "list=units")) {
  table <- tempfile(fileext = ".txt")
  on.exit(unlink(table))
  writeLines(lines, table)
  out <- suppressWarnings(system2("awk", c(args, "-f", models_awk, table),
                                  stdout = TRUE, stderr = TRUE))
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else
    attr(out, "status"))
}

test_that("the builds and R read the same models from the table", {
  skip_if_not(file.exists(models_awk), "no source tree")
  skip_if(!nzchar(Sys.which("awk")), "no awk")
  lines <- readLines(installed_table)
  units <- read_table_with_awk(lines)
  expect_identical(units$status, 0L)
  table <- Dalvenor:::model_table
  expect_identical(units$out, paste0("unity_",
                                     vapply(table, `[[`, "", "stanmodel",
                                            USE.NAMES = FALSE), ".cpp"))
  sources <- read_table_with_awk(lines, c("-v", "list=sources"))$out
  expect_true(all(file.exists(file.path("..", "..", "src", sources))))
})

test_that("a malformed table stops the build with its line", {
  skip_if_not(file.exists(models_awk), "no source tree")
  skip_if(!nzchar(Sys.which("awk")), "no awk")
  header <- "name program module collapsed sources"
  row <- "m p p_mod yes a.cpp,b.cpp"
  cases <- list(
    list(lines = c("# no models", header), message = "lists no model"),
    list(lines = c("name program module sources", "m p p_mod a.cpp"),
         message = "no column collapsed"),
    list(lines = c(header, "m p p_mod yes"),
         message = ":2: a model's line has 4 fields, the header 5"),
    list(lines = c(header, "m p p_mod maybe a.cpp"),
         message = "collapsed must be yes or no, not maybe"),
    list(lines = c(header, "m p p-mod yes a.cpp"),
         message = "module must be a C++ name, not p-mod"),
    list(lines = c(header, "m p p_mod yes a.cpp;b.cpp"),
         message = "sources must be .cpp files separated by commas"),
    list(lines = c(header, row, "m q q_mod no c.cpp"),
         message = ":3: model m is listed twice"),
    list(lines = c(header, row, "n p q_mod no c.cpp"),
         message = ":3: program p is listed twice")
  )
  for (case in cases) {
    result <- read_table_with_awk(case$lines)
    expect_false(result$status == 0L, label = case$message)
    expect_match(paste(result$out, collapse = "\n"), case$message,
                 fixed = TRUE)
  }
  # The well-formed row alone reads.
  expect_identical(read_table_with_awk(c(header, row))$out, "unity_p.cpp")
})
