// vecspan._core: the Python binding's one step into the engine.
//
// The Python layer (vecspan/__init__.py) checks the arguments, converts the
// image to doubles in the engine's column-major layout and allocates the
// zero-filled outputs; this module checks what a call needs against the
// memory the system reports (memory_check.h, shared with the MEX gateway),
// and runs the engine with the GIL released, so that threads (dask's among
// them) run their calls side by side. The refusal texts come from
// refusal_messages.h, the one home of the gateway's messages.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "engine.h"
#include "image_size.h"
#include "memory_check.h"
#include "refusal_messages.h"

namespace py = pybind11;

namespace {

// Calls inside the engine now, and the most there have been at once since
// the last reset: what shows, without any timing, that calls from two threads
// run side by side (the GIL is released around the scan).
std::atomic<int> scans_running{0};
std::atomic<int> scans_peak{0};

[[noreturn]] void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// The gateway's test of the image's size, in its words (image_size.h). NumPy
// gives no negative extent.
void check_image_size(std::int64_t rows, std::int64_t cols, std::int64_t channels) {
  const std::uint64_t extent[3] = {static_cast<std::uint64_t>(rows),
                                   static_cast<std::uint64_t>(cols),
                                   static_cast<std::uint64_t>(channels)};
  char failure[128];
  if (const char* problem = image_size::refusal_of(extent, failure, sizeof failure))
    raise(PyExc_ValueError, problem);
}

// The gateway's test of a mask, on a whole number: odd, 1 to MAX_MASK.
std::int32_t checked_mask(std::int64_t mask) {
  if (mask < 1 || mask > vecspan_engine::MAX_MASK || mask % 2 == 0)
    raise(PyExc_ValueError, refusal::MASK_OUT_OF_RANGE);
  return static_cast<std::int32_t>(mask);
}

std::uint64_t scratch_bytes(std::int64_t rows, std::int64_t cols, std::int64_t channels,
                            std::int32_t mask) {
  return vecspan_engine::scan_scratch_bytes(static_cast<std::int32_t>(rows),
                                            static_cast<std::int32_t>(cols),
                                            static_cast<std::int32_t>(channels), mask);
}

// Refuses, before anything is allocated, a call that the engine cannot take
// or whose memory the system cannot give. `copy_bytes` is the column-major
// double copy of the image that the call makes (0 when the image is used in
// place): it lives only for the call and so counts as scratch. Outputs are
// held once: NumPy returns the arrays that the call fills.
void check_call(std::int64_t rows, std::int64_t cols, std::int64_t channels,
                std::int64_t mask_value, bool want_direction, std::uint64_t copy_bytes) {
  check_image_size(rows, cols, channels);
  const std::int32_t mask = checked_mask(mask_value);
  const std::uint64_t engine_scratch = scratch_bytes(rows, cols, channels, mask);
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scratch =
      engine_scratch > MOST - copy_bytes ? MOST : engine_scratch + copy_bytes;
  // At most 2 * 8 * (2^31 - 1) bytes: no overflow.
  const std::uint64_t output_bytes = static_cast<std::uint64_t>(rows) *
                                     static_cast<std::uint64_t>(cols) * sizeof(double) *
                                     (want_direction ? 2 : 1);
  char failure[160];
  if (!memory_check::call_fits(mask, scratch, output_bytes, failure, sizeof failure))
    raise(PyExc_MemoryError, failure);
}

// A float64 array in native byte order, aligned and Fortran-contiguous (the
// engine's column-major layout), writable if asked.
bool column_major(const py::array& array, bool writable) {
  const int flags = array.flags();
  using api = py::detail::npy_api;
  return py::array_t<double>::check_(array) && (flags & api::NPY_ARRAY_F_CONTIGUOUS_) &&
         (flags & api::NPY_ARRAY_ALIGNED_) && (!writable || (flags & api::NPY_ARRAY_WRITEABLE_));
}

void scan(const py::array& image, std::int64_t mask_value, std::int32_t s, py::array magnitude,
          const py::object& direction_object) {
  if (!column_major(image, false) || (image.ndim() != 2 && image.ndim() != 3))
    raise(PyExc_TypeError, "_core.scan: image must be a 2-D or 3-D Fortran-ordered float64 array");
  const std::int64_t rows = image.shape(0), cols = image.shape(1);
  const std::int64_t channels = image.ndim() == 3 ? image.shape(2) : 1;
  check_image_size(rows, cols, channels);
  const std::int32_t mask = checked_mask(mask_value);
  const auto is_output = [&](const py::array& out) {
    return column_major(out, true) && out.ndim() == 2 && out.shape(0) == rows &&
           out.shape(1) == cols;
  };
  if (!is_output(magnitude))
    raise(PyExc_TypeError, "_core.scan: magnitude must be a writable rows x cols float64 array");
  double* direction = nullptr;
  if (!direction_object.is_none()) {
    if (!py::isinstance<py::array>(direction_object))
      raise(PyExc_TypeError, "_core.scan: direction must be a float64 array or None");
    py::array out = py::reinterpret_borrow<py::array>(direction_object);
    if (!is_output(out))
      raise(PyExc_TypeError, "_core.scan: direction must be a writable rows x cols float64 array");
    direction = static_cast<double*>(out.mutable_data());
  }
  const double* pixels = static_cast<const double*>(image.data());
  double* magnitudes = static_cast<double*>(magnitude.mutable_data());

  char failure[256];
  PyObject* failure_type = nullptr;
  {
    py::gil_scoped_release released;
    const int running = ++scans_running;
    int peak = scans_peak.load();
    while (running > peak && !scans_peak.compare_exchange_weak(peak, running)) {
    }
    try {
      vecspan_engine::scan_image(pixels, static_cast<std::int32_t>(rows),
                                 static_cast<std::int32_t>(cols),
                                 static_cast<std::int32_t>(channels), mask, s,
                                 direction != nullptr, magnitudes, direction);
    } catch (const std::bad_alloc&) {
      memory_check::describe_missing_scratch(failure, sizeof failure, mask,
                                             scratch_bytes(rows, cols, channels, mask));
      failure_type = PyExc_MemoryError;
    } catch (const std::exception& error) {
      std::snprintf(failure, sizeof failure, "Internal error in vecspan: %s", error.what());
      failure_type = PyExc_RuntimeError;
    }
    --scans_running;
  }
  if (failure_type) raise(failure_type, failure);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The engine of vecspan.gradient; call vecspan.gradient, not this module.";
  module.attr("MAX_MASK") = vecspan_engine::MAX_MASK;
  module.attr("TOO_MANY_DIMENSIONS") = refusal::TOO_MANY_DIMENSIONS;
  module.attr("TOO_MANY_ELEMENTS") = refusal::TOO_MANY_ELEMENTS;
  module.def("check_call", &check_call, py::arg("rows"), py::arg("cols"), py::arg("channels"),
             py::arg("mask"), py::arg("want_direction"), py::arg("copy_bytes"));
  module.def("scan", &scan, py::arg("image"), py::arg("mask"), py::arg("s"),
             py::arg("magnitude"), py::arg("direction"));
  module.def("check_mask", &checked_mask, py::arg("mask"));
  module.def("scratch_bytes", [](std::int64_t rows, std::int64_t cols, std::int64_t channels,
                                 std::int64_t mask) {
    check_image_size(rows, cols, channels);
    return scratch_bytes(rows, cols, channels, checked_mask(mask));
  });
  module.def("scan_statistics", [] { return py::make_tuple(scans_running.load(), scans_peak.load()); },
             "(calls inside the engine now, most at once since reset_scan_statistics)");
  module.def("reset_scan_statistics", [] { scans_peak = scans_running.load(); });
}
