# Reads the models table (inst/models.txt) for the builds, by column name:
#   awk -v list=units|sources|routines -f models.awk inst/models.txt
#     prints the R build's units (unity_<program>.cpp), the models' C++
#     sources, or the modules' boot routines, one a line;
#   awk -v unit=PROGRAM -v out=FILE -f models.awk inst/models.txt
#     writes that model's unit: its sources and its two modules;
#   awk -v header=models|includes -v out=FILE -f models.awk inst/models.txt
#     writes models.hpp, the table as the X-macro DALVENOR_MODELS(X), or
#     model_headers.hpp, which includes it and every model's header.
# A malformed table stops the build with its line. POSIX awk only (mawk,
# gawk, busybox, Rtools).

function fail(message) {
  printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
  failed = 1
  exit 1
}

function field(row, column) { return cell[row, column] }

BEGIN {
  split("name program module collapsed sources", columns, " ")
  rows = 0
}

/^[ \t]*(#|$)/ { next }

# The first line that is no comment names the columns.
!seen_header {
  seen_header = 1
  for (i = 1; i <= NF; i++) index_of[$i] = i
  for (c in columns) {
    if (!(columns[c] in index_of)) fail("the table has no column " columns[c])
  }
  width = NF
  next
}

{
  if (NF != width) fail("a model's line has " NF " fields, the header " width)
  rows++
  for (c in columns) cell[rows, columns[c]] = $(index_of[columns[c]])
  for (c in columns) {
    if (columns[c] != "sources" && field(rows, columns[c]) !~ /^[A-Za-z_][A-Za-z0-9_]*$/)
      fail(columns[c] " must be a C++ name, not " field(rows, columns[c]))
  }
  if (field(rows, "collapsed") != "yes" && field(rows, "collapsed") != "no")
    fail("collapsed must be yes or no, not " field(rows, "collapsed"))
  if (field(rows, "sources") !~ /^[A-Za-z0-9_.]+[.]cpp(,[A-Za-z0-9_.]+[.]cpp)*$/)
    fail("sources must be .cpp files separated by commas")
  if (field(rows, "name") in named) fail("model " field(rows, "name") " is listed twice")
  if (field(rows, "program") in programs)
    fail("program " field(rows, "program") " is listed twice")
  named[field(rows, "name")] = 1
  programs[field(rows, "program")] = 1
}

function boot(module) { return "_rcpp_module_boot_" module }

function write_unit(row,    n, sources, i, program) {
  program = field(row, "program")
  print "// Written from inst/models.txt by tools/models.awk; do not edit." > out
  print "// One unit holds the model's sources and its modules (see" > out
  print "// src/Makevars.common)." > out
  print "// clang-format off" > out
  n = split(field(row, "sources"), sources, ",")
  for (i = 1; i <= n; i++) printf "#include \"%s\"\n", sources[i] > out
  printf "#include <model_%s.hpp>\n", program > out
  print "#include <stan_fit_module.hpp>" > out
  print "// clang-format on" > out
  print "" > out
  printf "DALVENOR_STAN_FIT_MODULES(%s, %s)\n", program, field(row, "module") > out
}

function write_models(row) {
  print "// Written from inst/models.txt by tools/models.awk; do not edit." > out
  print "#ifndef DALVENOR_MODELS_HPP" > out
  print "#define DALVENOR_MODELS_HPP" > out
  print "" > out
  print "// X(name, program, module, collapsed) for each model of the table, in" > out
  print "// its order; collapsed is true or false." > out
  print "#define DALVENOR_MODELS(X) \\" > out
  for (row = 1; row <= rows; row++) {
    printf "  X(%s, %s, %s, %s)%s\n", field(row, "name"), field(row, "program"),
      field(row, "module"), field(row, "collapsed") == "yes" ? "true" : "false",
      row < rows ? " \\" : "" > out
  }
  print "" > out
  print "#endif" > out
}

function write_includes(row) {
  print "// Written from inst/models.txt by tools/models.awk; do not edit." > out
  print "#ifndef DALVENOR_MODEL_HEADERS_HPP" > out
  print "#define DALVENOR_MODEL_HEADERS_HPP" > out
  print "" > out
  print "// clang-format off" > out
  for (row = 1; row <= rows; row++)
    printf "#include <model_%s.hpp>\n", field(row, "program") > out
  print "// clang-format on" > out
  print "#include <models.hpp>" > out
  print "" > out
  print "#endif" > out
}

END {
  if (failed) exit 1
  if (rows == 0) { FNR = 0; fail("the table lists no model") }
  if (list == "units") {
    for (row = 1; row <= rows; row++) print "unity_" field(row, "program") ".cpp"
  } else if (list == "sources") {
    for (row = 1; row <= rows; row++) {
      n = split(field(row, "sources"), sources, ",")
      for (i = 1; i <= n; i++) print sources[i]
    }
  } else if (list == "routines") {
    for (row = 1; row <= rows; row++) {
      print boot(field(row, "module"))
      print boot("stan_fit4" field(row, "program") "_mod")
    }
  } else if (unit != "") {
    for (row = 1; row <= rows; row++) if (field(row, "program") == unit) break
    if (row > rows) { FNR = 0; fail("no model has the program " unit) }
    write_unit(row)
  } else if (header == "models") {
    write_models()
  } else if (header == "includes") {
    write_includes()
  } else {
    FNR = 0
    fail("set list, unit or header (see tools/models.awk)")
  }
}
