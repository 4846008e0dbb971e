// Differential fuzz target for the joint model: at a random small data set
// and point (mu, log alpha, log rho, interval), its complete density and
// autodiff gradient against the literal formula and its gradient in long
// double. The model factors K in double, so it may refuse a point only
// where K is too ill-conditioned for that.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using model_linRegGP_namespace::model_linRegGP;
  FuzzedDataProvider bytes(data, size);
  const dalvenor_test::data_set set = dalvenor_fuzz::fuzzed_data_set(bytes);
  const std::size_t T = set.at("t").values.size();
  const std::vector<double> u = dalvenor_fuzz::fuzzed_point(bytes, T);

  stan::io::array_var_context context = dalvenor_test::to_context(set);
  const model_linRegGP model(context);
  const dalvenor_test::long_data d = dalvenor_test::to_long_data(set);
  const long double condition = dalvenor_test::condition_number(
      dalvenor_test::long_kernel(d.t, std::exp(u[1]), std::exp(u[2])));
  // Where K's condition reaches 1/eps, its factor in double may fail.
  const bool may_refuse =
      condition * std::numeric_limits<double>::epsilon() > 1e-3L;

  dalvenor_fuzz::check_density(
      model, u,
      [&](const std::vector<long double>& v) {
        return dalvenor_test::joint_log_density(set, v);
      },
      condition, may_refuse);
  stan::math::recover_memory();
  return 0;
}
