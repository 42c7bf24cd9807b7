#pragma once
// A multipart/form-data body: parts of bytes or of files, encoded in memory when small
// and into a temporary file when large, so big uploads never sit in memory whole.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

class MultipartFormData {
public:
    // Bodies below this many bytes are built in memory.
    static constexpr qint64 encodingMemoryThreshold = 10'000'000;

    MultipartFormData();

    // A part of bytes; without file name and MIME type it is a plain form value.
    void append(const QByteArray &data, const QString &name, const QString &fileName = {}, const QString &mimeType = {});
    // A part read from a file when the body is encoded; the file name is the path's
    // last component and the MIME type follows its extension.
    void appendFile(const QString &path, const QString &name);

    QByteArray contentType() const { return "multipart/form-data; boundary=" + boundary_; }
    const QByteArray &boundary() const { return boundary_; }
    // The body's size in bytes, files counted at their present size.
    qint64 contentLength() const;

    // The encoded body, open for reading from its start: a buffer below `memoryThreshold`,
    // else a temporary file. None (with the reason in *error) when a file part cannot be
    // read whole.
    std::unique_ptr<QIODevice> encode(QString *error, qint64 memoryThreshold = encodingMemoryThreshold) const;

private:
    struct Part {
        QByteArray headers;
        std::variant<QByteArray, QString> content; // bytes, or a file path
    };
    static qint64 contentSize(const Part &part);

    QByteArray boundary_;
    QList<Part> parts_;
};
