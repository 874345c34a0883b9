/*
 * Runs the openssl command line to make EC keys and two-day certificates, the keys unencrypted so
 * that a broker can load them without a passphrase. A CA has to be made first, because signing a
 * server certificate reads the CA's .crt and .key from the same folder.
 */
#include "test_certs.h"

#include <fstream>

#include "broker_process.h"
#include "sim_process.h"

namespace ph::mqtt::test {

bool MakeCa(const std::string& dir, const std::string& name, std::string* error) {
    const std::string openssl = ph::e2e::FindProgram("openssl");
    return RunToEnd({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt", "-days", "2", "-subj",
                "/CN=" + name},
               error);
}

bool MakeServerCert(const std::string& dir, const std::string& ca, const std::string& name, const std::string& san,
                    std::string* error) {
    const std::string openssl = ph::e2e::FindProgram("openssl");
    const std::string base = dir + "/" + name;
    // The names go in through an extension file given to the signing step. The stream is a
    // temporary, so the file is closed before openssl reads it.
    std::ofstream(base + ".ext") << "subjectAltName=" << san << "\n";
    return RunToEnd({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name},
               error) &&
           RunToEnd({openssl, "x509", "-req", "-in", base + ".csr", "-CA", dir + "/" + ca + ".crt", "-CAkey",
                dir + "/" + ca + ".key", "-CAcreateserial", "-out", base + ".crt", "-days", "2", "-extfile",
                base + ".ext"},
               error);
}

}  // namespace ph::mqtt::test
