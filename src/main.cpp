/*
 * Turns the command line into options and starts the program.
 */
#include "keldrin/app/run.hpp"

int main(int argc, char** argv) {
  keldrin::app::run(keldrin::app::start_options(argc, argv));
}
