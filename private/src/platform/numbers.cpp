// Number helpers: NaN and infinity tests and the best rational approximation of a double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/os.h"

namespace {

struct Fraction {
    int64_t num;
    int64_t den;
};

int64_t Gcd(int64_t a, int64_t b) {
    while (b != 0) {
        int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Reduces num/den to the closest fraction whose terms do not pass maximum, walking the
// continued-fraction convergents; when the next convergent would pass the bound, the last
// step is cut to the largest multiple that fits, if that semiconvergent is the closer one.
// Returns 1 when the fraction is exact.
int32_t ReduceFraction(int64_t num, int64_t den, int64_t maximum, int32_t* numerator,
                       int32_t* denominator) {
    const bool negative = (num < 0) != (den < 0);
    num = std::llabs(num);
    den = std::llabs(den);
    const int64_t g = Gcd(num, den);
    if (g != 0) {
        num /= g;
        den /= g;
    }

    Fraction a0{0, 1};
    Fraction a1{1, 0};
    if (num <= maximum && den <= maximum) {
        a1 = Fraction{num, den};
        den = 0;
    }
    while (den != 0) {
        const int64_t x = num / den;
        const int64_t next = num - den * x;
        const Fraction candidate{x * a1.num + a0.num, x * a1.den + a0.den};
        if (candidate.num > maximum || candidate.den > maximum) {
            int64_t cut = x;
            if (a1.num != 0) cut = (maximum - a0.num) / a1.num;
            if (a1.den != 0) cut = std::min(cut, (maximum - a0.den) / a1.den);
            // The products pass 64 bits for large terms and bounds; compare in 128 bits.
            const __int128 lhs = static_cast<__int128>(den) * (2 * static_cast<__int128>(cut) * a1.den + a0.den);
            const __int128 rhs = static_cast<__int128>(num) * a1.den;
            if (lhs > rhs) a1 = Fraction{cut * a1.num + a0.num, cut * a1.den + a0.den};
            break;
        }
        a0 = a1;
        a1 = candidate;
        num = den;
        den = next;
    }
    *numerator = static_cast<int32_t>(negative ? -a1.num : a1.num);
    *denominator = static_cast<int32_t>(a1.den);
    return den == 0 ? 1 : 0;
}

}  // namespace

NEB_EXTERN_C_BEGIN

// A NaN is the one value that does not equal itself; an infinity minus itself is a NaN.
int32_t neb_isnan(double value) { return value != value ? 1 : 0; }

int32_t neb_isinf(double value) { return neb_isnan(value) ? 0 : neb_isnan(value - value); }

int32_t neb_double2fraction(double value, int32_t maximum, int32_t* numerator,
                            int32_t* denominator) {
    if (!numerator || !denominator) return 0;
    *numerator = 0;
    *denominator = 0;
    if (neb_isnan(value)) return 1;
    if (neb_isinf(value)) {
        *numerator = value < 0.0 ? -1 : 1;
        return 1;
    }
    // A denominator is at least 1, so a bound below 1 leaves no fraction to give: a bad
    // argument, answered as the others are (and INT32_MIN would not survive negation below).
    if (maximum < 1) return 0;
    // Magnitudes from 2^62 up leave no power of two to scale by: they are far above any 32-bit
    // bound, so they give the bound itself over 1, as the approximation does just below them.
    constexpr double kTwoPow62 = 4611686018427387904.0;
    if (std::fabs(value) >= kTwoPow62) {
        *numerator = value < 0.0 ? -maximum : maximum;
        *denominator = 1;
        return 0;
    }
    int exponent = static_cast<int>(std::log(std::fabs(value) + 1e-20) / 0.6931471805599453);
    if (exponent < 1) exponent = 0;
    // The logarithm rounds up to 62 for the doubles just below 2^62; they still fit over 1.
    if (exponent > 61) exponent = 61;
    const int64_t den = int64_t{1} << (61 - exponent);
    const int64_t num = static_cast<int64_t>(static_cast<double>(den) * value + 0.5);
    return ReduceFraction(num, den, maximum, numerator, denominator);
}

NEB_EXTERN_C_END
