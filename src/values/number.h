// The floating-point conversion of typed numbers: of a number field's answer
// and of a number in a typed list.
#pragma once

#include <string>

namespace veltran {

// The longest leading decimal floating-point text (0 when there is none),
// rounded to single precision: sign, digits with an optional point and
// fraction, an optional exponent. Hexadecimal, "inf" and "nan" texts are no
// numbers here and give 0.
float answerfloat(const std::string& answer);

}  // namespace veltran
