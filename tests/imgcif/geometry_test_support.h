// Independent geometry for the tests: rigid motions built from axis and
// angle by Rodrigues' formula, R = cos t I + sin t [k]x + (1 - cos t) k k^T,
// not by the quaternion the library uses.
#pragma once

#include <array>
#include <cmath>

namespace geometry_test {

using Vec = std::array<double, 3>;
constexpr double kTol = 1e-9;

struct Rigid {
  double r[3][3];
  Vec t;
};

inline double norm(const Vec &v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

inline Rigid translation(const Vec &t) {
  Rigid m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, t};
  return m;
}

// A right-handed turn of degrees about the direction of axis.
inline Rigid rodrigues(const Vec &axis, double degrees) {
  const double n = norm(axis);
  const Vec k{axis[0] / n, axis[1] / n, axis[2] / n};
  const double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t);
  const double cross[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
  Rigid m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m.r[i][j] = (i == j ? c : 0) + s * cross[i][j] + (1 - c) * k[i] * k[j];
  m.t = {0, 0, 0};
  return m;
}

// outer after inner: x -> outer(inner(x)).
inline Rigid compose(const Rigid &outer, const Rigid &inner) {
  Rigid m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        m.r[i][j] += outer.r[i][k] * inner.r[k][j];
    m.t[i] = outer.t[i];
    for (int k = 0; k < 3; ++k)
      m.t[i] += outer.r[i][k] * inner.t[k];
  }
  return m;
}

inline Vec apply(const Rigid &m, const Vec &x) {
  Vec y{};
  for (int i = 0; i < 3; ++i)
    y[i] = m.r[i][0] * x[0] + m.r[i][1] * x[1] + m.r[i][2] * x[2] + m.t[i];
  return y;
}

// The inverse rotation (no translation) of a direction.
inline Vec apply_transpose(const Rigid &m, const Vec &x) {
  Vec y{};
  for (int i = 0; i < 3; ++i)
    y[i] = m.r[0][i] * x[0] + m.r[1][i] * x[1] + m.r[2][i] * x[2];
  return y;
}

inline Vec cross(const Vec &a, const Vec &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double dot(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace geometry_test
