/*
 * Passes every argument unchanged to reference::scan and returns its result as is.
 */
#include "direct_reference.h"

reference::Result direct_reference_scan(const std::vector<double>& image, int rows, int cols,
                                        int channels, int mask, int s) {
  return reference::scan(image, rows, cols, channels, mask, s);
}
