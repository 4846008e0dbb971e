test_that("loading the namespace loads the package's shared library", {
  loadNamespace("Dalvenor")
  dlls <- getLoadedDLLs()
  expect_true("Dalvenor" %in% names(dlls))

  # The library must be the one installed with the package, not a stray copy
  # from another library path.
  dll_path <- normalizePath(dlls[["Dalvenor"]][["path"]])
  pkg_dir <- normalizePath(system.file(package = "Dalvenor"))
  expect_identical(substr(dll_path, 1, nchar(pkg_dir)), pkg_dir)
})
