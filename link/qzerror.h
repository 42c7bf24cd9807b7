#pragma once
// Error values of the link layer: a domain, a code and user information.
#include <QString>
#include <QVariantMap>

struct QZError {
    QString domain;
    int code = 0;
    QVariantMap userInfo;

    bool operator==(const QZError &o) const { return domain == o.domain && code == o.code && userInfo == o.userInfo; }
};

inline constexpr char QZBleConnectErrorDomain[] = "qz.ble.connect";
inline constexpr char QZErrorDomain[] = "QZErrorDomain";
// A write the link did not carry (code 0; user information "error": the platform's error).
// The link is ended with it: the bytes behind cannot follow in order.
inline constexpr char QZBleWriteErrorDomain[] = "qz.ble.write";

enum QZBleConnectErrorCode : int {
    QZBleConnectErrorSystem = 0,
    QZBleConnectErrorTimeout = 1,
    QZBleConnectErrorNoService = 2,
    QZBleConnectErrorNoCharacteristic = 3,
};

// The code's text form (Chinese); it doubles as the localization key.
QString QZBleConnectErrorCodeDescription(int code);

inline QZError QZMakeConnectError(int code, const QVariantMap &userInfo = {})
{
    return QZError{QString::fromLatin1(QZBleConnectErrorDomain), code, userInfo};
}
