// The window tests run in-process on Qt's offscreen platform, under the application object.

#include <optional>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "thrumlet_app.h"

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session Qt would make itself a runtime directory under /tmp and leave it there.
    std::optional<QTemporaryDir> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir.emplace();
        qputenv("XDG_RUNTIME_DIR", runtimeDir->path().toLocal8Bit());
    }
    testing::InitGoogleTest(&argc, argv);
    int result;
    {
        CThrumletApp app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
