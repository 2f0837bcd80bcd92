// Test entry point: a QCoreApplication on the main thread (the message layer runs on its
// event loop) and a private TARNWELL_HOME so that no test touches the user's own files.
#include <QCoreApplication>
#include <memory>

#include "test_support.h"

int main(int argc, char** argv) {
    return twtest::RunTestProgram(argc, argv, [](int& Argc, char** Argv) {
        return std::make_unique<QCoreApplication>(Argc, Argv);
    });
}
