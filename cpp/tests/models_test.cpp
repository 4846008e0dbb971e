// Every model of the package's table (inst/models.txt), as the table names
// it: a model added there is tested here without an edit.

// clang-format off
// The model headers come first: they bring Stan's Eigen plugins before any
// other header includes Eigen.
#include <model_headers.hpp>
// clang-format on

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <program_lines.hpp>
#include <stan/io/empty_var_context.hpp>
#include <string>
#include <vector>

namespace {

struct table_model {
  std::string program;
  std::function<void(stan::io::var_context&)> construct;
  std::function<int()> current_statement;
  int first_data_line;  // every model reads N first
};

#define DALVENOR_TABLE_MODEL(name, program, module, collapsed)                 \
  table_model{#program,                                                        \
              [](stan::io::var_context& context) {                             \
                model_##program##_namespace::model_##program model(context);   \
              },                                                               \
              [] { return model_##program##_namespace::current_statement__; }, \
              dalvenor::program_lines::program::N},

const std::vector<table_model> table_models = {
    DALVENOR_MODELS(DALVENOR_TABLE_MODEL)};

// rstan locates a model's errors by the class name the table implies and
// the program's own lines: without data, each fails at the program's first
// data statement under that name.
TEST(ModelTable, EachModelLocatesItsErrorsUnderItsProgramName) {
  ASSERT_FALSE(table_models.empty());
  for (const table_model& m : table_models) {
    SCOPED_TRACE(m.program);
    stan::io::empty_var_context none;
    std::string what;
    try {
      m.construct(none);
    } catch (const std::exception& e) {
      what = e.what();
    }
    const std::string suffix = "  (in 'model_" + m.program + "' at line " +
                               std::to_string(m.first_data_line) + ")\n";
    ASSERT_GE(what.size(), suffix.size()) << what;
    EXPECT_EQ(what.substr(what.size() - suffix.size()), suffix);
    EXPECT_EQ(what.rfind("Exception: ", 0), 0u) << what;
    EXPECT_EQ(m.current_statement(), m.first_data_line);
  }
}

}  // namespace
