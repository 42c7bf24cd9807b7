/*
 * Maps each connect error code to its fixed Chinese text; any code outside the four known ones,
 * including negative ones, gets the default text.
 */
#include "qzerror.h"

QString QZBleConnectErrorCodeDescription(int code)
{
    switch (code) {
    case QZBleConnectErrorSystem:
        return QStringLiteral("系统错误");
    case QZBleConnectErrorTimeout:
        return QStringLiteral("1.检查打印机和蓝牙是否已打开\n2.检查是否有其他设备自动连接到打印机。如果有，请断开连接。");
    case QZBleConnectErrorNoService:
        return QStringLiteral("没找到可用服务");
    case QZBleConnectErrorNoCharacteristic:
        return QStringLiteral("没找到可用特征");
    default:
        return QStringLiteral("未定义错误");
    }
}
