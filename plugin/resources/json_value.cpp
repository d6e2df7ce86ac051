#include "plugin/resources/json_value.h"

#include <cstdio>

namespace kovira::resources {

namespace {

void quote(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

std::string JsonValue::text() const {
    std::string out;
    write(out, 0);
    return out + "\n";
}

void JsonValue::write(std::string& out, int depth) const {
    if (const bool* value = std::get_if<bool>(&value_)) {
        out += *value ? "true" : "false";
    } else if (const std::int64_t* number = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*number);
    } else if (const std::string* text = std::get_if<std::string>(&value_)) {
        quote(out, *text);
    } else if (const Array* array = std::get_if<Array>(&value_)) {
        bool scalars = true;
        for (const JsonValue& item : *array) {
            scalars = scalars && !std::holds_alternative<Array>(item.value_) &&
                      !std::holds_alternative<Object>(item.value_);
        }
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += i == 0 ? "" : ",";
            if (scalars) {
                out += i == 0 ? "" : " ";
            } else {
                newline(out, depth + 1);
            }
            (*array)[i].write(out, depth + 1);
        }
        if (!scalars && !array->empty()) {
            newline(out, depth);
        }
        out += ']';
    } else {
        const Object& object = std::get<Object>(value_);
        out += '{';
        for (std::size_t i = 0; i < object.size(); ++i) {
            out += i == 0 ? "" : ",";
            newline(out, depth + 1);
            quote(out, object[i].first);
            out += ": ";
            object[i].second.write(out, depth + 1);
        }
        if (!object.empty()) {
            newline(out, depth);
        }
        out += '}';
    }
}

}  // namespace kovira::resources
