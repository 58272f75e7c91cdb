// Whether a call fits in the memory that the system reports as available, and
// the message that refuses one that does not: shared by every host binding
// (the MEX gateway, the Python module), each of which states what it holds.
//
// Scratch and outputs are filled as soon as they are granted, and the system
// grants more than it holds: a call that needs more than is available would
// bring the out-of-memory killer to the host's process instead of an error.
// Host-free: the C library, available_memory.h and the refusal texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "available_memory.h"
#include "refusal_messages.h"

namespace memory_check {

// A call that needs less than this, scratch and outputs together, is not
// checked: every machine that runs a host has far more, and reading the
// system's figures (several files on Linux) costs some 40 times a small call.
inline constexpr std::uint64_t UNCHECKED_BELOW_BYTES = std::uint64_t{64} << 20;  // 64 MiB

// The refusal of a call whose scratch of `scratch_bytes` cannot be had.
inline void describe_missing_scratch(char* failure, std::size_t failure_size, std::int32_t mask,
                                     std::uint64_t scratch_bytes) {
  std::snprintf(failure, failure_size, refusal::NOT_ENOUGH_MEMORY_FORMAT,
                static_cast<int>(mask), static_cast<double>(scratch_bytes));
}

// Whether a call that needs `scratch_bytes` of scratch and `output_bytes` for
// its outputs, as the host holds them at the call's peak, fits in what the
// system reports available. False, with the message in `failure`, for one
// that does not: it names the scratch when that alone does not fit, else the
// outputs.
inline bool call_fits(std::int32_t mask, std::uint64_t scratch_bytes, std::uint64_t output_bytes,
                      char* failure, std::size_t failure_size) {
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t needed =
      scratch_bytes > MOST - output_bytes ? MOST : scratch_bytes + output_bytes;
  if (needed < UNCHECKED_BELOW_BYTES) return true;
  const std::optional<std::uint64_t> available = system_memory::available_memory();
  if (!system_memory::exceeds_available(needed, available)) return true;
  if (system_memory::exceeds_available(scratch_bytes, available))
    describe_missing_scratch(failure, failure_size, mask, scratch_bytes);
  else
    std::snprintf(failure, failure_size, refusal::NOT_ENOUGH_MEMORY_FOR_OUTPUTS_FORMAT,
                  static_cast<double>(output_bytes), static_cast<double>(scratch_bytes));
  return false;
}

}  // namespace memory_check
