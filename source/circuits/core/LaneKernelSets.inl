// Includes the lane kernels named by OMBRIX_LANE_KERNELS once per instruction set: plainly in
// namespace narrow (SSE2, which every x86-64 host has) and inside an AVX2 region in namespace
// wide, each time with `lanes` naming the fast maths compiled for the same set. A template's
// instruction set cannot follow its lane type, so a kernel written once over the lane types
// is compiled here once per set; a wider set is one more include here.
//
// Deliberately without an include guard: a source file includes it once per kernel file, in
// the namespace its kernels belong to, after the fast maths' and the lane types' headers.

namespace narrow
{
namespace lanes = ::ombrix::circuits::fastmath::narrow;
#include OMBRIX_LANE_KERNELS
} // namespace narrow

#if OMBRIX_HAS_WIDE_LANES
namespace wide
{
namespace lanes = ::ombrix::circuits::fastmath::wide;
OMBRIX_WIDE_REGION_BEGIN
#include OMBRIX_LANE_KERNELS
OMBRIX_WIDE_REGION_END
} // namespace wide
#endif
