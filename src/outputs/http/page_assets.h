#pragma once

#include <cstddef>
#include <vector>

// The page's files, built into the program (a plant network often has no
// internet, and nothing is read from disk at run time).
namespace ph::http {

struct Asset {
    const char* route;  // the fixed path it is served at
    const char* type;   // its media type (all are UTF-8 text)
    const char* data;
    std::size_t size;
};

const std::vector<Asset>& PageAssets();

}  // namespace ph::http
