#pragma once
// Small helpers shared by the central manager and the accessory.
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

#include "qzerror.h"

// The text form of an optional error in link-log lines ("(null)" when there is none).
inline QString QZErrorLogDescription(const std::optional<QZError> &error)
{
    if (!error)
        return QStringLiteral("(null)");
    QStringList info;
    for (auto it = error->userInfo.constBegin(); it != error->userInfo.constEnd(); ++it)
        info << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    return QStringLiteral("Error Domain=%1 Code=%2 UserInfo={%3}")
        .arg(error->domain)
        .arg(error->code)
        .arg(info.join(QStringLiteral(", ")));
}

// A timer interval in milliseconds for a time in seconds, rounded up, within QTimer's range.
inline int QZSecondsToMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}
