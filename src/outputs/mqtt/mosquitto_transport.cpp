#include "outputs/mqtt/mosquitto_transport.h"

#include <mosquitto.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QMutexLocker>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ph::mqtt {

namespace {

// The library wants one init per process before any client exists.
struct LibraryScope {
    LibraryScope() { mosquitto_lib_init(); }
    ~LibraryScope() { mosquitto_lib_cleanup(); }
};
void EnsureLibrary() { static LibraryScope scope; }

constexpr unsigned kReconnectFirstSeconds = 1;
constexpr unsigned kReconnectLastSeconds = 30;
constexpr int kKeptErrorLines = 4;

// What OpenSSL says when the chain or the broker's name does not verify;
// the library's own name check reports through the same error.
bool IsVerificationError(const QString& line) {
    return line.contains(QLatin1String("certificate verify failed"), Qt::CaseInsensitive);
}

// The address families a name leads to, in the order the resolver gives
// them, as the wildcard address that keeps a connect to that family. The
// library's non-blocking connect takes the first address whose connect
// is under way and never tries the next one, so `localhost` naming ::1
// first would never reach a broker that listens on 127.0.0.1 only; bound
// to one family per attempt, the next attempt can take the other.
constexpr char kAnyIpv6[] = "::";
constexpr char kAnyIpv4[] = "0.0.0.0";

std::vector<const char*> FamiliesOf(const QByteArray& host, QString* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (rc != 0) {
        *error = QStringLiteral("cannot look up %1: %2")
                     .arg(QString::fromUtf8(host),
                          QString::fromLocal8Bit(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
        return {};
    }
    std::vector<const char*> families;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const char* any = a->ai_family == AF_INET6 ? kAnyIpv6 : a->ai_family == AF_INET ? kAnyIpv4 : nullptr;
        if (any && std::find(families.begin(), families.end(), any) == families.end()) families.push_back(any);
    }
    ::freeaddrinfo(found);
    if (families.empty()) *error = QStringLiteral("%1 has no IPv4 or IPv6 address").arg(QString::fromUtf8(host));
    return families;
}

QString Describe(int rc, int err) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(err));
    // Older libraries know no text for it ("Unknown error").
    if (rc == MOSQ_ERR_KEEPALIVE) return QStringLiteral("no answer from the broker within the keep-alive time");
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    // A cause goes inside a message: "connection lost: CAUSE; ...".
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

}  // namespace

MosquittoTransport::MosquittoTransport(BrokerSettings settings, QObject* parent)
    : MqttTransport(parent), settings_(std::move(settings)) {
    EnsureLibrary();
    // Clean session off: the broker keeps our session, and the library
    // sends again what the broker had not acknowledged, across a restart.
    handle_ = mosquitto_new(settings_.clientId.toUtf8().constData(), false, this);
}

MosquittoTransport::~MosquittoTransport() {
    if (handle_) {
        closing_ = true;
        delete tcpWatch_;  // before the library closes the socket it watches
        tcpWatch_ = nullptr;
        if (threadRunning_) mosquitto_disconnect(handle_);
        stopThread();
        mosquitto_destroy(handle_);
    }
}

void MosquittoTransport::setWill(const Message& will) {
    if (started_) return;  // the library sends the will in CONNECT only
    will_ = will;
    hasWill_ = true;
}

bool MosquittoTransport::configure() {
    auto check = [this](int rc, const char* what) {
        if (rc == MOSQ_ERR_SUCCESS) return true;
        fail(Failure::Setup, QStringLiteral("%1: %2").arg(QLatin1String(what), Describe(rc, errno)));
        return false;
    };
    if (hasWill_) {
        const QByteArray topic = will_.topic.toUtf8();
        if (!check(mosquitto_will_set(handle_, topic.constData(), static_cast<int>(will_.payload.size()),
                                      will_.payload.constData(), will_.qos, will_.retain),
                   "last will"))
            return false;
    }
    if (!settings_.username.isEmpty()) {
        const QByteArray user = settings_.username.toUtf8();
        const QByteArray password = settings_.password.toUtf8();
        if (!check(mosquitto_username_pw_set(handle_, user.constData(),
                                             settings_.password.isEmpty() ? nullptr : password.constData()),
                   "user name"))
            return false;
    }
    if (settings_.tls()) {
        const QByteArray ca = settings_.tlsCaFile.toLocal8Bit();
        const QByteArray cert = settings_.tlsCertFile.toLocal8Bit();
        const QByteArray key = settings_.tlsKeyFile.toLocal8Bit();
        if (!check(mosquitto_tls_set(handle_, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                                     key.isEmpty() ? nullptr : key.constData(), nullptr),
                   "TLS files (CA, certificate, key)"))
            return false;
        // Peer verification and the broker's name both checked; there is
        // deliberately no way to turn either off.
        if (!check(mosquitto_tls_opts_set(handle_, 1, nullptr, nullptr), "TLS options")) return false;
        if (!check(mosquitto_tls_insecure_set(handle_, false), "TLS name check")) return false;
    }
    if (!check(mosquitto_reconnect_delay_set(handle_, kReconnectFirstSeconds, kReconnectLastSeconds, true),
               "reconnect delay"))
        return false;
    if (!check(mosquitto_max_inflight_messages_set(handle_, kMaxInFlight), "messages in flight")) return false;
    mosquitto_connect_callback_set(handle_, &MosquittoTransport::onConnect);
    mosquitto_disconnect_callback_set(handle_, &MosquittoTransport::onDisconnect);
    mosquitto_publish_callback_set(handle_, &MosquittoTransport::onPublish);
    mosquitto_log_callback_set(handle_, &MosquittoTransport::onLog);
    mosquitto_message_callback_set(handle_, &MosquittoTransport::onMessage);
    return true;
}

