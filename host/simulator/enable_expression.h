// The host's enable expressions over the document's mode and depth, for the
// parts filters use: in (...), ==, !=, &&, ||, !, parentheses, true, false,
// whole numbers, PSHOP_ImageDepth, and PSHOP_ImageMode with the mode names the
// host's own filters spell; any other name is an error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace kovira::host {

class EnableExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageState {
    std::int16_t imageMode;  // the FilterRecord's imageMode
    std::int32_t depth;
};

// Whether the expression holds for that document. The whole expression is
// checked whatever the values, so a mistake anywhere in it throws
// EnableExpressionError (naming the place) for every document alike.
bool evaluateEnableExpression(std::string_view expression, ImageState image);

// A readable name of an image mode for messages ("RGB48Mode", "Lab48Mode");
// not every one is a name the expressions take. Empty for none.
std::string_view imageModeName(std::int16_t imageMode);

}  // namespace kovira::host
