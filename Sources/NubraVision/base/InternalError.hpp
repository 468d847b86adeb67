#pragma once
// Base of every error that is not a NubraVisionError but that the command line
// still reports by name: "internal_" followed by typeName().
#include <exception>
#include <string>

class InternalError : public std::exception {
public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // Unqualified name of the concrete error type, e.g. "DecodingError".
    virtual const char* typeName() const noexcept = 0;

private:
    std::string message_;
};
