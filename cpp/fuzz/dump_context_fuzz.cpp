// Fuzz target: bytes -> text in Stan's dump format -> stan::io::dump -> the
// model. Entries are written in every form the format has, with shapes
// that may disagree with the number of values; a few bytes of free text
// may follow.
//
// The dump reader is fed only what it can take: no ranges `a:b` (a range
// ending at 0 in `.Dim` loops forever, one ending at the int maximum
// overflows) and no number longer than two digits where it counts values
// (`integer(n)` allocates n of them).

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stan/io/dump.hpp>
#include <string>
#include <vector>

#include "fuzz_model.hpp"

namespace {

std::string number_text(double value, bool is_int, bool long_suffix) {
  if (is_int)
    return std::to_string(static_cast<long long>(value)) +
           (long_suffix ? "L" : "");
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string s = text;
  // Without a decimal point or exponent the reader would take an int.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Free text without ranges and with short numbers only.
std::string tame(const std::string& text) {
  std::string out;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ':' || c == '\0') continue;
    digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
    if (digits <= 2) out.push_back(c);
  }
  return out;
}

class dump_writer {
 public:
  explicit dump_writer(FuzzedDataProvider& bytes) : bytes_(bytes) {}

  std::unique_ptr<stan::io::var_context> operator()(
      const std::vector<dalvenor_fuzz::entry>& entries) {
    std::ostringstream text;
    for (const dalvenor_fuzz::entry& e : entries) write(text, e);
    if (bytes_.ConsumeIntegralInRange(0, 15) == 0)
      text << tame(bytes_.ConsumeRandomLengthString(32));
    std::istringstream in(text.str());
    return std::unique_ptr<stan::io::var_context>(new stan::io::dump(in));
  }

 private:
  void write(std::ostream& out, const dalvenor_fuzz::entry& e) {
    const bool quoted = bytes_.ConsumeIntegralInRange(0, 7) == 0;
    const bool long_suffix = bytes_.ConsumeBool();
    out << (quoted ? "\"" + e.name + "\"" : e.name) << " <- ";
    // Sometimes the structure holds fewer or more values than its shape.
    std::size_t count = e.values.size();
    if (bytes_.ConsumeIntegralInRange(0, 3) == 0)
      count = bytes_.ConsumeIntegralInRange<std::size_t>(0, count + 2);
    std::string values;
    for (std::size_t i = 0; i < count; ++i) {
      const double v = i < e.values.size() ? e.values[i] : 0.5;
      values += (i > 0 ? ", " : "") + number_text(v, e.is_int, long_suffix);
    }
    const std::string sequence = count == 0
                                     ? (e.is_int ? "integer(0)" : "double(0)")
                                     : "c(" + values + ")";
    if (e.dims.empty() && count == 1) {
      out << values;
    } else if (e.dims.size() == 1 && count == e.dims[0] &&
               bytes_.ConsumeBool()) {
      out << sequence;
    } else {
      out << "structure(" << sequence << ", .Dim = c(";
      for (std::size_t i = 0; i < e.dims.size(); ++i)
        out << (i > 0 ? ", " : "") << e.dims[i];
      out << "))";
    }
    out << "\n";
  }

  FuzzedDataProvider& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  dalvenor_fuzz::exercise(bytes, dump_writer(bytes));
  return 0;
}
