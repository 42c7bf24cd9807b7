#pragma once
// The Qt Bluetooth backend of the link layer's platform interface (BlueZ on Linux,
// CoreBluetooth on macOS).
#include <memory>

#include "platform.h"

// Uses the first local adapter, chosen once here. Without one (no adapter, or no
// reachable Bluetooth service) the central reports unsupported, scan requests wait and
// connects fail with an error; an adapter that appears later is used after a restart
// (Qt itself looks for BlueZ only once per process). Main thread only.
std::unique_ptr<QZPlatformCentral> createQtBluetoothCentral();
