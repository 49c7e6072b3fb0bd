// Converter selection, split so that it can be driven with an ExtraSamples record of
// one's own: SelectConverter takes the record with GetTag and hands it here.
#pragma once

#include <optional>

#include "convert/row_kit.h"
#include "tiff/imgwork.h"

namespace imgwork::convert {

// The alpha rule that an ExtraSamples record asks for, or nothing when its extra samples
// are refused (several of differing meanings, or several associated alphas). A missing
// record, a count of 0 and a type without numeric values all count as no extra samples.
std::optional<AlphaRuleKind> AlphaRuleOfExtraSamples(const TAGIMG* extraSamples);

// SelectConverter with the record already taken (nullptr: no ExtraSamples tag).
RowConverter SelectConverterWith(TIFFIMG& handle, const TAGIMG* extraSamples);

}  // namespace imgwork::convert
