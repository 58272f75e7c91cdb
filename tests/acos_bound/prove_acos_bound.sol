// A proof that angle_bound (engine/acos_bound.h) brackets the C library's
// acos. prove-acos-bound puts the header's constants in front of this script:
// C (the coefficients of P), HALF_PI_HI, PI_HI, MARGIN, LIBRARY_ULPS.
//
// Every error below is an interval at 300 bits, rounded outwards; every
// verdict compares the ends of intervals, so it cannot come from rounding.
// u = 2^-53: a correctly rounded step y -> fl(y) has |fl(y) - y| <= u |y|
// while nothing underflows; "slop" bounds what underflow can add (below).
prec = 300!;
u = [2^-53];
d = length(C) - 1;
P = 0;
for i from d to 0 by -1 do P = C[i] + x * P;
Pabs = 0;
for i from d to 0 by -1 do Pabs = abs(C[i]) + x * Pabs;
Z = [0; 1/4];

// 1. The approximation: q(t) = t (1 + t^2 P(t^2)) against asin(t) for
// t in [0, 1/2] (both branches take t there: |x| < 1/2, or
// t = sqrt((1 - |x|)/2)), in relative error; supnorm's upper end is rigorous
// and handles the common zero at t = 0.
q = x * (1 + x^2 * P(x^2));
eps = sup(supnorm(q, asin(x), [0; 1/2], relative, 2^-10));

// 2. The evaluation of r = t + (t z) P(z), z <= 1/4 (with s = t or
// s = fl(sqrt(z)), z = fl(a a) or the exact (1 - a) * 0.5: 1 - a is exact for
// a in [1/2, 1], and halving it too, since it is 0 or at least 2^-53).
// a. The inputs: fl(sqrt(z)) = sqrt(z)(1 + d), or fl(a a) = a^2 (1 + d),
//    which moves t z P(z) by at most t * u z * sup |(z P(z))'|.
Dr = evaluate(diff(x * P), Z);
dmax = max(abs(inf(Dr)), abs(sup(Dr)));
e1 = eps * (1 + u) + u + 1/4 * u * dmax;
// b. Horner's scheme over d steps: |fl(P(z)) - P(z)| <= gamma_2d sum |c_i| z^i
//    (Higham, Accuracy and Stability of Numerical Algorithms, 5.1), then two
//    products, relative to asin(t) >= t, z <= 1/4.
gamma = 2 * d * u / (1 - 2 * d * u);
Pr = evaluate(P, Z);
Pmax = max(abs(inf(Pr)), abs(sup(Pr)));
Ptmax = sup(evaluate(Pabs, Z));
e2 = (1 + u) * 1/4 * (Pmax * (2 * u + u^2) + gamma * Ptmax * (1 + u)^2);
// c. The final sum: |fl(r) - asin(t)| <= er asin(t) + slop.
er = (1 + e1 + e2) * (1 + u) - 1;
// Underflow: each of the 2d + 6 steps of r can add 2^-1075 beyond u |y|
// (only with |x| < 2^-500, where the angle is near pi/2); with factors below
// 2 on the way, 2^-1060 holds them all.
slop = [2^-1060];

// 3. The angle, relative to the true arc cosine, per branch. asin(t) <= pi/6.
amax = [pi] / 6;
// |x| < 1/2: pi/2 -+ r, one rounding, the angle at least pi/3.
angle_a = (abs([pi] / 2 - HALF_PI_HI) + er * amax + slop
      + u * (HALF_PI_HI + amax * (1 + er) + slop)) / ([pi] / 2 - amax);
// |x| >= 1/2, x > 0: 2 r, exact; r is 0 (x = 1, angle 0 exactly) or t is at
// least 2^-27, the angle at least 2^-26.
angle_b = er + 2 * slop / 2^-26;
// x <= -1/2: pi - 2 r, one rounding, the angle at least 2 pi/3.
angle_c = (abs([pi] - PI_HI) + 2 * (er * amax + slop) + u * (PI_HI + 2 * slop)) / ([pi] - 2 * amax);
total = max(sup(angle_a), sup(angle_b), sup(angle_c));

// 4. The margin. The library's acos L is within LIBRARY_ULPS ulps of the
// true angle A: |L - A| <= k A (k: libm_error), as ulp(y) <= 2^-52 y. The
// estimate e is 0 or at least 2^-27 and MARGIN a power of two, so e * MARGIN
// is exact, and
//   fl(e + e m) >= A (1 - total)(1 + m)(1 - u) >= A (1 + k) >= L,
//   fl(e - e m) <= A (1 + total)(1 - m)(1 + u) <= A (1 - k) <= L.
libm_error = LIBRARY_ULPS * [2^-52];
power_of_two = (mantissa(MARGIN) == 1) && (MARGIN > 0) && (MARGIN < 2^-10);
above = sup(1 + libm_error) < inf((1 - total) * (1 + MARGIN) * (1 - u));
below = sup((1 + total) * (1 - MARGIN) * (1 + u)) < inf(1 - libm_error);

display = decimal!;
// Relative errors, also in units of 2^-52 (an ulp of the angle at most).
print("acos bound: degree", d, "; polynomial error 2^", round(evaluate(log2(x), eps), 12, RU),
      "=", round(eps / 2^-52, 12, RU), "ulps; estimate error 2^", round(evaluate(log2(x), total), 12, RU),
      "=", round(total / 2^-52, 12, RU), "ulps; library within", LIBRARY_ULPS,
      "ulps; margin 2^", evaluate(log2(x), MARGIN), "=", MARGIN / 2^-52, "ulps");
if (power_of_two && above && below) then {
  print("acos bound: proved");
} else {
  print("acos bound: FAILED (margin a power of two:", power_of_two, ", upper bound:", above,
        ", lower bound:", below, ")");
};
