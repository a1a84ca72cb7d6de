// Program entry: command line, start-up order, and the command loop.
#pragma once

namespace orvane {
int orvaneMain(int argc, char** argv);
}
