// File transfer speed and memory: a server object uploads a file to the scripted test server and
// downloads it again over loopback TCP (the test server reads and writes its side on disk). Prints
// for each size the MB/s of each direction and the resident set during the transfer, beside the
// rate of a plain socket copy of the same bytes (file to socket to file, 32 KiB at a time) on the
// same machine.
//   bench_transfer [megabytes ...]     (default: 20 200)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/conf.h"
#include "proc_status.h"
#include "server/teamtalk_server.h"
#include "support_lib/testutil.h"
#include "testserver/testserver.h"
#include "testserver/transfer_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

using bench::statusKb;

// The highest resident set seen while it runs, sampled every 20 ms.
class RssSampler {
  public:
    // The peak starts at the current VmRSS, so stop() returns at least the starting value. The
    // thread then polls every 20 ms until stop_ is set. statusKb gives -1 if the key is missing.
    RssSampler() : peak_(statusKb("VmRSS")) {
        thread_ = std::thread([this] {
            // The loop ends at most one sleep after stop() sets the flag.
            while (!stop_) {
                long kb = statusKb("VmRSS");
                if (kb > peak_) peak_ = kb;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // This must be called before the sampler is destroyed, because destroying a joinable
    // std::thread terminates the program. The peak is read only after the join.
    long stop() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_;
    std::thread thread_;
};

// Fills a 1 MiB block with hashed bytes and writes it repeatedly, cutting the last piece short.
// For example, 20,000,000 bytes are 19 full blocks (19,922,944 bytes) plus 77,056.
void makeFile(const std::string& path, std::size_t bytes) {
    std::vector<char> block(1 << 20);
    // The product is computed in size_t and shifted right 13, and the char cast keeps its low 8
    // bits.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// File to socket to file over loopback, 32 KiB at a time: the rate a transfer could reach.
double plainCopyMbPerSecond(const std::string& from, const std::string& to, std::size_t bytes) {
    // addr's port is left at zero, so bind picks a free loopback port. getsockname then writes
    // that port back into addr for connect to use.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    // Accepts a single connection and writes whatever arrives until read returns 0 (the sender's
    // shutdown) or fails.
    std::thread receiver([&] {
        int s = ::accept(listener, nullptr, nullptr);
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> buf(32768);
        for (ssize_t n; (n = ::read(s, buf.data(), buf.size())) > 0;)
            if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
        ::close(out);
        ::close(s);
    });
    // Timing starts before connect and ends after the receiver has written everything to its file.
    const auto start = Clock::now();
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int in = ::open(from.c_str(), O_RDONLY);
    std::vector<char> buf(32768);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(s, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
    ::close(in);
    ::shutdown(s, SHUT_WR);
    receiver.join();
    const double secs = seconds(Clock::now() - start);
    ::close(s);
    ::close(listener);
    // Megabytes here are decimal (1e6 bytes), the same unit as the sizes given on the command
    // line.
    return static_cast<double>(bytes) / 1e6 / secs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizesMb;
    // strtoul turns a non-numeric argument into 0.
    for (int i = 1; i < argc; ++i) sizesMb.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizesMb.empty()) sizesMb = {20, 200};

    test::TempDir dir;
    dir.write("orvane_defaults.ini", "[Options]\n");
    dir.write("orvane.ini", "");
    // Options are read from the temporary folder, which holds an empty options section and an
    // empty user file.
    Conf::instance().initIn(dir.path(), "orvane");
    ::mkdir(dir.file("server").c_str(), 0700);
    ::mkdir(dir.file("down").c_str(), 0700);

    testserver::TestServer ts;
    testserver::TransferServer files(ts);
    // Uploads are written to dir/server, which is emptied after each size.
    files.storeUploadsIn(dir.file("server"));
    auto body = testserver::LoginScript::defaultBody();
    // The login script adds the bench user to channel 2. That is why the file record is later
    // looked up as "2:" plus the file name.
    body.push_back("adduser userid={userid} nickname=\"{nickname}\" username=\"{username}\" chanid=2");
    ts.updateScript([&](testserver::Script& s) { s.login.body = body; });

    auto svc = std::make_shared<ServerServices>();
    // Output and events are discarded, and transfer progress is written to /dev/null.
    svc->write = [](const std::string&) {};
    svc->writeEvent = [](const std::string&) {};
    svc->progressFd = ::open("/dev/null", O_WRONLY);
    auto server = std::make_shared<TeamtalkServer>(
        "127.0.0.1", ts.port(), "bench", AttrDict{{"nickname", "Bench"}, {"username", "bench"}}, svc);
    if (!server->login()) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }

    // Rates over the whole call, and (in brackets) without the fixed 0.5 s pause after "quit".
    std::printf("%8s  %10s  %20s  %20s  %12s  %12s  %12s\n", "size MB", "plain MB/s", "upload MB/s",
                "download MB/s", "RSS before", "peak up", "peak down");
    for (std::size_t mb : sizesMb) {
        // A decimal size, which matches the division by 1e6 in the rates.
        const std::size_t bytes = mb * 1000 * 1000;
        const std::string name = "f" + std::to_string(mb) + ".bin";
        const std::string local = dir.file(name);
        makeFile(local, bytes);
        const double plain = plainCopyMbPerSecond(local, dir.file("plain.bin"), bytes);
        std::filesystem::remove(dir.file("plain.bin"));

        // Taken before the sampler starts, so it gives a baseline outside the transfer.
        const long before = statusKb("VmRSS");
        RssSampler upSampler;
        auto start = Clock::now();
        server->sendFile(local);
        const double upSecs = seconds(Clock::now() - start);
        const long upPeak = upSampler.stop();

        // The server's addfile arrives on the main connection.
        AttrDict record;
        // Polls up to 500 times with 10 ms pauses (about 5 s), copying the record under the model
        // lock. If the addfile never arrives, record stays empty.
        for (int i = 0; i < 500 && record.empty(); ++i) {
            {
                auto lock = server->lockModel();
                auto it = server->files.find("2:" + name);
                if (it != server->files.end()) record = it->second;
            }
            if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        RssSampler downSampler;
        start = Clock::now();
        server->getFile(record, dir.file("down"));
        const double downSecs = seconds(Clock::now() - start);
        const long downPeak = downSampler.stop();

        // Only the size of the downloaded file is compared, not its content.
        const bool same = std::filesystem::file_size(dir.file("down/" + name)) == bytes;
        auto rate = [&](double secs) { return static_cast<double>(bytes) / 1e6 / secs; };
        std::printf("%8zu  %10.1f  %8.1f (%8.1f)  %8.1f (%8.1f)  %9ld kB  %9ld kB  %9ld kB%s\n", mb, plain,
                    rate(upSecs), rate(upSecs - 0.5), rate(downSecs), rate(downSecs - 0.5), before, upPeak,
                    downPeak, same ? "" : "  (size mismatch!)");
        // Flushes each row at once, so long runs show their progress.
        std::fflush(stdout);
        // Clears the server's upload folder and both local copies, so the next size starts from
        // empty folders.
        for (const auto& e : std::filesystem::directory_iterator(dir.file("server")))
            std::filesystem::remove(e);
        std::filesystem::remove(local);
        std::filesystem::remove(dir.file("down/" + name));
    }
    server->terminate();
    return 0;
}
