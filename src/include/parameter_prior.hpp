#ifndef DALVENOR_PARAMETER_PRIOR_HPP
#define DALVENOR_PARAMETER_PRIOR_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <data_reader.hpp>

#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <sstream>
#include <stan/math/prim/scal/prob/inv_gamma_lpdf.hpp>
#include <stan/math/prim/scal/prob/normal_lpdf.hpp>
#include <stan/math/prim/scal/prob/student_t_lpdf.hpp>
#include <stdexcept>
#include <string>

namespace dalvenor {

/** The prior families, by the codes the data block gives them. */
enum prior_family { normal_family = 1, student_t_family = 2, inv_gamma_family = 3 };

/**
 * One parameter's prior as the data block states it: `<name>_family` and
 * `<name>_prior` = (df or shape, location, scale). normal(location, scale)
 * leaves the first number unused, inv_gamma(shape, scale) the second.
 */
struct parameter_prior {
  int family = normal_family;
  double first = 0;  // df of student_t, shape of inv_gamma
  double location = 0;
  double scale = 1;

  /** Reads `<name>_family` and `<name>_prior` from values already read. */
  static parameter_prior read(const data_values& data, const std::string& name) {
    parameter_prior prior;
    prior.family = data.integer(name + "_family");
    const Eigen::VectorXd numbers = data.vector(name + "_prior");
    prior.first = numbers(0);
    prior.location = numbers(1);
    prior.scale = numbers(2);
    return prior;
  }

  /**
   * Rejects a prior that is not proper: a family the parameter cannot take
   * (`real_line`: the parameter is not bounded below, so not inv_gamma), a
   * df or shape, a location or a scale outside its range.
   * @param[in] set_line called with the line of each check before it runs
   * @throw std::domain_error naming the element and its requirement
   */
  template <typename SetLine>
  void require_proper(const std::string& name, bool real_line,
                      SetLine set_line) const {
    set_line(0);
    if (real_line && family == inv_gamma_family)
      throw std::domain_error(name + "_family is 3, but " + name +
                              " takes any real value: use 1 (normal) or 2 "
                              "(student_t)");
    require(set_line, 1, name + "_prior[1]", first,
            family == normal_family || positive_finite(first),
            real_line ? "the df" : "the df or shape", "positive and finite");
    require(set_line, 2, name + "_prior[2]", location,
            family == inv_gamma_family || std::isfinite(location),
            "the location", "finite");
    require(set_line, 3, name + "_prior[3]", scale, positive_finite(scale),
            "the scale", "positive and finite");
  }

  /** The log density at `value`; `propto` drops the terms constant in it. */
  template <bool propto, typename Scalar>
  Scalar lpdf(const Scalar& value) const {
    switch (family) {
      case student_t_family:
        return stan::math::student_t_lpdf<propto>(value, first, location,
                                                  scale);
      case inv_gamma_family:
        return stan::math::inv_gamma_lpdf<propto>(value, first, scale);
      default:
        return stan::math::normal_lpdf<propto>(value, location, scale);
    }
  }

  /**
   * The `p` quantile of the prior truncated below at `lower`, as a parameter
   * with that bound has it: F^-1(F(lower) + p (1 - F(lower))) for the
   * family's distribution function F (inv_gamma lives above 0 already).
   * Assumes a proper prior.
   * @throw std::domain_error for p outside (0, 1)
   */
  double quantile(double p, double lower) const {
    if (!(p > 0 && p < 1))
      throw std::domain_error("quantile: p must lie in (0, 1)");
    const auto truncated = [&](const auto& standard) {
      const double z_lower = (lower - location) / scale;
      const double F_lower = std::isfinite(z_lower)
                                 ? boost::math::cdf(standard, z_lower)
                                 : (z_lower > 0 ? 1.0 : 0.0);
      return location + scale * boost::math::quantile(
                                    standard, F_lower + p * (1 - F_lower));
    };
    // In double throughout: promoted to long double, the inverse error
    // function overflows where long double is no wider (under valgrind).
    using policy = boost::math::policies::policy<
        boost::math::policies::promote_double<false>>;
    switch (family) {
      case student_t_family:
        return truncated(
            boost::math::students_t_distribution<double, policy>(first));
      case inv_gamma_family:
        return boost::math::quantile(
            boost::math::inverse_gamma_distribution<double, policy>(first,
                                                                    scale),
            p);
      default:
        return truncated(boost::math::normal_distribution<double, policy>());
    }
  }

 private:
  static bool positive_finite(double value) {
    return value > 0 && std::isfinite(value);
  }

  template <typename SetLine>
  static void require(SetLine set_line, int check, const std::string& element,
                      double value, bool holds, const char* what,
                      const char* requirement) {
    set_line(check);
    if (holds) return;
    std::ostringstream message;
    message << element << " is " << value << ", but " << what << " must be "
            << requirement << " for a proper prior";
    throw std::domain_error(message.str());
  }
};

}  // namespace dalvenor

#endif
