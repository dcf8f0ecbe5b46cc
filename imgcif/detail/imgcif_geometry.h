// The positioner's chain arithmetic, shared by the goniometer and the
// detector geometry.
#pragma once

#include "vesk_geometry.h"

namespace vesk::detail::imgcif {

// Drives every axis to start + increment * ratio and rebuilds the chain's
// matrix when a setting moved (connecting the axes first if needed).
[[nodiscard]] int update_positioner(vesk_positioner p, double ratio);

// The laboratory position of a point of the innermost frame at ratio.
[[nodiscard]] int position_of(vesk_positioner p, double ratio, const double in[3],
                              double out[3]);

}  // namespace vesk::detail::imgcif
