// Errors raised by platform services. Every failure the platform reports
// carries a human-readable message; callers print it or let it reach the halt.
#pragma once
#include <stdexcept>
#include <string>

namespace Kit {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Kit
