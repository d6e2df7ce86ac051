// The JSON text the resource generator writes PiPLs.json with.
#include <gtest/gtest.h>

#include <string>

#include "plugin/resources/json_value.h"

namespace kovira::resources {
namespace {

// What this shows: keys keep the order written, strings escape what JSON
// requires, and an array of scalars stays on one line.
TEST(JsonValue, TextIsOrderedEscapedAndIndented) {
    using Object = JsonValue::Object;
    using Array = JsonValue::Array;
    const JsonValue value = Object{
        {"Zed", "say \"hi\"\\\n"},
        {"Alpha", Array{JsonValue(std::int64_t{-1}), JsonValue(std::int64_t{32767})}},
        {"Nested", Array{Object{{"On", true}, {"Off", false}}}},
        {"Empty", Object{}},
    };
    EXPECT_EQ(value.text(),
              "{\n"
              "  \"Zed\": \"say \\\"hi\\\"\\\\\\u000a\",\n"
              "  \"Alpha\": [-1, 32767],\n"
              "  \"Nested\": [\n"
              "    {\n"
              "      \"On\": true,\n"
              "      \"Off\": false\n"
              "    }\n"
              "  ],\n"
              "  \"Empty\": {}\n"
              "}\n");
}

}  // namespace
}  // namespace kovira::resources
