// Conversions between the core's texts (UTF-8 in std::string) and Qt's QString, in one place so that
// every caption, title and address crosses the boundary the same way. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace tarvelin {

inline QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace tarvelin
