#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "cli_run.h"

namespace ph::clitest {

// Every line of the output as a json object; a line that is not one
// comes back as an empty object, which the field checks then fail on.
inline std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> out;
    for (const std::string& line : Lines(text)) {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e);
        out.push_back(e.error == QJsonParseError::NoError && d.isObject() ? d.object() : QJsonObject{});
    }
    return out;
}

inline std::string Str(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

}  // namespace ph::clitest
