/*
 * Plays the server end of an RFC 2217 connection on a loopback socket, one step per call from the
 * test's thread. Bytes from the client go through decoder_ into a short-lived Answers, which adds
 * requests and data to the server's members and gathers the replies; the calling method then sends
 * those replies, or holds them back when the scenario wants silence. ServeOpen has to come first,
 * since it accepts the client whose descriptor the other exchanges use. The request list keeps
 * growing over the whole connection, so a method that waits for the port to be put back looks only
 * at requests recorded after its own start.
 */
#include "tests/host/support/scripted_com_port_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/host/network/rfc2217_device.h"
#include "platform/host/network/telnet_codes.h"

namespace scanpipe::testing {

namespace {

namespace telnet = host::telnet;
using Clock = std::chrono::steady_clock;
// Time for the client to read the purge's answer, loaded machine included.
constexpr std::chrono::milliseconds kSettleMargin{200};

// Reads errno, so it has to be called right after the failing call, before anything else can
// change it.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// An answer carries the request's command plus this offset: a purge, 12, is answered as 112.
// Messages the server sends unasked use it too, modem state 7 going out as 107.
constexpr std::uint8_t kServerOffset = 100;
constexpr std::uint8_t kPurgeData = 12, kNotifyLineState = 6, kNotifyModemState = 7;
constexpr std::uint8_t kFlowControlSuspend = 8, kFlowControlResume = 9;
constexpr std::uint8_t kSetModemStateMask = 11, kSetLineStateMask = 10;
constexpr std::uint8_t kSetControl = 5, kRequestFlow = 0, kNoFlow = 1, kXonXoff = 2, kHardwareFlow = 3;
constexpr std::uint8_t kRequestInboundFlow = 13, kInboundXonXoff = 15;

// Answers each request as ser2net does: a query with the port's value, a setting with itself,
// the masks not at all.
class Answers final : public host::TelnetStreamDecoder::Sink {
 public:
  // Holds references only, so the three arguments must outlive the object. A new one is made for
  // each read: `out` and `purged` cover that read alone, while requests and data add up in the
  // server.
  Answers(std::vector<std::vector<std::uint8_t>>& requests, std::string& data,
          const ScriptedComPortServer::Behaviour& behaviour)
      : requests_(requests), data_(data), behaviour_(behaviour) {}
  std::vector<std::uint8_t> out;
  bool purged = false;
  void Data(std::uint8_t byte) override { data_.push_back(static_cast<char>(byte)); }
  void Negotiation(std::uint8_t, std::uint8_t) override {}
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override {
    // An empty payload has no command byte. Leaving here also means that each recorded request has
    // an r[0], on which the searches for command 1 rely.
    if (option != telnet::option::kComPort || payload.empty()) return;
    // Recorded before any decision, so that requests left unanswered show up in requests() as
    // well.
    requests_.emplace_back(payload.begin(), payload.end());
    const std::uint8_t command = payload[0];
    if (command == kSetModemStateMask || command == kSetLineStateMask) return;
    if (command == kPurgeData && behaviour_.ignorePurge) {
      purged = true;
      return;
    }
    // Only the values 1 to 3 count as a setting: {5, 2} does, while {5, 0} and {5, 13} are queries
    // and are answered even with ignoreFlowSettings.
    const bool flowSetting = command == kSetControl && payload.size() == 2 && payload[1] >= kNoFlow &&
                             payload[1] <= kHardwareFlow;
    if (flowSetting && behaviour_.ignoreFlowSettings) return;
    std::vector<std::uint8_t> answer(payload.begin(), payload.end());
    // With keptFlow 1, a request {5, 3} is answered {105, 1}.
    if (flowSetting && behaviour_.keptFlow) answer[1] = *behaviour_.keptFlow;
    answer[0] = static_cast<std::uint8_t>(command + kServerOffset);
    // A query has only zeros after its command. The size test is needed because all_of is true for
    // an empty range, so a lone command byte would pass for a query.
    const bool query = answer.size() > 1 && std::all_of(answer.begin() + 1, answer.end(), [](auto b) { return b == 0; });
    // The rate is sent high byte first: 0x2580 is 37 * 256 + 128 = 9600. A setting matches none of
    // these branches and goes back as it came, {2, 7} as {102, 7}.
    if (query && command == 1) answer = {101, 0x00, 0x00, 0x25, 0x80};  // 9600
    else if (query && command == 2) answer = {102, 8};
    else if (query && (command == 3 || command == 4)) answer = {static_cast<std::uint8_t>(command + kServerOffset), 1};
    else if (command == kSetControl && payload.size() == 2 && payload[1] == kRequestFlow) answer = {105, kXonXoff};
    else if (command == kSetControl && payload.size() == 2 && payload[1] == kRequestInboundFlow)
      answer = {105, kInboundXonXoff};
    host::AppendSubnegotiation(out, telnet::option::kComPort, answer);
    if (command == kPurgeData) purged = true;
  }

