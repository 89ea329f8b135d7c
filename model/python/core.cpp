// The extension under the Python package `eis`: the public API on numpy
// arrays, which the package has checked and made C-contiguous float64.
#include <eis/spectrum.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using double_array = py::array_t<double, py::array::c_style>;

eis::model model_of(int nodes) {
  if (nodes == 27) return eis::model::n27;
  if (nodes == 25) return eis::model::n25;
  throw std::invalid_argument("nodes must be 27 or 25, got " + std::to_string(nodes));
}

// Copies a finished result into a new numpy array of shape (sets, frequencies).
template <typename T>
py::array_t<T> array_of(const std::vector<T>& values, const eis::spectrum_batch& batch) {
  py::array_t<T> array(
      {static_cast<py::ssize_t>(batch.sets), static_cast<py::ssize_t>(batch.frequencies)});
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
  return array;
}

// The spectra of the m x 28 parameter sets at the frequencies: the complex
// impedance and the status of every point, two arrays of shape (m, F).
py::tuple spectra(const double_array& parameter_sets, const double_array& frequencies, int nodes,
                  int threads) {
  // Copied while the interpreter's lock is held: once it is released, other
  // Python threads may change the caller's arrays.
  const std::vector<double> sets(parameter_sets.data(),
                                 parameter_sets.data() + parameter_sets.size());
  const std::vector<double> freq(frequencies.data(), frequencies.data() + frequencies.size());
  const eis::spectrum_options options{.nodes = model_of(nodes), .threads = threads};
  eis::spectrum_batch batch;
  {
    const py::gil_scoped_release unlocked;
    batch = eis::compute_spectra(sets, freq, options);
  }
  static_assert(sizeof(eis::point_status) == sizeof(std::uint8_t));
  std::vector<std::uint8_t> status(batch.status.size());
  for (std::size_t k = 0; k < status.size(); ++k) {
    status[k] = static_cast<std::uint8_t>(batch.status[k]);
  }
  return py::make_tuple(array_of(batch.z, batch), array_of(status, batch));
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The compiled part of eis; use eis.spectrum.";
  module.def("spectra", &spectra, py::arg("parameter_sets"), py::arg("frequencies"),
             py::arg("nodes"), py::arg("threads"));
  module.attr("PARAMETER_COUNT") = eis::parameter_count;
}
