#include "cli/app.h"

int main(int argc, char** argv) {
    return zz::cli::Main(argc, argv);
}
