// The kernels and their bases for R's predictions and basis rule: the C++
// the models use, in a unit that includes no Stan header, so that it
// compiles in seconds.
// clang-format off
#include "kernels_r.cpp"
// clang-format on
