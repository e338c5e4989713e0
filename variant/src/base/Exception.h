// The exception family every component throws: one message text each.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const std::string& msg);
    ~Exception() override;
    const char* what() const noexcept override;

private:
    std::string msg_;
};

// A run-time failure: I/O, an unsupported mode, a resource.
class RuntimeError : public Exception {
public:
    using Exception::Exception;
    ~RuntimeError() override;
};

// A bad option or input.
class InvalidArgument : public Exception {
public:
    using Exception::Exception;
    ~InvalidArgument() override;
};
