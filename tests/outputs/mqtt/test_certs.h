#pragma once

#include <string>

// Certificates made with openssl for the broker tests, in a folder of the
// test's own: DIR/NAME.crt and DIR/NAME.key.
namespace ph::mqtt::test {

// A self-signed CA.
bool MakeCa(const std::string& dir, const std::string& name, std::string* error);
// A certificate signed by the CA `ca`, for the names in `san`
// ("IP:127.0.0.1,DNS:localhost").
bool MakeServerCert(const std::string& dir, const std::string& ca, const std::string& name, const std::string& san,
                    std::string* error);

}  // namespace ph::mqtt::test
