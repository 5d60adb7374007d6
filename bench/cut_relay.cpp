// A TCP relay for the benchmark's cut row: forwards every connection it
// accepts to one upstream address and closes it, both sides, once CUT bytes
// have gone from upstream to the client, so that a client fetching a set
// over it must resume. It counts what it sent each way; the count is what a
// client cost the link.
//
//   zevavoruri-bench-cut-relay --listen ADDR:PORT --to ADDR:PORT --cut BYTES
//                              --port-file FILE --count-file FILE
//
// PORT 0 listens on any free port, which FILE then names. --cut 0 never
// cuts. On SIGTERM or SIGINT it writes "connections=N cut=N down=BYTES
// up=BYTES" to the count file and exits. Loopback addresses only: it is a
// tool of the benchmark, not a proxy.
#include <boost/asio.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kUsage = 64;
constexpr std::size_t kBlock = 64 * 1024;

struct Counts {
    std::uint64_t connections = 0;
    std::uint64_t cut = 0;
    std::uint64_t down = 0;  // upstream to client
    std::uint64_t up = 0;    // client to upstream
};

struct Settings {
    tcp::endpoint listen;
    bool listenGiven = false;  // the default endpoint is every address
    tcp::endpoint upstream;
    std::uint64_t cut = 0;
    std::string portFile;
    std::string countFile;
};

// One relayed connection: two pumps, one each way; the first to end (or the
// cut) closes both sockets, and the session goes when neither pump holds it.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket client, const Settings& settings, Counts& counts)
        : client_(std::move(client)), upstream_(client_.get_executor()), settings_(settings), counts_(counts)
    {
    }

    void start()
    {
        auto self = shared_from_this();
        upstream_.async_connect(settings_.upstream, [self](const boost::system::error_code& error) {
            if (error) {
                self->close();
                return;
            }
            self->pump(self->client_, self->upstream_, self->upBuffer_, false);
            self->pump(self->upstream_, self->client_, self->downBuffer_, true);
        });
    }

private:
    void pump(tcp::socket& from, tcp::socket& to, std::array<char, kBlock>& buffer, bool down)
    {
        auto self = shared_from_this();
        from.async_read_some(asio::buffer(buffer), [self, &from, &to, &buffer, down](
                                                       const boost::system::error_code& error, std::size_t got) {
            if (error) {
                self->close();
                return;
            }
            std::size_t send = got;
            bool cutNow = false;
            if (down && self->settings_.cut != 0) {
                const std::uint64_t room = self->settings_.cut - self->sentDown_;
                if (send >= room) {
                    send = static_cast<std::size_t>(room);
                    cutNow = true;
                }
            }
            asio::async_write(to, asio::buffer(buffer.data(), send), [self, &from, &to, &buffer, down, cutNow](
                                                                         const boost::system::error_code& writeError,
                                                                         std::size_t sent) {
                (down ? self->counts_.down : self->counts_.up) += sent;
                if (down) self->sentDown_ += sent;
                if (writeError || cutNow) {
                    if (cutNow && !writeError) ++self->counts_.cut;
                    self->close();
                    return;
                }
                self->pump(from, to, buffer, down);
            });
        });
    }

    void close()
    {
        boost::system::error_code ignored;
        client_.close(ignored);
        upstream_.close(ignored);
    }

    tcp::socket client_;
    tcp::socket upstream_;
    const Settings& settings_;
    Counts& counts_;
    std::uint64_t sentDown_ = 0;
    std::array<char, kBlock> upBuffer_{};
    std::array<char, kBlock> downBuffer_{};
};

void acceptNext(tcp::acceptor& acceptor, const Settings& settings, Counts& counts)
{
    acceptor.async_accept([&acceptor, &settings, &counts](const boost::system::error_code& error, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!error) {
            ++counts.connections;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), settings, counts)->start();
        }
        acceptNext(acceptor, settings, counts);
    });
}

tcp::endpoint loopbackEndpoint(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("no port in " + text);
    const auto address = asio::ip::make_address(text.substr(0, colon));
    if (!address.is_loopback()) throw std::invalid_argument("not a loopback address: " + text);
    const unsigned long port = std::stoul(text.substr(colon + 1));
    if (port > 65535) throw std::invalid_argument("port out of range: " + text);
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

bool parse(int argc, char** argv, Settings& settings)
{
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string flag = argv[i];
            const std::string value = argv[i + 1];
            if (flag == "--listen") {
                settings.listen = loopbackEndpoint(value);
                settings.listenGiven = true;
            }
            else if (flag == "--to") settings.upstream = loopbackEndpoint(value);
            else if (flag == "--cut") settings.cut = std::stoull(value);
            else if (flag == "--port-file") settings.portFile = value;
            else if (flag == "--count-file") settings.countFile = value;
            else return false;
        }
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return false;
    }
    return argc % 2 == 1 && settings.listenGiven && settings.upstream.port() != 0 && !settings.portFile.empty() &&
           !settings.countFile.empty();
}

// Written beside and renamed, so that the bench never reads half a line.
bool writeFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: %s --listen ADDR:PORT --to ADDR:PORT --cut BYTES --port-file FILE --count-file FILE\n",
                     argv[0]);
        return kUsage;
    }
    asio::io_context io;
    Counts counts;
    tcp::acceptor acceptor(io);
    acceptor.open(settings.listen.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(settings.listen);
    acceptor.listen(1024);
    if (!writeFile(settings.portFile, std::to_string(acceptor.local_endpoint().port()) + "\n")) {
        std::perror(settings.portFile.c_str());
        return 1;
    }
    asio::signal_set stop(io, SIGTERM, SIGINT);
    bool written = false;
    stop.async_wait([&](const boost::system::error_code&, int) {
        written = writeFile(settings.countFile, "connections=" + std::to_string(counts.connections) +
                                                    " cut=" + std::to_string(counts.cut) +
                                                    " down=" + std::to_string(counts.down) +
                                                    " up=" + std::to_string(counts.up) + "\n");
        io.stop();
    });
    acceptNext(acceptor, settings, counts);
    io.run();
    return written ? 0 : 1;
}
