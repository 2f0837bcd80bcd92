// Entry point of the window tests: a QApplication (offscreen unless QT_QPA_PLATFORM names
// another platform) on the main thread and a private TARNWELL_HOME, as the other suites have.
#include <QApplication>
#include <memory>

#include "test_support.h"

int main(int argc, char** argv) {
    return twtest::RunTestProgram(argc, argv, [](int& Argc, char** Argv) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(Argc, Argv);
    });
}
