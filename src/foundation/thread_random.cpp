/*
 * Hands out one generator per thread and width, so drawing needs no lock; a returned reference
 * must not outlive its thread.
 */
#include "foundation/thread_random.h"

#include <memory>

namespace tw {

std::mt19937& ThreadRandom() {
    thread_local std::unique_ptr<std::mt19937> Gen;
    if (!Gen) Gen = std::make_unique<std::mt19937>(std::random_device{}());
    return *Gen;
}

std::mt19937_64& ThreadRandom64() {
    thread_local std::unique_ptr<std::mt19937_64> Gen;
    if (!Gen) Gen = std::make_unique<std::mt19937_64>(std::random_device{}());
    return *Gen;
}

}  // namespace tw
