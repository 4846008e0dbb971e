#ifndef DALVENOR_CPP_TESTS_LONG_DOUBLE_REFERENCE_HPP
#define DALVENOR_CPP_TESTS_LONG_DOUBLE_REFERENCE_HPP

// Both models' log densities in long double, written without the models'
// code: the marginal likelihood log N(y_mean; mu x 1, x K x' + diag(
// y_sigma^2)) and its gradient in (mu, alpha, rho) literally, through the
// dense covariance of y_mean, and in a structured form that never forms it,
// whose rounding does not grow with 1/y_sigma^2; the complete densities of
// both models at an unconstrained point, with their gradients. The C++ tests
// and the differential fuzz targets compare the models against them.

// clang-format off
#include "model_fixture.hpp"
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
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

// A log density and its gradient.
struct long_density {
  long double value = 0;
  std::vector<long double> gradient;
};

// log student_t(y | nu, mu, sigma) and its derivative in y.
inline long_density long_student_t(long double y, long double nu,
                                   long double mu, long double sigma) {
  const long double pi = std::acos(-1.0L);
  const long double z = (y - mu) / sigma;
  return {std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2) -
              0.5L * std::log(nu * pi) - std::log(sigma) -
              (nu + 1) / 2 * std::log1p(z * z / nu),
          {-(nu + 1) * z / (sigma * (nu + z * z))}};
}

// log normal(y | mu, sigma) and its derivative in y.
inline long_density long_normal(long double y, long double mu,
                                long double sigma) {
  const long double z = (y - mu) / sigma;
  return {
      -0.5L * std::log(2 * std::acos(-1.0L)) - std::log(sigma) - 0.5L * z * z,
      {-z / sigma}};
}

// log inv_gamma(y | shape, scale) and its derivative in y.
inline long_density long_inv_gamma(long double y, long double shape,
                                   long double scale) {
  return {shape * std::log(scale) - std::lgamma(shape) -
              (shape + 1) * std::log(y) - scale / y,
          {-(shape + 1) / y + scale / (y * y)}};
}

// One prior of the marginal model's data: `<name>_family` (1 normal, 2
// student_t, 3 inv_gamma) with `<name>_prior` = (df or shape, location,
// scale), at y.
inline long_density long_prior(const data_set& data, const std::string& name,
                               long double y) {
  const int family = int(data.at(name + "_family").values.at(0));
  const std::vector<double>& p = data.at(name + "_prior").values;
  if (family == 1) return long_normal(y, p[1], p[2]);
  if (family == 2) return long_student_t(y, p[0], p[1], p[2]);
  return long_inv_gamma(y, p[0], p[2]);
}

// The priors of mu, alpha and rho, with their gradient in (mu, alpha, rho),
// as the marginal model's data state them.
inline long_density marginal_prior(const data_set& data, long double mu,
                                   long double alpha, long double rho) {
  const long_density m = long_prior(data, "mu", mu);
  const long_density a = long_prior(data, "alpha", alpha);
  const long_density r = long_prior(data, "rho", rho);
  return {m.value + a.value + r.value,
          {m.gradient[0], a.gradient[0], r.gradient[0]}};
}

// A density over (mu, alpha, rho, ...) as one over u = (mu, log alpha,
// log rho, ...), with the Jacobian log alpha + log rho.
inline long_density on_log_scale(long_density density, long double alpha,
                                 long double rho) {
  density.value += std::log(alpha) + std::log(rho);
  density.gradient[1] = alpha * density.gradient[1] + 1;
  density.gradient[2] = rho * density.gradient[2] + 1;
  return density;
}

// The marginal model's complete density with the Jacobian at
// u = (mu, log alpha, log rho), and its gradient in u.
inline long_density marginal_log_density(const data_set& data,
                                         const std::vector<long double>& u) {
  const long double alpha = std::exp(u[1]), rho = std::exp(u[2]);
  long_density density = marginal_prior(data, u[0], alpha, rho);
  const long_result likelihood =
      literal_log_likelihood(to_long_data(data), u[0], alpha, rho);
  density.value += likelihood.value;
  for (int k = 0; k < 3; ++k) density.gradient[k] += likelihood.gradient[k];
  return on_log_scale(density, alpha, rho);
}

// The joint model's complete density with the Jacobian at u = (mu,
// log alpha, log rho, interval), and its gradient in u: its fixed priors,
// interval ~ N(mu, K) and y_mean ~ N(x interval, y_sigma). With
// a = K^-1 (interval - mu), the normal's gradient is sum(a) in mu,
// 1/2 tr((a a' - K^-1) dK) in alpha and rho, and -a in interval.
inline long_density joint_log_density(const data_set& data,
                                      const std::vector<long double>& u) {
  const long_data d = to_long_data(data);
  const Eigen::Index T = d.t.size();
  const long double mu = u[0], alpha = std::exp(u[1]), rho = std::exp(u[2]);
  long_vector interval(T);
  for (Eigen::Index i = 0; i < T; ++i) interval(i) = u[3 + i];
  const long_matrix K = long_kernel(d.t, alpha, rho);
  const Eigen::LLT<long_matrix> llt(K);
  const long_vector a = llt.solve((interval.array() - mu).matrix());
  const long_matrix outer =
      a * a.transpose() - llt.solve(long_matrix::Identity(T, T));
  const long_density m = long_student_t(mu, 1, 0, 10);
  const long_density r = long_normal(rho, 1, 0.25L);
  const long_density al = long_normal(alpha, 2, 0.5L);
  const long_vector prediction = d.x * interval;
  const long_vector z = (d.y - prediction).cwiseQuotient(d.sigma);
  long_density density;
  density.value = m.value + r.value + al.value -
                  0.5L * (interval.array() - mu).matrix().dot(a) -
                  llt.matrixLLT().diagonal().array().log().sum() -
                  0.5L * T * std::log(2 * std::acos(-1.0L)) -
                  0.5L * z.squaredNorm() - d.sigma.array().log().sum() -
                  0.5L * d.y.size() * std::log(2 * std::acos(-1.0L));
  density.gradient = {
      m.gradient[0] + a.sum(),
      al.gradient[0] + 0.5L * outer.cwiseProduct(2 * K / alpha).sum(),
      r.gradient[0] +
          0.5L * outer.cwiseProduct(long_kernel(d.t, alpha, rho, true)).sum()};
  const long_vector by_interval =
      -a + d.x.transpose() * z.cwiseQuotient(d.sigma);
  for (Eigen::Index i = 0; i < T; ++i)
    density.gradient.push_back(by_interval(i));
  return on_log_scale(density, alpha, rho);
}

// The ratio of the largest to the smallest eigenvalue of a symmetric
// positive semi-definite matrix; infinite where the smallest is not
// positive.
inline long double condition_number(const long_matrix& A) {
  const Eigen::SelfAdjointEigenSolver<long_matrix> eigen(
      A, Eigen::EigenvaluesOnly);
  const long double smallest = eigen.eigenvalues().minCoeff();
  if (!(smallest > 0)) return std::numeric_limits<long double>::infinity();
  return eigen.eigenvalues().maxCoeff() / smallest;
}

}  // namespace dalvenor_test

#endif
