#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small JSON reader for the lines this tool writes itself (the
// calibration record): values, arrays and objects, no streaming. Plain
// C++ so the record can be read where no toolkit is linked.
namespace ph::instrument {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isObject() const { return kind_ == Kind::Object; }

    double number() const { return number_; }
    bool boolean() const { return bool_; }
    const std::string& text() const { return text_; }
    const std::vector<JsonValue>& items() const { return items_; }
    // An object's members in the order written.
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }
    // The member of that name, or nothing (also when this is no object).
    const JsonValue* find(std::string_view name) const;

    // The whole text as one value; nothing with the reason in error.
    static std::optional<JsonValue> Parse(std::string_view text, std::string& error);

private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    double number_ = 0;
    bool bool_ = false;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace ph::instrument
