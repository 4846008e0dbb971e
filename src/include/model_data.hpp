#ifndef DALVENOR_MODEL_DATA_HPP
#define DALVENOR_MODEL_DATA_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <data_reader.hpp>

#include <vector>

namespace dalvenor {

/**
 * The data block as members of a model, set once by construction: every
 * model reads the same thirteen variables, so each holds them through this.
 */
struct model_data {
  int N;
  int T;
  Eigen::VectorXd y_mean;
  Eigen::VectorXd y_sigma;
  std::vector<double> t;
  Eigen::MatrixXd x;
  int mu_df;
  double mu_mean;
  double mu_sd;
  double rho_mean;
  double rho_sd;
  double alpha_mean;
  double alpha_sd;

  /** Copies the values read and checked by `read_data_block`. */
  void assign(const data_values& data) {
    assign_all_but_x(data);
    x = data.matrix("x");
  }

  /** The same, leaving x empty, for a model that keeps x in another form. */
  void assign_all_but_x(const data_values& data) {
    N = data.integer("N");
    T = data.integer("T");
    y_mean = data.vector("y_mean");
    y_sigma = data.vector("y_sigma");
    t = data.array("t");
    mu_df = data.integer("mu_df");
    mu_mean = data.real("mu_mean");
    mu_sd = data.real("mu_sd");
    rho_mean = data.real("rho_mean");
    rho_sd = data.real("rho_sd");
    alpha_mean = data.real("alpha_mean");
    alpha_sd = data.real("alpha_sd");
  }
};

}  // namespace dalvenor

#endif
