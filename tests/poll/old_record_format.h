#pragma once

#include <string>

#include "poll/record.h"

// The record formatter as it was before records were made into a reused
// buffer: field by field as strings, the time through strftime and
// snprintf for every record. Kept here, for tests only, as the measure
// that the new one writes the same bytes.
namespace ph::oldformat {

std::string Json(const cli::Record& r);
std::string CsvHeader(const cli::Record& r);
std::string CsvRow(const cli::Record& r);
std::string Text(const cli::Record& r);

}  // namespace ph::oldformat
