#pragma once
// What the update tests share: a temporary HOME with this application's values set
// before anything reads them, a clean settings file and log per test, and the service.
#include <QCoreApplication>
#include <QSettings>
#include <gtest/gtest.h>

#include "app_info.h"
#include "localization.h"
#include "temporary_home.h"

namespace updatetest {

inline const UpdateService kService{QUrl(), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
                                    QStringLiteral("11112222-3333-4444-5555-666677778888")};

class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        fake::useTemporaryHome(QStringLiteral("test_update"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        QCoreApplication::instance()->setProperty("bundleIdentifier", QStringLiteral("com.norvik.Kestrel"));
    }
};

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        currentLanguage() = Language::zh_Hans;
        QSettings().clear();
        HLog::shared().clear();
    }
    void TearDown() override { currentLanguage() = Language::none; }
};

} // namespace updatetest
