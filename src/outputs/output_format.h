#pragma once

namespace ph::cli {

// How records and field lists are written (--format).
enum class OutputFormat { Text, Csv, Json };

}  // namespace ph::cli
