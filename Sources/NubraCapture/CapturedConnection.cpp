#include "CapturedConnection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "CaptureRules.hpp"
#include "ClientHello.hpp"
#include "GateProtocol.hpp"

CapturedConnection::Settings CapturedConnection::Settings::standard() {
    return {asio::ip::tcp::endpoint(asio::ip::make_address_v4(std::string(GateProtocol::address)), GateProtocol::port),
            std::chrono::seconds(30),
            ::splice,
            std::chrono::seconds(10),
            {}};
}

std::shared_ptr<CapturedConnection> CapturedConnection::make(GateConnection::Executor strand,
                                                             std::shared_ptr<Flow> flow, std::string address,
                                                             Settings settings, std::shared_ptr<void> waiting) {
    return std::shared_ptr<CapturedConnection>(new CapturedConnection(
        std::move(strand), std::move(flow), std::move(address), std::move(settings), std::move(waiting)));
}

CapturedConnection::CapturedConnection(GateConnection::Executor strand, std::shared_ptr<Flow> flow, std::string address,
                                       Settings settings, std::shared_ptr<void> waiting)
    : strand_(std::move(strand)), flow_(std::move(flow)), address_(std::move(address)), settings_(std::move(settings)),
      gate_(strand_, settings_.gate), deadline_(strand_), waiting_(std::move(waiting)) {}

void CapturedConnection::start() {
    // The hello's own deadline; the connect step replaces it with the gate's.
    onStrand([self = shared_from_this()] {
        self->deadline_.expires_after(self->settings_.helloDeadline);
        self->deadline_.async_wait([weak = std::weak_ptr<CapturedConnection>(self)](std::error_code error) {
            if (error) return;
            if (auto connection = weak.lock(); connection && connection->isReadingHello_) connection->close();
        });
    });
    flow_->open([self = shared_from_this()](std::error_code error) {
        self->onStrand([self, error] {
            if (error) return self->close();
            self->readHello({});
        });
    });
}

void CapturedConnection::readHello(Bytes buffer) {
    flow_->read([self = shared_from_this(), buffer = std::move(buffer)](std::optional<Bytes> data,
                                                                        std::error_code error) mutable {
        self->onStrand([self, buffer = std::move(buffer), data = std::move(data), error]() mutable {
            if (self->isClosed_) return;
            if (error || !data || data->empty()) return self->close();
            buffer.insert(buffer.end(), data->begin(), data->end());
            // Only the first helloLimit bytes are looked at: a hello that
            // ends beyond them counts as none, whatever the last read brought.
            const auto result = ClientHello::read(ByteView(buffer).first(std::min(buffer.size(), helloLimit)));
            if (result.kind == ClientHello::Result::Kind::incomplete && buffer.size() < helloLimit) {
                return self->readHello(std::move(buffer));
            }
            // The first bytes have settled the target.
            self->isReadingHello_ = false;
            self->waiting_.reset();
            // A server name that is no DNS host name counts as none.
            if (result.kind == ClientHello::Result::Kind::server && GateProtocol::isHostName(result.name)) {
                return self->connect(result.name, std::move(buffer));
            }
            auto remote = self->flow_->remoteHostname();
            const bool usable = remote && GateProtocol::isHostName(*remote);
            const std::string& host = usable ? *remote : self->address_;
            if (!GateProtocol::isUsableHost(host)) return self->close(); // nowhere to ask for
            self->connect(host, std::move(buffer));
        });
    });
}

void CapturedConnection::connect(const std::string& host, Bytes hello) {
    // A gate that is not the host's does not even learn that a flow came;
    // asked again once connected, for a listener that changed meanwhile.
    if (settings_.gateIsTrusted && !settings_.gateIsTrusted()) return close();
    auto self = shared_from_this();
    gate_.setStateHandler([self, host, hello = std::move(hello)](GateConnection::State state) {
        switch (state) {
        case GateConnection::State::waiting:
        case GateConnection::State::failed:
            self->close();
            break;
        case GateConnection::State::ready:
            // Not one byte to a gate that is not the host's.
            if (self->settings_.gateIsTrusted && !self->settings_.gateIsTrusted()) return self->close();
            self->send(GateProtocol::request(host, CaptureRules::securePort));
            self->readAnswer({}, hello);
            break;
        default:
            break;
        }
    });
    gate_.start();
    deadline_.expires_after(settings_.deadline);
    deadline_.async_wait([weak = std::weak_ptr<CapturedConnection>(self)](std::error_code error) {
        if (error) return;
        if (auto connection = weak.lock(); connection && !connection->isAccepted_) connection->close();
    });
}

void CapturedConnection::send(Bytes data) {
    gate_.send(std::move(data), false, [self = shared_from_this()](std::error_code error) {
        if (error) self->close();
    });
}

void CapturedConnection::readAnswer(Bytes answer, Bytes hello) {
    gate_.receive(gateReadSize, [self = shared_from_this(), answer = std::move(answer), hello = std::move(hello)](
                                    std::optional<Bytes> content, bool isComplete, std::error_code error) mutable {
        if (self->isClosed_) return;
        if (content) answer.insert(answer.end(), content->begin(), content->end());
        const auto end = std::search(answer.begin(), answer.end(), GateProtocol::end.begin(), GateProtocol::end.end());
        if (end == answer.end()) {
            if (isComplete || error) return self->close();
            return self->readAnswer(std::move(answer), std::move(hello));
        }
        const auto headerEnd = end + static_cast<long>(GateProtocol::end.size());
        if (!GateProtocol::isAccepted(ByteView(answer.data(), static_cast<std::size_t>(headerEnd - answer.begin())))) {
            return self->close();
        }
        self->isAccepted_ = true;
        self->deadline_.cancel(); // harmless from now on; frees its wait at once
        Bytes serverBytes(headerEnd, answer.end());
        if (self->startSplicing(hello, serverBytes)) return;
        self->send(std::move(hello));
        self->pipeOut();
        self->deliver(std::move(serverBytes), false);
    });
}

