#pragma once
// For test programs that use the HTTP layer: Qt lets go of finished connections with
// deleteLater(), also from the network manager's destructor; without an event loop after
// the last test those would still be there at exit (and reported as leaks).
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include "http_request.h"

namespace fake {

class NetworkEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete &networkManager();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace fake
