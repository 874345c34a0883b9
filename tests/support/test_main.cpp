#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// One application for every window test; offscreen unless a display is
// asked for explicitly.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
