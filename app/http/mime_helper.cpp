#include "mime_helper.h"

#include <QMimeDatabase>

QString MIMEHelper::mimeType(const QString &pathExtension)
{
    static const QString fallback = QStringLiteral("application/octet-stream");
    if (pathExtension.isEmpty() || pathExtension.contains(u'/'))
        return fallback;
    // By name only: the file need not exist, and its contents must not decide.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + pathExtension);
    if (types.isEmpty() || !types.first().isValid() || types.first().isDefault())
        return fallback;
    return types.first().name();
}
