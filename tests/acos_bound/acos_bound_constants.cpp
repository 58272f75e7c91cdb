// The constants of engine/acos_bound.h, as the compiler sees them, written as
// sollya assignments for prove_acos_bound.sol: the proof reads the values
// that the engine uses, not a copy of them.
#include <cstdio>

#include "acos_bound.h"

int main() {
  using namespace vecspan_engine;
  std::printf("C = [|");
  for (int i = 0; i <= ACOS_BOUND_DEGREE; ++i)
    std::printf("%s%a", i == 0 ? "" : ", ", ACOS_BOUND_POLYNOMIAL[i]);
  std::printf("|];\n");
  std::printf("HALF_PI_HI = %a;\nPI_HI = %a;\n", ACOS_HALF_PI, ACOS_PI);
  std::printf("MARGIN = %a;\nLIBRARY_ULPS = %d;\n", ACOS_BOUND_MARGIN, ACOS_LIBRARY_ULPS);
  return 0;
}
