#pragma once

namespace ombrix::circuits
{

// Four-lane (AVX2) forms of the hottest two-lane kernels. They run only on processors that
// have AVX2, chosen at run time, so the plug-in still loads and runs on any x86-64 host.
// Every lane gets exactly the two-lane result: the same operations in the same order, so
// switching between the forms never changes a sample.

#if defined(__x86_64__) && defined(__GNUC__)
#define OMBRIX_HAS_WIDE_LANES 1
/** Marks a function compiled for AVX2; call it only when wideLanesAvailable() holds. */
#define OMBRIX_WIDE_LANES gnu::target ("avx2")
#else
#define OMBRIX_HAS_WIDE_LANES 0
#define OMBRIX_WIDE_LANES
#endif

#if OMBRIX_HAS_WIDE_LANES
// A template's instruction set cannot follow its lane type: a kernel written once over the
// lane types is included twice, plainly and once more between these two, which compile
// every function of the region for AVX2. GCC takes the target as a pragma; clang ignores
// that pragma and takes the same target as an attribute on every function of the region.
#if defined(__clang__)
#define OMBRIX_WIDE_REGION_BEGIN _Pragma ("clang attribute push (__attribute__ ((target (\"avx2\"))), apply_to = function)")
#define OMBRIX_WIDE_REGION_END _Pragma ("clang attribute pop")
#else
#define OMBRIX_WIDE_REGION_BEGIN _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2\")")
#define OMBRIX_WIDE_REGION_END _Pragma ("GCC pop_options")
#endif
#endif

/** Whether the four-lane kernels run: the processor has AVX2 (and the system keeps its
    registers) and they have not been turned off. A relaxed atomic read, cheap enough for
    the audio thread once per block. */
bool wideLanesAvailable() noexcept;

/** Turns the four-lane kernels off or back on (they stay off where the processor lacks
    them). For tests and benchmarks that compare the two forms; not for the audio thread's
    owner to flip mid-block. */
void setWideLanesAllowed (bool allowed) noexcept;

/** Whether this processor could run the four-lane kernels, whatever the switch says. */
bool processorHasWideLanes() noexcept;

} // namespace ombrix::circuits