void MosquittoTransport::start() {
    if (started_ || failed_) return;
    started_ = true;
    if (!handle_) {
        fail(Failure::Setup, QStringLiteral("cannot create the MQTT client (client id '%1'): %2")
                                 .arg(settings_.clientId, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (!configure()) return;
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MosquittoTransport::tryConnect);
    connectPatience_.setSingleShot(true);
    connect(&connectPatience_, &QTimer::timeout, this, &MosquittoTransport::onConnectTimeout);
    tryConnect();
}

// Every attempt is made from here, and each one that fails says so: the
// library's network thread, once it lost its connection, would retry on
// its own without a word (a broker away for a minute would show nothing
// between "lost" and "connected"), so it is ended at every loss, and the
// next attempt follows from the retry timer with the same back-off.
void MosquittoTransport::tryConnect() {
    if (closing_ || failed_ || threadRunning_) return;
    ++epoch_;
    refusedBecause_.clear();
    const QByteArray host = settings_.host.toUtf8();
    if (familiesLeft_ == 0) {
        // A round: each family the name has, starting with the one that
        // worked last, before a failure is said and the back-off waits.
        QString error;
        const std::vector<const char*> families = FamiliesOf(host, &error);
        if (families.empty()) {
            emit connectionLost(error);
            retryLater();
            return;
        }
        const auto last = std::find(families.begin(), families.end(), family_);
        family_ = last == families.end() ? families.front() : *last;
        families_ = families;
        familiesLeft_ = families.size();
    }
    --familiesLeft_;
    const int rc = mosquitto_connect_bind_async(handle_, host.constData(), settings_.effectivePort(),
                                                settings_.keepAliveSeconds, family_);
    const int err = errno;
    if (rc == MOSQ_ERR_INVAL) {
        fail(Failure::Setup, QStringLiteral("cannot connect to %1:%2: %3")
                                 .arg(settings_.host).arg(settings_.effectivePort()).arg(Describe(rc, err)));
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        if (nextFamily()) return;
        emit connectionLost(Describe(rc, err));
        retryLater();
        return;
    }
    // A broker that takes the connection but never answers CONNECT
    // would otherwise only show up once the keep-alive runs out.
    connectPatience_.start(settings_.connectTimeoutSeconds * 1000);
    // The library's thread starts once the TCP connection stands: over
    // TLS it never notices a connect that failed (its handshake writes
    // into the dead socket in a busy loop), so that is judged here.
    const int fd = mosquitto_socket(handle_);
    if (fd < 0) {
        startThread();
        return;
    }
    tcpWatch_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    const unsigned epoch = epoch_;
    connect(tcpWatch_, &QSocketNotifier::activated, this, [this, epoch, fd] { onTcpSettled(epoch, fd); });
}

void MosquittoTransport::dropTcpWatch() {
    if (!tcpWatch_) return;
    tcpWatch_->setEnabled(false);
    // It may be the notifier whose signal is being handled.
    tcpWatch_->deleteLater();
    tcpWatch_ = nullptr;
}

void MosquittoTransport::onTcpSettled(unsigned epoch, int fd) {
    if (!tcpWatch_ || epoch != epoch_) return;
    dropTcpWatch();
    if (closing_ || failed_) return;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        startThread();
        return;
    }
    // The error, unless the handshake's first write already took it: a
    // refusal on this machine comes back before that write, and only then.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error == 0) error = ECONNREFUSED;
    connectPatience_.stop();
    if (nextFamily()) return;
    emit connectionLost(QString::fromLocal8Bit(std::strerror(error)));
    retryLater();
}

void MosquittoTransport::startThread() {
    const int loop = mosquitto_loop_start(handle_);
    if (loop != MOSQ_ERR_SUCCESS) {
        fail(Failure::Setup, QStringLiteral("cannot start the MQTT network thread: %1").arg(Describe(loop, errno)));
        return;
    }
    threadRunning_ = true;
}

void MosquittoTransport::onConnectTimeout() {
    if (isConnected_ || closing_ || failed_) return;
    if (tcpWatch_) {
        dropTcpWatch();
        if (nextFamily()) return;
        emit connectionLost(QStringLiteral("no answer to the connection within %1 s").arg(settings_.connectTimeoutSeconds));
        retryLater();
        return;
    }
    if (!threadRunning_) return;
    stopThread();
    if (nextFamily()) return;
    emit connectionLost(QStringLiteral("no answer to CONNECT within %1 s").arg(settings_.connectTimeoutSeconds));
    retryLater();
}

// The attempt failed before the broker answered: the name's next family,
// at once and without a word, while the round has one.
bool MosquittoTransport::nextFamily() {
    if (familiesLeft_ == 0) return false;
    const auto at = std::find(families_.begin(), families_.end(), family_);
    family_ = (at == families_.end() || at + 1 == families_.end()) ? families_.front() : *(at + 1);
    {
        QMutexLocker lock(&logMutex_);
        errorLog_.clear();
    }
    tryConnect();
    return true;
}

void MosquittoTransport::retryLater() {
    familiesLeft_ = 0;
    retry_.start(static_cast<int>(retryDelaySeconds_ * 1000));
    retryDelaySeconds_ = std::min(retryDelaySeconds_ * 2, kReconnectLastSeconds);
}

int MosquittoTransport::publish(const Message& m) {
    if (!isConnected_ || closing_) return 0;
    int mid = 0;
    const QByteArray topic = m.topic.toUtf8();
    const int rc = mosquitto_publish(handle_, &mid, topic.constData(), static_cast<int>(m.payload.size()),
                                     m.payload.constData(), m.qos, m.retain);
    if (rc == MOSQ_ERR_SUCCESS) return mid;
    // Gone meanwhile, or out of memory for the moment: later.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_CONN_LOST) return 0;
    // A topic, payload or QoS the library (or the broker's limits, which
    // it knows) will not take, now or ever.
    refusal_ = Describe(rc, errno);
    return kRefused;
}

bool MosquittoTransport::subscribe(const QString& topic) {
    if (!isConnected_ || closing_) return false;
    const QByteArray t = topic.toUtf8();
    return mosquitto_subscribe(handle_, nullptr, t.constData(), 1) == MOSQ_ERR_SUCCESS;
}

void MosquittoTransport::disconnectFromBroker() {
    retry_.stop();
    connectPatience_.stop();
    dropTcpWatch();
    if (closing_ && !failed_) return;  // a disconnect is under way
    closing_ = true;
    // Without a connection there is no DISCONNECT to wait for.
    if (failed_ || !threadRunning_ || !isConnected_ || mosquitto_disconnect(handle_) != MOSQ_ERR_SUCCESS) {
        stopThread();
        QMetaObject::invokeMethod(this, [this] { emit disconnected(); }, Qt::QueuedConnection);
    }
}

void MosquittoTransport::stopThread() {
    if (!threadRunning_) return;
    threadRunning_ = false;
    if (handle_) {
        mosquitto_disconnect(handle_);  // makes the thread leave its reconnect loop
        mosquitto_loop_stop(handle_, false);
    }
}

void MosquittoTransport::fail(Failure kind, const QString& message) {
    if (failed_) return;
    failed_ = true;
    closing_ = true;
    retry_.stop();
    connectPatience_.stop();
    dropTcpWatch();
    isConnected_ = false;
    stopThread();
    emit failed(kind, message);
}

QString MosquittoTransport::recentErrors() {
    QMutexLocker lock(&logMutex_);
    return errorLog_.join(QLatin1String("; "));
}

void MosquittoTransport::handleConnect(unsigned epoch, int rc) {
    if (failed_ || closing_ || epoch != epoch_) return;
    connectPatience_.stop();
    if (rc == 0) {
        isConnected_ = true;
        familiesLeft_ = 0;  // a loss starts a new round with this family
        retryDelaySeconds_ = kReconnectFirstSeconds;
        emit connected();
        return;
    }
    const QString why = QString::fromUtf8(mosquitto_connack_string(rc));
    // 2: client id rejected, 4: bad user name or password, 5: not
    // authorised. Trying again would only be refused again.
    if (rc == 2 || rc == 4 || rc == 5) {
        fail(Failure::LoginRefused,
             QStringLiteral("the broker at %1:%2 refused the login: %3").arg(settings_.host).arg(settings_.effectivePort()).arg(why));
        return;
    }
    if (rc == 1) {
        fail(Failure::Setup, QStringLiteral("the broker at %1:%2 refused the connection: %3")
                                 .arg(settings_.host).arg(settings_.effectivePort()).arg(why));
        return;
    }
    // The broker is there but not serving (3: unavailable): its
    // disconnect follows, and says this as the attempt's cause.
    refusedBecause_ = QStringLiteral("the broker refused the connection: %1").arg(why);
}

void MosquittoTransport::handleDisconnect(unsigned epoch, int rc) {
    // A thread ended from here (a loss already said, a CONNECT that got
    // no answer) still reports its end, or one from an earlier attempt
    // comes late: neither is news.
    if (failed_ || epoch != epoch_ || !threadRunning_) return;
    isConnected_ = false;
    connectPatience_.stop();
    if (closing_) {
        stopThread();
        emit disconnected();
        return;
    }
    const QString errors = recentErrors();
    if (IsVerificationError(errors)) {
        fail(Failure::TlsVerification, QStringLiteral("TLS verification of the broker at %1:%2 failed: %3")
                                           .arg(settings_.host).arg(settings_.effectivePort()).arg(errors));
        return;
    }
    // A broker that answered, even to refuse, is where it is: only a
    // connection that never got that far tries the other family.
    const bool reached = !refusedBecause_.isEmpty();
    const QString cause = reached ? refusedBecause_ : errors.isEmpty() ? Describe(rc, errno) : errors;
    refusedBecause_.clear();
    {
        QMutexLocker lock(&logMutex_);
        errorLog_.clear();
    }
    stopThread();
    if (reached) familiesLeft_ = 0;
    if (nextFamily()) return;
    emit connectionLost(cause);
    retryLater();
}

void MosquittoTransport::onConnect(mosquitto*, void* self, int rc) {
    auto* t = static_cast<MosquittoTransport*>(self);
    const unsigned epoch = t->epoch_;
    QMetaObject::invokeMethod(t, [t, epoch, rc] { t->handleConnect(epoch, rc); }, Qt::QueuedConnection);
}

void MosquittoTransport::onDisconnect(mosquitto*, void* self, int rc) {
    auto* t = static_cast<MosquittoTransport*>(self);
    const int err = errno;
    const unsigned epoch = t->epoch_;
    QMetaObject::invokeMethod(
        t,
        [t, epoch, rc, err] {
            errno = err;
            t->handleDisconnect(epoch, rc);
        },
        Qt::QueuedConnection);
}

void MosquittoTransport::onPublish(mosquitto*, void* self, int mid) {
    auto* t = static_cast<MosquittoTransport*>(self);
    QMetaObject::invokeMethod(t, [t, mid] { emit t->delivered(mid); }, Qt::QueuedConnection);
}

void MosquittoTransport::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* t = static_cast<MosquittoTransport*>(self);
    // Copied here: the library frees the message when this returns.
    const QString topic = QString::fromUtf8(m->topic);
    const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
    const bool retained = m->retain;
    QMetaObject::invokeMethod(
        t, [t, topic, payload, retained] { emit t->messageReceived(topic, payload, retained); }, Qt::QueuedConnection);
}

void MosquittoTransport::onLog(mosquitto*, void* self, int level, const char* text) {
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))) return;
    auto* t = static_cast<MosquittoTransport*>(self);
    const QString line = QString::fromUtf8(text);
    {
        QMutexLocker lock(&t->logMutex_);
        t->errorLog_.append(line);
        while (t->errorLog_.size() > kKeptErrorLines) t->errorLog_.removeFirst();
    }
    // A verification failure may end the thread without a disconnect
    // callback; the error line alone is enough to stop.
    if (IsVerificationError(line)) {
        QMetaObject::invokeMethod(
            t,
            [t] {
                const QString errors = t->recentErrors();
                t->fail(Failure::TlsVerification, QStringLiteral("TLS verification of the broker at %1:%2 failed: %3")
                                                      .arg(t->settings_.host).arg(t->settings_.effectivePort()).arg(errors));
            },
            Qt::QueuedConnection);
    }
}

}  // namespace ph::mqtt
