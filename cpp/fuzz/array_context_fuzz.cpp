// Fuzz target: bytes -> a stan::io::array_var_context -> the model.
//
// The context is fed only what it can take: as many names as dimension
// lists (it checks that the wrong way round) and small dimensions (it
// multiplies them into an int), with values enough for every entry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stan/io/array_var_context.hpp>
#include <string>
#include <vector>

#include "fuzz_model.hpp"

namespace {

std::unique_ptr<stan::io::var_context> to_array_context(
    const std::vector<dalvenor_fuzz::entry>& entries) {
  std::vector<std::string> names_r, names_i;
  std::vector<double> values_r;
  std::vector<int> values_i;
  std::vector<std::vector<size_t>> dims_r, dims_i;
  for (const dalvenor_fuzz::entry& e : entries) {
    std::vector<double> values = e.values;
    values.resize(dalvenor_fuzz::product(e.dims), 0.0);
    if (e.is_int) {
      names_i.push_back(e.name);
      dims_i.push_back(e.dims);
      // Integral and within int range by construction.
      for (double v : values) values_i.push_back(static_cast<int>(v));
    } else {
      names_r.push_back(e.name);
      dims_r.push_back(e.dims);
      values_r.insert(values_r.end(), values.begin(), values.end());
    }
  }
  return std::unique_ptr<stan::io::var_context>(new stan::io::array_var_context(
      names_r, values_r, dims_r, names_i, values_i, dims_i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  dalvenor_fuzz::exercise(bytes, to_array_context);
  return 0;
}
