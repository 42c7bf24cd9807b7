/*
 * Implements the shared log's output: text reaches the sink only while logging is on and a sink is
 * set, and data is rendered as lowercase hex pairs.
 */
#include "qzlog.h"

QZLog &QZLog::defaultLog()
{
    static QZLog instance;
    return instance;
}

void QZLog::write(const QString &line) const
{
    if (enable_ && writeBlock_)
        writeBlock_(line);
}

QString QZLog::dataLogDescription(const QByteArray &data) const
{
    if (!enable_)
        return QString();
    const qsizetype n = data.size();
    // Data over 300 bytes shows only its first 50 bytes; for example, 400 bytes give 50 hex pairs,
    // then "..." and "data length: 400".
    const qsizetype shown = n > 300 ? 50 : n;
    static const char digits[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(shown * 3 + 32);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        text.append(digits[b >> 4]).append(digits[b & 0xF]).append(' ');
    }
    if (shown < n)
        text.append("...");
    text.append("data length: ").append(QByteArray::number(static_cast<qulonglong>(n)));
    return QString::fromLatin1(text);
}
