# Writes the C++ header of the model programs' statement lines, so that the
# models and their tests locate errors where the program text puts them:
#   awk -v out=HEADER -f program_lines.awk inst/stan/*.stan
# Each program gets a namespace dalvenor::program_lines::<file name> with one
# `constexpr int` per named statement, named by what the statement is:
#   a declaration (any block, locals too)   its variable: `mu_prior`
#   a sampling statement `a ~ d(...)`       a_tilde_d: `mu_tilde_student_t`
#   an assignment `a = ...` or `a[i] = ...` a_assign: `interval_assign`
#   a call statement `f(a, ...);`           f_ and the first word of the first
#                                           argument, quotes dropped and other
#                                           non-name characters made `_`:
#                                           `check_prior_mu`, and
#                                           reject("mu_prior[1] is ", ...)
#                                           gives `reject_mu_prior_1`
# and `line_count`, the program's number of lines. Leading `if (...)`,
# `else` and `for (...)` are passed over; a statement spanning lines is named
# at its first. A name given twice in one program stops the build: the rule
# would no longer say which statement a constant means.
# POSIX awk only (mawk, gawk, busybox, Rtools): no gensub, no match arrays.

function fail(message) {
  printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
  failed = 1
  exit 1
}

# The line without comments; /* */ comments may span lines.
function code_of(line,    result, i, c, quoted) {
  result = ""
  quoted = 0
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (in_block_comment) {
      if (substr(line, i, 2) == "*/") { in_block_comment = 0; i++ }
      continue
    }
    if (quoted) {
      result = result c
      if (c == "\\") { result = result substr(line, i + 1, 1); i++ }
      else if (c == "\"") quoted = 0
      continue
    }
    if (c == "\"") quoted = 1
    else if (substr(line, i, 2) == "//") break
    else if (substr(line, i, 2) == "/*") { in_block_comment = 1; i++; continue }
    result = result c
  }
  return result
}

function trim(s) {
  sub(/^[ \t\r]+/, "", s)
  sub(/[ \t\r]+$/, "", s)
  return s
}

# The length of the balanced group opening s (s begins with `opening`).
function group_length(s, opening, closing,    depth, i, c) {
  depth = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == opening) depth++
    else if (c == closing && --depth == 0) return i
  }
  fail("unbalanced " opening closing " in a statement")
}

# s without the groups `opening...closing` that begin it (after blanks).
function drop_group(s, opening, closing) {
  s = trim(s)
  while (substr(s, 1, 1) == opening)
    s = trim(substr(s, group_length(s, opening, closing) + 1))
  return s
}

# The statement without the control words and braces before it.
function statement_of(s,    before) {
  do {
    before = s
    s = trim(s)
    sub(/^[{}]+/, "", s)
    s = trim(s)
    if (s ~ /^else([^A-Za-z0-9_]|$)/) s = substr(s, 5)
    if (s ~ /^(if|for|while)[ \t]*\(/) {
      sub(/^(if|for|while)[ \t]*/, "", s)
      s = drop_group(s, "(", ")")
    }
  } while (s != before)
  return trim(s)
}

function leading_name(s) {
  return match(s, /^[A-Za-z_][A-Za-z0-9_]*/) ? substr(s, 1, RLENGTH) : ""
}

function as_name(s) {
  gsub(/[^A-Za-z0-9_]+/, "_", s)
  sub(/^_+/, "", s)
  sub(/_+$/, "", s)
  return s
}

# The constant's name of statement s, or "" for a statement the rule leaves
# unnamed (a block's opening, `return`, ...).
function name_of(s,    word, rest, argument) {
  if (s ~ /^(functions|data|transformed|parameters|model|generated)([ \t]|\{|$)/ &&
      s ~ /\{$/)
    return ""
  word = leading_name(s)
  if (word == "") return ""
  rest = trim(substr(s, length(word) + 1))
  if (word ~ /^(int|real|complex|vector|row_vector|matrix|simplex|ordered|positive_ordered|unit_vector|cov_matrix|corr_matrix|cholesky_factor_cov|cholesky_factor_corr|array)$/) {
    rest = drop_group(drop_group(rest, "<", ">"), "[", "]")
    if (leading_name(rest) == "") fail("a declaration without a name")
    return leading_name(rest)
  }
  if (index(s, "~") > 0) {
    rest = trim(substr(s, index(s, "~") + 1))
    if (leading_name(rest) == "") fail("a sampling statement without a distribution")
    return word "_tilde_" leading_name(rest)
  }
  rest = drop_group(rest, "[", "]")
  if (rest ~ /^([-+*\/.]|\.\*|\.\/)?=/ && rest !~ /^==/) return word "_assign"
  if (substr(rest, 1, 1) == "(") {
    argument = trim(substr(rest, 2))
    sub(/[,)].*$/, "", argument)
    sub(/[ \t].*$/, "", argument)
    if (as_name(argument) == "") return word
    return word "_" as_name(argument)
  }
  return ""
}

function begin_program(    program) {
  program = FILENAME
  sub(/^.*\//, "", program)
  sub(/\.stan$/, "", program)
  if (program !~ /^[A-Za-z_][A-Za-z0-9_]*$/) fail("the file name is not a C++ name")
  printf "namespace %s {\n", program > out
  split("", seen)
  continuing = 0
  in_block_comment = 0
}

function end_program() {
  printf "constexpr int line_count = %d;\n}  // namespace %s\n\n", lines, program_name > out
}

BEGIN {
  if (out == "") {
    print "program_lines.awk: set the header's path with -v out=FILE" > "/dev/stderr"
    failed = 1
    exit 1
  }
  print "// Generated from the model programs by tools/program_lines.awk, which" > out
  print "// says how each constant is named; do not edit." > out
  print "#ifndef DALVENOR_PROGRAM_LINES_HPP" > out
  print "#define DALVENOR_PROGRAM_LINES_HPP" > out
  print "" > out
  print "namespace dalvenor {" > out
  print "namespace program_lines {" > out
  print "" > out
}

FNR == 1 {
  if (NR > 1) end_program()
  begin_program()
  program_name = FILENAME
  sub(/^.*\//, "", program_name)
  sub(/\.stan$/, "", program_name)
}

{
  lines = FNR
  code = trim(code_of($0))
  if (code == "") next
  if (!continuing) {
    name = name_of(statement_of(code))
    if (name != "") {
      if (name == "line_count" || name in seen)
        fail("`" name "` names two statements (see tools/program_lines.awk)")
      seen[name] = FNR
      printf "constexpr int %s = %d;\n", name, FNR > out
    }
  }
  # A statement continues while its line does not close it.
  continuing = code !~ /[;{}]$/ && statement_of(code) != ""
}

END {
  if (failed) exit 1
  if (NR == 0) {
    print "program_lines.awk: no program given" > "/dev/stderr"
    exit 1
  }
  end_program()
  print "}  // namespace program_lines" > out
  print "}  // namespace dalvenor" > out
  print "" > out
  print "#endif" > out
}
