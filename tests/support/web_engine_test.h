// What the tests that start Chromium (Qt WebEngine) share.
#pragma once

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace twtest {

// Chromium runs as root in CI containers and has no GPU there. Called before the engine starts;
// values the environment already has win.
inline void UseWebEngineInTests() {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
}

// Waits for Done with a generous bound: the engine is slow to start on a busy machine under the
// sanitizers.
inline bool WaitFor(const std::function<bool()>& Done,
                    std::chrono::seconds Bound = std::chrono::seconds(120)) {
    const auto Until = std::chrono::steady_clock::now() + Bound;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Until) return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace twtest
