#ifndef DALVENOR_CPP_TESTS_LONG_DOUBLE_REFERENCE_HPP
#define DALVENOR_CPP_TESTS_LONG_DOUBLE_REFERENCE_HPP

// The marginal likelihood log N(y_mean; mu x 1, x K x' + diag(y_sigma^2))
// and its gradient in (mu, alpha, rho), in long double and written without
// the model's code: literally, through the dense covariance of y_mean, and
// in the structured form that never forms it, whose rounding does not grow
// with 1/y_sigma^2. The C++ tests and the differential fuzz targets compare
// the model against them.

// clang-format off
#include "model_fixture.hpp"
// clang-format on

#include <cmath>
#include <cstddef>
#include <vector>

namespace dalvenor_test {

using long_matrix = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;
using long_vector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;

// The data of the likelihood, in long double.
struct long_data {
  long_matrix x;
  long_vector y, sigma;
  long_vector t;
};

// y_mean, y_sigma, t and x of a data set, by name.
inline long_data to_long_data(const data_set& data) {
  long_data d;
  const std::vector<double>& y = data.at("y_mean").values;
  const std::vector<double>& t = data.at("t").values;
  const Eigen::Index N = y.size(), T = t.size();
  d.y = Eigen::Map<const Eigen::VectorXd>(y.data(), N).cast<long double>();
  d.sigma =
      Eigen::Map<const Eigen::VectorXd>(data.at("y_sigma").values.data(), N)
          .cast<long double>();
  d.t = Eigen::Map<const Eigen::VectorXd>(t.data(), T).cast<long double>();
  d.x = Eigen::Map<const Eigen::MatrixXd>(data.at("x").values.data(), N, T)
            .cast<long double>();
  return d;
}

// alpha^2 exp(-(t_i - t_j)^2 / (2 rho^2)) and, with `by_rho`, its
// derivative in rho, times (t_i - t_j)^2 / rho^3.
inline long_matrix long_kernel(const long_vector& t, long double alpha,
                               long double rho, bool by_rho = false) {
  const Eigen::Index T = t.size();
  long_matrix K(T, T);
  for (Eigen::Index i = 0; i < T; ++i)
    for (Eigen::Index j = 0; j < T; ++j) {
      const long double d2 = (t(i) - t(j)) * (t(i) - t(j));
      K(i, j) = alpha * alpha * std::exp(-d2 / (2 * rho * rho)) *
                (by_rho ? d2 / (rho * rho * rho) : 1.0L);
    }
  return K;
}

struct long_result {
  long double value;
  long double gradient[3];
};

// Dense: C = x K x' + S, C^-1 from its LDLT, and the textbook gradient
// 1/2 tr((a a' - C^-1) dC) with a = C^-1 r.
inline long_result literal_log_likelihood(const long_data& d, long double mu,
                                          long double alpha, long double rho) {
  const Eigen::Index N = d.y.size();
  const long double pi = std::acos(-1.0L);
  const long_matrix K = long_kernel(d.t, alpha, rho);
  long_matrix C = d.x * K * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::LDLT<long_matrix> ldlt(C);
  const long_vector s = d.x.rowwise().sum();
  const long_vector r = d.y - mu * s;
  const long_vector a = ldlt.solve(r);
  const long_matrix C_inverse = ldlt.solve(long_matrix::Identity(N, N));
  const long_matrix outer = a * a.transpose() - C_inverse;
  long_result out;
  out.value = -0.5L * (r.dot(a) + ldlt.vectorD().array().log().sum() +
                       N * std::log(2 * pi));
  out.gradient[0] = s.dot(a);
  out.gradient[1] =
      0.5L * outer.cwiseProduct(d.x * (2 * K / alpha) * d.x.transpose()).sum();
  out.gradient[2] =
      0.5L * outer
                 .cwiseProduct(d.x * long_kernel(d.t, alpha, rho, true) *
                               d.x.transpose())
                 .sum();
  return out;
}

// Structured, for a K whose Cholesky factor B exists in long double: with
// F = S^-1/2 x and A = F B, f' (I + A A')^-1 g = (f - A z_f)' (g - A z_g) +
// z_f' z_g at the least-squares solutions z of [A; I] z = [f; 0], solved by
// QR with the residuals taken from Q, and log det C = log det S +
// log det (I + A' A): no term of size 1/y_sigma^2 is subtracted from
// another.
inline long_result structured_log_likelihood(const long_data& d, long double mu,
                                             long double alpha,
                                             long double rho) {
  const Eigen::Index N = d.y.size();
  const long double pi = std::acos(-1.0L);
  const long_matrix K = long_kernel(d.t, alpha, rho);
  const long_matrix B = K.llt().matrixL();
  const Eigen::Index T = B.cols();
  const long_vector precision_root = d.sigma.cwiseInverse();
  long_matrix stacked(N + T, T);
  stacked.topRows(N) = precision_root.asDiagonal() * d.x * B;
  stacked.bottomRows(T).setIdentity();
  const Eigen::HouseholderQR<long_matrix> qr(stacked);
  const long_vector s = d.x.rowwise().sum();
  // Columns: S^-1/2 r, then the columns of F.
  long_matrix rhs = long_matrix::Zero(N + T, 1 + T);
  rhs.topLeftCorner(N, 1) = precision_root.cwiseProduct(d.y - mu * s);
  rhs.topRightCorner(N, T) = precision_root.asDiagonal() * d.x;
  rhs.applyOnTheLeft(qr.householderQ().adjoint());
  const long_matrix z =
      qr.matrixQR().topRows(T).triangularView<Eigen::Upper>().solve(
          rhs.topRows(T));
  rhs.topRows(T).setZero();
  // |S^-1/2 (r - H z)|^2 + |z|^2, the whole residual of the stacked system.
  const long double quadratic = rhs.col(0).squaredNorm();
  rhs.applyOnTheLeft(qr.householderQ());
  const long_matrix residual = rhs.topRows(N);
  // f' (I + A A')^-1 g for every pair of columns of rhs.
  const long_matrix gram = residual.transpose() * residual + z.transpose() * z;
  const long_vector v = gram.col(0).tail(T);
  const long_matrix W = gram.bottomRightCorner(T, T);
  const long_matrix K_rho = long_kernel(d.t, alpha, rho, true);
  long_result out;
  out.value =
      -0.5L * (quadratic + 2 * d.sigma.array().log().sum() +
               2 * qr.matrixQR().diagonal().head(T).array().abs().log().sum() +
               N * std::log(2 * pi));
  out.gradient[0] = v.sum();
  out.gradient[1] = (v.dot(K * v) - W.cwiseProduct(K).sum()) / alpha;
  out.gradient[2] = 0.5L * (v.dot(K_rho * v) - W.cwiseProduct(K_rho).sum());
  return out;
}

}  // namespace dalvenor_test

#endif
