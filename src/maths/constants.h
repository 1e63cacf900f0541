// Constants as unevaluated sums of doubles, each part the double nearest what the parts
// before it leave of the true value.
#pragma once

namespace er::maths {

// ln 2
inline constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
inline constexpr double kLn2Mid = 0x1.abc9e3b39803fp-56;
inline constexpr double kLn2Lo = 0x1.7b57a079a1934p-111;

// 1 / ln 2
inline constexpr double kInvLn2Hi = 0x1.71547652b82fep+0;
inline constexpr double kInvLn2Lo = 0x1.777d0ffda0d24p-56;

// pi
inline constexpr double kPiHi = 0x1.921fb54442d18p+1;
inline constexpr double kPiMid = 0x1.1a62633145c07p-53;
inline constexpr double kPiLo = -0x1.f1976b7ed8fbcp-109;

}  // namespace er::maths
