#include "instrument/json_line.h"

#include <set>
#include <vector>

namespace ph::instrument {

namespace {

// Deep enough for any record, shallow enough that a hostile line cannot
// make the reader hold a tree of any depth.
constexpr int kMaxDepth = 32;

// "[json.exception.parse_error.101] parse error at line 1, column 5: syntax
// error while parsing value - invalid literal; last read: 'tru'" becomes
// "syntax error while parsing value - invalid literal at character 5": the
// caller names the file and the line, and the bytes last read may be the
// very ones a terminal shows badly.
std::string Reason(const nlohmann::ordered_json::exception& e) {
    std::string why = e.what();
    const std::size_t head = why.find("] ");
    if (head != std::string::npos) why.erase(0, head + 2);
    if (why.rfind("parse error", 0) == 0) {
        if (const std::size_t colon = why.find(": "); colon != std::string::npos) why.erase(0, colon + 2);
    }
    if (const std::size_t read = why.find("; last read: '"); read != std::string::npos) {
        const std::size_t expected = why.rfind("; expected ");
        why.erase(read, expected != std::string::npos && expected > read ? expected - read : std::string::npos);
    }
    if (const auto* p = dynamic_cast<const nlohmann::ordered_json::parse_error*>(&e))
        why += " at character " + std::to_string(p->byte);
    return why;
}

}  // namespace

std::optional<nlohmann::ordered_json> ParseJsonLine(std::string_view text, std::string& error) {
    using Json = nlohmann::ordered_json;
    // The library ends the text at a NUL and passes over a leading byte
    // order mark; neither was ever part of a record line.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        error = "a NUL at character " + std::to_string(nul + 1);
        return std::nullopt;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        error = "a byte order mark at character 1";
        return std::nullopt;
    }
    bool tooDeep = false;
    // The keys seen so far in the object open at each depth.
    std::vector<std::set<std::string>> keys;
    const auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > kMaxDepth) {
            tooDeep = true;
            return false;
        }
        if (event == Json::parse_event_t::object_start) {
            keys.resize(static_cast<std::size_t>(depth) + 1);
            keys[static_cast<std::size_t>(depth)].clear();
        } else if (event == Json::parse_event_t::key && depth > 0) {
            // Dropping a repeated key keeps the first value.
            return keys[static_cast<std::size_t>(depth) - 1].insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), check);
    } catch (const Json::exception& e) {
        error = Reason(e);
        return std::nullopt;
    }
    if (tooDeep) {
        error = "nested too deep";
        return std::nullopt;
    }
    return doc;
}

}  // namespace ph::instrument
