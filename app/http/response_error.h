#pragma once
// The error of every failed request, and the text the user reads for it.
#include <QByteArray>
#include <QNetworkReply>
#include <QString>

// What the network client reported: Qt's error and its description.
struct ClientError {
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    QString description;
};

// URL error codes the user-facing texts are chosen by.
enum URLErrorCode : int {
    URLErrorNone = 0,
    URLErrorTimedOut = -1001,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorNotConnectedToInternet = -1009,
};
// The URL error code a Qt network error stands for; URLErrorNone when none fits.
URLErrorCode urlErrorCode(QNetworkReply::NetworkError error);

// Phrase for an HTTP status code ("Not Found"); the class phrase ("Client Error") for
// codes without their own.
QString localizedStringForStatusCode(int code);

class ResponseError {
public:
    enum Kind { bodyNotJson, statusCode, network, multipartEncode, emptyBody, unknown, notReachable };

    static ResponseError makeBodyNotJson(QByteArray data) { return ResponseError(bodyNotJson, std::move(data)); }
    static ResponseError makeStatusCode(int code) { return ResponseError(statusCode, {}, code); }
    static ResponseError makeNetwork(ClientError error) { return ResponseError(network, {}, 0, std::move(error)); }
    static ResponseError makeMultipartEncode(QString reason) { return ResponseError(multipartEncode, {}, 0, {QNetworkReply::UnknownContentError, std::move(reason)}); }
    static ResponseError make(Kind kind) { return ResponseError(kind); }

    Kind kind() const { return kind_; }
    // bodyNotJson: the body that did not parse.
    const QByteArray &data() const { return data_; }
    // statusCode: the HTTP status.
    int code() const { return code_; }
    // network: the client's error; multipartEncode: why the form could not be built.
    const ClientError &clientError() const { return clientError_; }

    // The text shown to the user, in the current language.
    QString description() const;

private:
    explicit ResponseError(Kind kind, QByteArray data = {}, int code = 0, ClientError clientError = {})
        : kind_(kind), data_(std::move(data)), code_(code), clientError_(std::move(clientError))
    {
    }

    Kind kind_;
    QByteArray data_;
    int code_;
    ClientError clientError_;
};
