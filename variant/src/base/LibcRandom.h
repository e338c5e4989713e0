// The C library's rand() sequence after srand(seed) (seed 1: rand() never
// seeded), drawn from a private state so that no other rand() call in the
// process moves it or is moved by it.
#pragma once

#include <stdlib.h>

#include <cstdint>

class LibcRandom {
public:
    explicit LibcRandom(unsigned seed = 1) { initstate_r(seed, state_, sizeof state_, &data_); }
    // data_ points into state_: a copy would share the original's table.
    LibcRandom(const LibcRandom&) = delete;
    LibcRandom& operator=(const LibcRandom&) = delete;

    // The next value in [0, RAND_MAX].
    int32_t next()
    {
        int32_t r = 0;
        random_r(&data_, &r);
        return r;
    }

private:
    random_data data_{};
    // 128 bytes select the generator type rand() itself uses.
    alignas(8) char state_[128] = {};
};
