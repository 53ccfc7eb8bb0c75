// Widget tests need an application object before any control exists.
#include <QApplication>

#include <gtest/gtest.h>

#include "formats/formats.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    formats::formatSettings() = formats::FormatSettings{};
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
