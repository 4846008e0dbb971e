#ifndef DALVENOR_INVERSE_OF_UPPER_HPP
#define DALVENOR_INVERSE_OF_UPPER_HPP

// Include after the dependency's Eigen plugins where they are used.
#include <Eigen/Core>

namespace dalvenor {

/**
 * U^-1 for an upper triangular U, column by column: r^3 / 6 products,
 * where a solve against the identity takes r^3 / 2. The gradients need
 * only diag(M^-1) or tr(M^-1), the squared norms of its rows or of all.
 */
inline Eigen::MatrixXd inverse_of_upper(const Eigen::MatrixXd& U) {
  const Eigen::Index size = U.rows();
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Zero(size, size);
  for (Eigen::Index j = 0; j < size; ++j) {
    inverse(j, j) = 1 / U(j, j);
    inverse.col(j).head(j).noalias() =
        inverse.topLeftCorner(j, j).triangularView<Eigen::Upper>() *
        U.col(j).head(j);
    inverse.col(j).head(j) *= -inverse(j, j);
  }
  return inverse;
}

}  // namespace dalvenor

#endif
