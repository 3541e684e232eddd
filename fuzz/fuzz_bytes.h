// A fuzz input read front to back; past its end every byte reads as 0, so a target
// never has to check how much is left before taking a value.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzBytes {
public:
    FuzzBytes(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    bool empty() const { return pos_ >= n_; }
    uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    int32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return static_cast<int32_t>(w);
    }

private:
    const uint8_t *d_;
    size_t n_;
    size_t pos_ = 0;
};
