// The table of digest units, in stage order: the order in which a batch runs them, the order
// of the digests in M7 and of the context's digest buffers. Each row is defined in its unit's
// file; a new unit is its file, its declaration here and its entry in the list.
#include "gpu/units.h"

#include <iterator>

extern const digest_unit sha256_unit;
extern const digest_unit sha512_unit;
extern const digest_unit keccak512_unit;
extern const digest_unit whirlpool512_unit;
extern const digest_unit haval256_unit;
extern const digest_unit tiger_unit;
extern const digest_unit ripemd_unit;

constinit const digest_unit* const digest_units[m7_digest_count] = {
    &sha256_unit, &sha512_unit, &keccak512_unit, &whirlpool512_unit, &haval256_unit, &tiger_unit, &ripemd_unit,
};

void setup_digest_units(gpu_context* context)
{
    for (int32_t position = 0; position < int32_t(std::size(digest_units)); position++)
        for (const digest_unit* unit : digest_units)
            if (unit->setup_position == position) unit->setup(context);
}
