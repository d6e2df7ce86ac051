#include "host/simulator/enable_expression.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace kovira::host {

namespace {

// The names the host's own filters spell in their expressions, with their
// image modes. Any other name may be unknown to the host, which can disable a
// filter in every mode; here it is an error, so that a guess fails.
struct ModeName {
    std::string_view name;
    std::int16_t imageMode;
};
constexpr std::array<ModeName, 11> kAttestedNames{{
    {"GrayScaleMode", 1}, {"IndexedColorMode", 2}, {"RGBMode", 3}, {"CMYKMode", 4},
    {"HSLMode", 5},       {"HSBMode", 6},          {"MultichannelMode", 7}, {"DuotoneMode", 8},
    {"LabMode", 9},       {"Gray16Mode", 10},      {"RGB48Mode", 11},
}};

// For messages only, indexed by imageMode.
constexpr std::array<std::string_view, 18> kModeNames{
    "BitmapMode",   "GrayScaleMode", "IndexedColorMode", "RGBMode",   "CMYKMode",
    "HSLMode",      "HSBMode",       "MultichannelMode", "DuotoneMode", "LabMode",
    "Gray16Mode",   "RGB48Mode",     "Lab48Mode",        "CMYK64Mode", "DeepMultichannelMode",
    "Duotone16Mode", "RGB96Mode",    "Gray32Mode",
};

// Far deeper than any real expression; the evaluator recurses once per level.
constexpr int kMaxNesting = 64;

// Truth values and numbers do not mix: "PSHOP_ImageDepth && true" is a mistake, not a test.
struct Value {
    enum class Type { truth, number } type;
    std::int64_t number;
};

class Evaluator {
public:
    Evaluator(std::string_view text, ImageState image) : text_(text), image_(image) {}

    bool run() {
        const Value value = disjunction();
        skipSpace();
        if (at_ != text_.size()) {
            fail("unexpected '" + std::string(1, text_[at_]) + "'");
        }
        return truth(value, "the expression");
    }

private:
    // One level of parentheses or negation, refused beyond kMaxNesting.
    class Nesting {
    public:
        explicit Nesting(Evaluator& evaluator) : evaluator_(evaluator) {
            if (++evaluator_.depth_ > kMaxNesting) {
                evaluator_.fail("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
            }
        }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ~Nesting() { --evaluator_.depth_; }

    private:
        Evaluator& evaluator_;
    };

    Value disjunction() {
        Value left = conjunction();
        while (take("||")) {
            const bool right = truth(conjunction(), "the right of ||");
            left = boolean(truth(left, "the left of ||") || right);
        }
        return left;
    }

    Value conjunction() {
        Value left = negation();
        while (take("&&")) {
            const bool right = truth(negation(), "the right of &&");
            left = boolean(truth(left, "the left of &&") && right);
        }
        return left;
    }

    Value negation() {
        skipSpace();
        // "!=" belongs to a comparison, never to a negation.
        if (at_ < text_.size() && text_[at_] == '!' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '=')) {
            ++at_;
            const Nesting nesting(*this);
            return boolean(!truth(negation(), "the operand of !"));
        }
        return comparison();
    }

    Value comparison() {
        const Value left = primary();
        for (const bool equal : {true, false}) {
            if (take(equal ? "==" : "!=")) {
                const Value right = primary();
                if (left.type != right.type) {
                    fail(std::string("the two sides of ") + (equal ? "==" : "!=") + " are not of one kind");
                }
                return boolean((left.number == right.number) == equal);
            }
        }
        return left;
    }

    Value primary() {
        skipSpace();
        if (take("(")) {
            const Nesting nesting(*this);
            const Value inner = disjunction();
            expect(")");
            return inner;
        }
        if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            std::int64_t number = 0;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
                number = number * 10 + (text_[at_++] - '0');
                if (number > 0xFFFFFFFFll) {
                    fail("a number too large");
                }
            }
            return Value{Value::Type::number, number};
        }
        const std::string name = identifier();
        if (name.empty()) {
            fail(at_ < text_.size() ? "unexpected '" + std::string(1, text_[at_]) + "'" : "an unfinished expression");
        }
        if (name == "in") {
            return membership();
        }
        if (name == "true" || name == "false") {
            return boolean(name == "true");
        }
        if (name == "PSHOP_ImageMode") {
            return Value{Value::Type::number, image_.imageMode};
        }
        if (name == "PSHOP_ImageDepth") {
            return Value{Value::Type::number, image_.depth};
        }
        for (const ModeName& mode : kAttestedNames) {
            if (mode.name == name) {
                return Value{Value::Type::number, mode.imageMode};
            }
        }
        fail("the unknown name " + name);
    }

    // in (x, a, b, ...): whether x is one of the rest.
    Value membership() {
        expect("(");
        const Nesting nesting(*this);
        const Value subject = disjunction();
        if (subject.type != Value::Type::number) {
            fail("in (...) over something that is not a number");
        }
        bool found = false;
        int candidates = 0;
        while (take(",")) {
            const Value candidate = disjunction();
            if (candidate.type != Value::Type::number) {
                fail("in (...) with a candidate that is not a number");
            }
            found = found || candidate.number == subject.number;
            ++candidates;
        }
        expect(")");
        if (candidates == 0) {
            fail("in (...) with nothing to compare with");
        }
        return boolean(found);
    }

    std::string identifier() {
        skipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
            ++at_;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    bool take(std::string_view token) {
        skipSpace();
        if (text_.substr(at_, token.size()) == token) {
            at_ += token.size();
            return true;
        }
        return false;
    }

    void expect(std::string_view token) {
        if (!take(token)) {
            fail("'" + std::string(token) + "' missing");
        }
    }

    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }

    bool truth(const Value& value, const char* where) {
        if (value.type != Value::Type::truth) {
            fail(std::string(where) + " is a number, not true or false");
        }
        return value.number != 0;
    }

    static Value boolean(bool value) { return Value{Value::Type::truth, value ? 1 : 0}; }

    [[noreturn]] void fail(const std::string& problem) const {
        constexpr std::size_t kQuoted = 160;
        const std::string quoted = text_.size() > kQuoted ? std::string(text_.substr(0, kQuoted)) + "..." : std::string(text_);
        throw EnableExpressionError("enable expression \"" + quoted + "\": " + problem + " at character " +
                                    std::to_string(at_ + 1));
    }

    std::string_view text_;
    ImageState image_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

}  // namespace

bool evaluateEnableExpression(std::string_view expression, ImageState image) {
    return Evaluator(expression, image).run();
}

std::string_view imageModeName(std::int16_t imageMode) {
    if (imageMode < 0 || static_cast<std::size_t>(imageMode) >= kModeNames.size()) {
        return {};
    }
    return kModeNames[static_cast<std::size_t>(imageMode)];
}

}  // namespace kovira::host