 private:
  std::vector<std::vector<std::uint8_t>>& requests_;
  std::string& data_;
  const ScriptedComPortServer::Behaviour& behaviour_;
};

}  // namespace

// Binds to port 0, so that the kernel picks a free port, and reads the choice back with
// getsockname. The socket listens before the constructor returns, so a client may connect before
// ServeOpen is called and waits in the backlog until then.
ScriptedComPortServer::ScriptedComPortServer(Behaviour behaviour) : behaviour_(behaviour) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("listen");
  }
  port_ = ntohs(address.sin_port);
}

// client_ is -1 before ServeOpen and again after Reset or ServeUntilClosed; the test keeps a
// descriptor from being closed twice.
ScriptedComPortServer::~ScriptedComPortServer() {
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
}

std::string ScriptedComPortServer::url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

// `bound` covers the wait for the client and its requests up to the purge; the settling time
// afterwards comes on top. False when nobody connected, the client closed or no purge came in
// time.
bool ScriptedComPortServer::ServeOpen(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return false;
  const std::uint8_t binaryOurs = behaviour_.refuseBinary ? telnet::kWont : telnet::kWill;
  const std::uint8_t binaryTheirs = behaviour_.refuseBinary ? telnet::kDont : telnet::kDo;
  Write({telnet::kIac, telnet::kDo, telnet::option::kComPort, telnet::kIac, binaryOurs, telnet::option::kBinary,
         telnet::kIac, binaryTheirs, telnet::option::kBinary});
  // CTS, DSR and DCD on, as a port with a device behind it reports them (sredird does at once).
  std::vector<std::uint8_t> modemState;
  const std::uint8_t lines[] = {kNotifyModemState + kServerOffset, 0xB0};
  host::AppendSubnegotiation(modemState, telnet::option::kComPort, lines);
  Write(modemState);
  // Sent before the first read, so the suspend is on the wire ahead of any answer.
  if (behaviour_.suspendAtOpen) SendComPortMessage({kFlowControlSuspend + kServerOffset});
  bool purged = false;
  // ServeOnce also returns true when its wait runs out, so the time left is worked out afresh in
  // each round.
  while (!purged) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ServeOnce(left, purged)) return false;
  }
  // An answered purge is followed by the client's wait for quiet, the end of its open; data sent
  // before that is stale to it. A client done with the port by then (a destination) has opened.
  if (!behaviour_.ignorePurge) (void)ServeFor(host::Rfc2217Device::kSettleQuiet + kSettleMargin);
  return true;
}

// Sends the payload as given, so the caller adds kServerOffset itself: Resume sends 9 + 100 = 109.
void ScriptedComPortServer::SendComPortMessage(std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  host::AppendSubnegotiation(out, telnet::option::kComPort, payload);
  Write(out);
}

bool ScriptedComPortServer::ServeUntilReleasing(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // The open may have held a SET-BAUDRATE of its own. With 5 requests recorded so far, the search
  // below starts at index 5.
  const std::size_t before = requests_.size();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{client_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t input[4096];
    const ssize_t count = ::recv(client_, input, sizeof input, 0);
    if (count <= 0) return false;
    Answers answers(requests_, data_, behaviour_);
    decoder_.Feed(std::span(input, static_cast<std::size_t>(count)), answers);
    // Checked before anything is written: when the SET-BAUDRATE shares a read with other requests,
    // their answers are held back too.
    const bool releasing = std::any_of(requests_.begin() + static_cast<std::ptrdiff_t>(before), requests_.end(),
                                       [](const std::vector<std::uint8_t>& r) { return r[0] == 1; });
    if (releasing) return true;
    Write(answers.out);
  }
}

void ScriptedComPortServer::Resume() { SendComPortMessage({kFlowControlResume + kServerOffset}); }

void ScriptedComPortServer::WithdrawComPort() { Write({telnet::kIac, telnet::kDont, telnet::option::kComPort}); }

// A quiet client is a success: the period simply runs out. `purged` is there only because
// ServeOnce needs it.
bool ScriptedComPortServer::ServeFor(std::chrono::milliseconds period) {
  const auto deadline = Clock::now() + period;
  bool purged = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    if (!ServeOnce(left, purged)) return false;
  }
}

// Goes out as {106, bits} whatever mask the client has set, since masks are recorded but not
// applied.
void ScriptedComPortServer::SendLineState(std::uint8_t bits) {
  std::vector<std::uint8_t> out;
  const std::uint8_t payload[] = {kNotifyLineState + kServerOffset, bits};
  host::AppendSubnegotiation(out, telnet::option::kComPort, payload);
  Write(out);
}

