# The batch on a real Slurm cluster; `make test-cluster` starts a throwaway
# one with four CPUs. Without SLURM_CONF these tests skip.

skip_without_slurm <- function() {
  skip_if(Sys.getenv("SLURM_CONF") == "",
          "no Slurm cluster configured (SLURM_CONF is unset)")
  skip_if_not_installed("future.batchtools")
  skip_if(Sys.which("sacct") == "", "Slurm's clients are not installed")
}

slurm_options <- function() {
  # batchtools keeps each job's files here; the cluster's one node shares
  # this machine's file system.
  options(future.cache.path = file.path(tempdir(), "future"),
          future.wait.interval = 0.2)
}

# The plan the vignette shows.
slurm_plan <- function(workers = 4, walltime = 600, ncpus = 1) {
  future::plan(future.batchtools::batchtools_slurm,
               template = system.file("templates", "slurm.tmpl",
                                      package = "Dalvenor"),
               resources = list(ncpus = ncpus, walltime = walltime,
                                memory = 500),
               workers = workers)
}

# The scheduler's records of finished jobs, by name.
slurm_jobs <- function() {
  lines <- system2("sacct", c("-c", "-n", "-P", "-o", "JobID,JobName,State"),
                   stdout = TRUE)
  jobs <- do.call(rbind, strsplit(lines, "|", fixed = TRUE))
  data.frame(id = as.integer(jobs[, 1]), name = jobs[, 2],
             state = sub(" .*", "", jobs[, 3]), stringsAsFactors = FALSE)
}
# The jobs of the batch with that seed, in order of submission.
batch_jobs <- function(seed) {
  jobs <- slurm_jobs()
  jobs <- jobs[startsWith(jobs$name, sprintf("dalvenor-seed%d-", seed)), ]
  jobs[order(jobs$id), ]
}

# The slow case first: a series that outlasts the one-minute walltime keeps
# two of the four CPUs for a minute or more, so it runs in another R process
# while the other tests use the rest of the node; their jobs and these wait
# in the queue for one another.
fault_names <- c("ok", "cancelled", "overtime", "broken", "queued")
if (Sys.getenv("SLURM_CONF") != "" &&
    requireNamespace("future.batchtools", quietly = TRUE) &&
    requireNamespace("callr", quietly = TRUE)) {
  fault_series <- rep(tiny_series(), length.out = length(fault_names))
  names(fault_series) <- fault_names
  fault_series$broken$y_sigma[1] <- -1
  fault_start <- acting_start(fault_names, 5, list(
    cancelled = function() {
      system2("scancel", Sys.getenv("SLURM_JOB_ID"))
      Sys.sleep(60)
    },
    overtime = function() Sys.sleep(600)))
  faults <- callr::r_bg(function(series, start, set_plan, set_options) {
    set_options()
    set_plan(workers = 5, walltime = 60, ncpus = 2)
    withCallingHandlers(
      Dalvenor::fit_latent_many(series, model = "joint",
                                method = "optimizing", init = start,
                                seed = 5, chunk_size = 1),
      warning = function(w) invokeRestart("muffleWarning"))
  }, args = list(series = fault_series, start = fault_start,
                 set_plan = slurm_plan, set_options = slurm_options),
  supervise = TRUE)
}

test_that("a batch on Slurm is the same as under plan(sequential), one job per chunk", {
  skip_without_slurm()
  slurm_options()
  sequential <- with_plan(run_batch(keep = "fit"), future::sequential)
  old <- slurm_plan(workers = 2)
  on.exit(future::plan(old), add = TRUE)
  chunked <- run_batch(keep = "fit")
  alone <- run_batch(keep = "fit", chunk_size = 1)
  for (batch in list(chunked, alone)) {
    expect_identical(timeless_tables(batch), timeless_tables(sequential))
    for (name in names(sequential$fits)) {
      expect_identical(as.array(batch$fits[[name]]),
                       as.array(sequential$fits[[name]]), label = name)
    }
  }
  jobs <- batch_jobs(7)
  # Two chunks on two workers, then one job per series.
  expect_identical(jobs$name, paste0("dalvenor-seed7-series-",
                                     c("1-2", "3", "1", "2", "3")))
  expect_true(all(jobs$state == "COMPLETED"))
})

test_that("on Slurm, a cancelled job, one past its walltime and a failing series cost one series each", {
  skip_without_slurm()
  skip_if_not_installed("callr")
  faults$wait(timeout = 240 * 1000)
  expect_false(faults$is_alive())
  batch <- faults$get_result()
  expect_setequal(names(batch$errors), c("cancelled", "overtime", "broken"))
  expect_match(batch$errors[["cancelled"]],
               "^The fit never returned: its job was cancelled \\(slurmstepd[^:]*: error: \\*\\*\\* JOB [0-9]+ ON .* CANCELLED AT ")
  expect_match(batch$errors[["overtime"]],
               "^The fit never returned: its job ran past its walltime \\(slurmstepd[^:]*: error: \\*\\*\\* JOB [0-9]+ ON .* DUE TO TIME LIMIT")
  expect_identical(batch$errors[["broken"]],
                   "`y_sigma` must be positive (element 1 is -1).")
  # The series that waited in the queue behind the others came back, the
  # same as in this process.
  here <- suppressWarnings(fit_latent_many(
    fault_series, model = "joint", method = "optimizing",
    init = acting_start(fault_names, 5, list()), seed = 5))
  kept <- function(table) {
    table <- table[table$series %in% c("ok", "queued"), ]
    rownames(table) <- NULL
    table
  }
  expect_identical(kept(batch$parameters), kept(here$parameters))

  jobs <- batch_jobs(5)
  expect_identical(jobs$name, sprintf("dalvenor-seed5-series-%d", 1:5))
  expect_identical(stats::setNames(jobs$state, fault_names),
                   c(ok = "COMPLETED", cancelled = "CANCELLED",
                     overtime = "TIMEOUT", broken = "COMPLETED",
                     queued = "COMPLETED"))
})
