// Hash combining shared by the value types of the look model.
#pragma once

#include <cstddef>
#include <functional>

namespace tavelin {

template <class T>
inline void hashCombine(size_t& seed, const T& v) {
  seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// Doubles hash as numbers: -0 and 0 compare equal, so they must hash alike.
inline void hashCombineNumber(size_t& seed, double v) { hashCombine(seed, v == 0 ? 0.0 : v); }

}  // namespace tavelin
