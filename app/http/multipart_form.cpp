/*
 * Builds a multipart/form-data body from parts that keep ready-made header bytes plus either
 * inline bytes or a file path read only during encoding. append and appendFile format each part's
 * headers at once. contentLength adds up the framing, so encode can choose a buffer or a temporary
 * file before writing anything. encode streams file parts in 64 KiB chunks, stops at the first
 * failure and returns the device rewound to its start.
 */
#include "multipart_form.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include "mime_helper.h"

namespace {

// A name or file name inside a quoted header parameter: quotes and line breaks would end
// the parameter or the header, so they are percent-encoded as browsers do.
QByteArray quotedParameter(const QString &text)
{
    QByteArray out;
    // Works on UTF-8 bytes, so non-ASCII text passes unchanged: the name a"b becomes a%22b.
    for (const char c : text.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

QByteArray partHeaders(const QString &name, const QString &fileName, const QString &mimeType)
{
    QByteArray headers = "Content-Disposition: form-data; name=\"" + quotedParameter(name) + '"';
    if (!fileName.isEmpty())
        headers += "; filename=\"" + quotedParameter(fileName) + '"';
    headers += "\r\n";
    // The MIME type is escaped the same way as names.
    if (!mimeType.isEmpty())
        headers += "Content-Type: " + quotedParameter(mimeType) + "\r\n";
    // The blank line ends the part's headers.
    return headers + "\r\n";
}

} // namespace

MultipartFormData::MultipartFormData()
{
    // A random 64-bit hex suffix per form.
    boundary_ = "kestrel.boundary." + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

void MultipartFormData::append(const QByteArray &data, const QString &name, const QString &fileName, const QString &mimeType)
{
    parts_.append({partHeaders(name, fileName, mimeType), data});
}

void MultipartFormData::appendFile(const QString &path, const QString &name)
{
    const QFileInfo info(path);
    parts_.append({partHeaders(name, info.fileName(), MIMEHelper::mimeType(info.suffix())), path});
}

qint64 MultipartFormData::contentSize(const Part &part)
{
    if (const auto *bytes = std::get_if<QByteArray>(&part.content))
        return bytes->size();
    // A file counts at its size at this moment; a missing file counts as 0.
    return QFileInfo(std::get<QString>(part.content)).size();
}

qint64 MultipartFormData::contentLength() const
{
    qint64 length = 0;
    for (const Part &part : parts_)
        length += 2 + boundary_.size() + 2 + part.headers.size() + contentSize(part) + 2;
    // The closing "--" boundary "--" CRLF; for boundary "b" it adds 7 bytes.
    return length + 2 + boundary_.size() + 4;
}

std::unique_ptr<QIODevice> MultipartFormData::encode(QString *error, qint64 memoryThreshold) const
{
    std::unique_ptr<QIODevice> device;
    // Strictly below the threshold stays in memory; exactly at it goes to a temporary file.
    if (contentLength() < memoryThreshold)
        device = std::make_unique<QBuffer>();
    else
        device = std::make_unique<QTemporaryFile>();
    if (!device->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot create the form body: ") + device->errorString();
        return nullptr;
    }
    QString failure;
    // After the first failure put writes nothing more, so the first message is kept.
    const auto put = [&](const QByteArray &bytes) {
        if (failure.isEmpty() && device->write(bytes) != bytes.size())
            failure = QStringLiteral("cannot write the form body: ") + device->errorString();
    };
    for (const Part &part : parts_) {
        put("--" + boundary_ + "\r\n" + part.headers);
        if (const auto *bytes = std::get_if<QByteArray>(&part.content)) {
            put(*bytes);
        } else {
            QFile file(std::get<QString>(part.content));
            if (!file.open(QIODevice::ReadOnly))
                failure = file.fileName() + QStringLiteral(": ") + file.errorString();
            // In chunks, so a large file is never held in memory whole.
            while (failure.isEmpty() && !file.atEnd()) {
                const QByteArray chunk = file.read(1 << 16);
                // An empty read before the end of the file means a read error.
                if (chunk.isEmpty())
                    failure = file.fileName() + QStringLiteral(": ") + file.errorString();
                put(chunk);
            }
        }
        put("\r\n");
        if (!failure.isEmpty())
            break;
    }
    put("--" + boundary_ + "--\r\n");
    if (!failure.isEmpty()) {
        *error = failure;
        return nullptr;
    }
    // Rewound so the reader starts at the first boundary.
    device->seek(0);
    return device;
}
