#include "bridge.hpp"

#include <chrono>
#include <utility>

#include "mdns.hpp"
#include "realtime.hpp"
#include "sdp.hpp"

namespace voice {

using namespace std::chrono_literals;

namespace {

message report(std::string kind) {
    message m;
    m.Kind = std::move(kind);
    return m;
}

// How long the candidates' multicast DNS names may take to resolve; a
// browser on the link answers within a millisecond.
constexpr std::chrono::milliseconds resolveTime{500};

// The peer's description as the stack takes it: browsers' ".local" host
// candidates resolved on the link (those nobody answers for are dropped),
// RTCP feedback left out.
std::string remoteText(const std::string& sdp) {
    return sdp::cleanRemote(sdp, mdns::resolve(sdp::localNames(sdp), resolveTime));
}

} // namespace

std::variant<std::unique_ptr<session>, failure> bridge::make(emitter emit, wordOf words) {
    if (!webrtc::start()) return failure::setup;
    auto app = webrtc::peer::create("app");
    if (!app) return failure::setup;
    auto service = webrtc::peer::create("service");
    if (!service) return failure::setup;
    return std::unique_ptr<session>(new bridge(std::move(emit), words, std::move(app), std::move(service)));
}

bridge::bridge(emitter e, wordOf w, std::unique_ptr<webrtc::peer> a, std::unique_ptr<webrtc::peer> s)
    : emit(std::move(e)), words(w), table(emit), app(std::move(a)), service(std::move(s)), toApp(app->audio(), time),
      toService(service->audio(), time) {}

bridge::~bridge() {
    done.raise();
    for (auto& t : players) t.join();
    std::vector<std::thread> running;
    {
        const std::lock_guard<std::mutex> hold(closersMutex);
        running.swap(closers);
    }
    for (auto& t : running) t.join();
    app->close();
    service->close();
}

void bridge::handle(const message& command) {
    if (command.Kind == "offer") {
        if (auto sdp = takeOffer(command.SDP, command.Channel)) {
            auto m = report("offer");
            m.SDP = std::move(*sdp);
            emit(m);
        } else {
            close(failure::offer);
        }
    } else if (command.Kind == "answer") {
        if (auto sdp = takeAnswer(command.SDP)) {
            auto m = report("answer");
            m.SDP = std::move(*sdp);
            emit(m);
        } else {
            close(failure::answer);
        }
    } else if (command.Kind == "sound") {
        say(command);
    } else if (command.Kind == "text") {
        table.write(command);
    }
}

void bridge::close(std::optional<failure> reason) {
    std::call_once(once, [&] {
        done.raise();
        auto m = report("closed");
        if (reason) m.Reason = std::string(words(*reason));
        emit(m);
        // A peer must not be torn down from one of its own handlers, which
        // is where a close may come from.
        const std::lock_guard<std::mutex> hold(closersMutex);
        closers.emplace_back([this] { app->close(); });
        closers.emplace_back([this] { service->close(); });
    });
}

void bridge::listen(webrtc::peer& peer, const std::string& side) {
    peer.onAudio([this, side](std::span<const std::uint8_t> payload) {
        auto m = report("sound");
        m.Sound.assign(payload.begin(), payload.end());
        m.Side = side;
        emit(m);
    });
}

void bridge::connect() {
    listen(*app, "app");
    listen(*service, "service");
    app->onDataChannel([this](std::shared_ptr<dataChannel> channel) {
        table.use("app", channel);
        if (!openChannel(channel->label())) close(failure::channel);
    });
    auto onState = [this](webrtc::peerState state) {
        if (state == webrtc::peerState::failed)
            close(failure::connection);
        else if (state == webrtc::peerState::closed)
            close(std::nullopt);
    };
    app->onState(onState);
    service->onState(onState);
}

std::optional<std::string> bridge::takeOffer(const std::string& sdp, std::optional<std::uint16_t> channel) {
    connect();
    if (!app->setRemoteDescription(webrtc::sdpType::offer, remoteText(sdp))) return std::nullopt;
    if (!app->addTrack() || !service->addTrack()) return std::nullopt;
    if (channel) {
        if (!openAgreedChannel(*channel)) return std::nullopt;
    } else if (sdp.find("m=application") != std::string::npos) {
        if (!openChannel("oai-events")) return std::nullopt;
    }
    return finish(*service, service->createOffer());
}

std::optional<std::string> bridge::takeAnswer(const std::string& sdp) {
    if (!service->setRemoteDescription(webrtc::sdpType::answer, remoteText(sdp))) return std::nullopt;
    auto answer = app->createAnswer();
    if (!answer) return std::nullopt;
    if (!playing) {
        // The players start once, whatever the number of answers.
        playing = true;
        auto fail = [this](failure reason) { close(reason); };
        players.emplace_back([this, fail] {
            (void)askForRealtime(); // refused: it plays as before
            toApp.play(done, fail);
        });
        players.emplace_back([this, fail] {
            (void)askForRealtime();
            toService.play(done, fail);
        });
        players.emplace_back([this] { watch(); });
    }
    auto text = finish(*app, std::move(answer));
    // Both peers are negotiated now: each must be heard within the bound.
    if (text) negotiated.store(time.now().time_since_epoch().count());
    return text;
}

std::optional<std::string> bridge::finish(webrtc::peer& peer, std::optional<webrtc::description> local) {
    if (!local || !peer.setLocalDescription(*local)) return std::nullopt;
    (void)peer.waitGathering(3s);   // a reply after 3 s carries what was gathered by then
    return peer.localDescription(); // nothing when there is no description
}

bool bridge::openChannel(const std::string& label) {
    const std::lock_guard<std::mutex> hold(opening);
    if (table.has("service" + label)) return true;
    auto channel = service->createDataChannel(label, std::nullopt);
    if (!channel) return false;
    table.use("service", channel);
    return true;
}

bool bridge::openAgreedChannel(std::uint16_t id) {
    for (auto* side : {&app, &service}) {
        auto channel = (*side)->createDataChannel("", id);
        if (!channel) return false;
        table.use(side == &app ? "app" : "service", channel);
    }
    return true;
}

void bridge::watch() {
    while (!done.waitUntil(time.now() + liveness::period)) {
        const auto since = negotiated.load();
        std::optional<std::chrono::nanoseconds> waiting;
        if (since != 0) waiting = time.now().time_since_epoch() - std::chrono::steady_clock::duration(since);
        for (auto* side : {&app, &service}) {
            if (liveness::judge((*side)->quietFor(), waiting) == liveness::state::failed) {
                close(failure::connection);
                return;
            }
        }
    }
}

void bridge::say(const message& command) {
    player& target = command.Side == "app" ? toApp : toService;
    if (!target.add(command.Sound)) close(failure::tooMuchSound);
}

} // namespace voice
