#ifndef DALVENOR_PRIOR_LPDF_HPP
#define DALVENOR_PRIOR_LPDF_HPP

// Reverse mode first, so that the var overloads are seen by the templates.
// clang-format off
#include <stan/math/rev/mat.hpp>
// clang-format on

#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dalvenor {

/**
 * The prior families a parameter's `<p>_family` may name; its `<p>_prior`
 * holds (df or shape, location, scale), and a family ignores what it does
 * not take.
 */
enum prior_family : int {
  normal_family = 1,
  student_t_family = 2,
  inv_gamma_family = 3
};

/** A parameter's prior as the data block gives it. */
struct prior_setting {
  int family;
  double df_or_shape;
  double location;
  double scale;
};

namespace internal {

inline void require_prior(bool proper, const std::string& name, int element,
                          double value, const char* family,
                          const char* requirement) {
  if (proper) return;
  std::ostringstream message;
  message << name << "_prior[" << element << "] is " << value
          << ", but must be " << requirement << " for a proper " << family
          << " prior";
  throw std::domain_error(message.str());
}

inline bool positive_finite(double value) {
  return std::isfinite(value) && value > 0;
}

}  // namespace internal

/**
 * Checks that `prior` is a known family with the settings a proper prior of
 * that family needs: a finite location and a positive, finite scale for
 * normal; the same and a positive, finite df for student_t; a positive,
 * finite shape and scale for inv_gamma.
 * @param[in] name the parameter, as in its data names (`<name>_family`)
 * @throw std::domain_error naming the variable, its value and the need
 */
inline void check_prior(const std::string& name, const prior_setting& prior) {
  using internal::positive_finite;
  using internal::require_prior;
  const char* family = nullptr;
  switch (prior.family) {
    case normal_family:
      family = "normal";
      break;
    case student_t_family:
      family = "student_t";
      require_prior(positive_finite(prior.df_or_shape), name, 1,
                    prior.df_or_shape, family, "positive and finite");
      break;
    case inv_gamma_family:
      family = "inv_gamma";
      require_prior(positive_finite(prior.df_or_shape), name, 1,
                    prior.df_or_shape, family, "positive and finite");
      break;
    default: {
      std::ostringstream message;
      message << name << "_family is " << prior.family
              << ", but must be 1 (normal), 2 (student_t) or 3 (inv_gamma)";
      throw std::domain_error(message.str());
    }
  }
  if (prior.family != inv_gamma_family)
    require_prior(std::isfinite(prior.location), name, 2, prior.location,
                  family, "finite");
  require_prior(positive_finite(prior.scale), name, 3, prior.scale, family,
                "positive and finite");
}

/**
 * The log prior density of `value`: normal(location, scale),
 * student_t(df, location, scale) or inv_gamma(shape, scale), without terms
 * constant in `value` for `propto` true. A truncation at a bound of the
 * parameter is constant and left out. Assumes a prior that `check_prior`
 * accepted.
 * @throw the dependency's std::domain_error for a value outside the support
 */
template <bool propto, typename Scalar>
Scalar prior_lpdf(const prior_setting& prior, const Scalar& value) {
  switch (prior.family) {
    case normal_family:
      return stan::math::normal_lpdf<propto>(value, prior.location,
                                             prior.scale);
    case student_t_family:
      return stan::math::student_t_lpdf<propto>(value, prior.df_or_shape,
                                                prior.location, prior.scale);
    case inv_gamma_family:
      return stan::math::inv_gamma_lpdf<propto>(value, prior.df_or_shape,
                                                prior.scale);
    default:
      throw std::domain_error("prior_lpdf: unknown prior family " +
                              std::to_string(prior.family));
  }
}

/**
 * The `p` quantile of the prior truncated below at `lower` (as a parameter
 * with that bound has it): with F the family's distribution function,
 * F^-1(F(lower) + p (1 - F(lower))). inv_gamma lives above 0 already.
 * @throw std::domain_error for p outside (0, 1)
 */
inline double prior_quantile(const prior_setting& prior, double p,
                             double lower) {
  if (!(p > 0 && p < 1))
    throw std::domain_error("prior_quantile: p must lie in (0, 1)");
  const auto truncated = [&](const auto& standard) {
    const double z_lower = (lower - prior.location) / prior.scale;
    const double F_lower = std::isfinite(z_lower)
                               ? boost::math::cdf(standard, z_lower)
                               : (z_lower > 0 ? 1.0 : 0.0);
    const double z =
        boost::math::quantile(standard, F_lower + p * (1 - F_lower));
    return prior.location + prior.scale * z;
  };
  switch (prior.family) {
    case normal_family:
      return truncated(boost::math::normal_distribution<double>());
    case student_t_family:
      return truncated(
          boost::math::students_t_distribution<double>(prior.df_or_shape));
    case inv_gamma_family:
      return boost::math::quantile(
          boost::math::inverse_gamma_distribution<double>(prior.df_or_shape,
                                                          prior.scale),
          p);
    default:
      throw std::domain_error("prior_quantile: unknown prior family " +
                              std::to_string(prior.family));
  }
}

}  // namespace dalvenor

#endif