void ScriptedComPortServer::SendData(std::string_view bytes) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    host::AppendTelnetData(out, static_cast<std::uint8_t>(bytes[i]));
    // Without BINARY, "a\rb" is sent as a, CR, NUL, b, while "\r\n" stays as it is. A CR that ends
    // the call gets its NUL at once, as the next call's first byte is not known yet.
    const bool bareCr = bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
    if (behaviour_.refuseBinary && bareCr) out.push_back(0x00);
  }
  Write(out);
}

void ScriptedComPortServer::Reset() {
  const linger abort{1, 0};  // a close with linger 0 sends RST
  ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(client_);
  client_ = -1;
}

// False means that the bound passed with the client still connected; client_ then stays open. A
// read error, such as a reset, counts as a close.
bool ScriptedComPortServer::ServeUntilClosed(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  bool purged = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!ServeOnce(left, purged)) {
      ::close(client_);  // closed in turn, as a server does
      client_ = -1;
      return true;
    }
  }
}

bool ScriptedComPortServer::FloodOnceReleasedUntilClosed(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  const std::size_t before = requests_.size();
  const std::vector<std::uint8_t> chunk(64 * 1024, 'x');
  // Once true it stays true, since requests_ only grows; this keeps the flood going after it has
  // started.
  const auto releasing = [&] {
    return std::any_of(requests_.begin() + static_cast<std::ptrdiff_t>(before), requests_.end(),
                       [](const std::vector<std::uint8_t>& r) { return r[0] == 1; });
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // POLLOUT is asked for only during the flood. Earlier, a socket with room to send would make
    // each poll return at once and the loop spin.
    pollfd ready{client_, static_cast<short>(POLLIN | (releasing() ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::uint8_t input[4096];
      // Reading goes on during the flood, so that the client's close is noticed. MSG_DONTWAIT
      // keeps a wakeup without data from blocking past the deadline.
      const ssize_t count = ::recv(client_, input, sizeof input, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN)) return true;
      if (count > 0) {
        Answers answers(requests_, data_, behaviour_);
        decoder_.Feed(std::span(input, static_cast<std::size_t>(count)), answers);
        // The put-back is not answered: the client waits its whole bound, taking the flood.
        if (!releasing()) Write(answers.out);
      }
    }
    // A partial send needs no follow-up, as all bytes of the chunk are alike. EAGAIN only means
    // that the buffer is full.
    if ((ready.revents & POLLOUT) != 0 && ::send(client_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN) {
      return true;
    }
  }
}

bool ScriptedComPortServer::RequestWithoutReading(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::vector<std::uint8_t> requests;
  // WILL and WONT alternate so that each request changes the option's state; a mere repeat would
  // need no answer. A batch is 4096 * 6 = 24576 bytes.
  for (int i = 0; i < 4096; ++i) {
    requests.insert(requests.end(), {telnet::kIac, telnet::kWill, telnet::option::kSuppressGoAhead, telnet::kIac,
                                     telnet::kWont, telnet::option::kSuppressGoAhead});
  }
  while (Clock::now() < deadline) {
    pollfd ready{client_, POLLOUT, 0};
    // The short wait brings the loop back to its deadline even while the client takes nothing.
    if (::poll(&ready, 1, 10) <= 0) continue;
    if ((ready.revents & (POLLERR | POLLHUP)) != 0) return true;
    if (::send(client_, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
      return true;
    }
  }
  return false;
}

// Returns true on a timeout or a failed poll too, so callers must keep their own deadline. The
// answers are written before `purged` is reported, and `purged` is only ever raised: the caller
// starts it at false.
bool ScriptedComPortServer::ServeOnce(std::chrono::milliseconds wait, bool& purged) {
  pollfd ready{client_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return true;
  std::uint8_t chunk[1024];
  const ssize_t count = ::read(client_, chunk, sizeof chunk);
  if (count <= 0) return false;
  Answers answers(requests_, data_, behaviour_);
  decoder_.Feed(std::span(chunk, static_cast<std::size_t>(count)), answers);
  Write(answers.out);
  purged = purged || answers.purged;
  return true;
}

// Blocks until everything is handed over. send may take only part: after 20 of 30 bytes the next
// round starts at byte 20. MSG_NOSIGNAL makes a closed connection an error instead of a SIGPIPE
// that would end the test.
void ScriptedComPortServer::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // the client has gone; the test sees it from the run
    }
    sent += static_cast<std::size_t>(count);
  }
}

}  // namespace scanpipe::testing
