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

// Not a failure: a stage ends the run with a given exit status after it has
// written its outputs. The driver puts the outputs into place, removes its
// temporaries, prints "Error: " and the reason when there is one (a status
// other than 0 without an error line reads as success) and exits with the
// status.
class ExitStatus {
public:
    explicit ExitStatus(int status, std::string reason = {}) : status_(status), reason_(std::move(reason)) {}
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }

private:
    int status_;
    std::string reason_;
};
