// The product unit: per nonce, the exact product of a short number and a long one, the six
// multiplications that chain the seven digests into the running product of a batch.
//
// Numbers are unsigned, little-endian by 64-bit word, one per nonce index in the batch layout:
// word k of nonce index i is element k * n + i, n being the kernel's thread count. A product
// of w and m words fills w + m words, the top ones zero when it is shorter. The caller keeps
// the result apart from both operands.
#include <algorithm>

#include "gpu/cpu_limb_product.h"
#include "gpu/device/cuda_api.h"
#include "gpu/launch_geometry.h"
#include "gpu/limb_product.h"
#include "gpu/mul_thread.h"
#include "gpu/units.h"

namespace {

constexpr launch_geometry mul_geometry{512, 0};

}  // namespace

#if TOLLARD_X86_PATHS
namespace {

// The block's products on the CPU device's mulx path (gpu/cpu_limb_product.h), fixed_w being
// w for the batch's own shapes (0 for any other).
template <unsigned m, unsigned fixed_w = 0>
void mulx_block(const cpu_block& block, int32_t threads, uint32_t w, const uint64_t* y, const uint64_t* x,
                uint64_t* out)
{
    const uint32_t first = block.index * block.threads;
    const uint32_t end = std::min(first + block.threads, uint32_t(threads));
    for (uint32_t i = first; i < end; i++) mulx_product<m, fixed_w>(y, w, x, out, uint32_t(threads), i);
}

// The same when the shorter count has a window step; false (nothing done) otherwise. The
// product is the same for either operand order.
bool mulx_block(const cpu_block& block, int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                const uint64_t* b, uint64_t* out)
{
    const auto [y, x, w, m] = longer_first(a_words, b_words, a, b);
    constexpr auto shape = [](uint32_t short_words, uint32_t long_words) {
        return uint64_t(short_words) << 32 | long_words;
    };
    switch (shape(m, w)) {
    case shape(8, 8): mulx_block<8, 8>(block, threads, w, y, x, out); return true;
    case shape(8, 16): mulx_block<8, 16>(block, threads, w, y, x, out); return true;
    case shape(4, 24): mulx_block<4, 24>(block, threads, w, y, x, out); return true;
    case shape(4, 28): mulx_block<4, 28>(block, threads, w, y, x, out); return true;
    case shape(3, 32): mulx_block<3, 32>(block, threads, w, y, x, out); return true;
    case shape(3, 35): mulx_block<3, 35>(block, threads, w, y, x, out); return true;
    }
    switch (m) {
    case 3: mulx_block<3>(block, threads, w, y, x, out); return true;
    case 4: mulx_block<4>(block, threads, w, y, x, out); return true;
    case 6: mulx_block<6>(block, threads, w, y, x, out); return true;
    case 8: mulx_block<8>(block, threads, w, y, x, out); return true;
    default: return false;
    }
}

}  // namespace

// The CPU device's forms with BMI2 and ADX: the same products by mulx windows; the counts
// without a window take the per-thread functions. On limbs only even counts are the exact
// product (an odd one loses its top word), so odd counts keep the limb function.
TOLLARD_TARGET("bmi2,adx") TOLLARD_KERNEL(gpu_mul_mulx, int32_t threads, uint32_t a_words, uint32_t b_words,
                                          const uint64_t* a, const uint64_t* b, uint64_t* out)
{
    if (!mulx_block(tollard_block, threads, a_words, b_words, a, b, out))
        TOLLARD_FOR_EACH_THREAD(local, t)
            if (t < threads) gpu_mul_thread(uint32_t(t), uint32_t(threads), a_words, b_words, a, b, out);
}

TOLLARD_TARGET("bmi2,adx") TOLLARD_KERNEL(gpu_mulT4_mulx, int32_t threads, uint32_t a_words, uint32_t b_words,
                                          const uint64_t* a, const uint64_t* b, uint64_t* out)
{
    if (a_words % 2 != 0 || b_words % 2 != 0 || !mulx_block(tollard_block, threads, a_words, b_words, a, b, out))
        TOLLARD_FOR_EACH_THREAD(local, t)
            if (t < threads) gpu_mulT4_thread(uint32_t(t), uint32_t(threads), a_words, b_words, a, b, out);
}
#endif

TOLLARD_BOUNDED_KERNEL(mul_geometry.block_threads, gpu_mul, int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                       const uint64_t* b, uint64_t* out)
{
    TOLLARD_CPU_FAST_PATH_BOTH(bmi2, adx, gpu_mul_mulx, threads, a_words, b_words, a, b, out);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) gpu_mul_thread(uint32_t(t), uint32_t(threads), a_words, b_words, a, b, out);
}

TOLLARD_BOUNDED_KERNEL(mul_geometry.block_threads, gpu_mulT4, int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                       const uint64_t* b, uint64_t* out)
{
    TOLLARD_CPU_FAST_PATH_BOTH(bmi2, adx, gpu_mulT4_mulx, threads, a_words, b_words, a, b, out);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) gpu_mulT4_thread(uint32_t(t), uint32_t(threads), a_words, b_words, a, b, out);
}

namespace {

void gpu_mul_launch(int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a, const uint64_t* b,
                    uint64_t* out)
{
    TOLLARD_LAUNCH_OVER(gpu_mul, mul_geometry, threads, threads, a_words, b_words, a, b, out);
}

void gpu_mulT4_launch(int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a, const uint64_t* b,
                      uint64_t* out)
{
    TOLLARD_LAUNCH_OVER(gpu_mulT4, mul_geometry, threads, threads, a_words, b_words, a, b, out);
}

}  // namespace

extern constinit const product_kernel gpu_mul_kernel = {"gpu_mul", mul_geometry, gpu_mul_launch};
extern constinit const product_kernel gpu_mulT4_kernel = {"gpu_mulT4", mul_geometry, gpu_mulT4_launch};
