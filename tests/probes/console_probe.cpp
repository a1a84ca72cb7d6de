// A small program that pseudo-terminal tests drive to watch the console from outside.
//
//   console_probe event <ms|usr1>   reads a line behind "probe> " while another thread prints an
//                                   event report after <ms> milliseconds (or when the process gets
//                                   SIGUSR1); then prints "got: <line>".
//   console_probe password          reads a password behind "Password: ", prints "length <n>",
//                                   then "waiting" and waits for one more plain line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "config/conf.h"
#include "shell/console.h"
#include "shell/output.h"
#include "shell/prompts.h"
#include "support/errors.h"
#include "support/interrupt.h"

namespace {

// The output channel reads options: give it an empty configuration of its own.
std::string makeConfFolder() {
    char tmpl[] = "/tmp/orvane-probe-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    std::ofstream(std::string(tmpl) + "/probe_defaults.ini") << "";
    std::ofstream(std::string(tmpl) + "/probe.ini") << "";  // portable: options in this folder
    return tmpl;
}

int usage() {
    std::cerr << "usage: console_probe event <ms|usr1> | password" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane;
    if (argc < 2) return usage();
    std::string mode = argv[1];

    // SIGUSR1 is taken by the event thread with sigwait; block it before any thread starts.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    installInterruptHandling();
    setCommandThread();

    std::string folder = makeConfFolder();
    Conf::instance().initIn(folder, "probe");
    Console::instance().setup();

    int status = 0;
    if (mode == "event" && argc >= 3) {
        std::string when = argv[2];
        std::thread reader([when, usr1] {
            if (when == "usr1") {
                int sig = 0;
                sigwait(&usr1, &sig);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(when.c_str())));
            }
            msgFromEvent("*** event from reader thread");
        });
        auto line = Console::instance().readLine("probe> ");
        reader.join();
        safePrint("got: " + (line ? *line : std::string("<end of input>")));
    } else if (mode == "password") {
        try {
            std::string secret = inputPassword("Password: ");
            safePrint("length " + std::to_string(secret.size()));
        } catch (const Error& e) {
            safePrint(std::string("failed: ") + e.what());
        }
        safePrint("waiting");
        std::string rest;
        std::getline(std::cin, rest);
        safePrint("bye");
    } else {
        status = usage();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::fflush(stdout);
    std::_Exit(status);
}
