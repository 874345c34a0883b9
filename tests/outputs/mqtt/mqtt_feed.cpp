// A publisher in a process of its own, so a test can kill it the way a
// crash or a power cut would and watch what the broker does for it.
// Usage: mqtt_feed PORT CLIENT_ID TOPIC_PREFIX
// Prints "connected" once the broker took its first record, then idles.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "outputs/mqtt/mosquitto_transport.h"
#include "outputs/mqtt/mqtt_publisher.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: mqtt_feed PORT CLIENT_ID TOPIC_PREFIX\n", stderr);
        return 2;
    }
    ph::mqtt::BrokerSettings b;
    b.host = QStringLiteral("127.0.0.1");
    b.port = std::atoi(argv[1]);
    b.clientId = QString::fromLocal8Bit(argv[2]);
    ph::mqtt::MosquittoTransport transport(b);
    ph::mqtt::PublisherOptions o;
    o.topicPrefix = QString::fromLocal8Bit(argv[3]);
    o.clientId = b.clientId;
    ph::mqtt::MqttPublisher publisher(transport, o);
    QObject::connect(&transport, &ph::mqtt::MqttTransport::delivered, [&] {
        if (publisher.queued() != 0) return;
        std::puts("connected");
        std::fflush(stdout);
    });
    QObject::connect(&publisher, &ph::mqtt::MqttPublisher::failed, [](ph::mqtt::Failure, const QString& m) {
        std::fprintf(stderr, "mqtt_feed: %s\n", qPrintable(m));
        std::exit(4);
    });
    publisher.start();
    publisher.publishRecord(1, 1, false, QByteArrayLiteral(R"({"address": 1, "seq": 1})"));
    return app.exec();
}
