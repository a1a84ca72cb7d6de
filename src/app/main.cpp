// The orvane program: everything lives in the core library.
#include "app/entry.h"

int main(int argc, char** argv) {
    return orvane::orvaneMain(argc, argv);
}
