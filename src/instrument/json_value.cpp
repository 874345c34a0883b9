/*
 * Reads one JSON text into a tree of JsonValue by recursive descent, without exceptions for
 * malformed input. Parse hands the text to a JsonParser, whose document reads one value and then
 * insists that nothing but white space follows. The value method picks the reader by the first
 * character, and array and object call it again one level deeper. The readers share one position,
 * at_, which moves forward only; the first failure stores its reason and false travels straight
 * back up to document.
 */
#include "instrument/json_value.h"

#include <cmath>
#include <cstdlib>

namespace ph::instrument {

// The first match wins, so a repeated key yields its earliest value although the parser keeps them
// all. The pointer leads into this object's own members and must not outlive them; null means the
// key is absent.
const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& [key, value] : members_)
        if (key == name) return &value;
    return nullptr;
}

// Holds a view, not a copy, so the text must outlive the parser. The position never passes the end
// of the text, which the substr calls rely on, as they throw beyond it.
class JsonParser {
public:
    explicit JsonParser(std::string_view t) : t_(t) {}

    std::optional<JsonValue> document(std::string& error) {
        JsonValue v;
        if (!value(v, 0)) {
            // The position is where reading stopped, counted from 1 in bytes. A partly filled tree
            // is dropped with v.
            error = error_ + " at character " + std::to_string(at_ + 1);
            return std::nullopt;
        }
        space();
        if (at_ != t_.size()) {
            error = "text after the value at character " + std::to_string(at_ + 1);
            return std::nullopt;
        }
        return v;
    }

private:
    // Deep enough for any record, shallow enough that a hostile line
    // cannot exhaust the stack.
    static constexpr int kMaxDepth = 32;

    // Returns false so that a reader can record the reason and give up in one statement.
    bool fail(const char* why) {
        error_ = why;
        return false;
    }
    void space() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
    }
    // Matches just the word's length: "true1" passes here and is then refused by document as text
    // after the value, at character 5. On a mismatch the position stays at the word's start.
    bool literal(std::string_view word) {
        if (t_.substr(at_, word.size()) != word) return fail("unknown word");
        at_ += word.size();
        return true;
    }

    bool value(JsonValue& v, int depth) {
        // The outermost value has depth 0, so 33 nested brackets pass and a value inside the
        // innermost one is refused.
        if (depth > kMaxDepth) return fail("nested too deep");
        space();
        if (at_ >= t_.size()) return fail("a value is missing");
        const char c = t_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind_ = JsonValue::Kind::String;
            return string(v.text_);
        }
        if (c == 't' || c == 'f') {
            v.kind_ = JsonValue::Kind::Bool;
            v.bool_ = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind_ = JsonValue::Kind::Null;
            return literal("null");
        }
        // Anything unrecognised ends here as well, so a stray letter or the ']' after a trailing
        // comma is reported as "not a value".
        return number(v);
    }

    bool number(JsonValue& v) {
        const std::size_t start = at_;
        if (at_ < t_.size() && t_[at_] == '-') ++at_;
        // Takes a run of digits and tells whether there was at least one; the whole part, the
        // fraction and the exponent each need that.
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (!digits()) return fail("not a value");
        if (at_ < t_.size() && t_[at_] == '.') {
            ++at_;
            if (!digits()) return fail("a number ends in '.'");
        }
        if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
            ++at_;
            if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
            if (!digits()) return fail("a number's exponent has no digits");
        }
        // strtod needs a terminated string, which a view into the line does not give.
        const std::string text(t_.substr(start, at_ - start));
        v.kind_ = JsonValue::Kind::Number;
        v.number_ = std::strtod(text.c_str(), nullptr);
        // The spelling is kept beside the double, so digits lost in the conversion can still be
        // seen.
        v.text_ = text;
        // 1e999 becomes infinity in strtod and is refused; a number too small for a double is let
        // through as 0 or nearly so.
        if (!std::isfinite(v.number_)) return fail("a number too large");
        return true;
    }

    // Appends a code point as one to four bytes: the lead byte carries the top bits and each
    // following byte six more. U+00B0 gives C2 B0.
    static void Utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Needs all four digits present before it reads any, so the loop can index without checks.
    // Either letter case is accepted.
    bool hex4(unsigned& cp) {
        if (at_ + 4 > t_.size()) return fail("a \\u escape is cut short");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return fail("a \\u escape is not hexadecimal");
        }
        return true;
    }

    // Expects the position on the opening quote and leaves it just after the closing one. Serves
    // both values and object keys.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < t_.size()) {
            const char c = t_[at_++];
            if (c == '"') return true;
            // The cast matters where char is signed: bytes of UTF-8 text above 0x7F would
            // otherwise be negative and count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unclosed
            // string.
            if (at_ >= t_.size()) break;
            const char e = t_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        unsigned low = 0;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low >= 0xE000) return fail("a lone surrogate");
                        // Each half of the pair carries ten bits: D83D and DE00 give 0x10000 +
                        // 0xF400 + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    Utf8(out, cp);
                    break;
                }
                default: return fail("an unknown escape");
            }
        }
        return fail("a string is not closed");
    }

    bool array(JsonValue& v, int depth) {
        v.kind_ = JsonValue::Kind::Array;
        ++at_;
        space();
        // The empty array is settled before the loop, which demands a value on every round and
        // therefore also refuses "[1,]".
        if (at_ < t_.size() && t_[at_] == ']') {
            ++at_;
            return true;
        }
        while (true) {
            JsonValue item;
            if (!value(item, depth + 1)) return false;
            v.items_.push_back(std::move(item));
            space();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("an array misses ',' or ']'");
        }
    }

    bool object(JsonValue& v, int depth) {
        v.kind_ = JsonValue::Kind::Object;
        ++at_;
        space();
        if (at_ < t_.size() && t_[at_] == '}') {
            ++at_;
            return true;
        }
        while (true) {
            space();
            // After a comma this also refuses a closing brace, so "{"a":1,}" is an error.
            if (at_ >= t_.size() || t_[at_] != '"') return fail("an object's key is not a string");
            std::string key;
            if (!string(key)) return false;
            space();
            if (at_ >= t_.size() || t_[at_] != ':') return fail("a key misses its ':'");
            ++at_;
            JsonValue item;
            if (!value(item, depth + 1)) return false;
            // Members are appended in the order written with no test for repeats; find depends on
            // that order.
            v.members_.emplace_back(std::move(key), std::move(item));
            space();
            if (at_ < t_.size() && t_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < t_.size() && t_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("an object misses ',' or '}'");
        }
    }

    std::string_view t_;
    std::size_t at_ = 0;
    std::string error_;
};

// The error text is set only when nothing is returned; on success it keeps what the caller had in
// it.
std::optional<JsonValue> JsonValue::Parse(std::string_view text, std::string& error) {
    return JsonParser(text).document(error);
}

}  // namespace ph::instrument
