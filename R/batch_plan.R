# What fit_latent_many() checks about the future plan before it submits any
# series, and how it words a worker that died.

# Resources that batchtools itself reads, whatever the template.
batchtools_resources <- c("chunks.as.arrayjobs", "pm.backend", "pm.opts",
                          "foreach.backend", "measure.memory", "omp.threads",
                          "blas.threads", "max.concurrent.jobs")

# Template fields without which a job cannot run or report: the job
# collection it evaluates and the log that batchtools reads back.
needed_placeholders <- c("uri", "log.file")

# Resources the package's template maps to sbatch options; each must be a
# positive number when given.
numeric_resources <- c("ncpus", "walltime", "memory")

# A setting of the plan now in use: the value it was tweaked to, else the
# backend's default.
plan_setting <- function(strategy, name) {
  value <- formals(strategy)[[name]]
  if (is.language(value)) value <- eval(value, environment(strategy))
  value
}

# Stops, before any job is submitted, on a batchtools plan whose template is
# missing or cannot run a job, or whose resources the template does not read.
check_batch_plan <- function(strategy = future::plan("next")) {
  if (!inherits(strategy, "batchtools_template")) return(invisible(NULL))
  template <- plan_setting(strategy, "template")
  if (is.character(template) && length(template) == 1L && !is.na(template)) {
    check_template(template, plan_setting(strategy, "resources"))
  }
  invisible(NULL)
}

check_template <- function(template, resources) {
  if (grepl("\n", template, fixed = TRUE)) {
    text <- template
    shown <- "given as text"
  } else {
    path <- tryCatch(batchtools::findTemplateFile(template),
                     error = function(e) NULL)
    if (is.null(path)) {
      abort(paste("The plan's `template` \"%s\" does not exist (a file name",
                  "ending in .tmpl, or a template name batchtools can",
                  "find)."), template)
    }
    text <- paste(readLines(path, warn = FALSE), collapse = "\n")
    shown <- sprintf("\"%s\"", path)
  }
  fields <- sprintf("<%%=\\s*%s\\s*%%>", gsub(".", "\\.", needed_placeholders,
                                              fixed = TRUE))
  lacking <- needed_placeholders[!vapply(fields, grepl, logical(1), text)]
  if (length(lacking) > 0L) {
    abort("The plan's `template` (%s) lacks %s, which every job needs.",
          shown, paste0("`<%= ", lacking, " %>`", collapse = " and "))
  }
  check_resources(resources, text)
}

check_resources <- function(resources, template_text) {
  if (length(resources) == 0L) return(invisible(NULL))
  labels <- names(resources)
  if (!is.list(resources) || is.null(labels) || any(labels == "")) {
    abort("The plan's `resources` must be a named list (got %s).",
          describe(resources))
  }
  read <- regmatches(template_text, gregexpr(
    "resources(\\$|\\[\\[[\"'])[A-Za-z0-9._]+", template_text))[[1]]
  read <- unique(sub("^resources(\\$|\\[\\[[\"'])", "", read))
  # A template that reads `resources` as a whole passes on any name.
  whole <- gsub("resources(\\$|\\[\\[)", "", template_text)
  if (!grepl("\\bresources\\b", whole)) {
    unknown <- setdiff(labels, c(read, batchtools_resources))
    if (length(unknown) > 0L) {
      abort(paste("The plan's `resources` names %s, which its template does",
                  "not read (it reads %s)."),
            paste0("`", unknown, "`", collapse = ", "),
            if (length(read) > 0L) paste0("`", read, "`", collapse = ", ")
            else "none")
    }
  }
  for (name in intersect(labels, numeric_resources)) {
    value <- resources[[name]]
    if (!is_number(value) || value <= 0) {
      abort("The plan's `resources$%s` must be a positive number (got %s).",
            name, shown(value))
    }
  }
  invisible(NULL)
}

# Runs one small job under the plan: its workers must load this version of
# the package. Local plans in this process need no probe.
probe_workers <- function(strategy = future::plan("next")) {
  if (inherits(strategy, "uniprocess")) return(invisible(NULL))
  probe <- tryCatch({
    f <- future::future(
      list(version = if (requireNamespace("Dalvenor", quietly = TRUE)) {
        as.character(utils::packageVersion("Dalvenor"))
      }, libraries = .libPaths()),
      globals = FALSE, packages = character(0), seed = NULL,
      label = "dalvenor-probe")
    future::value(f)
  }, error = function(e) e)
  if (inherits(probe, "error")) {
    abort("The plan's workers could not run a test job: %s",
          conditionMessage(probe))
  }
  here <- as.character(utils::packageVersion("Dalvenor"))
  if (is.null(probe$version)) {
    abort(paste("The plan's workers cannot load Dalvenor (their library",
                "paths: %s); install it where they look, or give them this",
                "session's library paths (%s)."),
          paste(probe$libraries, collapse = ", "),
          paste(.libPaths(), collapse = ", "))
  }
  if (!identical(probe$version, here)) {
    abort("The plan's workers load Dalvenor %s, but this session runs %s.",
          probe$version, here)
  }
  invisible(NULL)
}

# The message kept for a series whose worker died: what the scheduler or the
# future framework said, in the user's terms first.
dead_worker_message <- function(error) {
  said <- strsplit(conditionMessage(error), "\n", fixed = TRUE)[[1]]
  said <- trimws(said[nzchar(trimws(said))])
  # Slurm's own lines in the job's log.
  scheduler <- grep("slurmstepd|\\*\\*\\* JOB", said, value = TRUE)
  cause <- if (any(grepl("DUE TO TIME LIMIT", scheduler, fixed = TRUE))) {
    "its job ran past its walltime"
  } else if (any(grepl("oom-kill|OUT OF MEMORY", scheduler))) {
    "its worker ran out of memory"
  } else if (length(scheduler) > 0L) {
    "its job was cancelled"
  } else {
    "its worker process died"
  }
  detail <- if (length(scheduler) > 0L) {
    c(grep("*** JOB", scheduler, value = TRUE, fixed = TRUE), scheduler)[1]
  } else {
    # The future framework's first sentences say what failed; the rest is
    # about globals.
    sub("\\s*Post-mortem diagnostic:.*$", "", said[1])
  }
  sprintf("The fit never returned: %s (%s).", cause, sub("\\.$", "", detail))
}
