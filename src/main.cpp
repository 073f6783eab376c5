#include "keldrin/app/run.hpp"

int main() {
  keldrin::app::run();
}
