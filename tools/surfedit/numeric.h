// Conversions from doubles to the surface editor's integers, in one place.
//
// Values that the user sees or that go to a file (slider values, file values, texture-dialog
// values) are rounded to nearest, so that every conversion there and back gives the value again.
// Renderer indices and texture integers are truncated toward zero (or floored where the
// renderer says so), with the product of a double and a constant formed exactly in long double
// before it is cut. NaN gives 0 and values beyond the integer type's range give its nearest end,
// so no input (a file's values among them) reaches an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace surfedit {

// `v` (already a whole number or to be cut toward zero) saturated to the range of I.
template <class I>
I saturate(long double v) {
    if (std::isnan(v)) return 0;
    constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Truncation toward zero.
inline int16_t to_i16(double v) { return saturate<int16_t>(std::trunc(static_cast<long double>(v))); }
inline int32_t to_i32(double v) { return saturate<int32_t>(std::trunc(static_cast<long double>(v))); }
// d x k exactly, truncated toward zero.
inline int32_t trunc_product(double d, double k) {
    return saturate<int32_t>(std::trunc(static_cast<long double>(d) * k));
}
// floor(d x k) of the exact product.
inline int32_t floor_product(double d, double k) {
    return saturate<int32_t>(std::floor(static_cast<long double>(d) * k));
}
// Round to nearest (halves away from zero).
inline int16_t round_i16(double v) { return saturate<int16_t>(std::round(static_cast<long double>(v))); }
inline int32_t round_i32(double v) { return saturate<int32_t>(std::round(static_cast<long double>(v))); }
// d x k exactly, rounded to nearest.
inline int32_t round_product(double d, double k) {
    return saturate<int32_t>(std::round(static_cast<long double>(d) * k));
}
inline int16_t round_product_i16(double d, double k) {
    return saturate<int16_t>(std::round(static_cast<long double>(d) * k));
}

}  // namespace surfedit
