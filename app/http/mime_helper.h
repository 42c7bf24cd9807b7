#pragma once
// MIME type of a file-name extension, from the shared MIME database.
#include <QString>

class MIMEHelper {
public:
    // "png" -> "image/png"; "application/octet-stream" when nothing is known.
    static QString mimeType(const QString &pathExtension);
};
