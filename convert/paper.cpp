/*
 * Chooses a row converter that lays alpha pixels on white: the run-time rule first becomes a
 * template argument, then class family and sample layout pick the function.
 */
#include "convert/paper.h"

namespace imgwork::convert {
namespace {

template <AlphaRuleKind Rule>
RowConverter PaperConverterFor(const TIFFIMG& handle, NibbleOrder order) {
    switch (ClassInfoOf(handle.imageClass).family) {
    case ConverterFamily::EightBit:
        return &Convert8BitOverWhite<Rule>;
    case ConverterFamily::Colour:
        // Extra samples go unchecked here and for EightBit, because those converters fall back to
        // their plain forms when a pixel has no alpha byte.
        if (handle.bitsPerSample == 8) return &ConvertRgb8OverWhite<Rule>;
        // Four 4-bit samples fill the two bytes per pixel that the converter steps by.
        if (handle.bitsPerSample == 4 && handle.samplesPerPixel == 4)
            return order == NibbleOrder::LowFirst ? &ConvertRgb4OverWhite<NibbleOrder::LowFirst, Rule>
                                                  : &ConvertRgb4OverWhite<NibbleOrder::HighFirst, Rule>;
        return nullptr;
    default:
        return nullptr;
    }
}

}  // namespace

RowConverter PaperConverterOf(const TIFFIMG& handle, AlphaRuleKind rule, NibbleOrder order) {
    switch (rule) {
    case AlphaRuleKind::Associated:
        return PaperConverterFor<AlphaRuleKind::Associated>(handle, order);
    case AlphaRuleKind::Unassociated:
        return PaperConverterFor<AlphaRuleKind::Unassociated>(handle, order);
    case AlphaRuleKind::None:
        break;
    }
    return nullptr;
}

}  // namespace imgwork::convert
