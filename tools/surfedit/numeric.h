// Conversions from doubles to the surface editor's integers, in one place.
//
// Values that the user sees or that go to a file (slider values, file values, texture-dialog
// values) are rounded to nearest, so that every conversion there and back gives the value again.
// Renderer indices and texture integers are truncated toward zero (or floored where the
// renderer says so) from the exact product of a double and a constant. NaN gives 0 and values beyond the integer type's range give its nearest end,
// so no input (a file's values among them) reaches an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace surfedit {

// `v` (already a whole number or to be cut toward zero) saturated to the range of I.
template <class I, class F>
I saturate(F v) {
    if (std::isnan(v)) return 0;
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// The exact product d x k cut to a whole number toward zero (`floor` false) or downward (`floor`
// true). The double product p is the exact product rounded to nearest, so it has the same whole
// part unless p is itself whole; then the rounding error (from fma) says on which side the exact
// product lies. This is the long double product's result without long double arithmetic.
inline double whole_product(double d, double k, bool floor) {
    const double p = d * k;
    double t = floor ? std::floor(p) : std::trunc(p);
    if (t == p && std::isfinite(p)) {
        const double e = std::fma(d, k, -p);
        if (e < 0 && (floor || p > 0)) t -= 1;
        else if (e > 0 && !floor && p < 0) t += 1;
    }
    return t;
}

// Truncation toward zero.
inline int16_t to_i16(double v) { return saturate<int16_t>(std::trunc(v)); }
inline int32_t to_i32(double v) { return saturate<int32_t>(std::trunc(v)); }
// d x k exactly, truncated toward zero.
inline int32_t trunc_product(double d, double k) { return saturate<int32_t>(whole_product(d, k, false)); }
// floor(d x k) of the exact product.
inline int32_t floor_product(double d, double k) { return saturate<int32_t>(whole_product(d, k, true)); }
// Round to nearest (halves away from zero).
inline int16_t round_i16(double v) { return saturate<int16_t>(std::round(v)); }
inline int32_t round_i32(double v) { return saturate<int32_t>(std::round(v)); }
// d x k exactly, rounded to nearest.
inline int32_t round_product(double d, double k) {
    return saturate<int32_t>(std::round(static_cast<long double>(d) * k));
}
inline int16_t round_product_i16(double d, double k) {
    return saturate<int16_t>(std::round(static_cast<long double>(d) * k));
}

}  // namespace surfedit
