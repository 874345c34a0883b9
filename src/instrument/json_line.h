#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading one line of the calibration record as JSON, on the library, with
// the refusals the record has always had on top of the library's own: a
// line nested deeper than any record, a NUL or a byte order mark is no
// record. Members keep the order written and a repeated key keeps its
// first value, as readers of these lines have always seen them.
namespace ph::instrument {

std::optional<nlohmann::ordered_json> ParseJsonLine(std::string_view text, std::string& error);

}  // namespace ph::instrument
