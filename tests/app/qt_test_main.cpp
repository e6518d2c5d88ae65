// The window tests run in-process on Qt's offscreen platform, under the application object.

#include <gtest/gtest.h>

#include "thrumlet_app.h"

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    CThrumletApp app(argc, argv);
    return RUN_ALL_TESTS();
}