bool CapturedConnection::startSplicing(Bytes& hello, Bytes& serverBytes) {
    asio::ip::tcp::socket* app = flow_->socket();
    if (!settings_.splice || !app) return false;
    const auto giveUp = [this] {
        for (auto& pipe : pipes_) pipe = Pipe{};
        return false;
    };
    for (auto& pipe : pipes_) {
        int ends[2];
        // Out of descriptors, say: the copy path needs none.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return giveUp();
        pipe.readEnd.reset(ends[0]);
        pipe.writeEnd.reset(ends[1]);
    }
    std::error_code error;
    app->native_non_blocking(true, error);
    if (!error) gate_.socket().native_non_blocking(true, error);
    if (error) return giveUp();
    // The hello goes first, then whatever the app sends later; the server's
    // first bytes go to the app before anything more from the gate.
    gate_.send(std::move(hello), false, [self = shared_from_this()](std::error_code sendError) {
        if (sendError) return self->close();
        self->pump(out);
    });
    if (serverBytes.empty()) {
        pump(in);
    } else {
        flow_->write(std::move(serverBytes), [self = shared_from_this()](std::error_code writeError) {
            self->onStrand([self, writeError] {
                if (writeError) return self->close();
                self->pump(in);
            });
        });
    }
    return true;
}

void CapturedConnection::pump(Direction direction) {
    if (isClosed_) return;
    asio::ip::tcp::socket& app = *flow_->socket();
    asio::ip::tcp::socket& gate = gate_.socket();
    asio::ip::tcp::socket& from = direction == out ? app : gate;
    asio::ip::tcp::socket& to = direction == out ? gate : app;
    Pipe& pipe = pipes_[direction];
    const auto again = [self = shared_from_this(), direction](std::error_code error) {
        if (self->isClosed_) return;
        if (error) return self->close();
        self->pump(direction);
    };
    constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    // A few rounds at a time, so that a flow that never pauses still lets
    // the others on the loop have their turn.
    for (int round = 0; round < 8; ++round) {
        if (pipe.pending == 0 && !pipe.ended) {
            const ssize_t n =
                settings_.splice(from.native_handle(), nullptr, pipe.writeEnd.get(), nullptr, pipeCapacity, flags);
            if (n > 0) {
                pipe.pending = static_cast<std::size_t>(n);
                pipe.moved = true;
            } else if (n == 0) {
                pipe.ended = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN) {
                return from.async_wait(asio::socket_base::wait_read, asio::bind_executor(strand_, again));
            } else if (!pipe.moved && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // Not a path the kernel splices: this direction copies.
                return direction == out ? pipeOut() : pipeIn();
            } else {
                return close();
            }
        }
        while (pipe.pending > 0) {
            const ssize_t n =
                settings_.splice(pipe.readEnd.get(), nullptr, to.native_handle(), nullptr, pipe.pending, flags);
            if (n > 0) {
                pipe.pending -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return to.async_wait(asio::socket_base::wait_write, asio::bind_executor(strand_, again));
            } else {
                return close();
            }
        }
        if (pipe.ended) return endDirection(direction);
    }
    asio::post(strand_, [self = shared_from_this(), direction] { self->pump(direction); });
}

void CapturedConnection::endDirection(Direction direction) {
    if (direction == out) {
        // The app finished sending: the gate sees the end of its input.
        return gate_.send(std::nullopt, true, [self = shared_from_this()](std::error_code error) {
            if (error) return self->close();
            self->finishSide();
        });
    }
    flow_->closeWrite(std::nullopt);
    finishSide();
}

void CapturedConnection::pipeOut() {
    flow_->read([self = shared_from_this()](std::optional<Bytes> data, std::error_code error) {
        self->onStrand([self, data = std::move(data), error]() mutable {
            if (error || !data) return self->close();
            if (data->empty()) {
                return self->gate_.send(std::nullopt, true, [self](std::error_code sendError) {
                    if (sendError) return self->close();
                    self->finishSide();
                });
            }
            self->gate_.send(std::move(*data), false, [self](std::error_code sendError) {
                if (sendError) return self->close();
                self->pipeOut();
            });
        });
    });
}

void CapturedConnection::pipeIn() {
    gate_.receive(gateReadSize,
                  [self = shared_from_this()](std::optional<Bytes> content, bool isComplete, std::error_code error) {
                      if (error) return self->close();
                      self->deliver(content ? std::move(*content) : Bytes{}, isComplete);
                  });
}

void CapturedConnection::deliver(Bytes data, bool isDone) {
    if (data.empty()) {
        if (!isDone) return pipeIn();
        flow_->closeWrite(std::nullopt);
        return finishSide();
    }
    flow_->write(std::move(data), [self = shared_from_this(), isDone](std::error_code error) {
        self->onStrand([self, isDone, error] {
            if (error) return self->close();
            if (!isDone) return self->pipeIn();
            self->flow_->closeWrite(std::nullopt);
            self->finishSide();
        });
    });
}

void CapturedConnection::finishSide() {
    if (++finishedSides_ >= 2) close();
}

void CapturedConnection::close() {
    if (isClosed_) return;
    isClosed_ = true;
    waiting_.reset();
    const std::optional<FlowError> error = isAccepted_ ? std::nullopt : std::optional(FlowError::refused);
    flow_->closeRead(error);
    flow_->closeWrite(error);
    gate_.setStateHandler(nullptr);
    gate_.cancel();
    deadline_.cancel();
}
