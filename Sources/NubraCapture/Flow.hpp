#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "Bytes.hpp"

// How a flow is ended towards the app: with no error (an orderly close) or
// refused (the app sees its connection refused or reset).
enum class FlowError { refused = 6 };

// One intercepted TCP flow of an app, as the relay uses it. Completions may
// arrive on any thread; the relay moves them onto its own strand.
class Flow {
public:
    using Completion = std::function<void(std::error_code)>;
    // Data, or an empty buffer (or nothing) once the app has finished sending.
    using ReadCompletion = std::function<void(std::optional<Bytes>, std::error_code)>;

    virtual ~Flow() = default;

    virtual void open(Completion completion) = 0;
    virtual void read(ReadCompletion completion) = 0;
    virtual void write(Bytes data, Completion completion) = 0;
    // End one direction towards the app, cleanly or with an error.
    virtual void closeRead(std::optional<FlowError> error) = 0;
    virtual void closeWrite(std::optional<FlowError> error) = 0;
    // The host name the app asked for, when it connected by name.
    virtual std::optional<std::string> remoteHostname() const = 0;
    // The app's own socket, when the flow is one the relay may splice from
    // and to (the kernel moves the bytes); nothing for other flows.
    virtual asio::ip::tcp::socket* socket() { return nullptr; }
};
