#pragma once

#include <QString>

// Where the broker is and how to log in: what the transport needs, and
// nothing of the topics or records.
namespace ph::mqtt {

struct BrokerSettings {
    QString host;
    int port = 0;  // 0: 8883 with TLS, 1883 without
    QString clientId;
    QString username;      // empty: no login
    QString password;      // only with a user name
    QString tlsCaFile;     // empty: no TLS
    QString tlsCertFile;   // client certificate, with tlsKeyFile
    QString tlsKeyFile;
    int keepAliveSeconds = 30;
    // How long a broker that took the connection may leave CONNECT
    // unanswered before the attempt counts as failed.
    int connectTimeoutSeconds = 10;

    bool tls() const { return !tlsCaFile.isEmpty(); }
    int effectivePort() const { return port > 0 ? port : (tls() ? 8883 : 1883); }
};

}  // namespace ph::mqtt
