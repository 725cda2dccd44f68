#pragma once
// The one error type of the backend: its text is the outermost context message; the lower
// failure it was raised over travels with it as its cause.
#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel {

class Error : public std::runtime_error {
public:
    explicit Error(std::string message) : std::runtime_error(std::move(message)) {}
    Error(std::string message, const Error& cause)
        : std::runtime_error(std::move(message)), cause_(std::make_shared<Error>(cause)) {}
    Error(std::string message, const std::exception& cause)
        : std::runtime_error(std::move(message)), cause_(std::make_shared<Error>(cause.what())) {}

    const std::string message() const { return what(); }
    // The lower failure, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // "context: cause: cause ..." for logs and tests; never shown to the user.
    std::string chain() const {
        std::string out = what();
        for (const Error* c = cause(); c; c = c->cause()) out += std::string(": ") + c->what();
        return out;
    }

private:
    std::shared_ptr<Error> cause_;
};

}  // namespace vantrel
