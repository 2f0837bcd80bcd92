// Random number generators of the calling thread, seeded from the system's random source. Made
// on a thread's first call and kept on the heap: a generator held in each thread's own storage
// (5,000 bytes for std::mt19937) is set up for every thread the program starts, whether it draws
// a number or not.
#pragma once

#include <random>

namespace tw {

std::mt19937& ThreadRandom();
std::mt19937_64& ThreadRandom64();

}  // namespace tw
