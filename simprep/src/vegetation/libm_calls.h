#pragma once
// libm's sine and power behind calls the compiler cannot see through (the cosine is
// frames::frame_cos): the archetype vertices are the platform's values at run time, never values
// folded at compile time with another rounding.

namespace om::vegetation {

double libm_sin(double radians);
double libm_pow(double base, double exponent);

}  // namespace om::vegetation
